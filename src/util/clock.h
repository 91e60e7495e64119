// The wall clock and the monotonic clock, injectable so that tests run on
// time they set themselves.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace pallacor::util {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall clock: milliseconds since 1970-01-01T00:00:00Z.
  virtual std::int64_t now_unix_ms() const = 0;
  // Monotonic clock, for ages and deadlines.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;

  std::int64_t now_unix_s() const { return now_unix_ms() / 1000; }
};

// The real clocks of the machine.
Clock& system_clock();

// A clock that only moves when told; both clocks move together.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t unix_ms = 1'700'000'000'000) : unix_ms_(unix_ms) {}
  std::int64_t now_unix_ms() const override { return unix_ms_.load(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steady_ms_.load()));
  }
  void advance(std::chrono::milliseconds d) {
    unix_ms_ += d.count();
    steady_ms_ += d.count();
  }
  void set_unix_ms(std::int64_t ms) { unix_ms_ = ms; }

 private:
  std::atomic<std::int64_t> unix_ms_;
  std::atomic<std::int64_t> steady_ms_{1'000'000};
};

}  // namespace pallacor::util
