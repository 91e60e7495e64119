// A broadcast wake-up: notify_waiters() wakes every task waiting at that
// moment. No permit is stored, so a task that is not waiting misses it;
// callers re-check their shared state after waking (or time out).
#pragma once

#include <memory>

#include "runtime/asio.h"
#include "runtime/wait_queue.h"

namespace pallacor::runtime {

class Notify {
 public:
  Notify();
  // Waiters still waiting end with operation_aborted.
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // Any thread, including OS threads outside the runtime.
  void notify_waiters();

  // Waits for the next notify_waiters(). Cancellable (throws
  // operation_aborted).
  asio::awaitable<void> wait();

 private:
  static asio::awaitable<void> wait_on(std::shared_ptr<detail::WaitQueue> queue);
  std::shared_ptr<detail::WaitQueue> queue_;
};

}  // namespace pallacor::runtime
