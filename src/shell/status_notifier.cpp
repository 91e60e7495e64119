/*
 * Publishes a tray icon on the session bus and answers the panel's calls for it. The factory first
 * asks the bus whether a watcher is there; start() then exports the item object, its menu and a
 * bus name before it announces that name, because a panel may call back as soon as it knows it.
 * After that, D-Bus callbacks reach the item through a raw pointer and read its icon, texts and
 * click handlers. A missing bus or watcher, or a refused registration, gives a null pointer.
 */
#include "shell/status_notifier.h"

#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-glib/menuitem.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "lib/log.h"

namespace pallacor::shell {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// The calls with this limit are synchronous, so each can hold up the calling thread for as long as
// 2 seconds.
constexpr int kCallTimeoutMs = 2000;

// GDBus checks incoming calls against this description. A property added here also needs a branch
// in on_property that returns the same type.
constexpr const char* kItemXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewTitle"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

std::shared_ptr<spdlog::logger> logger() { return log::target(log::kRoot); }

// The icon as the protocol wants it: ARGB32 in network byte order.
GVariant* pixmaps(const std::vector<lib::Icon>& icons) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& icon : icons) {
    // Alpha moves from the last byte of each pixel to the first: 10 20 30 FF becomes FF 10 20 30.
    // Working on bytes keeps the result independent of the machine's byte order.
    std::vector<guint8> argb(icon.rgba.size());
    // The bound skips an incomplete pixel at the end, whose bytes then stay zero.
    for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
      argb[i] = icon.rgba[i + 3];
      argb[i + 1] = icon.rgba[i];
      argb[i + 2] = icon.rgba[i + 1];
      argb[i + 3] = icon.rgba[i + 2];
    }
    // The data is copied, so argb may go at the end of each round. The builder takes over the new
    // variant through the "@" in its format.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height),
                          bytes);
  }
  return g_variant_builder_end(&builder);
}

class DbusStatusNotifierItem final : public StatusNotifierItem {
 public:
  // Takes over the caller's reference to the bus. The icon is copied, so set_icon can replace it
  // without touching the spec.
  DbusStatusNotifierItem(const lib::TraySpec& spec, GtkWidget* menu, GDBusConnection* bus)
      : spec_(spec), gtk_menu_(menu), bus_(bus) {
    if (spec.icon) icons_.push_back(*spec.icon);
  }

  // Undoes whatever start() got done; a zero id or null pointer marks a step that did not run. The
  // bus reference goes last because unregistering the object still needs the connection.
  ~DbusStatusNotifierItem() override {
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    if (owner_) g_bus_unown_name(owner_);
    if (menu_server_) g_object_unref(menu_server_);
    if (bus_) g_object_unref(bus_);
  }

  bool start() {
    // The process id separates processes and the counter separates items within one: process 4242
    // gets names ending in -4242-1, then -4242-2.
    static std::atomic<int> counter{0};
    service_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    GError* error = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemXml, &error);
    if (!info) {
      logger()->warn("[app] status notifier item: {}", error->message);
      g_error_free(error);
      return false;
    }
    // The empty third slot is the property setter, which is not needed as every property in the
    // XML is read-only.
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(bus_, kItemPath, info->interfaces[0], &vtable, this, nullptr, &error);
    // The registration keeps its own reference to the interface description, so this one is
    // dropped on success and failure alike.
    g_dbus_node_info_unref(info);
    if (!registration_) {
      logger()->warn("[app] status notifier item: {}", error->message);
      g_error_free(error);
      return false;
    }
    export_menu();
    // This does not wait for the bus to grant the name, but the request leaves on the same
    // connection ahead of the call below, so the bus handles it first.
    owner_ = g_bus_own_name_on_connection(bus_, service_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                          nullptr, nullptr);
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                                    g_variant_new("(s)", service_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                    kCallTimeoutMs, nullptr, &error);
    if (!reply) {
      logger()->warn("[app] status notifier watcher refused the tray item: {}", error->message);
      g_error_free(error);
      return false;
    }
    g_variant_unref(reply);
    logger()->info("[app] tray item registered with the status notifier watcher as {}", service_);
    return true;
  }

  // The signal carries no picture: a host reads IconPixmap again and gets what is stored here, so
  // the icon is replaced before the signal goes out.
  void set_icon(const lib::Icon& icon) override {
    icons_.assign(1, icon);
    g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr, nullptr);
  }

  // Asks the watcher afresh on each call. No reply, or a value that is not a boolean, counts as no
  // host.
  bool host_present() override {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool present = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return present;
  }

 private:
  // Builds a flat menu in the order of the spec, under a root that only holds the entries.
  void export_menu() {
    menu_server_ = dbusmenu_server_new(kMenuPath);
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const auto& item : spec_.menu) {
      DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.label.c_str());
      // The entry owns a copy of the id and frees it with itself, so the handler can look it up at
      // activation.
      g_object_set_data_full(G_OBJECT(entry), "item-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem* activated, guint, gpointer p) {
                         auto* self = static_cast<DbusStatusNotifierItem*>(p);
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(activated), "item-id"));
                         if (self->spec_.on_menu_item) self->spec_.on_menu_item(id ? id : "");
                       }),
                       this);
      dbusmenu_menuitem_child_append(root, entry);
      // The parent holds its own reference to the entry, so the local one is released.
      g_object_unref(entry);
    }
    dbusmenu_server_set_root(menu_server_, root);
    g_object_unref(root);
  }

  // Each call is answered with an empty reply, even those that do nothing here, such as Scroll;
  // otherwise the caller would wait until its timeout. ContextMenu ignores the coordinates sent
  // and opens the menu at the pointer.
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<DbusStatusNotifierItem*>(data);
    const std::string name = method;
    if (name == "Activate") {
      if (self->spec_.on_left_click) self->spec_.on_left_click();
    } else if (name == "ContextMenu") {
      gtk_menu_popup_at_pointer(GTK_MENU(self->gtk_menu_), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer data) {
    auto* self = static_cast<DbusStatusNotifierItem*>(data);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->spec_.id.c_str());
    if (name == "Title") return g_variant_new_string(self->spec_.tooltip.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string("");
    if (name == "IconPixmap") return pixmaps(self->icons_);
    // The text goes in as the title, the third member, with an empty picture list before it.
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}), self->spec_.tooltip.c_str(), "");
    // False tells the host to send Activate for a left click instead of opening the menu.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  const lib::TraySpec& spec_;
  // Held without a reference of its own, so the menu must live as long as the item can receive
  // ContextMenu.
  GtkWidget* gtk_menu_;
  GDBusConnection* bus_;
  // Holds one icon at most; when empty, IconPixmap is an empty list.
  std::vector<lib::Icon> icons_;
  std::string service_;
  guint registration_ = 0;
  guint owner_ = 0;
  DbusmenuServer* menu_server_ = nullptr;
};

// Puts the question to the bus itself, so it works with no watcher running; a failed call counts
// as no watcher.
bool watcher_on_bus(GDBusConnection* bus) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

std::unique_ptr<StatusNotifierItem> make_status_notifier_item(const lib::TraySpec& spec, GtkWidget* menu) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  if (!watcher_on_bus(bus)) {
    g_object_unref(bus);
    return nullptr;
  }
  // The item owns the bus reference from here on, so a failed start() needs no unref: destroying
  // the item releases it.
  auto item = std::make_unique<DbusStatusNotifierItem>(spec, menu, bus);
  if (!item->start()) return nullptr;
  return item;
}

}  // namespace pallacor::shell
