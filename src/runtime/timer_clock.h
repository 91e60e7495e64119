// The steady time that periodic timers read and wait on. The machine's
// clock in the product; tests pass a ManualTimerClock, so that a tick comes
// exactly when the test moves the time and never by itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "runtime/asio.h"

namespace pallacor::runtime {

class TimerClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~TimerClock() = default;
  virtual time_point now() const = 0;
  // Completes once now() has reached `due`, without suspending when it
  // already has. Cancellable (throws operation_aborted).
  virtual asio::awaitable<void> wait_until(time_point due) const = 0;
};

// The machine's monotonic clock, waited on with real timers.
const TimerClock& system_timer_clock();

// Time that moves only when advance() is called. Waits on it never end by
// themselves, so what a test sees does not depend on how fast it runs.
class ManualTimerClock final : public TimerClock {
 public:
  ManualTimerClock();
  // Waits still pending end with operation_aborted.
  ~ManualTimerClock() override;
  ManualTimerClock(const ManualTimerClock&) = delete;
  ManualTimerClock& operator=(const ManualTimerClock&) = delete;

  time_point now() const override;
  asio::awaitable<void> wait_until(time_point due) const override;

  // Any thread. Wakes every wait that has become due.
  void advance(duration d);
  // How many waits are pending now: tells a test that a task has gone back
  // to waiting on the clock. Any thread.
  std::size_t waiting() const;
  // Blocks the calling thread (a test's, never the runtime's) until exactly
  // `count` waits are pending: a task has gone back to waiting on the clock.
  // False after `real_limit` of real time, so a broken test fails instead of
  // hanging.
  bool wait_for_waiting(std::size_t count, std::chrono::milliseconds real_limit = std::chrono::seconds(10)) const;

 private:
  struct State;
  static asio::awaitable<void> wait_on(std::shared_ptr<State> state, time_point due);
  std::shared_ptr<State> state_;
};

}  // namespace pallacor::runtime
