/*
 * Maps a change of tunnel state to a plan the event consumer carries out. Unchanged states yield
 * no plan; a tunnel that was up and is settling again only has its error cleared; the rest go by
 * the new state alone.
 */
#include "vpn/screen_notices.h"

namespace pallacor::vpn {

std::optional<StateNoticePlan> plan_state_notice(VpnState before, VpnState after, bool was_connected,
                                                 const std::optional<std::string>& last_error) {
  if (before == after) return std::nullopt;
  StateNoticePlan plan;
  const bool settling = after == VpnState::Finalizing || after == VpnState::Reconnecting;
  // A tunnel that was up and is being re-established keeps its screen; only
  // a stale error is cleared.
  if (was_connected && settling) {
    plan.notice.error = std::optional<std::string>();
    return plan;
  }
  switch (after) {
    case VpnState::Disconnected:
      plan.disconnecting_first = true;
      plan.notice.screen = "preflight";
      plan.notice.error = std::optional<std::string>();
      break;
    case VpnState::Connecting:
    // The plan stays empty but is still returned, so the caller can tell a change happened.
    case VpnState::AuthPending:
      break;
    case VpnState::Finalizing:
    case VpnState::Reconnecting:
      plan.notice.screen = "connecting";
      plan.notice.error = std::optional<std::string>();
      break;
    case VpnState::Error:
      plan.notice.screen = "preflight";
      plan.notice.error = std::optional<std::string>(last_error.value_or("vpn.unknown"));
      break;
    case VpnState::Connected:
      // No screen is set here, since the choice depends on the sign-in, which this function does
      // not know.
      plan.connected_sequence = true;
      break;
  }
  return plan;
}

}  // namespace pallacor::vpn
