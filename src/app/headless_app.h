// A shell without a window: the client's event loop on the main thread, the
// managed objects, and exit requests (also from SIGINT and SIGTERM). Events
// have no listener and are only logged at debug level; there is no main
// window, no tray and no system opener. Used until the desktop shell is built
// and wherever the client runs without a display.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>

#include "lib/app_handle.h"
#include "app/floor_names.h"

namespace pallacor::app {

// Where a headless client's events and opened URLs go when something other
// than the log takes them (the JSON-lines driver writes both to its output).
struct HeadlessOutlets {
  // Every emitted event with its JSON payload; none: logged at debug level.
  std::function<void(std::string_view event, const std::string& payload_json)> on_event;
  // The opener; none: opening fails (there is no system opener).
  std::function<Expected<void>(std::string_view url)> open_url;
};

class HeadlessApp final : public AppHandle, public std::enable_shared_from_this<HeadlessApp> {
 public:
  explicit HeadlessApp(std::string app_identifier, HeadlessOutlets outlets = {})
      : app_identifier_(std::move(app_identifier)), outlets_(std::move(outlets)) {}

  Expected<void> emit(std::string_view event, std::string payload_json) override;
  void post(std::function<void()> fn) override;
  ManagedStates& states() override { return states_; }
  std::shared_ptr<Window> main_window() override { return nullptr; }
  std::optional<Icon> default_window_icon() override { return std::nullopt; }
  bool shows_tray() override { return false; }
  // Keeps the tray's id only: nothing is shown.
  Expected<void> create_tray(TraySpec spec) override;
  bool has_tray(std::string_view id) override;
  Expected<void> set_tray_icon(std::string_view id, const Icon& icon) override;
  Expected<std::filesystem::path> app_local_data_dir() override;
  Expected<void> open_url(std::string_view url) override;
  void request_exit(int code) override;

  // Runs the event loop on the calling thread: the setup hook, then posted
  // calls and exit requests in arrival order, until an exit request is not
  // held back; returns its code.
  int run_loop(const ShellHooks& hooks);

 private:
  struct Exit {
    int code;
  };
  using Item = std::variant<std::function<void()>, Exit>;
  void push(Item item);

  std::string app_identifier_;
  HeadlessOutlets outlets_;
  ManagedStates states_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  std::vector<std::string> trays_;
};

class HeadlessShell final : public Shell {
 public:
  // With `handle_signals`, SIGINT and SIGTERM become exit requests with code 0
  // (a second signal during the exit clean-up ends the process at once).
  HeadlessShell(std::string app_identifier, bool handle_signals, HeadlessOutlets outlets = {});
  std::shared_ptr<AppHandle> handle() override { return app_; }
  void add_plugin(ShellPlugin plugin) override;
  int run(ShellHooks hooks) override;

  const std::vector<ShellPlugin>& plugins() const { return plugins_; }

 private:
  std::shared_ptr<HeadlessApp> app_;
  std::vector<ShellPlugin> plugins_;
  bool handle_signals_;
};

}  // namespace pallacor::app
