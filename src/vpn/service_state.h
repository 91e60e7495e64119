// How the VPN service's state events read in the client: the mapping of the
// service's state names, what each mapped state does to the running connect
// time-out, the error code built from an "error" event, and the sign-in
// window announced with "auth_pending". Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pallacor::vpn {

// The client's view of the tunnel; the values are part of the logs' wording.
enum class VpnState : std::uint8_t {
  Disconnected,
  Connecting,
  AuthPending,
  Finalizing,
  Connected,
  Reconnecting,
  Error
};

// "disconnected", "connecting", "auth_pending", "finalizing", "connected",
// "reconnecting", "error".
std::string_view vpn_state_name(VpnState state);

// The service's state name, compared exactly (letter case counts). The
// service's "connected" only means the tunnel was set up: the client counts
// it as finalizing until "tunnel-ready".
std::optional<VpnState> parse_service_state(std::string_view service_state);

// Whether a state event of the mapped state ends the connect time-out: a
// state that shows the connect attempt settled (finalizing, disconnected,
// error) stops it; any other leaves it running.
bool state_ends_connect_timeout(VpnState mapped);

// The error code of an "error" state event from its name and info (each
// trimmed): "vpn.<name>[: <info>]" for a name of letters, digits and "_",
// "vpn.error: <name> <info>" for another name, "vpn.<info>" or
// "vpn.error: <info>" without a name, "vpn.unknown" without both.
std::string service_error_code(const std::optional<std::string>& name, const std::optional<std::string>& info);

// The sign-in window (seconds) of an "auth_pending" event's info: the word
// after the first "timeout" among the words split at white space and commas,
// read as a signed 64-bit decimal above 0. None in every other case.
std::optional<std::int64_t> auth_pending_window(std::string_view info);

}  // namespace pallacor::vpn
