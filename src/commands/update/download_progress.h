// The download's progress as the interface sees it: whole percents, sent
// only when they change, never above 100.
#pragma once

#include <cstdint>
#include <optional>

namespace pallacor::commands::update {

// The nearest whole percent of `bytes` out of `total` (halves up), in
// integer arithmetic that saturates instead of wrapping; 0 without a total.
std::uint64_t download_percent(std::uint64_t bytes, std::uint64_t total);

class DownloadProgress {
 public:
  struct Report {
    std::uint8_t percent;  // 0..100
    std::uint64_t bytes;
    std::uint64_t total;
  };

  // Counts a received piece; `announced` is the server's length, if any.
  // Gives the report to send when the whole percent changed.
  std::optional<Report> add(std::uint64_t chunk, std::optional<std::uint64_t> announced);

  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t total() const { return total_; }

 private:
  std::uint64_t bytes_ = 0;
  std::uint64_t total_ = 0;
  std::uint8_t last_sent_ = 0;
};

}  // namespace pallacor::commands::update
