// Runs a real system tool (age, unzip) to make keys for a test and read back
// what it wrote; the diagnostics and the commands tests share it.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/process_runner.h"

namespace pallacor::diagnostics::testing {

inline platform::process::ProcessResult tool(std::string program, std::vector<std::string> args) {
  using namespace std::chrono_literals;
  return platform::process::system_process_runner()->run(
      platform::process::ProcessRequest{std::move(program), std::move(args), {}, 30s});
}

}  // namespace pallacor::diagnostics::testing
