// A one-shot channel: one value from one sender to one receiver, e.g. the
// reply to one request or a stop signal. The sender's destruction without
// sending wakes the receiver with "closed", so a receiver never waits for a
// value whose producer is gone.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/asio.h"
#include "runtime/try_receive.h"
#include "runtime/wait_queue.h"
#include "util/expected.h"

namespace pallacor::runtime {

namespace detail {
template <class T>
struct OneshotState : WaitQueue {
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

// Move-only; send() from any thread, at most once.
template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  // Delivers the value; false (the value is dropped) when the receiver is
  // gone or this sender has already sent.
  bool send(T value) {
    auto state = std::move(state_);
    if (!state) return false;
    std::unique_lock lock(state->mutex);
    state->sender_alive = false;
    if (!state->receiver_alive) {
      lock.unlock();
      return false;  // `value` is destroyed outside the lock
    }
    state->value.emplace(std::move(value));
    state->wake_all();
    return true;
  }

  // True when the receiver is gone (or this sender is spent).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

  void close() {
    auto state = std::move(state_);
    if (!state) return;
    std::lock_guard lock(state->mutex);
    state->sender_alive = false;
    state->wake_all();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

// Move-only; receive on the runtime, or try_receive from any thread.
template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { close(); }

  // The value, or nullopt ("closed") when the sender went away without
  // sending or the value was already taken. Cancellable (throws
  // operation_aborted); a cancelled receive leaves the value in place.
  asio::awaitable<std::optional<T>> receive() { return receive_from(state_); }

  // Never blocks: the value, or why there is none.
  Expected<T, TryReceiveError> try_receive() {
    if (!state_) return unexpected(TryReceiveError::closed);
    std::lock_guard lock(state_->mutex);
    if (state_->value) return take(*state_);
    if (!state_->sender_alive) return unexpected(TryReceiveError::closed);
    return unexpected(TryReceiveError::empty);
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

  static T take(detail::OneshotState<T>& s) {
    T v = std::move(*s.value);
    s.value.reset();
    return v;
  }

  static asio::awaitable<std::optional<T>> receive_from(std::shared_ptr<detail::OneshotState<T>> state) {
    if (!state) co_return std::nullopt;
    auto* s = state.get();
    auto ready = [s] { return s->value || !s->sender_alive; };
    co_await s->async_wait(std::move(ready), asio::use_awaitable);
    co_await detail::throw_if_cancelled();
    std::lock_guard lock(s->mutex);
    if (s->value) co_return take(*s);
    co_return std::nullopt;
  }

  void close() {
    auto state = std::move(state_);
    if (!state) return;
    std::optional<T> dropped;  // destroyed after the lock is released
    std::lock_guard lock(state->mutex);
    state->receiver_alive = false;
    dropped = std::move(state->value);
    state->value.reset();
    state->abort_all();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace pallacor::runtime
