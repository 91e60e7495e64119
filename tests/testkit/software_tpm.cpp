/*
 * Runs swtpm as a child process and hands out an object only once both its sockets accept
 * connections. start() forks, then polls for an early exit or readiness until a time limit. Each
 * way out after the fork leaves the child either reaped or owned by the returned object, whose
 * destructor stops it.
 */
#include "testkit/software_tpm.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace pallacor::testkit {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kPollPause = std::chrono::milliseconds(5);

// Tries a real connection, since a socket file can exist with nobody listening behind it.
bool accepts_connections(const std::filesystem::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address is zeroed and the last byte is never written, so the path stays terminated.
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Gives the child 5 seconds to end after SIGTERM, then kills it. Both paths wait for the child, so
// no zombie remains and it is gone before a restart over the same state folder.
void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(kPollPause);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

std::unique_ptr<SoftwareTpm> SoftwareTpm::start(const std::filesystem::path& run_folder,
                                                const std::filesystem::path& state_folder, std::string* why) {
  std::filesystem::create_directories(run_folder);
  std::filesystem::create_directories(state_folder);
  const auto socket_path = run_folder / "tpm.sock";
  const auto ctrl_path = run_folder / "tpm.sock.ctrl";
  const auto log_path = run_folder / "swtpm.log";
  // The 5 is for ".ctrl", the longer of the two paths. With Linux's 108-byte field, a
  // 102-character path fits (107 plus the terminator) and 103 is refused.
  if (socket_path.string().size() + 5 >= sizeof(sockaddr_un{}.sun_path)) {
    if (why) *why = "socket path too long: " + socket_path.string();
    return nullptr;
  }
  std::vector<std::string> args = {
      "swtpm",
      "socket",
      "--tpm2",
      "--tpmstate",
      "dir=" + state_folder.string(),
      "--server",
      "type=unixio,path=" + socket_path.string(),
      "--ctrl",
      "type=unixio,path=" + ctrl_path.string(),
      "--flags",
      "not-need-init,startup-clear",
      "--log",
      "file=" + log_path.string(),
  };
  // Built before the fork, because a child forked from a threaded process should not allocate
  // memory before exec. The pointers refer into `args`, which must not change from here on.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    if (why) *why = std::string("fork: ") + std::strerror(errno);
    return nullptr;
  }
  if (pid == 0) {
    // The TPM goes with the test process, even when the test crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal will come, so the child checks and
    // leaves by itself.
    if (::getppid() != parent) ::_exit(127);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
    }
    ::execvp("swtpm", argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // The child is reaped here and needs no stop(). `status` is the raw wait status: a failed exec
    // exits with 127, which shows as 127 * 256 = 32512.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (why) *why = "swtpm exited with status " + std::to_string(status);
      return nullptr;
    }
    if (accepts_connections(socket_path) && accepts_connections(ctrl_path)) {
      return std::unique_ptr<SoftwareTpm>(new SoftwareTpm(pid, socket_path));
    }
    std::this_thread::sleep_for(kPollPause);
  }
  stop(pid);
  if (why) *why = "swtpm did not open its socket in time";
  return nullptr;
}

SoftwareTpm::~SoftwareTpm() { stop(pid_); }

}  // namespace pallacor::testkit
