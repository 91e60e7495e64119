// Scripted network notifications and uplink answers for tests.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/net_watch/net_signals.h"

namespace pallacor::platform::net_watch {

class FakeChangeSignals final : public ChangeSignals {
 public:
  // Queues one notification; any thread.
  void signal() {
    std::lock_guard lock(mutex_);
    // Signals are counted, not merged: three of them let three wait() calls return true, unless
    // drain() comes between.
    ++pending_;
    cv_.notify_all();
  }
  // Makes wait() answer false once the queue is empty.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }
  bool wait() override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return pending_ > 0 || closed_; });
    // Queued signals come before the close: with two pending and closed_ set, wait() answers true
    // twice, then false.
    if (pending_ == 0) return false;
    --pending_;
    return true;
  }
  void drain() override {
    std::lock_guard lock(mutex_);
    // closed_ is left alone, so after close() and drain() the next wait() returns false at once.
    pending_ = 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int pending_ = 0;
  bool closed_ = false;
};

class FakeUplinkProbe final : public UplinkProbe {
 public:
  void set(bool uplink) {
    std::lock_guard lock(mutex_);
    uplink_ = uplink;
  }
  int evaluations() {
    std::lock_guard lock(mutex_);
    return evaluations_;
  }
  bool has_uplink() override {
    std::lock_guard lock(mutex_);
    // Counted under the lock, so a test may read the number while another thread is probing.
    ++evaluations_;
    return uplink_;
  }

 private:
  std::mutex mutex_;
  bool uplink_ = true;
  int evaluations_ = 0;
};

}  // namespace pallacor::platform::net_watch
