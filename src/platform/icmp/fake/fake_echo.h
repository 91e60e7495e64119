// An echo backend that answers as a test says and records what it was asked.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/icmp/icmp_echo.h"

namespace pallacor::platform::icmp {

// Hands the same fixed answer to each echo() without sending or waiting, and logs the arguments.
// One mutex guards the log, so calls() may be asked while another thread is in echo().
class FakeEcho final : public EchoBackend {
 public:
  explicit FakeEcho(std::optional<std::uint32_t> answer) : answer_(answer) {}
  std::optional<std::uint32_t> echo(std::uint32_t address, std::span<const std::uint8_t> payload,
                                    std::chrono::milliseconds timeout) override {
    std::lock_guard lock(mutex_);
    // Copies the payload, since the span's bytes belong to the caller and may be gone when the
    // test looks.
    calls_.push_back({address, std::string(payload.begin(), payload.end()), timeout});
    return answer_;
  }
  struct Call {
    std::uint32_t address;
    std::string payload;
    std::chrono::milliseconds timeout;
  };
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::uint32_t> answer_;
  std::vector<Call> calls_;
};

}  // namespace pallacor::platform::icmp
