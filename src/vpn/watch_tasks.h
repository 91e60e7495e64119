// The two detached waits of the VPN manager. Neither holds a reference to
// the manager: the connect time-out is stopped by aborting its handle, and
// the sign-in watcher's settle call checks the flow's deadline, so a stale
// watcher changes nothing.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>

#include "lib/connection_log.h"
#include "runtime/timer_clock.h"

namespace pallacor::vpn {

// Set when the connect time-out is called off. Aborting the task's handle
// alone can miss a task that is just starting, so the task also reads this
// before it acts.
using TimeoutCalledOff = std::shared_ptr<std::atomic<bool>>;

// Waits `limit`, then (unless called off) logs the time-out, moves the VPN
// flow to error "vpn.connect_timeout: <seconds>" and shows the preflight
// screen with it.
boost::asio::awaitable<void> connect_timeout_task(const runtime::TimerClock& clock, std::chrono::seconds limit,
                                                  TimeoutCalledOff called_off);

// Waits `wait_s` seconds, then returns the flow from auth_required with
// `deadline` to connected: no refusal came, so the sign-in is taken as done.
boost::asio::awaitable<void> reauth_watch_task(const runtime::TimerClock& clock, std::int64_t wait_s,
                                               std::int64_t deadline, lib::ConnectionLog& log);

}  // namespace pallacor::vpn
