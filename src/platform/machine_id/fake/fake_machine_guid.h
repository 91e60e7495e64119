// A machine identifier chosen by the test: a text, or a failure code.
#pragma once

#include <variant>

#include "platform/machine_id/machine_guid_source.h"

namespace pallacor::platform::machine_id::fake {

class FakeMachineGuid final : public MachineGuidSource {
 public:
  explicit FakeMachineGuid(std::variant<std::string, std::uint32_t> value) : value_(std::move(value)) {}
  Expected<std::string, std::uint32_t> read() override {
    ++reads;
    if (auto* code = std::get_if<std::uint32_t>(&value_)) return unexpected(*code);
    return std::get<std::string>(value_);
  }
  int reads = 0;

 private:
  std::variant<std::string, std::uint32_t> value_;
};

}  // namespace pallacor::platform::machine_id::fake
