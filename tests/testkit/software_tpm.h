// A software TPM 2.0 (swtpm) for one test: started on Unix sockets in a
// folder of the test's own, stopped when the object goes. Its state folder
// may outlive it, so a restart over the same folder is the same TPM.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace pallacor::testkit {

class SoftwareTpm {
 public:
  // Starts swtpm with its sockets in `run_folder` and its state in
  // `state_folder`. None (and `why` set) when it cannot start, for example
  // when swtpm is not installed.
  static std::unique_ptr<SoftwareTpm> start(const std::filesystem::path& run_folder,
                                            const std::filesystem::path& state_folder, std::string* why);
  ~SoftwareTpm();
  SoftwareTpm(const SoftwareTpm&) = delete;
  SoftwareTpm& operator=(const SoftwareTpm&) = delete;

  // The TCTI configuration that reaches it ("swtpm:path=...").
  std::string tcti() const { return "swtpm:path=" + socket_.string(); }

 private:
  SoftwareTpm(pid_t pid, std::filesystem::path socket) : pid_(pid), socket_(std::move(socket)) {}
  pid_t pid_;
  std::filesystem::path socket_;
};

}  // namespace pallacor::testkit
