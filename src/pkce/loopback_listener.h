// The loopback redirect listener of a browser sign-in: a small HTTP server
// on 127.0.0.1 (port picked by the system) on an operating-system thread of
// its own. It answers the browser, checks that a callback belongs to the
// running sign-in and hands exactly one LoopbackOutcome over.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "pkce/loopback_outcome.h"
#include "pkce/loopback_pages.h"
#include "util/clock.h"
#include "util/expected.h"

namespace pallacor::pkce {

inline constexpr std::chrono::seconds kListenerDeadline{600};
inline constexpr std::chrono::milliseconds kReceiveWait{100};

// A look at the cancel channel without waiting.
enum class CancelPoll {
  Nothing,     // no signal yet
  Signalled,   // the sign-in was cancelled
  SenderGone,  // the sender was dropped without a signal: stop looking
};

struct ListenerOptions {
  std::string expected_state;
  PageContext pages;
  // Looked at every slice until it reports SenderGone.
  std::function<CancelPoll()> poll_cancel;
  // Called once, from the listener thread, after the last request has been
  // answered; a receiver that has gone away simply drops the outcome.
  std::function<void(LoopbackOutcome)> deliver;
  const util::Clock* clock = &util::system_clock();  // monotonic side for the deadline
  std::chrono::milliseconds deadline = kListenerDeadline;
};

// Binds, starts the thread and returns the port. Errors: "loopback bind
// failed: ...", "cannot read port: ...", "loopback listen failed: ...",
// "loopback thread failed: ...".
Expected<std::uint16_t> start_loopback_listener(ListenerOptions options);

}  // namespace pallacor::pkce
