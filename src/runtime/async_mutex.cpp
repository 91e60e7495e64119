#include "runtime/async_mutex.h"

#include <stdexcept>

#include "runtime/runtime.h"

namespace pallacor::runtime {

struct AsyncMutex::State : detail::WaitQueue {
  bool locked = false;  // also true while the lock is being handed to a waiter

  // Called with `mutex` held.
  bool acquire() {
    if (locked) return false;
    locked = true;
    return true;
  }
};

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  auto state = std::move(state_);
  if (!state) return;
  std::lock_guard lock(state->mutex);
  // Hand-over: `locked` stays true and the oldest waiter owns the lock when
  // it resumes; nobody can slip in between.
  if (!state->wake_one()) state->locked = false;
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

AsyncMutex::~AsyncMutex() {
  std::lock_guard lock(state_->mutex);
  state_->abort_all();
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  // The fast path does not suspend; the state is captured now so that the
  // returned coroutine does not depend on `this`.
  if (auto guard = try_lock()) return [](Guard g) -> asio::awaitable<Guard> { co_return g; }(std::move(*guard));
  return lock_queued(state_);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock_queued(std::shared_ptr<State> state) {
  // `acquire` runs under the mutex at queueing time: an unlock between
  // try_lock() and queueing must not leave this waiter sleeping.
  State* s = state.get();
  auto acquired = [s] { return s->acquire(); };
  co_await s->async_wait(std::move(acquired), asio::use_awaitable);
  co_return Guard(std::move(state));
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (!state_->acquire()) return std::nullopt;
  return Guard(state_);
}

AsyncMutex::Guard AsyncMutex::lock_blocking() {
  if (Runtime* rt = Runtime::current(); rt && rt->is_runtime_thread()) {
    throw std::logic_error("AsyncMutex::lock_blocking on the runtime thread");
  }
  State* s = state_.get();
  s->async_wait([s] { return s->acquire(); }, asio::bind_executor(asio::system_executor(), asio::use_future)).get();
  return Guard(state_);
}

}  // namespace pallacor::runtime
