// Internal building block of the kit's primitives: a queue of suspended
// waits on a condition that the owner guards with `mutex`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/asio.h"

namespace pallacor::runtime::detail {

// Owners derive their shared state from WaitQueue and keep it in a
// shared_ptr. A wait completes exactly once: woken by the owner, cancelled
// through its cancellation slot, or aborted when the owner goes away.
// Completions are always posted to the waiter's executor, never run inline,
// so no waiter resumes while `mutex` is held.
class WaitQueue : public std::enable_shared_from_this<WaitQueue> {
 public:
  using Handler = asio::any_completion_handler<void(error_code)>;

  WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;
  virtual ~WaitQueue() = default;

  // Guards the queue and whatever state of the owner `ready` reads.
  mutable std::mutex mutex;

  // Completes with success at once when `ready()` (called with `mutex` held)
  // returns true, otherwise when woken; with operation_aborted when
  // cancelled or aborted.
  template <class Ready, class Token>
  auto async_wait(Ready ready, Token&& token) {
    return asio::async_initiate<Token, void(error_code)>(
        [this](auto concrete, Ready is_ready) {
          // Kept beside the type-erased handler: posting needs an executor
          // that can promise never to run the handler inline.
          asio::any_io_executor executor = asio::get_associated_executor(concrete, asio::system_executor());
          // The slot is taken from the type-erased handler, not the concrete
          // one: erasure installs its own forwarder in the concrete slot.
          Handler handler(std::move(concrete));
          auto slot = asio::get_associated_cancellation_slot(handler);
          std::lock_guard lock(mutex);
          if (is_ready()) {
            post_completion(Waiter{0, std::move(handler), std::move(executor)}, error_code{});
            return;
          }
          const std::uint64_t id = next_id_++;
          if (slot.is_connected()) {
            // A weak reference: a cancellation that arrives after the owner
            // is gone has nothing left to complete.
            slot.assign([weak = weak_from_this(), id](asio::cancellation_type) {
              if (auto queue = weak.lock()) queue->cancel(id);
            });
          }
          waiters_.push_back(Waiter{id, std::move(handler), std::move(executor)});
        },
        token, std::move(ready));
  }

  // The following are called with `mutex` held.

  // Completes the oldest waiter with success; false when none waits.
  bool wake_one() {
    if (waiters_.empty()) return false;
    post_completion(std::move(waiters_.front()), error_code{});
    waiters_.pop_front();
    return true;
  }

  void wake_all() { complete_all(error_code{}); }

  // Ends every wait with operation_aborted; owners call it when they go away
  // so that no waiter sleeps forever on a primitive nobody can signal.
  void abort_all() { complete_all(asio::error::operation_aborted); }

  bool has_waiters() const { return !waiters_.empty(); }
  std::size_t waiter_count() const { return waiters_.size(); }

 private:
  struct Waiter {
    std::uint64_t id;
    Handler handler;
    asio::any_io_executor executor;
  };

  static void post_completion(Waiter waiter, error_code ec) {
    asio::post(waiter.executor, [handler = std::move(waiter.handler), ec]() mutable { std::move(handler)(ec); });
  }

  void complete_all(error_code ec) {
    for (auto& w : waiters_) post_completion(std::move(w), ec);
    waiters_.clear();
  }

  void cancel(std::uint64_t id) {
    std::lock_guard lock(mutex);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->id == id) {
        post_completion(std::move(*it), asio::error::operation_aborted);
        waiters_.erase(it);
        return;
      }
    }
  }

  std::list<Waiter> waiters_;
  std::uint64_t next_id_ = 0;
};

// Throws operation_aborted when the current coroutine has been cancelled.
// Receivers call it after waking and before taking an item: when a wait won
// the race but the coroutine lost an `a || b`, the item must stay queued
// instead of being handed to a result that is thrown away.
inline asio::awaitable<void> throw_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

}  // namespace pallacor::runtime::detail
