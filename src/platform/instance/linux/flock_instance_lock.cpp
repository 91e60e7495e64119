#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/instance/instance_lock.h"

namespace pallacor::platform::instance {

namespace {

// flock() belongs to the open file, so the kernel drops it when the process
// ends, even by a crash or SIGKILL: a stale file never blocks a new start.
class FlockInstanceLock final : public InstanceLock {
 public:
  explicit FlockInstanceLock(int fd) : fd_(fd) {}
  ~FlockInstanceLock() override { ::close(fd_); }
  FlockInstanceLock(const FlockInstanceLock&) = delete;
  FlockInstanceLock& operator=(const FlockInstanceLock&) = delete;

 private:
  int fd_;
};

}  // namespace

Expected<LockAttempt> try_instance_lock(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return unexpected("cannot create " + folder.string() + ": " + ec.message());
  const auto path = folder / kInstanceLockFile;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return LockAttempt{LockOutcome::held_elsewhere, nullptr};
    return unexpected("cannot lock " + path.string() + ": " + std::strerror(err));
  }
  return LockAttempt{LockOutcome::taken, std::make_unique<FlockInstanceLock>(fd)};
}

bool instance_lock_held(const std::filesystem::path& folder) {
  const auto path = folder / kInstanceLockFile;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A shared lock is refused only while someone holds the exclusive one; it
  // is given back at once with the file.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace pallacor::platform::instance
