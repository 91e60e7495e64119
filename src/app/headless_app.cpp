#include "app/headless_app.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

#include "lib/fatal_stop.h"
#include "lib/log.h"
#include "platform/folders/folders.h"

namespace pallacor::app {

namespace {

// Self-pipe: the signal handler may only write(); a watcher thread turns
// each byte into an exit request.
int g_signal_pipe[2] = {-1, -1};
constexpr char kSignalByte = 1;
constexpr char kStopByte = 0;  // written by the shell when its loop has ended

extern "C" void on_exit_signal(int) {
  const char byte = kSignalByte;
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
}

// Turns SIGINT and SIGTERM into exit requests while the shell's loop runs.
// The watcher blocks in read() for the whole run, so it has a thread of its
// own (a pool thread held that long would keep the runtime from joining),
// and the shell ends and joins it when the loop is over instead of leaving
// it detached.
class SignalWatch {
 public:
  explicit SignalWatch(std::shared_ptr<AppHandle> app) {
    if (g_signal_pipe[0] < 0 && ::pipe2(g_signal_pipe, O_CLOEXEC) != 0) {
      log::target(log::kRoot)->warn("[app] cannot watch SIGINT/SIGTERM: pipe failed");
      return;
    }
    struct sigaction sa {};
    sa.sa_handler = on_exit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    watcher_ = std::thread([app = std::move(app)] {
      char byte;
      while (true) {
        const auto n = ::read(g_signal_pipe[0], &byte, 1);
        if (n == 1 && byte == kSignalByte) {
          log::target(log::kRoot)->info("[app] exit signal received");
          app->request_exit(0);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          return;  // the stop byte, or the pipe failed
        }
      }
    });
  }
  ~SignalWatch() {
    if (!watcher_.joinable()) return;
    const char byte = kStopByte;
    if (::write(g_signal_pipe[1], &byte, 1) == 1) {
      watcher_.join();
    } else {
      watcher_.detach();  // cannot be woken: left to end with the process
    }
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  std::thread watcher_;
};

}  // namespace

Expected<void> HeadlessApp::emit(std::string_view event, std::string payload_json) {
  if (outlets_.on_event) {
    outlets_.on_event(event, payload_json);
    return {};
  }
  // Payloads can carry sign-in URLs with their state parameter: only the
  // name and size are logged.
  log::target(log::kRoot)->debug("[app] event {} ({} bytes, no listener)", event, payload_json.size());
  return {};
}

void HeadlessApp::post(std::function<void()> fn) { push(std::move(fn)); }

void HeadlessApp::request_exit(int code) { push(Exit{code}); }

void HeadlessApp::push(Item item) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(item));
  }
  cv_.notify_one();
}

Expected<void> HeadlessApp::create_tray(TraySpec spec) {
  std::lock_guard lock(mu_);
  trays_.push_back(spec.id);
  return {};
}

bool HeadlessApp::has_tray(std::string_view id) {
  std::lock_guard lock(mu_);
  return std::find(trays_.begin(), trays_.end(), id) != trays_.end();
}

Expected<void> HeadlessApp::set_tray_icon(std::string_view id, const Icon&) {
  if (!has_tray(id)) return unexpected("no tray icon " + std::string(id));
  return {};
}

Expected<std::filesystem::path> HeadlessApp::app_local_data_dir() {
  return platform::folders::app_local_data_dir(app_identifier_);
}

Expected<void> HeadlessApp::open_url(std::string_view url) {
  if (outlets_.open_url) return outlets_.open_url(url);
  return unexpected("no system opener in headless mode");
}

int HeadlessApp::run_loop(const ShellHooks& hooks) {
  auto self = shared_from_this();
  if (hooks.setup) {
    if (auto r = hooks.setup(self); !r) fatal_stop("error while running the setup step: " + r.error());
  }
  log::target(log::kRoot)->info("[app] ready (headless: no window; SIGINT or SIGTERM quits)");
  while (true) {
    Item item;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !queue_.empty(); });
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    if (auto* fn = std::get_if<std::function<void()>>(&item)) {
      if (*fn) (*fn)();
      continue;
    }
    ExitRequest request(std::get<Exit>(item).code);
    if (hooks.on_exit_requested) hooks.on_exit_requested(self, request);
    if (!request.prevented()) return request.code().value_or(0);
  }
}

HeadlessShell::HeadlessShell(std::string app_identifier, bool handle_signals, HeadlessOutlets outlets)
    : app_(std::make_shared<HeadlessApp>(std::move(app_identifier), std::move(outlets))),
      handle_signals_(handle_signals) {}

void HeadlessShell::add_plugin(ShellPlugin plugin) {
  plugins_.push_back(plugin);
  log::target(log::kRoot)->debug("[app] plugin {} (headless: inactive)", plugin_name(plugin));
}

int HeadlessShell::run(ShellHooks hooks) {
  std::optional<SignalWatch> signals;
  if (handle_signals_) signals.emplace(app_);
  return app_->run_loop(hooks);
}

}  // namespace pallacor::app
