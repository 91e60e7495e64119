# The desktop shell on Linux: GTK 3 window with a WebKitGTK web view, tray
# icon, single instance. A module of its own so that the core and its tests
# build without a display stack.
if(PALLACOR_SHELL AND NOT PALLACOR_FUZZ)
  pkg_check_modules(gtk3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(webkit2gtk REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(dbusmenu REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
  # GModule's flags export every symbol of the executable, for GtkBuilder to
  # find signal handlers by name; the shell builds its widgets in code. The
  # exported table made every library symbol look-up at start-up search it
  # and kept its megabyte of names resident in the window's process.
  foreach(dep gtk3 webkit2gtk dbusmenu)
    get_target_property(options PkgConfig::${dep} INTERFACE_LINK_OPTIONS)
    if(options)
      list(REMOVE_ITEM options "-Wl,--export-dynamic")
      set_target_properties(PkgConfig::${dep} PROPERTIES INTERFACE_LINK_OPTIONS "${options}")
    endif()
  endforeach()
  pallacor_module(shell DEPS app_context commands lib platform theme_icon util
                  LIBS PkgConfig::gtk3 PkgConfig::webkit2gtk PkgConfig::dbusmenu)
endif()
