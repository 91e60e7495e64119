// How the loopback listener judges one browser request: no I/O, so every
// case is testable and fuzzable on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkce/loopback_outcome.h"
#include "pkce/loopback_pages.h"

namespace pallacor::pkce {

struct CallbackVerdict {
  enum class Answer { NotFound, ErrorPage, Success };
  Answer answer = Answer::NotFound;
  LoopbackErrorKind page = LoopbackErrorKind::InvalidRequest;  // for ErrorPage
  std::string error_name;                                      // for SignInError
  // Set when the request ends the listener (a code or a provider error).
  std::optional<LoopbackOutcome> outcome;
};

// Judges the request target (path and query as received) against the
// attempt's state. Any method is accepted; only "/callback" is served.
CallbackVerdict judge_callback(std::string_view target, std::string_view expected_state);

// Constant-time comparison: the time taken does not depend on where the
// texts differ, so a local attacker cannot find the state byte by byte.
bool state_matches(std::string_view received, std::string_view expected);

}  // namespace pallacor::pkce
