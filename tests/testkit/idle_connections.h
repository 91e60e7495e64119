// Client connections to a loopback port that send a few bytes (or none) and
// then stay silent, as another local user can hold them open against a
// listener. Raises the process's soft descriptor limit when they need it and
// puts it back when they go.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pallacor::testkit {

class IdleConnections {
 public:
  // Makes room for `wanted` connections (and the listener's side of a few
  // of them) as far as the hard limit allows: capacity() tells how many.
  explicit IdleConnections(std::size_t wanted);
  // Closes every connection, then restores the soft limit.
  ~IdleConnections();
  IdleConnections(const IdleConnections&) = delete;
  IdleConnections& operator=(const IdleConnections&) = delete;

  std::size_t capacity() const { return capacity_; }
  // Connects to 127.0.0.1:`port` and sends `prefix`. False when the connect
  // or the send fails (or takes more than a real 10 s: a listener that
  // accepts nothing fills the system's queue).
  bool open(std::uint16_t port, std::string_view prefix = {});
  std::size_t size() const { return fds_.size(); }
  // Whether the listener has closed connection `i` (end of stream or reset),
  // looking without waiting.
  bool closed_by_listener(std::size_t i) const;

 private:
  std::vector<int> fds_;
  rlimit saved_{};
  bool raised_ = false;
  std::size_t capacity_ = 0;
};

}  // namespace pallacor::testkit
