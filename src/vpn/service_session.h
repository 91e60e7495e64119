// The service session of one connect: the "hello" that registers this
// process's lease (and starts its heartbeat), and, when the service still
// holds the lease of an earlier instance, the clean-up of that session and
// the wait until the service is down. Nothing here stops a connect.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string_view>

#include "runtime/timer_clock.h"
#include "vpn/vpn_manager.h"
#include "vpn_ipc/records.h"
#include "vpn_ipc/vpn_ipc_client.h"

namespace pallacor::vpn {

// The wait gives up at the first check after this long.
inline constexpr std::chrono::seconds kServiceDownLimit{5};
// Pause between two "get-status" checks.
inline constexpr std::chrono::milliseconds kServiceDownPoll{100};

// Opens the pipe when needed, says "hello" and cleans a stale session up.
// After a failed "hello" the lease id is empty and no stale lease is found.
// For the connect of `ticket`, nothing happens once a disconnect (or
// another connect that took the tunnel) came after it began: a lease it
// took now would outlive the disconnect's release of it.
boost::asio::awaitable<vpn_ipc::HelloReply> start_service_session(
    std::shared_ptr<SharedVpnManager> shared, const runtime::TimerClock& clock,
    std::optional<ConnectTicket> ticket = std::nullopt);

// Polls "get-status" until the service says "disconnected" (or gives no
// state, or the pipe is gone). At the first check after the limit it logs
// `timeout_line` with the last state in place of "{state}" and gives up.
boost::asio::awaitable<void> wait_service_disconnected(vpn_ipc::VpnIpcClient client, const runtime::TimerClock& clock,
                                                       runtime::TimerClock::time_point start,
                                                       std::string_view timeout_line);

}  // namespace pallacor::vpn
