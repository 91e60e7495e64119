#include "app/headless_app.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "lib/fatal_stop.h"
#include "lib/log.h"
#include "platform/folders/folders.h"

namespace pallacor::app {

namespace {

// Self-pipe: the signal handler may only write(); a watcher thread turns
// each byte into an exit request.
int g_signal_pipe[2] = {-1, -1};

extern "C" void on_exit_signal(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
}

void watch_exit_signals(std::shared_ptr<AppHandle> app) {
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) {
    log::target(log::kRoot)->warn("[app] cannot watch SIGINT/SIGTERM: pipe failed");
    return;
  }
  struct sigaction sa {};
  sa.sa_handler = on_exit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  std::thread([app = std::move(app)] {
    char byte;
    while (true) {
      const auto n = ::read(g_signal_pipe[0], &byte, 1);
      if (n == 1) {
        log::target(log::kRoot)->info("[app] exit signal received");
        app->request_exit(0);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  }).detach();
}

}  // namespace

Expected<void> HeadlessApp::emit(std::string_view event, std::string payload_json) {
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

Expected<void> HeadlessApp::open_url(std::string_view) {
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

HeadlessShell::HeadlessShell(std::string app_identifier, bool handle_signals)
    : app_(std::make_shared<HeadlessApp>(std::move(app_identifier))), handle_signals_(handle_signals) {}

void HeadlessShell::add_plugin(ShellPlugin plugin) {
  plugins_.push_back(plugin);
  log::target(log::kRoot)->debug("[app] plugin {} (headless: inactive)", plugin_name(plugin));
}

int HeadlessShell::run(ShellHooks hooks) {
  if (handle_signals_) watch_exit_signals(app_);
  return app_->run_loop(hooks);
}

}  // namespace pallacor::app
