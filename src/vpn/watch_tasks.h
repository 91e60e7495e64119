// The two detached waits of the VPN manager. Each holds only a weak
// reference to the manager and the number of what it waits for, so a wait
// that outlived its attempt or its sign-in changes nothing when it ends.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

#include "lib/connection_log.h"
#include "runtime/timer_clock.h"
#include "vpn/vpn_manager.h"

namespace pallacor::vpn {

// Waits `limit`, then, when the time-out `serial` still counts, ends the
// attempt in error "vpn.connect_timeout: <seconds>" and shows the preflight
// screen with it. Also called off by aborting its task.
boost::asio::awaitable<void> connect_timeout_task(VpnManagerRef manager, std::uint64_t serial,
                                                  const runtime::TimerClock& clock, std::chrono::seconds limit);

// Waits `wait_s` seconds, then returns the flow of connection `generation`
// from auth_required with `deadline` to connected: no refusal came, so the
// sign-in is taken as done.
boost::asio::awaitable<void> reauth_watch_task(VpnManagerRef manager, Generation generation,
                                               const runtime::TimerClock& clock, std::int64_t wait_s,
                                               std::int64_t deadline, lib::ConnectionLog& log);

}  // namespace pallacor::vpn
