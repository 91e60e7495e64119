// Process start-up: load the brand, derive the WAN-address URL, create the
// long-lived objects, configure the shell (plugins, managed objects, window
// handler, setup step, exit handling), build the application context on its
// 8 MiB thread, then build the shell and run its event loop. Each step
// finishes before the next begins; a broken invariant stops the process with
// its message.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_context/app_context.h"
#include "commands/command_env.h"
#include "http/http_client.h"
#include "vpn_ipc/vpn_ipc_client.h"
#include "lib/app_handle.h"
#include "app/exit_handling.h"
#include "app/floor_names.h"

namespace pallacor::app {

// How a start beside a running client of the same user ends (one client
// per user: per application data folder, see platform/instance).
enum class SingleInstance {
  off,        // tests that run several clients in one process
  headless,   // says so in one line on standard output and ends with 0
  driver,     // the JSON-lines driver: refuses with an error, code 1
  window,     // the window's own hand-over finds a running window; the one
              // that runs also holds the lock, and stops beside a headless one
};

// What the entry point chooses for this platform; tests choose their own.
struct ClientParts {
  SingleInstance single_instance = SingleInstance::off;
  // The brand text (the compiled-in one by default).
  std::string_view brand_text;
  // Builds the application context (on the 8 MiB thread).
  std::function<app_context::AppContext()> build_context;
  // Builds the shell for the context.
  std::function<std::unique_ptr<Shell>(const app_context::AppContext&)> make_shell;
  // Whether the log file is written (in the application's log folder).
  bool file_log = true;
  ExitLimits exit_limits;
  // Test only: the CA and connect-to mappings of the start-up WAN-address
  // lookup, so that a test keeps it on loopback.
  http::ClientOptions wan_ip_trust;
  // Test and demo only: the trust of a local identity provider and gateway
  // (an extra CA, connect-to mappings), and the service socket with the uid
  // that must own it. The release entry point leaves them as they are: the
  // system CA store, the root-owned socket.
  http::ClientOptions idp_trust;
  std::optional<http::ClientOptions> gateway_trust;
  vpn_ipc::VpnIpcOptions service_pipe;
  // Completes the commands' environment (see SetupCaptures).
  std::function<void(commands::CommandEnv&)> complete_commands;
  // Set when the command line cannot start a client (an unknown argument):
  // the reason with the usage line. Such a start still hands over to the
  // user's running client as a start without arguments does (`window`: the
  // running window comes back; beside a client without a window, and for
  // `headless`, the one line saying a client runs; code 0 in each case) and
  // never becomes a client itself: it builds only the context and, for
  // `window`, the shell, writes no file, and with no client running prints
  // this text on standard error and ends with code 2.
  std::optional<std::string> unusable_arguments;
};

// The parts of a client without a window: compiled-in brand, embedded
// context, HeadlessShell with SIGINT and SIGTERM as exit requests.
ClientParts headless_parts();

// The shell plugins in their registration order.
inline constexpr ShellPlugin kPluginOrder[] = {
    ShellPlugin::Opener,      ShellPlugin::Dialog,  ShellPlugin::SingleInstance, ShellPlugin::Log,
    ShellPlugin::WindowState, ShellPlugin::Process, ShellPlugin::Updater};

// Runs start-up and the event loop; returns the code of the exit that
// went ahead. Once per process.
int run_client(ClientParts parts);

// The entry point's one call: run_client, then end the process with its code.
[[noreturn]] void run(ClientParts parts);

}  // namespace pallacor::app
