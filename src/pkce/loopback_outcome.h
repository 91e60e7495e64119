// The one result of a loopback listener.
#pragma once

#include <string>

namespace pallacor::pkce {

struct LoopbackOutcome {
  enum class Kind { Code, ProviderError, Cancelled, TimedOut };
  Kind kind = Kind::Cancelled;
  // The authorization code (Code) or the OAuth error name (ProviderError).
  std::string value;

  static LoopbackOutcome code(std::string c) { return {Kind::Code, std::move(c)}; }
  static LoopbackOutcome provider_error(std::string n) { return {Kind::ProviderError, std::move(n)}; }
  static LoopbackOutcome cancelled() { return {Kind::Cancelled, {}}; }
  static LoopbackOutcome timed_out() { return {Kind::TimedOut, {}}; }
};

}  // namespace pallacor::pkce
