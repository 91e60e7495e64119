#include "shell/gtk_shell.h"
#include "shell/gtk_window_geometry.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <unistd.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <csignal>
#include <cstring>
#include <set>
#include <thread>

#include "app_context/command_bridge.h"
#include "app_context/window_position.h"
#include "lib/log.h"
#include "lib/window_state.h"
#include "platform/opener/url_opener.h"
#include "util/private_file.h"
#include "shell/link_policy.h"
#include "shell/request_filter.h"
#include "shell/status_notifier.h"
#include "shell/web_view_tuning.h"
#include "theme_icon/icons.h"

namespace pallacor::shell {

namespace {


constexpr const char* kScheme = "pallacor";
constexpr const char* kStartUrl = "pallacor://localhost/index.html";
constexpr const char* kBridgeHandler = "ipc";

std::shared_ptr<spdlog::logger> logger() { return log::target(log::kRoot); }

// ---- running work on the GTK thread --------------------------------------

std::thread::id g_loop_thread;

// Runs `fn` on the GTK thread and waits for its result. Window-system
// objects may only be touched there; callers on runtime threads (the sign-in
// completion, the exit clean-up) come through here.
template <class F>
auto on_loop(F&& fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (std::this_thread::get_id() == g_loop_thread) return fn();
  struct Task {
    std::function<R()> fn;
    std::promise<R> done;
  };
  auto* task = new Task{std::forward<F>(fn), {}};
  auto result = task->done.get_future();
  g_main_context_invoke(
      nullptr,
      +[](gpointer p) -> gboolean {
        std::unique_ptr<Task> t(static_cast<Task*>(p));
        if constexpr (std::is_void_v<R>) {
          t->fn();
          t->done.set_value();
        } else {
          t->done.set_value(t->fn());
        }
        return G_SOURCE_REMOVE;
      },
      task);
  return result.get();
}

void post_to_loop(std::function<void()> fn) {
  auto* f = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      f, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

GdkPixbuf* pixbuf_from(const lib::Icon& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                             static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pix;
}

std::optional<lib::Theme> read_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return std::nullopt;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string theme = name ? name : "";
  g_free(name);
  for (auto& c : theme) c = static_cast<char>(g_ascii_tolower(c));
  return (prefer_dark || theme.find("dark") != std::string::npos) ? lib::Theme::Dark : lib::Theme::Light;
}

// ---- the shared state of the shell ----------------------------------------

struct Ui;

class GtkMainWindow final : public lib::Window {
 public:
  GtkMainWindow(GtkWindow* w, WindowSizing sizing) : w_(w), geometry_(w, sizing) {}
  platform::window::WindowGeometry* geometry() override { return &geometry_; }
  Expected<bool> is_visible() override {
    return on_loop([&] { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w_))); });
  }
  Expected<bool> is_minimized() override {
    return on_loop([&] {
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w_));
      return gw != nullptr && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
  }
  Expected<bool> is_focused() override {
    return on_loop([&] { return static_cast<bool>(gtk_window_is_active(w_)); });
  }
  std::optional<lib::Theme> theme() override {
    return on_loop([] { return read_theme(); });
  }
  Expected<void> show() override {
    on_loop([&] {
      if (!gtk_widget_get_visible(GTK_WIDGET(w_)) && before_show) before_show();
      gtk_widget_show(GTK_WIDGET(w_));
    });
    return {};
  }
  Expected<void> hide() override;
  Expected<void> unminimize() override {
    on_loop([&] { gtk_window_deiconify(w_); });
    return {};
  }
  Expected<void> set_focus() override {
    on_loop([&] { gtk_window_present_with_time(w_, GDK_CURRENT_TIME); });
    return {};
  }
  Expected<void> set_always_on_top(bool on_top) override {
    on_loop([&] { gtk_window_set_keep_above(w_, on_top); });
    return {};
  }
  Expected<void> request_user_attention() override {
    on_loop([&] { gtk_window_set_urgency_hint(w_, TRUE); });
    return {};
  }
  Expected<void> set_icon(const lib::Icon& icon) override {
    on_loop([&] {
      GdkPixbuf* pix = pixbuf_from(icon);
      gtk_window_set_icon(w_, pix);
      g_object_unref(pix);
    });
    return {};
  }

  std::function<void()> before_hide;  // remembers the position first
  // Puts a hidden window back where it was: GTK places a window it maps
  // again by its start-up policy (the centre on a first run) otherwise.
  std::function<void()> before_show;
  // Whether a tray shows our icon; without one a hidden window could only
  // come back through a second start, so the close control minimises.
  std::function<bool()> tray_host_present;

 private:
  GtkWindow* w_;
  GtkWindowGeometry geometry_;
};

Expected<void> GtkMainWindow::hide() {
  on_loop([&] {
    if (before_hide) before_hide();
    if (tray_host_present && !tray_host_present()) {
      log::target(log::kRoot)->info("[window] no tray host shows the icon: minimising instead of hiding");
      gtk_window_iconify(w_);
      return;
    }
    gtk_widget_hide(GTK_WIDGET(w_));
  });
  return {};
}

// Names the XEmbed icon (its X class, which tray hosts know it by). The
// icon is shown from the moment it exists, and GTK's own setter,
// gtk_status_icon_set_name, then unrealises it and shows it anew. GTK's
// count of the icon's unanswered configure requests survives that (the
// plug's unmap does not reset it), so the new window's updates are thawed
// once more than they were frozen and GDK reports a Gdk-CRITICAL on every
// start. The class is written on the shown icon's window instead.
void name_xembed_icon(GtkStatusIcon* icon, const std::string& name) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const guint32 xid = gtk_status_icon_get_x11_window_id(icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  GdkWindow* window = xid != 0 ? gdk_x11_window_lookup_for_display(GDK_X11_DISPLAY(display), xid) : nullptr;
  if (window == nullptr) return;
  // WM_CLASS: the instance name and the class name, each ending in NUL.
  const std::string value = name + '\0' + name + '\0';
  gdk_property_change(window, gdk_atom_intern_static_string("WM_CLASS"), gdk_atom_intern_static_string("STRING"), 8,
                      GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(value.data()),
                      static_cast<gint>(value.size()));
  gdk_display_flush(display);
}

struct Tray {
  std::string id;
  GtkStatusIcon* icon = nullptr;  // the XEmbed icon, where no StatusNotifierWatcher is on the bus
  std::unique_ptr<StatusNotifierItem> item;
  GtkWidget* menu = nullptr;
  lib::TraySpec spec;
};

class GtkApp;

struct Ui final : app_context::HostOperations {
  const app_context::AppContext* context = nullptr;
  std::unique_ptr<app_context::CommandBridge> bridge;
  GtkShellOptions options;
  lib::ShellHooks hooks;
  std::vector<lib::ShellPlugin> plugins;
  std::shared_ptr<GtkApp> app;

  GtkApplication* gtk_app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<GtkMainWindow> main_window;
  std::vector<std::unique_ptr<Tray>> trays;
  bool started = false;
  int exit_code = 0;
  std::filesystem::path window_state_path;
  // Where the window was when it was last hidden or the client ended; kept
  // here too, so that a file that could not be written does not move it.
  std::optional<app_context::WindowPosition> last_position;
  std::optional<lib::Theme> last_theme;

  void handle_exit_request(int code);
  void save_window_position();
  void restore_window_position();
  void dispatch_window_event(lib::WindowEvent& ev);
  void run_script(const std::string& script);

  void close_window() override;
  void minimize_window() override { gtk_window_iconify(window); }
  void start_dragging() override;
  void toggle_maximize() override {}  // the window is not maximizable
};

class GtkApp final : public lib::AppHandle, public std::enable_shared_from_this<GtkApp> {
 public:
  explicit GtkApp(Ui* ui) : ui_(ui) {}

  Expected<void> emit(std::string_view event, std::string payload_json) override {
    if (!ui_->bridge || !ui_->bridge->listens(event)) return {};
    post_to_loop(
        [ui = ui_, script = app_context::CommandBridge::event_script(event, payload_json)] { ui->run_script(script); });
    return {};
  }
  void post(std::function<void()> fn) override { post_to_loop(std::move(fn)); }
  lib::ManagedStates& states() override { return states_; }
  std::shared_ptr<lib::Window> main_window() override { return ui_->main_window; }
  std::optional<lib::Icon> default_window_icon() override { return theme_icon::default_window_icon(); }
  Expected<void> create_tray(lib::TraySpec spec) override;
  bool has_tray(std::string_view id) override {
    return on_loop([&] {
      for (auto& t : ui_->trays)
        if (t->id == id) return true;
      return false;
    });
  }
  Expected<void> set_tray_icon(std::string_view id, const lib::Icon& icon) override {
    return on_loop([&]() -> Expected<void> {
      for (auto& t : ui_->trays) {
        if (t->id != id) continue;
        if (t->item) {
          t->item->set_icon(icon);
          return {};
        }
        GdkPixbuf* pix = pixbuf_from(icon);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_from_pixbuf(t->icon, pix);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_object_unref(pix);
        return {};
      }
      return unexpected("no tray icon with id " + std::string(id));
    });
  }
  Expected<std::filesystem::path> app_local_data_dir() override {
    return app_context::user_folders(ui_->context->identifier).data;
  }
  Expected<void> open_url(std::string_view url) override {
    return platform::opener::system_url_opener()->open_url(url);
  }
  void request_exit(int code) override {
    post_to_loop([ui = ui_, code] { ui->handle_exit_request(code); });
  }

 private:
  Ui* ui_;
  lib::ManagedStates states_;
};

Expected<void> GtkApp::create_tray(lib::TraySpec spec) {
  return on_loop([&]() -> Expected<void> {
    auto tray = std::make_unique<Tray>();
    tray->id = spec.id;
    tray->spec = std::move(spec);
    const lib::TraySpec& s = tray->spec;
    tray->menu = gtk_menu_new();
    for (const auto& item : s.menu) {
      GtkWidget* mi = gtk_menu_item_new_with_label(item.label.c_str());
      g_object_set_data_full(G_OBJECT(mi), "item-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer p) {
                         auto* t = static_cast<Tray*>(p);
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(activated), "item-id"));
                         if (t->spec.on_menu_item) t->spec.on_menu_item(id ? id : "");
                       }),
                       tray.get());
      gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), mi);
    }
    gtk_widget_show_all(tray->menu);
    // Current desktops show a StatusNotifierItem; the XEmbed icon is the
    // fallback where no watcher is on the session bus.
    tray->item = make_status_notifier_item(tray->spec, tray->menu);
    if (!tray->item) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      if (s.icon) {
        GdkPixbuf* pix = pixbuf_from(*s.icon);
        tray->icon = gtk_status_icon_new_from_pixbuf(pix);
        g_object_unref(pix);
      } else {
        tray->icon = gtk_status_icon_new();
      }
      gtk_status_icon_set_tooltip_text(tray->icon, s.tooltip.c_str());
      gtk_status_icon_set_title(tray->icon, s.tooltip.c_str());
      name_xembed_icon(tray->icon, s.id);
      // The menu opens on a right click only; a left click (on release)
      // restores the window instead.
      g_signal_connect(tray->icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer p) {
                         auto* t = static_cast<Tray*>(p);
                         gtk_menu_popup_at_pointer(GTK_MENU(t->menu), nullptr);
                       }),
                       tray.get());
      g_signal_connect(tray->icon, "button-release-event",
                       G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* ev, gpointer p) -> gboolean {
                         auto* t = static_cast<Tray*>(p);
                         if (ev->button == 1 && t->spec.on_left_click) t->spec.on_left_click();
                         return FALSE;
                       }),
                       tray.get());
      gtk_status_icon_set_visible(tray->icon, TRUE);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    ui_->trays.push_back(std::move(tray));
    return {};
  });
}

bool tray_host_present(const Ui& ui) {
  for (const auto& t : ui.trays) {
    if (t->item && t->item->host_present()) return true;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (t->icon && gtk_status_icon_is_embedded(t->icon)) return true;
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  return false;
}

// ---- window position --------------------------------------------------------

void Ui::save_window_position() {
  if (!window || window_state_path.empty() || !gtk_widget_get_visible(GTK_WIDGET(window))) return;
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  last_position = app_context::WindowPosition{x, y};
  if (auto made = util::make_private_folder(window_state_path.parent_path()); !made) {
    logger()->warn("[window] position not saved: {}", made.error());
    return;
  }
  const std::string text = lib::window_state_text({x, y});
  if (auto saved = util::replace_file_privately(window_state_path, text); !saved)
    logger()->warn("[window] position not saved: {}", saved.error());
}

void Ui::restore_window_position() {
  if (const auto position = last_position ? last_position : app_context::read_window_position(window_state_path)) {
    gtk_window_move(window, position->x, position->y);
    return;
  }
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

// ---- exit -------------------------------------------------------------------

void Ui::handle_exit_request(int code) {
  lib::ExitRequest req(code);
  if (hooks.on_exit_requested) hooks.on_exit_requested(app, req);
  if (req.prevented()) return;
  save_window_position();
  exit_code = code;
  if (gtk_app) g_application_quit(G_APPLICATION(gtk_app));
}

void Ui::dispatch_window_event(lib::WindowEvent& ev) {
  if (hooks.on_main_window_event) hooks.on_main_window_event(app, ev);
}

// ---- the command bridge ---------------------------------------------------

void Ui::run_script(const std::string& script) {
  if (!view) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Ui::close_window() {
  lib::WindowEvent ev{lib::WindowEventKind::CloseRequested, std::nullopt, false};
  dispatch_window_event(ev);
  if (!ev.prevent_close) gtk_window_close(window);
}

void Ui::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

void on_ipc_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const char* uri = webkit_web_view_get_uri(ui->view);
  ui->bridge->on_message(text ? text : "", uri ? uri : "", ui->context->window.label);
  g_free(text);
}

// ---- serving the embedded files ---------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  auto answer = app_context::serve_asset(*ui->context, webkit_uri_scheme_request_get_uri(request));
  if (answer.status != 200) {
    GError* err =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", webkit_uri_scheme_request_get_path(request));
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const gsize size = answer.body.size();
  auto* body = new std::string(std::move(answer.body));
  GBytes* gbytes = g_bytes_new_with_free_func(
      body->data(), size, +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  g_bytes_unref(gbytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", answer.content_security_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Only the embedded files are shown in the window. A link the user clicks to
// the web (target "_blank", or with Ctrl or Shift) goes to the system
// browser; every other navigation away is dropped, so the page with access
// to the core is always ours.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      std::string_view(uri).starts_with(app_context::kPageOrigin))
    return FALSE;
  const guint mods = webkit_navigation_action_get_modifiers(action);
  const LinkClick click{type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                        webkit_navigation_action_get_mouse_button(action),
                        (mods & (GDK_MOD1_MASK | GDK_META_MASK)) != 0, (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0};
  if (opens_with_system_handler(click, uri)) {
    if (auto r = ui->app->open_url(uri); !r) logger()->warn("[app] could not open link: {}", r.error());
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- the request filter -------------------------------------------------------

std::filesystem::path filter_store_folder(const std::filesystem::path& cache) { return cache / "webview" / "filters"; }

// The page loads only once the filter is in place; without it the page is
// not shown at all.
void install_request_filter(Ui* ui, const std::filesystem::path& store_folder) {
  add_request_filter(ui->view, store_folder, [ui](const std::string& error) {
    if (!error.empty()) {
      logger()->error("[window] request filter not built ({}); the page is not loaded", error);
      return;
    }
    webkit_web_view_load_uri(ui->view, kStartUrl);
  });
}

// ---- building the window ------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Ui*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, ui->context->package.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), ui);
}

void build_window(Ui* ui) {
  const auto& w = ui->context->window;
  ui->window = GTK_WINDOW(gtk_application_window_new(ui->gtk_app));
  gtk_window_set_title(ui->window, w.title.c_str());
  gtk_window_set_decorated(ui->window, w.decorations);
  // Resizable for GTK in any case; the size hints hold a window the user may
  // not resize (see WindowSizing).
  gtk_window_set_resizable(ui->window, TRUE);
  gtk_window_set_skip_taskbar_hint(ui->window, w.skip_taskbar);
  gtk_window_set_keep_above(ui->window, w.always_on_top);
  if (auto icon = ui->app->default_window_icon()) {
    GdkPixbuf* pix = pixbuf_from(*icon);
    gtk_window_set_icon(ui->window, pix);
    g_object_unref(pix);
  }

  // The web view keeps local storage, caches and HSTS state in the
  // application's own private folders; left to itself WebKit would name
  // folders after the program beside them, open to other users.
  const auto folders = app_context::user_folders(ui->context->identifier);
  const auto web_data = folders.data / "webview";
  const auto web_cache = folders.cache / "webview";
  for (const auto& folder : {web_data, web_cache}) {
    if (auto made = util::make_private_folder(folder); !made) logger()->warn("[window] {}", made.error());
  }
  WebKitWebContext* ctx = make_web_context(web_data, web_cache);
  webkit_web_context_register_uri_scheme(ctx, kScheme, on_scheme_request, ui, nullptr);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(ctx), kScheme);
  if (ui->options.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), ui);
  }
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  for (auto script : ui->context->assets->init_scripts()) {
    const std::string text(script);
    WebKitUserScript* us = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
  g_signal_connect(ucm, "script-message-received::ipc", G_CALLBACK(on_ipc_message), ui);
  webkit_user_content_manager_register_script_message_handler(ucm, kBridgeHandler);

  ui->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                   "is-controlled-by-automation", ui->options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(ui->view);
  webkit_settings_set_enable_javascript(settings, w.javascript);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  tune_web_view_settings(settings, ui->options.automation);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  g_signal_connect(ui->view, "decide-policy", G_CALLBACK(on_decide_policy), ui);
  gtk_container_add(GTK_CONTAINER(ui->window), GTK_WIDGET(ui->view));
  const WindowSizing sizing{w.resizable, w.min_width, w.min_height};
  apply_window_size(ui->window, w.width, w.height, sizing);

  ui->bridge = std::make_unique<app_context::CommandBridge>(
      *ui->context, ui->options.invoke_handler, *ui, [ui](std::int64_t id, bool ok, std::string payload) {
        post_to_loop(
            [ui, script = app_context::CommandBridge::reply_script(id, ok, payload)] { ui->run_script(script); });
      });
  ui->main_window = std::make_shared<GtkMainWindow>(ui->window, sizing);
  ui->main_window->before_hide = [ui] { ui->save_window_position(); };
  ui->main_window->before_show = [ui] { ui->restore_window_position(); };
  ui->main_window->tray_host_present = [ui] { return tray_host_present(*ui); };

  auto on_delete = +[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
    auto* self = static_cast<Ui*>(p);
    lib::WindowEvent ev{lib::WindowEventKind::CloseRequested, std::nullopt, false};
    self->dispatch_window_event(ev);
    return ev.prevent_close ? TRUE : FALSE;
  };
  g_signal_connect(ui->window, "delete-event", G_CALLBACK(on_delete), ui);
  auto on_theme = +[](GObject*, GParamSpec*, gpointer p) {
    auto* self = static_cast<Ui*>(p);
    const auto theme = read_theme();
    if (!theme || theme == self->last_theme) return;
    self->last_theme = theme;
    lib::WindowEvent ev{lib::WindowEventKind::ThemeChanged, theme, false};
    self->dispatch_window_event(ev);
  };
  ui->last_theme = read_theme();
  g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name", G_CALLBACK(on_theme), ui);
  g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme), ui);

  ui->restore_window_position();
  install_request_filter(ui, filter_store_folder(folders.cache));
  if (w.visible) gtk_widget_show_all(GTK_WIDGET(ui->window));
  if (w.focus) gtk_window_present(ui->window);
}

gint on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (g_application_command_line_get_is_remote(cmdline)) {
    // A second start of the executable: it hands over and ends with 0.
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cmdline);
    if (ui->hooks.on_second_instance) ui->hooks.on_second_instance(ui->app, std::move(args), cwd ? cwd : "");
    return 0;
  }
  if (ui->started) return 0;
  ui->started = true;
  if (ui->hooks.no_instance_to_hand_over_to) {
    // A start that may only hand over is the first instance itself: it
    // builds no window and ends (no window holds the application).
    ui->exit_code = ui->hooks.no_instance_to_hand_over_to();
    return 0;
  }
  build_window(ui);
  // The setup step runs once the loop is ready to serve it.
  post_to_loop([ui] {
    if (!ui->hooks.setup) return;
    if (auto r = ui->hooks.setup(ui->app); !r) {
      logger()->error("[setup] {}", r.error());
      ui->exit_code = 1;
      g_application_quit(G_APPLICATION(ui->gtk_app));
    }
  });
  return 0;
}

gboolean on_exit_signal(gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  logger()->info("[app] exit signal received");
  ui->handle_exit_request(0);
  return G_SOURCE_CONTINUE;  // a second signal during the clean-up exits at once
}

class GtkShell final : public lib::Shell {
 public:
  GtkShell(const app_context::AppContext& context, GtkShellOptions options) : ui_(new Ui) {
    ui_->context = &context;
    ui_->options = std::move(options);
    ui_->app = std::make_shared<GtkApp>(ui_);
    ui_->window_state_path = app_context::user_folders(context.identifier).config / app_context::kWindowStateFileName;
  }
  std::shared_ptr<lib::AppHandle> handle() override { return ui_->app; }
  void add_plugin(lib::ShellPlugin plugin) override { ui_->plugins.push_back(plugin); }

  int run(lib::ShellHooks hooks) override {
    g_loop_thread = std::this_thread::get_id();
    ui_->hooks = std::move(hooks);
    auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                (ui_->options.automation ? G_APPLICATION_NON_UNIQUE : 0));
    ui_->gtk_app = gtk_application_new(ui_->context->identifier.c_str(), flags);
    g_signal_connect(ui_->gtk_app, "command-line", G_CALLBACK(on_command_line), ui_);
    // A desktop session that ends sends SIGTERM, a terminal SIGINT: both take
    // the same road as the tray's "quit", so the tunnel is disconnected, the
    // lease released and the window position kept. The GLib source turns the
    // signal into a callback on this loop (no work inside a signal handler).
    const guint sigint_source = g_unix_signal_add(SIGINT, on_exit_signal, ui_);
    const guint sigterm_source = g_unix_signal_add(SIGTERM, on_exit_signal, ui_);
    char arg0[] = "pallacor";
    char* argv[] = {arg0, nullptr};
    const int status = g_application_run(G_APPLICATION(ui_->gtk_app), 1, argv);
    g_source_remove(sigint_source);
    g_source_remove(sigterm_source);
    // The remote side of a hand-over ends with the status the running
    // instance answered (0); the primary with the requested exit code.
    return ui_->started ? ui_->exit_code : status;
  }

 private:
  // Never freed: GTK callbacks and runtime threads that post to the loop
  // hold raw pointers to it until the process ends.
  Ui* ui_;
};

}  // namespace

bool display_available() { return gtk_init_check(nullptr, nullptr); }

std::unique_ptr<lib::Shell> make_gtk_shell(const app_context::AppContext& context, GtkShellOptions options) {
  return std::make_unique<GtkShell>(context, std::move(options));
}

std::string webkit_runtime_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

}  // namespace pallacor::shell
