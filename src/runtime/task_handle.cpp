#include "runtime/task_handle.h"

#include <mutex>

#include "runtime/wait_queue.h"

namespace pallacor::runtime {

namespace detail {
struct TaskState : WaitQueue {
  explicit TaskState(asio::any_io_executor ex) : executor(std::move(ex)) {}
  asio::any_io_executor executor;
  // Emitted only on `executor`, the thread the task runs on: cancellation
  // signals are not thread-safe.
  asio::cancellation_signal signal;
  std::atomic<bool> abort_requested{false};
  std::atomic<bool> finished{false};
  TaskOutcome outcome = TaskOutcome::completed;  // guarded by `mutex`
};
}  // namespace detail

namespace {

asio::awaitable<void> run_unless_aborted(std::shared_ptr<detail::TaskState> state, asio::awaitable<void> task) {
  // Never start inside spawn(): a spawner holding a plain mutex that the task
  // body also takes would deadlock on itself.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  // An abort that arrives before the task first runs has no await to cancel.
  if (state->abort_requested) throw boost::system::system_error(asio::error::operation_aborted);
  co_await std::move(task);
}

}  // namespace

TaskHandle spawn(asio::any_io_executor executor, asio::awaitable<void> task) {
  auto state = std::make_shared<detail::TaskState>(executor);
  auto& slot_signal = state->signal;
  asio::co_spawn(executor, run_unless_aborted(state, std::move(task)),
                 asio::bind_cancellation_slot(slot_signal.slot(), [state](std::exception_ptr error) {
                   std::lock_guard lock(state->mutex);
                   if (state->abort_requested) {
                     state->outcome = TaskOutcome::aborted;
                   } else if (error) {
                     state->outcome = TaskOutcome::failed;
                   }
                   state->finished = true;
                   state->wake_all();
                 }));
  return TaskHandle(std::move(state));
}

void TaskHandle::abort() const {
  if (!state_ || state_->finished) return;
  if (state_->abort_requested.exchange(true)) return;
  // On the task's own thread the cancellation is delivered before abort()
  // returns: a wait that something else ends in the same step (a clock moved,
  // a value sent) is then cancelled, or the task finds itself cancelled when
  // it resumes. Posted, the wait's completion could run first and the task
  // act on it. From another thread it is posted there.
  asio::dispatch(state_->executor, [state = state_] {
    if (!state->finished) state->signal.emit(asio::cancellation_type::terminal);
  });
}

bool TaskHandle::is_finished() const { return !state_ || state_->finished; }

asio::awaitable<TaskOutcome> TaskHandle::join() const { return join_state(state_); }

asio::awaitable<TaskOutcome> TaskHandle::join_state(std::shared_ptr<detail::TaskState> state) {
  if (!state) co_return TaskOutcome::completed;
  auto* s = state.get();
  auto ended = [s] { return s->finished.load(); };
  co_await s->async_wait(std::move(ended), asio::use_awaitable);
  std::lock_guard lock(s->mutex);
  co_return s->outcome;
}

}  // namespace pallacor::runtime
