# Files compiled into the executable. pallacor_embed(<symbol> <file> <module>)
# writes generated/embedded/<symbol>.h holding the file's bytes as a
# constexpr text, built before the module that includes it.
function(pallacor_embed symbol file module)
  set(out ${CMAKE_BINARY_DIR}/generated/embedded/${symbol}.h)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    VERBATIM)
  target_sources(pallacor_${module} PRIVATE ${out})
endfunction()

if(EXISTS ${CMAKE_SOURCE_DIR}/brands/zelvo/brand.json)
  pallacor_embed(default_brand_json ${CMAKE_SOURCE_DIR}/brands/zelvo/brand.json brand)
endif()
pallacor_embed(login_success_html ${CMAKE_SOURCE_DIR}/src/pkce/login_success.html pkce)

pallacor_embed(ipc_bridge_js ${CMAKE_SOURCE_DIR}/src/app_context/ipc_bridge.js app_context)

# The built interface: ui/dist when the interface has been built, else the
# minimal page in ui/minimal.
if(EXISTS ${CMAKE_SOURCE_DIR}/ui/dist/index.html)
  set(PALLACOR_UI_DIR ${CMAKE_SOURCE_DIR}/ui/dist)
else()
  set(PALLACOR_UI_DIR ${CMAKE_SOURCE_DIR}/ui/minimal)
endif()
file(GLOB_RECURSE PALLACOR_UI_FILES CONFIGURE_DEPENDS ${PALLACOR_UI_DIR}/*)
set(PALLACOR_UI_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded/ui_assets.cpp)
add_custom_command(
  OUTPUT ${PALLACOR_UI_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -DDIR=${PALLACOR_UI_DIR} -DOUT=${PALLACOR_UI_ASSETS_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedAssets.cmake
  DEPENDS ${PALLACOR_UI_FILES} ${CMAKE_SOURCE_DIR}/cmake/EmbedAssets.cmake
  VERBATIM)
target_sources(pallacor_app_context PRIVATE ${PALLACOR_UI_ASSETS_CPP})
