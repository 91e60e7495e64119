// The VPN disconnect as the user (and the sign-out) asks for it: the
// interface told, the manager disconnected, the service waited for, the
// lease given back; and the reporter of a connect that failed at a token
// refresh.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/app_handle.h"
#include "util/expected.h"
#include "vpn/vpn_manager.h"

namespace pallacor::vpn {

// The wait for a service to confirm its way down. One that has not by then
// gets its lease back all the same, and the disconnect ends in the error
// "vpn.disconnect_failed" the user can retry from. It lies beyond the 15 s
// after which the disconnecting screen offers the user a way out.
inline constexpr std::chrono::seconds kDisconnectConfirmLimit{30};

// Polls "get-status" every 100 ms until the service reports "disconnected"
// (or answers without a state) or the pipe is gone; an unanswered poll
// confirms nothing. Gives the service's last reported state when it has not
// confirmed within the limit, and logs that once. `still_wanted`, when
// given, is asked before every poll: false ends the wait at once (a connect
// or a newer disconnect took over), with nothing to report.
using StillWanted = std::function<boost::asio::awaitable<bool>()>;
boost::asio::awaitable<std::optional<std::string>> wait_disconnect_confirmed(vpn_ipc::VpnIpcClient client,
                                                                              const runtime::TimerClock& clock,
                                                                              StillWanted still_wanted = {});

// Logs "[vpn] Disconnecting", shows the "disconnecting" screen, runs
// `request_disconnect` on the locked manager, waits on the manager's timer
// clock for the service to report "disconnected", releases the service
// lease and only then ends the VPN flow disconnected; then the "preflight"
// screen with the error cleared. A refused or unanswered disconnect shows
// "preflight" with "vpn.disconnect_failed[: detail]" and is returned; the
// tunnel, its flow and its lease stay as the service keeps them. A service
// that accepted but is still not down after 30 s gets its lease back all
// the same, and the manager and the flow end in the error returned
// ("vpn.disconnect_failed: service still in state '<state>'", see
// `finish_disconnect`), shown on "preflight". A connect or a newer
// disconnect that overtook the wait ends it quietly, leaving lease, flow and
// screen to that one.
boost::asio::awaitable<Expected<void>> disconnect_vpn(std::shared_ptr<lib::AppHandle> app,
                                                      std::shared_ptr<SharedVpnManager> shared);

// Shows the sign-in screen (user null) when the session has ended, else the
// preflight screen, with `error`; returns `error`.
std::string report_connect_failure(lib::AppHandle& app, std::string error, bool session_ended);

}  // namespace pallacor::vpn
