#include "runtime/interval.h"

#include <algorithm>

namespace pallacor::runtime {

Interval::Interval(asio::any_io_executor executor, std::chrono::steady_clock::duration period, FirstTick first,
                   MissedTicks missed, const util::Clock& clock)
    : clock_(clock), schedule_(clock.steady_now(), period, first, missed), timer_(executor) {}

asio::awaitable<void> Interval::tick() {
  auto now = clock_.steady_now();
  const auto due = schedule_.next_due();
  if (now < due) {
    timer_.expires_after(due - now);
    co_await timer_.async_wait(asio::use_awaitable);
    // A fake clock may not have moved while the real timer ran.
    now = std::max(clock_.steady_now(), due);
  }
  schedule_.delivered(now);
}

}  // namespace pallacor::runtime
