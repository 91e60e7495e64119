// The blocking pool: threads that run jobs which may block (files, key-store
// calls, blocking HTTP). A thread is started only for a queued job that no
// thread already started will serve, up to a limit: every thread serves one
// job at a time, the one it runs or, while it starts or waits on the queue,
// one that is queued. So the pool never holds more threads than there were
// jobs unfinished when it last started one, and an idle client holds only the
// threads its start-up needed instead of the whole limit (each one a stack
// and a malloc arena).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/asio.h"

namespace pallacor::runtime {

class GrowingPool {
 public:
  // `on_thread_start` runs first on every pool thread (naming, thread-locals).
  GrowingPool(std::size_t max_threads, std::function<void()> on_thread_start);
  ~GrowingPool();
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;

  // Posts each job to the pool's queue and starts a thread for it when none
  // is free. Never runs the job inline.
  class Executor {
   public:
    explicit Executor(GrowingPool* pool) noexcept : pool_(pool) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept { return pool_->queue_; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
      return asio::execution::blocking.never;
    }
    Executor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <class F>
    void execute(F&& f) const {
      // Counted before it is posted, so the grow check below sees it; a
      // thread taking it off the queue leaves the count as it is, so no
      // check sees a job both queued and run.
      pool_->unfinished_.fetch_add(1);
      asio::post(pool_->queue_, [pool = pool_, job = std::forward<F>(f)]() mutable {
        struct Done {
          GrowingPool* p;
          ~Done() { p->unfinished_.fetch_sub(1); }
        } done{pool};
        job();
      });
      pool_->grow_if_needed();
    }

    friend bool operator==(const Executor& a, const Executor& b) noexcept { return a.pool_ == b.pool_; }
    friend bool operator!=(const Executor& a, const Executor& b) noexcept { return a.pool_ != b.pool_; }

   private:
    GrowingPool* pool_;
  };

  Executor get_executor() noexcept { return Executor(this); }

  // Lets threads start: jobs posted before wait in the queue until then.
  void start();
  // Asks every thread to end; jobs still queued are not run. Any thread;
  // idempotent. No thread is started after it.
  void stop();
  // Waits for the threads to end. Not from a pool thread.
  void join();

  // Threads started so far (benchmarks, tests).
  std::size_t thread_count() const;

 private:
  void grow_if_needed();

  asio::io_context queue_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::function<void()> on_thread_start_;
  const std::size_t max_threads_;
  std::atomic<std::size_t> unfinished_{0};  // posted and not yet ended: queued or running
  mutable std::mutex mu_;
  std::vector<std::thread> threads_;  // under mu_
  bool started_ = false;              // under mu_
  bool stopped_ = false;              // under mu_
};

}  // namespace pallacor::runtime
