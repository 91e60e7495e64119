// The setup step: runs once on the event-loop thread when the loop is ready.
// It creates the flow orchestrator before anything can touch a flow, resets
// the workplace state, starts the clean-up of earlier update downloads and
// builds the tray.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_env.h"
#include "http/http_client.h"
#include "lib/app_handle.h"
#include "app/startup_objects.h"
#include "util/expected.h"
#include "app/floor_names.h"

namespace pallacor::app {

// What start-up hands to the setup step.
struct SetupCaptures {
  std::string wan_ip_url;
  std::shared_ptr<SharedAuthManager> auth;
  std::shared_ptr<vpn::SharedVpnManager> vpn;
  std::shared_ptr<SharedWanIp> wan_ip;
  // The runtime that runs the background tasks the setup step starts.
  boost::asio::any_io_executor executor;
  // Its blocking pool (the HTTP transfers of the WAN-address lookup).
  boost::asio::any_io_executor blocking_pool;
  // Test only: the CA and connect-to mappings of the WAN-address lookup.
  http::ClientOptions wan_ip_trust;
  // Completes the commands' environment after the defaults are in (the demo
  // build: its peers' trust; tests: their doubles).
  std::function<void(commands::CommandEnv&)> complete_commands;
};

// The tray's menu, "show" and "quit", in the process language.
std::vector<TrayMenuItem> tray_menu(UiLanguage language);

// A failure to build the tray is returned and stops the process.
Expected<void> setup_app(const std::shared_ptr<AppHandle>& app, const SetupCaptures& captures);

}  // namespace pallacor::app
