// posix_spawn with pipes for the two outputs and /dev/null as input; the
// outputs are drained with poll() until both close or the limit passes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/process/process_runner.h"

extern char** environ;

namespace pallacor::platform::process {
namespace {

// Sole owner of a descriptor, with -1 for none. Declaring the moves removes copying, so no
// descriptor is closed twice. The runner also uses -1 to mark an output that has ended.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  // Close-on-exec keeps these ends out of children that other threads start meanwhile. A stray
  // copy of a write end would hold back the end of file that run() waits for.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return true;
}

// Builds the child's NAME=value list, with the map holding values and the vector keeping the
// order. With A=1, B=2 inherited and B=3, C=4 requested, the result is A=1, B=3, C=4.
std::vector<std::string> child_environment(const ProcessRequest& request) {
  std::map<std::string, std::string> merged;
  std::vector<std::string> order;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = entry.substr(0, eq);
    // For a name that occurs twice in the environment, the first entry stays. Only a new name goes
    // into order, so none is listed twice.
    if (merged.emplace(name, entry.substr(eq + 1)).second) order.push_back(name);
  }
  for (const auto& [name, value] : request.extra_env) {
    if (merged.insert_or_assign(name, value).second) order.push_back(name);
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& name : order) out.push_back(name + "=" + merged[name]);
  return out;
}

// Takes the error number as an argument because posix_spawn returns its error, while pipe2 leaves
// it in errno.
ProcessResult spawn_failure(int err) {
  ProcessResult r;
  r.outcome = ProcessOutcome::spawn_failed;
  r.error = std::strerror(err);
  return r;
}

class PosixProcessRunner final : public ProcessRunner {
 public:
  ProcessResult run(const ProcessRequest& request) const override {
    Fd out_read, out_write, err_read, err_write;
    if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return spawn_failure(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not carry close-on-exec, so they stay open in the new program
    // while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
    // The tool gets nothing of ours beyond its three standard streams: no
    // socket to the service, no key file, no listener.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The child must not inherit our handling of signals it relies on.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without these flags the signal set and mask stored above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // envp points into these strings, so they must live, unchanged, until the spawn call returns.
    auto env_strings = child_environment(request);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, request.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return spawn_failure(rc);
    // The parent has to drop its own write ends: while one is open, read() never reports end of
    // file and the loop below would run to the time limit.
    out_write.reset();
    err_write.reset();

    ProcessResult result;
    // One deadline covers both draining the outputs and waiting for the exit.
    const auto deadline = std::chrono::steady_clock::now() + request.time_limit;
    bool timed_out = false;
    Fd* fds[2] = {&out_read, &err_read};
    std::string* sinks[2] = {&result.out, &result.err};
    while (out_read.get() >= 0 || err_read.get() >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      pollfd pfds[2];
      int n = 0;
      int which[2];
      for (int i = 0; i < 2; ++i) {
        if (fds[i]->get() < 0) continue;
        pfds[n] = pollfd{fds[i]->get(), POLLIN, 0};
        // pfds holds only the open outputs, so which maps a slot back to its stream. Once standard
        // output has closed, standard error sits in slot 0 and which[0] is 1.
        which[n++] = i;
      }
      // The cap of 1000 ms keeps the value within int. When poll() returns 0, the outer loop
      // simply checks the deadline again.
      const int ready = ::poll(pfds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (ready < 0 && errno != EINTR) break;
      for (int k = 0; k < n && ready > 0; ++k) {
        // A closed pipe with nothing left may report POLLHUP without POLLIN. It must still be
        // read, since the read of 0 bytes is what closes the Fd and lets the loop end.
        if ((pfds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buf[16384];
        const ssize_t got = ::read(pfds[k].fd, buf, sizeof buf);
        if (got > 0) {
          sinks[which[k]]->append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          fds[which[k]]->reset();
        }
      }
    }
    int status = 0;
    // A child that closed its outputs may still run: it gets what is left
    // of its limit to end.
    while (!timed_out) {
      // WNOHANG keeps the deadline in force, as a blocking wait could outlast it.
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        timed_out = true;
        break;
      }
      ::usleep(2000);
    }
    if (timed_out) {
      // Only this child is ended: not its process group, nothing by name.
      ::kill(pid, SIGKILL);
      // Collects the killed child so that it does not remain a zombie.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    // Tested before status, because our own SIGKILL would otherwise be reported as killed. Output
    // read before the limit stays in the result.
    if (timed_out) {
      result.outcome = ProcessOutcome::timed_out;
      result.error = "time limit of " + std::to_string(request.time_limit.count()) + " ms passed";
    } else if (WIFEXITED(status)) {
      result.outcome = ProcessOutcome::exited;
      result.exit_code = WEXITSTATUS(status);
    } else {
      result.outcome = ProcessOutcome::killed;
      result.error = "ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    return result;
  }
};

}  // namespace

std::shared_ptr<const ProcessRunner> system_process_runner() {
  static const auto runner = std::make_shared<const PosixProcessRunner>();
  return runner;
}

}  // namespace pallacor::platform::process
