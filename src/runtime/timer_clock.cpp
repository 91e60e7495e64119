#include "runtime/timer_clock.h"

#include <condition_variable>
#include <mutex>

#include "runtime/wait_queue.h"

namespace pallacor::runtime {

namespace {

class SystemTimerClock final : public TimerClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  asio::awaitable<void> wait_until(time_point due) const override {
    if (now() >= due) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, due);
    co_await timer.async_wait(asio::use_awaitable);
    // The timer may have fired just before the task was cancelled.
    co_await detail::throw_if_cancelled();
  }
};

}  // namespace

const TimerClock& system_timer_clock() {
  static const SystemTimerClock clock;
  return clock;
}

struct ManualTimerClock::State : detail::WaitQueue {
  time_point now{std::chrono::hours(1)};  // under mutex
  // Signalled whenever a wait is about to be queued (with the mutex held,
  // so a woken watcher sees the queue with it).
  std::condition_variable queued;
};

ManualTimerClock::ManualTimerClock() : state_(std::make_shared<State>()) {}

ManualTimerClock::~ManualTimerClock() {
  std::lock_guard lock(state_->mutex);
  state_->abort_all();
}

TimerClock::time_point ManualTimerClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

asio::awaitable<void> ManualTimerClock::wait_until(time_point due) const { return wait_on(state_, due); }

asio::awaitable<void> ManualTimerClock::wait_on(std::shared_ptr<State> state, time_point due) {
  // The time is read under the queue's lock when the wait is queued, so an
  // advance() from another thread between the check and the wait is never
  // missed. Every advance wakes all waits; one not yet due waits again.
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->now >= due) co_return;
    }
    auto reached = [&state, due] {
      state->queued.notify_all();
      return state->now >= due;
    };
    co_await state->async_wait(std::move(reached), asio::use_awaitable);
    // Woken by an advance just before the task was cancelled: the
    // cancellation wins over the time.
    co_await detail::throw_if_cancelled();
  }
}

void ManualTimerClock::advance(duration d) {
  std::lock_guard lock(state_->mutex);
  state_->now += d;
  state_->wake_all();
}

std::size_t ManualTimerClock::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiter_count();
}

bool ManualTimerClock::wait_for_waiting(std::size_t count, std::chrono::milliseconds real_limit) const {
  // A cancelled wait leaves the queue without a signal: the predicate is
  // also re-read at short intervals so that a drop to `count` is seen.
  const auto limit = std::chrono::steady_clock::now() + real_limit;
  std::unique_lock lock(state_->mutex);
  while (state_->waiter_count() != count) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    state_->queued.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace pallacor::runtime
