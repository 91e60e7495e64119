/*
 * Decides which state changes are legal and finds a legal way between two VPN states. Each
 * transition_allowed overload is a table that looks at the alternatives held and leaves their
 * payloads aside. vpn_steps builds on the VPN table: it tries the direct move first and otherwise
 * searches for intermediate states, returning the steps in order without applying them.
 */
#include "flow/transitions.h"

#include <array>
#include <deque>
#include <optional>

namespace pallacor::flow {

namespace {

template <class... Allowed, class Variant>
bool is_one_of(const Variant& to) {
  return (std::holds_alternative<Allowed>(to) || ...);
}

}  // namespace

bool transition_allowed(const AuthFlow& from, const AuthFlow& to) {
  if (std::holds_alternative<AuthLoggedOut>(from)) return is_one_of<AuthAuthenticating>(to);
  // The error state is entered only from here. A second authenticating is refused, so a new
  // attempt has to leave this state first.
  if (std::holds_alternative<AuthAuthenticating>(from))
    return is_one_of<AuthLoggedOut, AuthAuthenticated, AuthError>(to);
  if (std::holds_alternative<AuthAuthenticated>(from))
    return is_one_of<AuthLoggedOut, AuthAuthenticating, AuthAuthenticated>(to);
  // error
  return is_one_of<AuthLoggedOut, AuthAuthenticating>(to);
}

bool transition_allowed(const VpnFlow& from, const VpnFlow& to) {
  // Any state may fail, error included.
  if (std::holds_alternative<VpnError>(to)) return true;
  // The cases are positions in VpnFlow. Case 2 has no direct way to connected: auth_pending must
  // pass through connecting or reconnecting.
  switch (from.index()) {
    case 0:  // disconnected
      return is_one_of<VpnDisconnected, VpnConnecting>(to);
    case 1:  // connecting
      return is_one_of<VpnConnecting, VpnAuthPending, VpnConnected, VpnReconnecting, VpnDisconnecting>(to);
    case 2:  // auth_pending
      return is_one_of<VpnConnecting, VpnAuthPending, VpnReconnecting, VpnDisconnecting>(to);
    case 3:  // connected
      return is_one_of<VpnInterrupted, VpnAuthRequired, VpnReconnecting, VpnDisconnecting>(to);
    case 4:  // interrupted
      return is_one_of<VpnConnected, VpnReconnecting, VpnDisconnecting>(to);
    case 5:  // auth_required
      return is_one_of<VpnConnected, VpnAuthRequired, VpnReconnecting, VpnDisconnecting>(to);
    case 6:  // reconnecting
      return is_one_of<VpnConnecting, VpnAuthPending, VpnConnected, VpnReconnecting, VpnDisconnecting>(to);
    case 7:  // disconnecting
      return is_one_of<VpnDisconnected>(to);
    default:  // error: the only way out is disconnected
      return is_one_of<VpnDisconnected>(to);
  }
}

bool transition_allowed(const PreflightFlow& from, const PreflightFlow& to) {
  if (std::holds_alternative<PreflightIdle>(from)) return is_one_of<PreflightRunning>(to);
  // A run cannot go back to idle; it reports progress as running until it ends in ready or failed.
  if (std::holds_alternative<PreflightRunning>(from))
    return is_one_of<PreflightRunning, PreflightReady, PreflightFailed>(to);
  // ready, failed
  return is_one_of<PreflightIdle, PreflightRunning>(to);
}

bool transition_allowed(const UpdateFlow& from, const UpdateFlow& to) {
  // Failing is legal from any state, error included, and must be tested first: applying has no
  // other way out.
  if (std::holds_alternative<UpdateError>(to)) return true;
  switch (from.index()) {
    case 0:  // idle
      return is_one_of<UpdateChecking>(to);
    case 1:  // checking
      return is_one_of<UpdateIdle, UpdateAvailable>(to);
    case 2:  // available
      return is_one_of<UpdateIdle, UpdateChecking, UpdateDownloading>(to);
    case 3:  // downloading
      return is_one_of<UpdateIdle, UpdateDownloading, UpdateReady>(to);
    case 4:  // ready
      return is_one_of<UpdateIdle, UpdateApplying>(to);
    case 5:  // applying: only error, above
      return false;
    default:  // error
      return is_one_of<UpdateIdle, UpdateChecking>(to);
  }
}

std::vector<VpnFlow> vpn_steps(const VpnFlow& from, const VpnFlow& to, std::uint8_t attempt) {
  // Compares payloads too. connected with another server is not equal, and connected may not
  // follow itself, so the way found is reconnecting, connected.
  if (from == to) return {};
  if (transition_allowed(from, to)) return {to};
  // Breadth-first over the plain states, in this order of preference, so
  // the way is the shortest and always the same.
  const std::array<VpnFlow, 4> plain = {VpnDisconnecting{}, VpnDisconnected{},
                                        VpnConnecting{ConnectStep::Resolving}, VpnReconnecting{attempt}};
  constexpr std::size_t kNone = plain.size();
  std::array<std::size_t, plain.size()> came_from{};  // index into plain, or kNone for `from`
  std::array<bool, plain.size()> seen{};
  std::deque<std::size_t> queue;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // Leaves out a first step that stays in the same state, as it would bring the search no
    // nearer.
    if (plain[i].index() != from.index() && transition_allowed(from, plain[i])) {
      seen[i] = true;
      came_from[i] = kNone;
      queue.push_back(i);
    }
  }
  while (!queue.empty()) {
    const std::size_t at = queue.front();
    queue.pop_front();
    if (transition_allowed(plain[at], to)) {
      std::vector<VpnFlow> steps{to};
      // Walks came_from back to the start, putting each step in front. From error to connected,
      // connecting and then disconnected go before the target, giving disconnected, connecting,
      // connected.
      for (std::size_t i = at; i != kNone; i = came_from[i]) steps.insert(steps.begin(), plain[i]);
      return steps;
    }
    for (std::size_t next = 0; next < plain.size(); ++next) {
      if (seen[next] || !transition_allowed(plain[at], plain[next])) continue;
      seen[next] = true;
      came_from[next] = at;
      queue.push_back(next);
    }
  }
  // For example disconnected to interrupted: interrupted is entered only from connected, which is
  // not a plain state.
  return {};
}

}  // namespace pallacor::flow
