// What the command bodies take from the process besides their arguments:
// the runtime they run on and the seams of the platform and the peers.
// Start-up installs one with the dispatcher; tests install their own.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/diagnostics/diagnostics_commands.h"
#include "commands/preflight/preflight.h"
#include "commands/update/applying_shown.h"
#include "device_key/shared_device_key.h"
#include "lib/app_handle.h"
#include "platform/dialog/save_dialog.h"
#include "platform/icmp/icmp_echo.h"
#include "platform/opener/url_opener.h"
#include "update/updater.h"
#include "util/expected.h"
#include "vpn/connect_vpn.h"

namespace pallacor::commands {

struct CommandEnv {
  std::shared_ptr<lib::AppHandle> app;
  // Every task command runs here.
  boost::asio::any_io_executor executor;
  // Blocking work (key store, ICMP, files).
  boost::asio::any_io_executor blocking_pool;

  // The folder the licence notices ship in: the executable's by default.
  std::function<Expected<std::filesystem::path>()> resource_dir;
  // The echo of `get_ping`; the system's when empty.
  std::shared_ptr<platform::icmp::EchoBackend> echo;
  // Forgets the process's device key after this device was removed.
  std::function<void()> delete_device_key;
  // The device-information lookup of `device_info` (blocking).
  std::function<device_key::DeviceInfo()> device_info;
  PreflightEnv preflight;
  // Completes a connect's collaborators after the brand's and the states'
  // parts are in (start-up: link telemetry and latency; tests: trust).
  std::function<void(vpn::ConnectDeps&)> complete_connect;
  // Completes the diagnostics commands' record (bundle environment, dialog).
  std::function<void(diagnostics::DiagnosticsCall&)> complete_diagnostics;
  // Completes the update commands' settings, which come from the build
  // (the demo: its loopback update server).
  std::function<void(pallacor::update::UpdaterSettings&)> complete_update;
  // Opens workplace files and web applications: the system's by default.
  std::shared_ptr<platform::opener::UrlOpener> opener;
  // The save dialog of rdp_save and save_diagnostics_bundle (start-up: the
  // shell's); none refuses with the family's "dialog_failed".
  std::shared_ptr<platform::dialog::SaveDialog> save_dialog;
  // The page's word that it shows the update's applying state, which
  // update_applying_shown gives and install_update waits for.
  std::shared_ptr<update::ApplyingShown> applying_shown;
};

// The executable's folder.
Expected<std::filesystem::path> executable_dir();

// An environment with the process's defaults for everything but the
// application and the runtime.
CommandEnv default_command_env(std::shared_ptr<lib::AppHandle> app, boost::asio::any_io_executor executor,
                               boost::asio::any_io_executor blocking_pool);

}  // namespace pallacor::commands
