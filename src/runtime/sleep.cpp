#include "runtime/sleep.h"

#include "runtime/wait_queue.h"

namespace pallacor::runtime {

asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
  // The timer may have fired just before the task was cancelled.
  co_await detail::throw_if_cancelled();
}

}  // namespace pallacor::runtime
