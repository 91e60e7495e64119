// Helpers shared by the session-lifetime tests: the auth flow put into a
// given state through legal transitions, waiting for the background
// sign-out, and the connection-log entries of one kind.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "flow/orchestrator.h"
#include "lib/connection_log.h"
#include "revocation/session_ending.h"

namespace pallacor::auth::testing {

// Moves the auth flow to `target` from wherever it is.
inline void put_auth_flow(const flow::AuthFlow& target) {
  auto& flows = flow::get();
  if (!std::holds_alternative<flow::AuthLoggedOut>(flows.snapshot().auth)) flows.set_auth(flow::AuthLoggedOut{});
  if (std::holds_alternative<flow::AuthLoggedOut>(target)) return;
  flows.set_auth(flow::AuthAuthenticating{"https://idp.test/auth", 1});
  if (!std::holds_alternative<flow::AuthAuthenticating>(target)) flows.set_auth(target);
}

inline bool wait_until(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// Waits until no session-ending sign-out runs any more.
inline bool wait_for_session_ending() {
  return wait_until([] { return !revocation::SESSION_ENDING.load(); });
}

// Details of the connection-log entries of `kind` after the first `skip`
// entries of the log.
inline std::vector<std::string> log_details(const std::string& kind, std::size_t skip = 0) {
  std::vector<std::string> out;
  const auto events = lib::connection_log().events();
  for (std::size_t i = skip; i < events.size(); ++i)
    if (events[i].kind == kind) out.push_back(events[i].detail);
  return out;
}

}  // namespace pallacor::auth::testing
