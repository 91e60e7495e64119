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
  while (threads_.size() < max_threads_) {
    // Threads not busy (waiting on the queue, or still starting) each take
    // one queued job.
    const std::size_t busy = busy_.load();
    const std::size_t idle = threads_.size() > busy ? threads_.size() - busy : 0;
    if (queued_.load() <= idle) return;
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
