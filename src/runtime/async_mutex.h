// A mutex for tasks: lock() suspends the task instead of blocking the
// runtime thread, so the holder may keep it across awaits (the sign-in
// session stays locked across network waits of 30 s and more).
#pragma once

#include <memory>
#include <optional>

#include "runtime/asio.h"
#include "runtime/wait_queue.h"

namespace pallacor::runtime {

// FIFO-fair: on unlock the lock passes straight to the oldest waiter, so a
// task that keeps re-locking cannot overtake those queued before it (request
// write order depends on it). A waiter cancelled while queued leaves the
// queue without ever taking the lock.
class AsyncMutex {
  struct State;

 public:
  // Ownership of the lock, released when the guard is destroyed or
  // unlock() is called. Movable; may be released from any thread.
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock();
    bool owns_lock() const { return state_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex();
  // Waiters still queued end with operation_aborted. Guards still held stay
  // valid (they share the state) and release into the void.
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock. Cancellable: throws operation_aborted, and the lock
  // is neither taken nor leaked. A free lock is taken at the call itself, so
  // await the result at once (as in `co_await m.lock()`).
  asio::awaitable<Guard> lock();

  // Takes the lock if it is free and nobody queues for it.
  std::optional<Guard> try_lock();

  // Blocks an OS thread until the lock is taken. On the runtime thread it
  // throws std::logic_error instead: the holder could never run to release.
  // Never from a thread that runtime tasks wait for (a GUI event loop whose
  // window operations they await): the holder may be waiting for it. Such a
  // thread hands the work to a runtime task instead.
  Guard lock_blocking();

 private:
  static asio::awaitable<Guard> lock_queued(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace pallacor::runtime
