// The process's asynchronous runtime: one thread runs the io_context that
// every task of the system uses; a separate pool of threads runs blocking
// work (file and key-store calls, blocking HTTP, ICMP) so that it never
// stalls the runtime thread.
#pragma once

#include <cstddef>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/asio.h"
#include "runtime/growing_pool.h"

namespace pallacor::runtime {

struct RuntimeOptions {
  // The most threads of the blocking pool; they are started as jobs need
  // them. Blocking jobs may wait on the network for tens of seconds each
  // while others queue behind them (sign-in keeps a lock across 30 s
  // waits), so the limit is well above the number of cores.
  std::size_t blocking_threads = 32;
};

// Tasks still suspended when the runtime stops are never resumed. The kit's
// primitives (mutex, channels, Notify) hold their waiters' executors: keep
// them from outliving the Runtime whose tasks wait on them.
class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Stops and joins the threads; tasks still pending are destroyed.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the runtime thread and the blocking pool. Once only.
  void start();
  // Asks both to stop: pending work is not run. Any thread; idempotent.
  void stop();
  // Waits for the threads to end. Not from a runtime or pool thread.
  void join();

  // The executor every task of the system runs on (single-threaded).
  asio::any_io_executor executor() { return io_.get_executor(); }
  // The executor of the blocking pool (multi-threaded): co_spawn work that
  // must block onto it, or use spawn_blocking().
  asio::any_io_executor blocking_executor() { return asio::any_io_executor(pool_.get_executor()); }

  // Runs `f` on the runtime thread. Any thread.
  template <class F>
  void post(F&& f) {
    asio::post(io_, std::forward<F>(f));
  }

  // Runs `task` on the runtime and blocks the calling thread until it ends;
  // returns its value or rethrows its exception. For main() and tests; never
  // from the runtime thread itself (that would deadlock: it throws instead).
  template <class T>
  T block_on(asio::awaitable<T> task) {
    if (!started_) throw std::logic_error("Runtime::block_on before start()");
    if (is_runtime_thread()) throw std::logic_error("Runtime::block_on from the runtime thread");
    return asio::co_spawn(io_, std::move(task), asio::use_future).get();
  }

  bool is_runtime_thread() const { return std::this_thread::get_id() == runtime_thread_id_; }

  // The runtime whose runtime or pool thread calls this; null elsewhere.
  static Runtime* current();

 private:
  RuntimeOptions options_;
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> io_work_;
  GrowingPool pool_;
  std::thread runtime_thread_;
  std::thread::id runtime_thread_id_;
  bool started_ = false;
};

}  // namespace pallacor::runtime
