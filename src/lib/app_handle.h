// The one seam between the core and the desktop shell. Core code reaches the
// shell only through `AppHandle`: events to the web interface, calls handed
// to the event-loop thread, the managed objects, the main window, the tray,
// the system opener and exit requests. The shell implements it (GTK in
// src/shell, `HeadlessApp` without a window, `RecordingApp` for tests).
//
// Threads: every method may be called from any thread unless its comment
// says otherwise. Window and tray operations are requests to the window
// system; an implementation runs them on its event-loop thread and waits for
// them, so each one has completed when it returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/managed_state.h"
#include "platform/window/window_geometry.h"
#include "util/expected.h"

namespace pallacor::lib {

// Label of the application's only window.
inline constexpr std::string_view kMainWindowLabel = "main";

// Id of the application's only tray icon.
inline constexpr std::string_view kTrayId = "main-tray";

// An RGBA image, 4 bytes per pixel, rows top to bottom.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  friend bool operator==(const Icon&, const Icon&) = default;
};

enum class Theme { Light, Dark };

// The main window (label "main"). Failed reads and operations return the
// window system's error text.
class Window {
 public:
  virtual ~Window() = default;
  virtual Expected<bool> is_visible() = 0;
  virtual Expected<bool> is_minimized() = 0;
  virtual Expected<bool> is_focused() = 0;
  // The window's current theme, when the window system tells it.
  virtual std::optional<Theme> theme() = 0;
  virtual Expected<void> show() = 0;
  virtual Expected<void> hide() = 0;
  virtual Expected<void> unminimize() = 0;
  virtual Expected<void> set_focus() = 0;
  virtual Expected<void> set_always_on_top(bool on_top) = 0;
  // Informational attention request (the task-bar button flashes).
  virtual Expected<void> request_user_attention() = 0;
  virtual Expected<void> set_icon(const Icon& icon) = 0;
  // Size, position and monitor work area for window fitting; none where the
  // window system gives no such access. Used on the event-loop thread only.
  virtual platform::window::WindowGeometry* geometry() { return nullptr; }
};

struct TrayMenuItem {
  std::string id;     // "show", "quit"
  std::string label;  // in the process language
};

// A tray icon with a menu that opens on a right click only. The handlers run
// on the event-loop thread.
struct TraySpec {
  std::string id;  // "main-tray"
  std::string tooltip;
  std::optional<Icon> icon;  // none: the tray shows no icon
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& item_id)> on_menu_item;
  // A click of the left mouse button, reported on its release.
  std::function<void()> on_left_click;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends `event` ("flow:vpn", "gateway:state-change", ...) with a JSON text
  // payload to every listener of the web interface. Delivery failures are
  // returned; callers that may ignore them do.
  virtual Expected<void> emit(std::string_view event, std::string payload_json) = 0;

  // Hands `fn` to the event-loop thread and returns without waiting.
  virtual void post(std::function<void()> fn) = 0;

  // The managed objects (registered at start-up, one per type).
  virtual ManagedStates& states() = 0;

  // Convenience: the managed object of type T; stops the process naming the
  // type when none was registered (a start-up fault).
  template <class T>
  std::shared_ptr<T> state() {
    return states().get<T>();
  }

  // The window labelled "main", or nullptr when it does not exist.
  virtual std::shared_ptr<Window> main_window() = 0;

  // The application's default window icon, when it has one.
  virtual std::optional<Icon> default_window_icon() = 0;

  // Whether a tray built here is shown at all: a shell without a window
  // system only keeps the tray's id.
  virtual bool shows_tray() { return true; }
  // Builds and registers a tray icon; it stays registered until the process ends.
  virtual Expected<void> create_tray(TraySpec spec) = 0;
  virtual bool has_tray(std::string_view id) = 0;
  virtual Expected<void> set_tray_icon(std::string_view id, const Icon& icon) = 0;

  // The application's local data folder (named after the application
  // identifier in the user's local application-data folder); not created here.
  virtual Expected<std::filesystem::path> app_local_data_dir() = 0;

  // Opens a URL (or file) with the system's default handler.
  virtual Expected<void> open_url(std::string_view url) = 0;

  // Asks the application to exit with `code` and returns at once. The event
  // loop passes the request to ShellHooks::on_exit_requested, which may hold
  // it back; otherwise the loop ends and the process exits with `code`.
  virtual void request_exit(int code) = 0;
};

// An exit request as the run-event handler sees it.
class ExitRequest {
 public:
  explicit ExitRequest(std::optional<int> code) : code_(code) {}
  // The requested code; none counts as 0.
  std::optional<int> code() const { return code_; }
  // Holds the exit back; the handler must request it again later.
  void prevent_exit() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  std::optional<int> code_;
  bool prevented_ = false;
};

// Events of the main window that the core acts on.
enum class WindowEventKind { CloseRequested, ThemeChanged };

struct WindowEvent {
  WindowEventKind kind;
  std::optional<Theme> theme;  // for ThemeChanged
  // For CloseRequested: set by the handler to keep the window open.
  bool prevent_close = false;
};

// Shell plugins, in the order start-up registers them.
enum class ShellPlugin { Opener, Dialog, SingleInstance, Log, WindowState, Process, Updater };

std::string_view plugin_name(ShellPlugin plugin);

// What start-up installs in the shell before its event loop runs. All run on
// the event-loop thread.
struct ShellHooks {
  // Once, when the event loop is ready; an error stops the process.
  std::function<Expected<void>(const std::shared_ptr<AppHandle>&)> setup;
  // Every event of window "main".
  std::function<void(const std::shared_ptr<AppHandle>&, WindowEvent&)> on_main_window_event;
  // Every exit request (AppHandle::request_exit, a signal, the shell's own).
  std::function<void(const std::shared_ptr<AppHandle>&, ExitRequest&)> on_exit_requested;
  // A second start of the executable handed over its arguments and folder.
  std::function<void(const std::shared_ptr<AppHandle>&, std::vector<std::string> args, std::string cwd)>
      on_second_instance;
  // Set for a start that may only hand over to a running instance (its
  // command line cannot start one): a shell that finds no instance to hand
  // over to builds nothing, runs no other hook and ends with the code this
  // returns. Only a shell with a hand-over of its own (the window) sees it.
  std::function<int()> no_instance_to_hand_over_to;
};

// A desktop shell: configured by start-up, then runs the event loop on the
// calling (main) thread.
class Shell {
 public:
  virtual ~Shell() = default;
  // The application handle, usable before `run` to register managed objects.
  virtual std::shared_ptr<AppHandle> handle() = 0;
  virtual void add_plugin(ShellPlugin plugin) = 0;
  // Runs the event loop until an exit proceeds; returns its exit code.
  virtual int run(ShellHooks hooks) = 0;
};

}  // namespace pallacor::lib
