// The two detached waits of the VPN manager. Neither holds a reference to
// the manager: the connect time-out is stopped by aborting its handle, and
// the sign-in watcher's settle call checks the flow's deadline, so a stale
// watcher changes nothing.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

#include "lib/connection_log.h"
#include "runtime/timer_clock.h"

namespace pallacor::vpn {

// Waits `limit`, then logs the time-out, moves the VPN flow to error
// "vpn.connect_timeout: <seconds>" and shows the preflight screen with it.
// Called off by aborting its task.
boost::asio::awaitable<void> connect_timeout_task(const runtime::TimerClock& clock, std::chrono::seconds limit);

// Waits `wait_s` seconds, then returns the flow from auth_required with
// `deadline` to connected: no refusal came, so the sign-in is taken as done.
boost::asio::awaitable<void> reauth_watch_task(const runtime::TimerClock& clock, std::int64_t wait_s,
                                               std::int64_t deadline, lib::ConnectionLog& log);

}  // namespace pallacor::vpn
