// Framing of the service's byte stream into lines. The service is trusted to
// speak the protocol but not to be bug-free, so a line that never ends must
// not grow the client's memory without bound: the buffer is checked after
// every read, before lines are taken out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pallacor::vpn_ipc {

inline constexpr std::size_t kReadChunkBytes = 8'192;
inline constexpr std::size_t kMaxLineBufferBytes = 1'048'576;

class LineFramer {
 public:
  // Appends the bytes of one read. False when the buffer now holds more than
  // kMaxLineBufferBytes: the connection must be dropped (the check counts
  // the unfinished line plus this read, line feeds included).
  bool append(std::string_view bytes);
  // The next complete line without its line feed, or nothing.
  std::optional<std::string> next_line();
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;    // where the unconsumed bytes begin
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
};

}  // namespace pallacor::vpn_ipc
