/*
 * Window and tray callbacks that keep the client running while its window is hidden. A close
 * request turns into a hide, and the tray's "show" item, a left click on its icon and a second
 * start all lead to restore_main_window. Window operations report failure through their results,
 * which are logged here and not passed on.
 */
#include "app/main_window.h"

#include "lib/log.h"
#include "theme_icon/apply_theme_icons.h"

namespace pallacor::app {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target(log::kRoot); }

// A query that failed also reads "false", so that word in the log can mean unknown.
const char* bool_text(const Expected<bool>& v) { return v.has_value() && *v ? "true" : "false"; }

void warn_on_failure(const Expected<void>& r, std::string_view what) {
  if (!r) logger()->warn("[window] failed to {} main window: {}", what, r.error());
}

}  // namespace

void restore_main_window(AppHandle& app) {
  auto window = app.main_window();
  if (!window) {
    logger()->warn("[window] tray restore requested but main window was not found");
    return;
  }
  logger()->info("[window] restoring main window (visible={}, minimized={})", bool_text(window->is_visible()),
                 bool_text(window->is_minimized()));
  warn_on_failure(window->unminimize(), "unminimize");
  warn_on_failure(window->show(), "show");
  // Lifting it above the others and dropping the flag again brings it to the
  // front without leaving it pinned there.
  warn_on_failure(window->set_always_on_top(true), "promote");
  warn_on_failure(window->set_focus(), "focus");
  if (auto r = window->set_always_on_top(false); !r) {
    logger()->warn("[window] failed to restore always-on-top state: {}", r.error());
  }
  // Asked after the focus call, since that call can succeed without the window getting the focus.
  // A failed query counts as not focused and so also requests attention.
  const auto focused = window->is_focused();
  if (!(focused.has_value() && *focused)) {
    if (auto r = window->request_user_attention(); !r) {
      logger()->warn("[window] failed to request user attention: {}", r.error());
    }
  }
  // The level check spares two more window queries when info lines are dropped.
  if (logger()->should_log(spdlog::level::info)) {
    logger()->info("[window] main window restore complete (visible={}, minimized={})", bool_text(window->is_visible()),
                   bool_text(window->is_minimized()));
  }
}

void on_main_window_event(AppHandle& app, WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::CloseRequested: {
      // Set before the window is looked up, so the close stays cancelled even when hiding fails.
      event.prevent_close = true;
      logger()->info("[window] hiding main window to tray");
      if (auto window = app.main_window()) {
        if (auto r = window->hide(); !r) logger()->warn("[window] failed to hide main window: {}", r.error());
      }
      break;
    }
    case WindowEventKind::ThemeChanged:
      // An event without a theme leaves the icons as they are.
      if (event.theme) theme_icon::apply_theme_icons(app, *event.theme);
      break;
  }
}

void on_second_instance(AppHandle& app, const std::vector<std::string>&, const std::string&) {
  restore_main_window(app);
}

void on_tray_menu_event(AppHandle& app, const std::string& item_id) {
  if (item_id == "show") {
    restore_main_window(app);
  } else if (item_id == "quit") {
    // Closing the window would just hide it, so quitting goes to the app.
    app.request_exit(0);
  }
}

void on_tray_left_click(AppHandle& app) { restore_main_window(app); }

}  // namespace pallacor::app
