#include "runtime/growing_pool.h"

namespace pallacor::runtime {

GrowingPool::GrowingPool(std::size_t max_threads, std::function<void()> on_thread_start)
    : work_(queue_.get_executor()),
      on_thread_start_(std::move(on_thread_start)),
      max_threads_(max_threads == 0 ? 1 : max_threads) {}

GrowingPool::~GrowingPool() {
  stop();
  join();
}

void GrowingPool::grow_if_needed() {
  std::lock_guard lock(mu_);
  if (!started_ || stopped_) return;
  // A thread serves one unfinished job: the one it runs, or the one it will
  // take off the queue. One count of both keeps a thread between the two
  // from looking like a job without a thread. A job ending during the check
  // frees its thread for the queue, so a lower count is never a job left
  // waiting.
  while (threads_.size() < max_threads_ && unfinished_.load() > threads_.size()) {
    threads_.emplace_back([this] {
      if (on_thread_start_) on_thread_start_();
      queue_.run();
    });
  }
}

void GrowingPool::start() {
  {
    std::lock_guard lock(mu_);
    started_ = true;
  }
  grow_if_needed();
}

void GrowingPool::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  work_.reset();
  queue_.stop();
}

void GrowingPool::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

std::size_t GrowingPool::thread_count() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

}  // namespace pallacor::runtime
