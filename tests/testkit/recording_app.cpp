/*
 * Keeps the state of a fake window and a fake application behind one mutex each, so that tests can
 * read it while other threads drive it. Window operations first pass through record(), which notes
 * the call and applies any planned failure, and change state only on success. The application
 * copies a handler under its lock and calls it after releasing it, so a handler may call back into
 * the same object. Posted calls wait in a queue until a test runs them.
 */
#include "testkit/recording_app.h"

#include <algorithm>

namespace pallacor::testkit {

// ---------------------------------------------------------------- FakeWindow

Expected<void> FakeWindow::record(std::string call, const std::string& operation) {
  // The mutex is not recursive, so callers must not hold it here; they take it again afterwards to
  // touch their state.
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
  // A call that fails has still been recorded. The first entry for an operation wins, so a second
  // fail() for the same name does not replace the earlier error.
  for (const auto& [op, error] : failures_)
    if (op == operation) return unexpected(error);
  return {};
}

Expected<bool> FakeWindow::is_visible() {
  if (auto r = record("is_visible", "is_visible"); !r) return unexpected(r.error());
  std::lock_guard lock(mu_);
  return visible_;
}
Expected<bool> FakeWindow::is_minimized() {
  if (auto r = record("is_minimized", "is_minimized"); !r) return unexpected(r.error());
  std::lock_guard lock(mu_);
  return minimized_;
}
Expected<bool> FakeWindow::is_focused() {
  if (auto r = record("is_focused", "is_focused"); !r) return unexpected(r.error());
  std::lock_guard lock(mu_);
  return focused_;
}
// Not recorded, and cannot be made to fail.
std::optional<lib::Theme> FakeWindow::theme() {
  std::lock_guard lock(mu_);
  return theme_;
}
Expected<void> FakeWindow::show() {
  auto r = record("show", "show");
  std::lock_guard lock(mu_);
  if (r) visible_ = true;
  return r;
}
Expected<void> FakeWindow::hide() {
  auto r = record("hide", "hide");
  std::lock_guard lock(mu_);
  if (r) visible_ = false;
  return r;
}
Expected<void> FakeWindow::unminimize() {
  auto r = record("unminimize", "unminimize");
  std::lock_guard lock(mu_);
  if (r) minimized_ = false;
  return r;
}
Expected<void> FakeWindow::set_focus() {
  auto r = record("set_focus", "set_focus");
  std::lock_guard lock(mu_);
  if (r) focused_ = true;
  return r;
}
Expected<void> FakeWindow::set_always_on_top(bool on_top) {
  // The argument goes into the recorded text only; fail() takes the bare name "set_always_on_top"
  // and covers both values.
  return record(on_top ? "set_always_on_top(true)" : "set_always_on_top(false)", "set_always_on_top");
}
Expected<void> FakeWindow::request_user_attention() {
  return record("request_user_attention", "request_user_attention");
}
Expected<void> FakeWindow::set_icon(const lib::Icon& icon) {
  auto r = record("set_icon", "set_icon");
  std::lock_guard lock(mu_);
  if (r) icon_ = icon;
  return r;
}
std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
void FakeWindow::fail(const std::string& operation, std::string error) {
  std::lock_guard lock(mu_);
  failures_.emplace_back(operation, std::move(error));
}
// Sets the state directly, without an entry in calls() and regardless of planned failures, so a
// test can arrange a starting point.
void FakeWindow::set_visible(bool v) {
  std::lock_guard lock(mu_);
  visible_ = v;
}
void FakeWindow::set_minimized(bool v) {
  std::lock_guard lock(mu_);
  minimized_ = v;
}
void FakeWindow::set_theme(std::optional<lib::Theme> t) {
  std::lock_guard lock(mu_);
  theme_ = t;
}
std::optional<lib::Icon> FakeWindow::icon() const {
  std::lock_guard lock(mu_);
  return icon_;
}

// -------------------------------------------------------------- RecordingApp

Expected<void> RecordingApp::emit(std::string_view event, std::string payload_json) {
  std::function<void(std::string_view, const std::string&)> handler;
  {
    std::lock_guard lock(mu_);
    // A failing emit leaves no event behind and does not reach the handler.
    if (fail_emits_) return unexpected("emit failed (test)");
    // The payload is copied, not moved, because the handler still needs it below.
    events_.push_back(EmittedEvent{std::string(event), payload_json});
    handler = emit_handler_;
  }
  if (handler) handler(event, payload_json);
  return {};
}

void RecordingApp::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    posted_.push_back(std::move(fn));
  }
  posted_cv_.notify_all();
}

// Null until a test sets a window.
std::shared_ptr<lib::Window> RecordingApp::main_window() {
  std::lock_guard lock(mu_);
  return window_;
}

std::optional<lib::Icon> RecordingApp::default_window_icon() {
  std::lock_guard lock(mu_);
  return default_icon_;
}

Expected<void> RecordingApp::create_tray(lib::TraySpec spec) {
  std::lock_guard lock(mu_);
  // Ids are not checked for duplicates; set_tray_icon() changes the first tray that matches.
  trays_.push_back(std::move(spec));
  return {};
}

bool RecordingApp::has_tray(std::string_view id) {
  std::lock_guard lock(mu_);
  return std::any_of(trays_.begin(), trays_.end(), [&](const lib::TraySpec& t) { return t.id == id; });
}

Expected<void> RecordingApp::set_tray_icon(std::string_view id, const lib::Icon& icon) {
  std::lock_guard lock(mu_);
  for (auto& t : trays_)
    if (t.id == id) {
      t.icon = icon;
      return {};
    }
  return unexpected("no tray icon " + std::string(id));
}

Expected<std::filesystem::path> RecordingApp::app_local_data_dir() {
  std::lock_guard lock(mu_);
  return data_dir_;
}

void RecordingApp::set_app_local_data_dir(Expected<std::filesystem::path> dir) {
  std::lock_guard lock(mu_);
  data_dir_ = std::move(dir);
}

Expected<void> RecordingApp::open_url(std::string_view url) {
  std::function<void(std::string)> handler;
  {
    std::lock_guard lock(mu_);
    // A URL that fails to open is neither recorded nor handed to the handler.
    if (open_error_) return unexpected(*open_error_);
    opened_.emplace_back(url);
    handler = open_handler_;
  }
  if (handler) handler(std::string(url));
  return {};
}

void RecordingApp::request_exit(int code) {
  std::function<void(lib::ExitRequest&)> handler;
  {
    std::lock_guard lock(mu_);
    // Recorded before the handler decides, so a prevented request appears in exit_requests() but
    // not in exits().
    exit_requests_.push_back(code);
    handler = exit_handler_;
  }
  lib::ExitRequest request(code);
  if (handler) handler(request);
  if (request.prevented()) return;
  {
    std::lock_guard lock(mu_);
    // The code is read from the request after the handler has run; a request without one counts as
    // 0.
    exits_.push_back(request.code().value_or(0));
  }
  exit_cv_.notify_all();
}

std::vector<EmittedEvent> RecordingApp::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<EmittedEvent> RecordingApp::events_named(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<EmittedEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

std::vector<std::string> RecordingApp::payloads_named(std::string_view name) const {
  std::vector<std::string> out;
  // Takes no lock of its own: events_named() locks and returns copies, which can be moved from.
  for (auto& e : events_named(name)) out.push_back(std::move(e.payload));
  return out;
}

void RecordingApp::clear_events() {
  std::lock_guard lock(mu_);
  events_.clear();
}

std::vector<std::string> RecordingApp::opened_urls() const {
  std::lock_guard lock(mu_);
  return opened_;
}

std::vector<lib::TraySpec> RecordingApp::trays() const {
  std::lock_guard lock(mu_);
  return trays_;
}

std::vector<int> RecordingApp::exit_requests() const {
  std::lock_guard lock(mu_);
  return exit_requests_;
}

std::vector<int> RecordingApp::exits() const {
  std::lock_guard lock(mu_);
  return exits_;
}

std::optional<int> RecordingApp::wait_for_exit(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // exits_ is never cleared, so once an exit has proceeded, later calls return at once with that
  // first code.
  if (!exit_cv_.wait_for(lock, limit, [&] { return !exits_.empty(); })) return std::nullopt;
  return exits_.front();
}

// Takes one call at a time and runs it unlocked, so a call may post others. Those run in the same
// pass and are counted: one call that posts a second gives 2. A call that always posts itself
// again would keep this from returning.
std::size_t RecordingApp::run_posted() {
  std::size_t n = 0;
  while (true) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (posted_.empty()) return n;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    // An empty function is skipped but still counted.
    if (fn) fn();
    ++n;
  }
}

std::size_t RecordingApp::run_posted_for(std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(mu_);
    // The lock ends with this block, because run_posted() takes the same mutex. The predicate also
    // covers calls posted before the wait began.
    if (!posted_cv_.wait_for(lock, limit, [this] { return !posted_.empty(); })) return 0;
  }
  return run_posted();
}

void RecordingApp::set_exit_handler(std::function<void(lib::ExitRequest&)> handler) {
  std::lock_guard lock(mu_);
  exit_handler_ = std::move(handler);
}

void RecordingApp::set_main_window(std::shared_ptr<FakeWindow> window) {
  std::lock_guard lock(mu_);
  window_ = std::move(window);
}

void RecordingApp::set_default_window_icon(std::optional<lib::Icon> icon) {
  std::lock_guard lock(mu_);
  default_icon_ = std::move(icon);
}

void RecordingApp::fail_emits(bool fail) {
  std::lock_guard lock(mu_);
  fail_emits_ = fail;
}

void RecordingApp::fail_open_url(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  open_error_ = std::move(error);
}

void RecordingApp::on_open_url(std::function<void(std::string)> handler) {
  std::lock_guard lock(mu_);
  open_handler_ = std::move(handler);
}

void RecordingApp::on_emit(std::function<void(std::string_view, const std::string&)> handler) {
  std::lock_guard lock(mu_);
  emit_handler_ = std::move(handler);
}

}  // namespace pallacor::testkit
