// Running a system tool as a child process, the one way every diagnostics
// probe does it: the program by its full path with an argument vector (never
// through a shell, so no text of ours or of the system can become a
// command), empty standard input, standard output and standard error
// captured whole, and a time limit after which that child alone is ended, so
// a hung tool costs the probe its answer but never the bundle.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pallacor::platform::process {

struct ProcessRequest {
  std::string program;  // full path; no search along PATH
  std::vector<std::string> args;
  // Added to (or replacing in) the child's copy of this process's
  // environment; the process's own environment is not changed.
  std::vector<std::pair<std::string, std::string>> extra_env;
  std::chrono::milliseconds time_limit{5000};
};

enum class ProcessOutcome {
  exited,        // the child ended by itself; exit_code holds its code
  spawn_failed,  // it could not be started; error holds the system's reason
  timed_out,     // it ran past its limit and was ended; output is what came before
  killed,        // it ended by a signal of someone else's
};

struct ProcessResult {
  ProcessOutcome outcome = ProcessOutcome::spawn_failed;
  int exit_code = -1;
  std::string out;  // standard output, as bytes
  std::string err;  // standard error, as bytes
  std::string error;

  // An exited child with code 0.
  bool success() const { return outcome == ProcessOutcome::exited && exit_code == 0; }
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Blocks the calling thread until the child has ended or been ended; run
  // it on the blocking pool.
  virtual ProcessResult run(const ProcessRequest& request) const = 0;
};

// The operating system's runner.
std::shared_ptr<const ProcessRunner> system_process_runner();

}  // namespace pallacor::platform::process
