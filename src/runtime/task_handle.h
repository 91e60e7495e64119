// Tasks with a handle that can abort them and tell whether they ended.
#pragma once

#include <atomic>
#include <memory>

#include "runtime/asio.h"

namespace pallacor::runtime {

enum class TaskOutcome {
  completed,  // the task returned
  aborted,    // abort() was called before it ended
  failed,     // it ended with an exception of its own
};

namespace detail {
struct TaskState;
}

// A copyable handle to a spawned task. Dropping every handle does not stop
// the task (it runs on, detached).
class TaskHandle {
 public:
  // An empty handle: finished, abort() does nothing.
  TaskHandle() = default;

  // Delivers terminal cancellation to the task's current and later awaits,
  // so it unwinds at its next suspension point (releasing guards it holds).
  // Called on the task's executor, it is delivered before abort() returns:
  // a wait of the kit (a clock, a sleep, a channel) that ended in the same
  // step ends the task instead of letting it go on. Any thread; twice, or
  // after the task ended, does nothing.
  void abort() const;

  // True once the task has ended, however it ended. Any thread.
  bool is_finished() const;

  // Waits for the task to end. Cancellable (throws operation_aborted).
  asio::awaitable<TaskOutcome> join() const;

 private:
  friend TaskHandle spawn(asio::any_io_executor, asio::awaitable<void>);
  explicit TaskHandle(std::shared_ptr<detail::TaskState> s) : state_(std::move(s)) {}
  static asio::awaitable<TaskOutcome> join_state(std::shared_ptr<detail::TaskState> state);
  std::shared_ptr<detail::TaskState> state_;
};

// Starts `task` on `executor` (the runtime's single-threaded executor: abort
// delivers its cancellation there). The task first runs after spawn()
// returns, never inside it.
TaskHandle spawn(asio::any_io_executor executor, asio::awaitable<void> task);

}  // namespace pallacor::runtime
