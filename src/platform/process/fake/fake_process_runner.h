// A runner for tests: answers each program with a scripted result (captured
// output of the real tool, a hang, a spawn failure) and records every request
// it was given.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process/process_runner.h"

namespace pallacor::platform::process::fake {

class FakeProcessRunner final : public ProcessRunner {
 public:
  // The answer for every run of `program` whose arguments begin with
  // `first_arg` (empty: any arguments).
  void answer(std::string program, ProcessResult result, std::string first_arg = {}) {
    std::lock_guard lock(mu_);
    answers_[{std::move(program), std::move(first_arg)}] = std::move(result);
  }
  static ProcessResult exited(int code, std::string out, std::string err = {}) {
    ProcessResult r;
    r.outcome = ProcessOutcome::exited;
    r.exit_code = code;
    r.out = std::move(out);
    r.err = std::move(err);
    return r;
  }
  static ProcessResult hung() {
    ProcessResult r;
    r.outcome = ProcessOutcome::timed_out;
    r.error = "time limit passed";
    return r;
  }

  ProcessResult run(const ProcessRequest& request) const override {
    std::lock_guard lock(mu_);
    calls_.push_back(request);
    const std::string first = request.args.empty() ? std::string() : request.args.front();
    for (const auto& key : {std::pair{request.program, first}, std::pair{request.program, std::string()}}) {
      if (auto it = answers_.find(key); it != answers_.end()) return it->second;
    }
    ProcessResult r;
    r.outcome = ProcessOutcome::spawn_failed;
    r.error = "No such file or directory";
    return r;
  }

  std::vector<ProcessRequest> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, ProcessResult> answers_;
  mutable std::vector<ProcessRequest> calls_;
};

}  // namespace pallacor::platform::process::fake
