// The tray icon as current desktops show it: a StatusNotifierItem on the
// D-Bus session bus (KDE Plasma, GNOME with the AppIndicator extension,
// most Wayland panels), its menu exported with libdbusmenu. The host's
// Activate call is the left click, the menu (or ContextMenu, for hosts that
// draw no menu of their own) the right click. Made only where a
// StatusNotifierWatcher is on the bus; elsewhere the shell keeps the XEmbed
// icon.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "lib/app_handle.h"

namespace pallacor::shell {

class StatusNotifierItem {
 public:
  virtual ~StatusNotifierItem() = default;
  virtual void set_icon(const lib::Icon& icon) = 0;
  // Whether a host (a panel) shows items: the watcher says so.
  virtual bool host_present() = 0;
};

// Registers the item with the session bus's StatusNotifierWatcher; nothing
// when there is no watcher or the registration fails. `spec` must outlive
// the item; `menu` is the GTK menu that ContextMenu pops up.
std::unique_ptr<StatusNotifierItem> make_status_notifier_item(const lib::TraySpec& spec, GtkWidget* menu);

}  // namespace pallacor::shell
