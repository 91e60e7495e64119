// The loopback redirect listener of a browser sign-in: a small HTTP server
// on 127.0.0.1 (port picked by the system) run by tasks on the runtime. It
// answers the browser, checks that a callback belongs to the running sign-in
// and hands exactly one LoopbackOutcome over.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "pkce/loopback_outcome.h"
#include "pkce/loopback_pages.h"
#include "runtime/asio.h"
#include "runtime/timer_clock.h"
#include "util/expected.h"

namespace pallacor::pkce {

inline constexpr std::chrono::seconds kListenerDeadline{600};

struct ListenerOptions {
  std::string expected_state;
  PageContext pages;
  // Where the listener's tasks run (the runtime's executor).
  runtime::asio::any_io_executor executor;
  // Completes with true when the sign-in is cancelled, with false when the
  // canceller went away without cancelling (the listener then runs on to a
  // callback or its deadline). None: nothing cancels.
  std::function<runtime::asio::awaitable<bool>()> cancelled;
  // Called once, on the runtime, after the last request has been answered;
  // a receiver that has gone away simply drops the outcome.
  std::function<void(LoopbackOutcome)> deliver;
  const runtime::TimerClock* clock = &runtime::system_timer_clock();  // the deadline waits on it
  std::chrono::milliseconds deadline = kListenerDeadline;
};

// Binds, starts the listener's tasks and returns the port. Errors:
// "loopback bind failed: ...", "cannot read port: ...", "loopback listen
// failed: ...".
Expected<std::uint16_t> start_loopback_listener(ListenerOptions options);

}  // namespace pallacor::pkce
