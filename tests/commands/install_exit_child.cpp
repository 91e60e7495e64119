// A client process for the install-and-exit test: a headless shell with the
// real exit handling, a VPN manager that holds a service lease, and one
// install_update against the test's update server and service doubles.
// Ends with the code of the exit that went ahead.
//
//   update_install_child SOCKET CA_FILE CONNECT_TO PUBLIC_KEY_SETTING DOWNLOAD_ROOT
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "app/exit_handling.h"
#include "app/headless_app.h"
#include "commands/update/update_commands.h"
#include "diagnostics/updater_exit.h"
#include "flow/orchestrator.h"
#include "lib/app_identity.h"
#include "lib/log.h"
#include "lib/process_exit.h"
#include "platform/service_pipe/linux/unix_socket_pipe.h"
#include "runtime/runtime.h"

using namespace pallacor;

namespace {

boost::asio::awaitable<void> hold_lease_then_install(commands::update::UpdateCall call) {
  {
    auto guard = co_await call.vpn->mutex.lock();
    auto client = co_await call.vpn->value.ipc_client();
    if (auto c = co_await client.connect_service_pipe(); !c) std::fprintf(stderr, "child: %s\n", c.error().c_str());
    if (auto hello = co_await client.send_hello(); !hello) std::fprintf(stderr, "child: %s\n", hello.error().c_str());
  }
  auto app = call.app;
  auto result = co_await commands::update::install_update(std::move(call));
  if (!result) {
    std::fprintf(stderr, "child: install_update failed: %s\n", result.error().c_str());
    app->request_exit(3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s SOCKET CA_FILE CONNECT_TO PUBLIC_KEY_SETTING DOWNLOAD_ROOT\n", argv[0]);
    return 2;
  }
  std::ifstream ca_in(argv[2]);
  const std::string ca((std::istreambuf_iterator<char>(ca_in)), std::istreambuf_iterator<char>());

  static runtime::Runtime rt;
  rt.start();
  vpn_ipc::VpnIpcOptions options;
  options.connector = std::make_shared<platform::service_pipe::UnixSocketPipeConnector>(argv[1], ::getuid());
  auto manager = vpn::vpn_manager_new(options);

  static app::HeadlessShell shell(std::string(lib::kAppIdentifier), /*handle_signals=*/false);
  shell.handle()->states().manage("vpn", manager);
  static app::ExitHandler exit_handler(rt.executor(), app::vpn_exit_steps, diagnostics::updater_exit_requested);

  commands::update::UpdateCall call;
  call.vpn = manager;
  call.settings.endpoints = {"https://updates.test/pallacor/latest.json"};
  call.settings.public_key = argv[4];
  call.settings.current_version = std::string(lib::kPackageVersion);
  call.settings.http.extra_ca_pem = ca;
  call.settings.http.connect_to = {argv[3]};
  call.blocking_pool = rt.blocking_executor();
  call.download_root = [root = std::filesystem::path(argv[5])] { return Expected<std::filesystem::path>(root); };

  lib::ShellHooks hooks;
  hooks.setup = [call](const std::shared_ptr<lib::AppHandle>& app) mutable -> Expected<void> {
    flow::init(std::make_unique<flow::FlowOrchestrator>(app));
    call.app = app;
    boost::asio::co_spawn(rt.executor(), hold_lease_then_install(call), boost::asio::detached);
    return {};
  };
  hooks.on_exit_requested = [](const std::shared_ptr<lib::AppHandle>& app, lib::ExitRequest& request) {
    exit_handler.on_exit_requested(app, request);
  };
  lib::exit_process(shell.run(std::move(hooks)));
}
