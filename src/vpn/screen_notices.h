// What the interface is told when a service event changed the manager's
// state: which screen to show and which error, as the event consumer sends
// it. Pure: the consumer does the sending and, for connected, fills the
// connected flow first.
#pragma once

#include <optional>
#include <string>

#include "flow/state_change.h"
#include "vpn/service_state.h"

namespace pallacor::vpn {

struct StateNoticePlan {
  // {screen "disconnecting"} goes out before `notice`.
  bool disconnecting_first = false;
  // The tunnel became usable: the consumer builds the connected flow and
  // decides the screen by whether a user is signed in.
  bool connected_sequence = false;
  flow::StateChange notice;
};

// None when the state did not change (no notice, no log line).
std::optional<StateNoticePlan> plan_state_notice(VpnState before, VpnState after, bool was_connected,
                                                 const std::optional<std::string>& last_error);

}  // namespace pallacor::vpn
