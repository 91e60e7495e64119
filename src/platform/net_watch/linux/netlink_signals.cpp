// Route netlink: one socket subscribed to link, address and route changes
// of both families. The messages' contents do not matter; their arrival does.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/net_watch/net_signals.h"

namespace pallacor::platform::net_watch {

namespace {

class NetlinkSignals final : public ChangeSignals {
 public:
  explicit NetlinkSignals(int fd) : fd_(fd) {}
  ~NetlinkSignals() override { ::close(fd_); }

  bool wait() override {
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (n > 0) return true;
      // ENOBUFS: the kernel dropped notifications because we were slow;
      // something changed all the same.
      if (n < 0 && errno == ENOBUFS) return true;
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }

  void drain() override {
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
      if (n > 0 || (n < 0 && (errno == ENOBUFS || errno == EINTR))) continue;
      return;
    }
  }

 private:
  int fd_;
  std::array<char, 16384> buffer_{};
};

}  // namespace

Expected<std::unique_ptr<ChangeSignals>> system_change_signals() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return unexpected(std::string("netlink socket: ") + std::strerror(errno));
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const std::string error = std::string("netlink bind: ") + std::strerror(errno);
    ::close(fd);
    return unexpected(error);
  }
  return std::unique_ptr<ChangeSignals>(std::make_unique<NetlinkSignals>(fd));
}

}  // namespace pallacor::platform::net_watch
