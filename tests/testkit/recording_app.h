// A fake application handle that records what the core asks of the shell:
// emitted events, posted calls, window and tray operations, opened URLs and
// exit requests. Exit requests go through an installable handler, as the real
// event loop passes them to its run-event handler.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_handle.h"

namespace pallacor::testkit {

struct EmittedEvent {
  std::string name;
  std::string payload;
  friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

class FakeWindow final : public lib::Window {
 public:
  Expected<bool> is_visible() override;
  Expected<bool> is_minimized() override;
  Expected<bool> is_focused() override;
  std::optional<lib::Theme> theme() override;
  Expected<void> show() override;
  Expected<void> hide() override;
  Expected<void> unminimize() override;
  Expected<void> set_focus() override;
  Expected<void> set_always_on_top(bool on_top) override;
  Expected<void> request_user_attention() override;
  Expected<void> set_icon(const lib::Icon& icon) override;
  platform::window::WindowGeometry* geometry() override { return geometry_; }

  // Operations in call order ("show", "hide", "set_always_on_top(true)", ...).
  std::vector<std::string> calls() const;
  // Makes the named operation fail with `error` from now on.
  void fail(const std::string& operation, std::string error);

  void set_visible(bool v);
  void set_minimized(bool v);
  void set_theme(std::optional<lib::Theme> t);
  std::optional<lib::Icon> icon() const;
  // The geometry window fitting works on (not owned); none by default.
  void set_geometry(platform::window::WindowGeometry* geometry) { geometry_ = geometry; }

 private:
  Expected<void> record(std::string call, const std::string& operation);
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, std::string>> failures_;
  bool visible_ = true;
  bool minimized_ = false;
  bool focused_ = false;
  std::optional<lib::Theme> theme_;
  std::optional<lib::Icon> icon_;
  platform::window::WindowGeometry* geometry_ = nullptr;
};

class RecordingApp final : public lib::AppHandle {
 public:
  Expected<void> emit(std::string_view event, std::string payload_json) override;
  void post(std::function<void()> fn) override;
  lib::ManagedStates& states() override { return states_; }
  std::shared_ptr<lib::Window> main_window() override;
  std::optional<lib::Icon> default_window_icon() override;
  Expected<void> create_tray(lib::TraySpec spec) override;
  bool has_tray(std::string_view id) override;
  Expected<void> set_tray_icon(std::string_view id, const lib::Icon& icon) override;
  Expected<std::filesystem::path> app_local_data_dir() override;
  Expected<void> open_url(std::string_view url) override;
  void request_exit(int code) override;

  // --- what was recorded
  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view name) const;
  // The payloads of the events called `name`, in emission order.
  std::vector<std::string> payloads_named(std::string_view name) const;
  void clear_events();
  std::vector<std::string> opened_urls() const;
  std::vector<lib::TraySpec> trays() const;
  // Every exit request in order, and the codes of those that proceeded.
  std::vector<int> exit_requests() const;
  std::vector<int> exits() const;
  // Waits (up to `limit`) until an exit has proceeded; returns its code.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

  // Runs the calls handed to the event loop so far, in order; returns how many.
  std::size_t run_posted();
  // As an event loop does: waits (up to `limit`) until a call has been handed
  // over, then runs the calls handed over so far; returns how many.
  std::size_t run_posted_for(std::chrono::milliseconds limit);

  // --- set-up
  // Passes every exit request through `handler`, as the event loop does.
  void set_exit_handler(std::function<void(lib::ExitRequest&)> handler);
  void set_main_window(std::shared_ptr<FakeWindow> window);
  void set_default_window_icon(std::optional<lib::Icon> icon);
  void set_app_local_data_dir(Expected<std::filesystem::path> dir);
  void fail_emits(bool fail);
  void fail_open_url(std::optional<std::string> error);
  // Hands every URL that opens to `handler` (a browser double), outside the lock.
  void on_open_url(std::function<void(std::string)> handler);
  // Hands every emitted event to `handler` once recorded (a page that
  // answers what it is shown), outside the lock.
  void on_emit(std::function<void(std::string_view event, const std::string& payload_json)> handler);

 private:
  mutable std::mutex mu_;
  std::condition_variable exit_cv_;
  std::condition_variable posted_cv_;
  lib::ManagedStates states_;
  std::vector<EmittedEvent> events_;
  std::deque<std::function<void()>> posted_;
  std::shared_ptr<FakeWindow> window_;
  std::optional<lib::Icon> default_icon_;
  std::vector<lib::TraySpec> trays_;
  std::vector<std::string> opened_;
  std::vector<int> exit_requests_;
  std::vector<int> exits_;
  std::function<void(lib::ExitRequest&)> exit_handler_;
  Expected<std::filesystem::path> data_dir_ = unexpected("no local data folder (test)");
  bool fail_emits_ = false;
  std::optional<std::string> open_error_;
  std::function<void(std::string)> open_handler_;
  std::function<void(std::string_view, const std::string&)> emit_handler_;
};

}  // namespace pallacor::testkit
