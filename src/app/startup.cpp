#include "app/startup.h"

#include <cstdio>

#include "platform/instance/instance_lock.h"

#include "brand/brand_hosts.h"
#include "brand/load_brand.h"
#include "diagnostics/updater_exit.h"
#include "app/context_thread.h"
#include "lib/fatal_stop.h"
#include "app/headless_app.h"
#include "lib/log.h"
#include "app/main_window.h"
#include "lib/process_exit.h"
#include "app/setup.h"
#include "app/startup_objects.h"
#include "rdp/rdp_state.h"
#include "runtime/runtime.h"

namespace pallacor::app {

namespace {

// The asynchronous runtime of the process: every task runs on it. Lives
// until the process ends (tasks may still run while it exits).
runtime::Runtime& process_runtime() {
  static runtime::Runtime* rt = [] {
    auto* r = new runtime::Runtime();
    r->start();
    return r;
  }();
  return *rt;
}

}  // namespace

ClientParts headless_parts() {
  ClientParts parts;
  parts.brand_text = brand::embedded_brand_text();
  parts.build_context = [] { return app_context::build_app_context(app_context::AssetProvider::embedded()); };
  parts.make_shell = [](const app_context::AppContext& context) -> std::unique_ptr<Shell> {
    return std::make_unique<HeadlessShell>(context.identifier, /*handle_signals=*/true);
  };
  return parts;
}

namespace {

constexpr const char* kAlreadyRunning = "another Pallacor client of this user is already running";

// Whether this process may go on: takes the lock for good when it can. A lock
// that cannot be made at all (a read-only data folder) does not stop a start.
bool hold_instance_lock(const std::filesystem::path& folder) {
  auto attempt = platform::instance::try_instance_lock(folder);
  if (!attempt) {
    log::target(log::kRoot)->warn("[app] single-instance lock not taken: {}", attempt.error());
    return true;
  }
  if (attempt->outcome == platform::instance::LockOutcome::held_elsewhere) return false;
  // Held until the process ends.
  static std::unique_ptr<platform::instance::InstanceLock> held;
  held = std::move(attempt->lock);
  return true;
}

int say_already_running(const std::filesystem::path& data_folder) {
  std::printf("pallacor: %s (%s); this start ends.\n", kAlreadyRunning, data_folder.c_str());
  std::fflush(stdout);
  return 0;
}

// A start whose command line cannot start a client only looks for the
// user's running client and hands over to it. It builds none of a client's
// objects, writes no file (not even a log) and never becomes the client.
int hand_over_only(ClientParts& parts) {
  std::optional<app_context::AppContext> context;
  run_on_context_thread([&] { context.emplace(parts.build_context()); });
  const auto data_folder = app_context::user_folders(context->identifier).data;
  const auto no_window_to_hand_over_to = [data_folder, refusal = *parts.unusable_arguments] {
    if (platform::instance::instance_lock_held(data_folder)) return say_already_running(data_folder);
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return 2;
  };
  if (parts.single_instance != SingleInstance::window) return no_window_to_hand_over_to();
  // The window looks for a running window first, through its own hand-over;
  // one that finds none may still find a client without a window.
  Shell* shell = parts.make_shell(*context).release();  // lives until the process ends, as in run_client
  if (!shell) fatal_stop("error while building the application: the shell could not be created");
  ShellHooks hooks;
  hooks.no_instance_to_hand_over_to = no_window_to_hand_over_to;
  return shell->run(std::move(hooks));
}

}  // namespace

int run_client(ClientParts parts) {
  if (parts.unusable_arguments) return hand_over_only(parts);

  // 1. The brand.
  auto loaded = brand::load_brand_from(parts.brand_text);
  if (!loaded) fatal_stop(loaded.error());
  auto brand = std::make_shared<brand::BrandConfig>(std::move(*loaded));

  // 2. The WAN-address URL (stops when the gateway endpoint has no host).
  std::string wan_url = wan_ip_url(brand::ccd_host(*brand));

  // 3.–6. The long-lived shared objects.
  auto& rt = process_runtime();
  auto auth = make_auth_manager(*brand, rt.blocking_executor(), std::move(parts.idp_trust));
  auto vpn_manager = vpn::vpn_manager_new(std::move(parts.service_pipe));
  auto ccd = make_ccd_client(*brand, rt.blocking_executor(), std::move(parts.gateway_trust));
  auto wan_ip = runtime::make_async_shared<std::string>();

  // 7.–8. The shell's plugins and the managed objects, in their order.
  ManagedStates states;
  states.manage("brand", brand);
  states.manage("auth", auth);
  states.manage("vpn", vpn_manager);
  states.manage("ccd", ccd);
  states.manage("wanIp", wan_ip);
  states.manage("rdpState", rdp::RdpShared::create());
  states.manage("telemetry", runtime::make_async_shared<flow::NetworkTelemetry>());

  // 9. Window events, the setup step and exit handling.
  static ExitHandler* exit_handler =
      new ExitHandler(rt.executor(), vpn_exit_steps, diagnostics::updater_exit_requested, parts.exit_limits);
  ShellHooks hooks;
  hooks.on_main_window_event = [](const std::shared_ptr<AppHandle>& app, WindowEvent& event) {
    on_main_window_event(*app, event);
  };
  hooks.setup = [captures = SetupCaptures{std::move(wan_url), auth, vpn_manager, wan_ip, rt.executor(),
                                          rt.blocking_executor(), parts.wan_ip_trust, parts.complete_commands}](
                    const std::shared_ptr<AppHandle>& app) { return setup_app(app, captures); };
  hooks.on_exit_requested = [](const std::shared_ptr<AppHandle>& app, ExitRequest& request) {
    exit_handler->on_exit_requested(app, request);
  };
  hooks.on_second_instance = [](const std::shared_ptr<AppHandle>& app, std::vector<std::string> args, std::string cwd) {
    on_second_instance(*app, args, cwd);
  };

  // 10. The application context, on its own large stack.
  std::optional<app_context::AppContext> context;
  run_on_context_thread([&] { context.emplace(parts.build_context()); });

  if (parts.file_log) {
    // Named after the brand's product, as the diagnostics bundle looks for it.
    auto started =
        log::start_file_log({brand->product.name, app_context::user_folders(context->identifier).logs, nullptr});
    if (!started) log::target(log::kRoot)->warn("[app] log file not written: {}", started.error());
  }

  // One client per user. The window's hand-over runs inside its shell, so
  // a window takes the lock only once it is the one that runs.
  const auto data_folder = app_context::user_folders(context->identifier).data;
  if (parts.single_instance == SingleInstance::headless && !hold_instance_lock(data_folder))
    return say_already_running(data_folder);
  if (parts.single_instance == SingleInstance::driver && !hold_instance_lock(data_folder)) {
    std::fprintf(stderr, "pallacor: --json-lines refused: %s (%s)\n", kAlreadyRunning, data_folder.c_str());
    return 1;
  }
  if (parts.single_instance == SingleInstance::window) {
    hooks.setup = [setup = std::move(hooks.setup), data_folder](const std::shared_ptr<AppHandle>& app) -> Expected<void> {
      if (!hold_instance_lock(data_folder)) return unexpected(std::string(kAlreadyRunning));
      return setup(app);
    };
  }

  // 11. Build the application and run its event loop.
  // Like every start-up object the shell lives until the process ends:
  // runtime tasks may still reach it while the process exits.
  Shell* shell = parts.make_shell(*context).release();
  if (!shell) fatal_stop("error while building the application: the shell could not be created");
  for (auto plugin : kPluginOrder) shell->add_plugin(plugin);
  shell->handle()->states().absorb(states);
  return shell->run(std::move(hooks));
}

void run(ClientParts parts) { exit_process(run_client(std::move(parts))); }

}  // namespace pallacor::app
