// A multi-producer, single-consumer channel: events, a writer's queue. The
// receiver sees the end of the stream once the last sender is gone, so a
// consumer loop ends by itself when its producers do. A channel made with a
// capacity refuses an item that would take the unread items past it (the
// sender decides what a full queue means): each item counts 1, or what the
// channel's weight function says of it (its bytes, say), so that a few
// large items cannot hold what many small ones would. One made without a
// capacity is unbounded, for producers that are bounded themselves (one
// waiting request each).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/asio.h"
#include "runtime/try_receive.h"
#include "runtime/wait_queue.h"
#include "util/expected.h"

namespace pallacor::runtime {

// What one item counts against a bounded channel's capacity.
template <class T>
using ItemWeight = std::size_t (*)(const T&);

namespace detail {
template <class T>
struct ChannelState : WaitQueue {
  std::deque<T> items;
  std::size_t capacity = 0;  // 0: unbounded; else the most the unread items may weigh
  ItemWeight<T> weigh = nullptr;  // none: every item weighs 1
  std::size_t weight = 0;         // of the unread items
  std::size_t senders = 0;
  bool receiver_alive = true;

  std::size_t weight_of(const T& item) const { return weigh ? weigh(item) : 1; }
};
}  // namespace detail

enum class SendOutcome {
  sent,
  closed,  // the receiver is gone; the value was dropped
  full,    // the capacity's worth of items wait unread; the value was dropped
};

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> channel(std::size_t capacity = 0, ItemWeight<T> weigh = nullptr);

// Copy a sender to get another producer; send() from any thread.
template <class T>
class ChannelSender {
 public:
  ChannelSender() = default;
  ChannelSender(const ChannelSender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelSender() { release(); }

  // Queues the value; false (the value is dropped) when the receiver is gone
  // or the channel is full.
  bool send(T value) const { return try_send(std::move(value)) == SendOutcome::sent; }

  // Queues the value and tells why it was not queued.
  SendOutcome try_send(T value) const {
    if (!state_) return SendOutcome::closed;
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) {
      lock.unlock();
      return SendOutcome::closed;  // `value` is destroyed outside the lock
    }
    const std::size_t weight = state_->weight_of(value);
    if (state_->capacity != 0 && state_->weight + weight > state_->capacity) {
      lock.unlock();
      return SendOutcome::full;
    }
    state_->weight += weight;
    state_->items.push_back(std::move(value));
    state_->wake_all();
    return SendOutcome::sent;
  }

  // True when the receiver is gone.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  // What the unread items weigh now (their number without a weight function).
  std::size_t queued_weight() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->weight;
  }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> channel<T>(std::size_t, ItemWeight<T>);
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  void release() {
    auto state = std::move(state_);
    if (!state) return;
    std::lock_guard lock(state->mutex);
    if (--state->senders == 0) state->wake_all();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// Move-only; the one consumer.
template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ChannelReceiver() { close(); }

  // The next item in send order, or nullopt once the channel is empty and
  // every sender is gone. Cancellable (throws operation_aborted); a
  // cancelled receive takes no item.
  asio::awaitable<std::optional<T>> receive() { return receive_from(state_); }

  // Never blocks: the next item, or why there is none.
  Expected<T, TryReceiveError> try_receive() {
    if (!state_) return unexpected(TryReceiveError::closed);
    std::lock_guard lock(state_->mutex);
    if (!state_->items.empty()) return pop(*state_);
    if (state_->senders == 0) return unexpected(TryReceiveError::closed);
    return unexpected(TryReceiveError::empty);
  }

  // False once every sender is gone: what is still queued is all there will
  // be.
  bool has_senders() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->senders != 0;
  }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> channel<T>(std::size_t, ItemWeight<T>);
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  static T pop(detail::ChannelState<T>& s) {
    s.weight -= s.weight_of(s.items.front());
    T v = std::move(s.items.front());
    s.items.pop_front();
    return v;
  }

  static asio::awaitable<std::optional<T>> receive_from(std::shared_ptr<detail::ChannelState<T>> state) {
    if (!state) co_return std::nullopt;
    auto* s = state.get();
    auto ready = [s] { return !s->items.empty() || s->senders == 0; };
    co_await s->async_wait(std::move(ready), asio::use_awaitable);
    co_await detail::throw_if_cancelled();
    std::lock_guard lock(s->mutex);
    if (!s->items.empty()) co_return pop(*s);
    co_return std::nullopt;
  }

  void close() {
    auto state = std::move(state_);
    if (!state) return;
    std::deque<T> dropped;  // destroyed after the lock is released
    std::lock_guard lock(state->mutex);
    state->receiver_alive = false;
    dropped.swap(state->items);
    state->weight = 0;
    state->abort_all();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// `capacity` 0 makes an unbounded channel; `weigh` none counts items.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> channel(std::size_t capacity, ItemWeight<T> weigh) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  state->weigh = weigh;
  state->senders = 1;
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace pallacor::runtime
