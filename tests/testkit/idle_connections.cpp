/*
 * Opens blocking loopback sockets and keeps them until destruction, after working out how many the
 * descriptor limit leaves room for. The constructor sets the capacity, but open() does not enforce
 * it, so callers compare it with the number they want.
 */
#include "testkit/idle_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace pallacor::testkit {

namespace {

// Descriptors the process holds besides the connections: the runtime, the
// test framework, peers' pipes, the listener's side of its connections.
constexpr std::size_t kSpareDescriptors = 256;

// The count includes the descriptor the directory iterator itself holds open.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace

IdleConnections::IdleConnections(std::size_t wanted) {
  if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
  // With 40 open and 1000 wanted, 1296 are needed. A hard limit of 4096 lets the soft limit rise
  // to 1296 and the capacity is 1000; a hard limit of 1024 leaves 1024 - 296 = 728.
  const std::size_t needed = open_descriptors() + wanted + kSpareDescriptors;
  rlimit raised = saved_;
  if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < needed) {
    raised.rlim_cur = raised.rlim_max == RLIM_INFINITY ? needed : std::min<rlim_t>(needed, raised.rlim_max);
    raised_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
    if (!raised_) raised = saved_;
  }
  const std::size_t limit = raised.rlim_cur == RLIM_INFINITY ? needed : static_cast<std::size_t>(raised.rlim_cur);
  const std::size_t taken = open_descriptors() + kSpareDescriptors;
  capacity_ = limit > taken ? std::min(wanted, limit - taken) : 0;
  fds_.reserve(capacity_);
}

IdleConnections::~IdleConnections() {
  for (int fd : fds_) ::close(fd);
  if (raised_) ::setrlimit(RLIMIT_NOFILE, &saved_);
}

bool IdleConnections::open(std::uint16_t port, std::string_view prefix) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // On Linux the send timeout bounds connect() as well as send().
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Stored before connecting, so the destructor also closes a socket whose connect or send failed;
  // size() counts it too.
  fds_.push_back(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  return prefix.empty() ||
         ::send(fd, prefix.data(), prefix.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(prefix.size());
}

bool IdleConnections::closed_by_listener(std::size_t i) const {
  char c = 0;
  // No data yet gives EAGAIN, which means still open. A waiting byte is consumed and also counts
  // as open.
  const auto n = ::recv(fds_.at(i), &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

}  // namespace pallacor::testkit
