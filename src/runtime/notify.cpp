/*
 * Waiters sit in a shared queue, woken or aborted under its mutex.
 */
#include "runtime/notify.h"

#include <mutex>

namespace pallacor::runtime {

Notify::Notify() : queue_(std::make_shared<detail::WaitQueue>()) {}

Notify::~Notify() {
  std::lock_guard lock(queue_->mutex);
  queue_->abort_all();
}

void Notify::notify_waiters() {
  std::lock_guard lock(queue_->mutex);
  queue_->wake_all();
}

asio::awaitable<void> Notify::wait() { return wait_on(queue_); }

// Static, holding its own shared_ptr: a suspended wait keeps the queue alive after the Notify is
// destroyed.
asio::awaitable<void> Notify::wait_on(std::shared_ptr<detail::WaitQueue> queue) {
  co_await queue->async_wait([] { return false; }, asio::use_awaitable);
}

}  // namespace pallacor::runtime
