#include "vpn_ipc/line_framer.h"

namespace pallacor::vpn_ipc {

bool LineFramer::append(std::string_view bytes) {
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
  return buffered() <= kMaxLineBufferBytes;
}

std::optional<std::string> LineFramer::next_line() {
  const auto nl = buffer_.find('\n', start_ + scanned_);
  if (nl == std::string::npos) {
    // Remember how far we looked so a long unfinished line is not rescanned
    // after every read.
    scanned_ = buffered();
    return std::nullopt;
  }
  std::string line = buffer_.substr(start_, nl - start_);
  start_ = nl + 1;
  scanned_ = 0;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return line;
}

}  // namespace pallacor::vpn_ipc
