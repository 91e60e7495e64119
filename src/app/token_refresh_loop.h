// The background task that keeps the session alive: every 30 s it refreshes
// the tokens when the access token has less than a minute left, and after a
// refresh it disconnects the VPN of a user who has lost the brand's VPN
// group.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "auth/auth_manager.h"
#include "lib/app_handle.h"
#include "runtime/timer_clock.h"
#include "util/expected.h"
#include "vpn/vpn_manager.h"
#include "app/floor_names.h"

namespace pallacor::app {

inline constexpr std::chrono::milliseconds kTokenRefreshPeriod{30'000};

struct RefreshLoopOptions {
  // The wait before each check (the first check comes one period after start).
  std::chrono::milliseconds period = kTokenRefreshPeriod;
  // What the wait reads; tests pass a manual clock and move it.
  const runtime::TimerClock* clock = &runtime::system_timer_clock();
  // Disconnects the VPN of a user who lost the VPN group. By default the VPN
  // manager's `request_disconnect` under the manager's lock.
  std::function<boost::asio::awaitable<Expected<void>>()> disconnect_vpn;
};

// One check of the loop: refresh when due, then the group test.
boost::asio::awaitable<void> token_refresh_cycle(
    lib::AppHandle& app, auth::SharedAuthManager& session, const std::string& vpn_group,
    const std::function<boost::asio::awaitable<Expected<void>>()>& disconnect_vpn);

// Runs forever (until its task is aborted); failures are logged and the loop
// goes on. Never holds the session's and the VPN manager's locks at once.
boost::asio::awaitable<void> token_refresh_loop(std::shared_ptr<AppHandle> app,
                                                std::shared_ptr<auth::SharedAuthManager> session,
                                                std::shared_ptr<vpn::SharedVpnManager> vpn, std::string vpn_group,
                                                RefreshLoopOptions options = {});

}  // namespace pallacor::app
