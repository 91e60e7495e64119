// Runs a blocking function on the runtime's blocking pool and awaits its
// result without stalling the runtime thread.
#pragma once

#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "runtime/asio.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "util/expected.h"

namespace pallacor::runtime {

// The error of a job that threw, was dropped unrun (runtime stopping), or
// whose awaiting task was cancelled.
inline constexpr const char* kJobFailed = "job failed";

namespace detail {
template <class R>
asio::awaitable<Expected<R>> await_job(OneshotReceiver<Expected<R>> rx) {
  try {
    auto result = co_await rx.receive();
    if (result) co_return std::move(*result);
  } catch (const boost::system::system_error&) {
    // cancelled while waiting: the job is abandoned
  }
  co_return unexpected(kJobFailed);
}
}  // namespace detail

// Runs `fn` on `pool` and gives its result, or the error "job failed".
// The job is queued at the call; awaiting gives its end. When the awaiting
// task is cancelled (a time-out, an abort) the await ends at once with
// "job failed"; the job itself cannot be interrupted and runs to its end on
// the pool, owning everything it captured. A lambda that captures owning
// values must be named before the co_await (see runtime/asio.h).
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<Expected<R>> spawn_blocking(asio::any_io_executor pool, F fn) {
  // Not a coroutine itself: the callable is moved straight into the job and
  // never lives in a coroutine frame.
  auto [tx, rx] = oneshot<Expected<R>>();
  asio::post(pool, [fn = std::move(fn), tx = std::move(tx)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        tx.send(Expected<R>());
      } else {
        tx.send(Expected<R>(fn()));
      }
    } catch (...) {
      tx.send(Expected<R>(unexpected(kJobFailed)));
    }
  });
  return detail::await_job<R>(std::move(rx));
}

// Same, on the blocking pool of the runtime that runs the calling task.
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<Expected<R>> spawn_blocking(F fn) {
  Runtime* rt = Runtime::current();
  if (!rt) throw std::logic_error("spawn_blocking outside a Runtime thread");
  return spawn_blocking(rt->blocking_executor(), std::move(fn));
}

}  // namespace pallacor::runtime
