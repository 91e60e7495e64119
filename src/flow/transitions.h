// The fixed tables of legal transitions of the four flows. Only the variants
// of the current and the requested state count, never their payloads;
// staying in a state is legal only where a table lists it.
#pragma once

#include <cstdint>
#include <vector>

#include "flow/states.h"

namespace pallacor::flow {

bool transition_allowed(const AuthFlow& from, const AuthFlow& to);
bool transition_allowed(const VpnFlow& from, const VpnFlow& to);
bool transition_allowed(const PreflightFlow& from, const PreflightFlow& to);
bool transition_allowed(const UpdateFlow& from, const UpdateFlow& to);

// The legal steps that take the VPN flow from `from` to `to`, the last one
// `to` itself: none when the two are equal, one when the table allows the
// move directly, else the fewest steps through the plain states
// disconnecting, disconnected, connecting (resolving) and reconnecting
// (`attempt`). None either when no such way exists.
std::vector<VpnFlow> vpn_steps(const VpnFlow& from, const VpnFlow& to, std::uint8_t attempt);

}  // namespace pallacor::flow
