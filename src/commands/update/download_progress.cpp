/*
 * Adds up received chunks and turns them into whole percents, giving a report only when the
 * clamped percent differs from the last one sent.
 */
#include "commands/update/download_progress.h"

#include <algorithm>
#include <limits>

namespace pallacor::commands::update {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return (b != 0 && a > kMax / b) ? kMax : a * b; }
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

}  // namespace

std::uint64_t download_percent(std::uint64_t bytes, std::uint64_t total) {
  if (total == 0) return 0;
  // Adding half the total before the division rounds to nearest: 2 of 3 gives (200 + 1) / 3 = 67,
  // 1 of 3 gives 33.
  return saturating_add(saturating_mul(bytes, 100), total / 2) / total;
}

std::optional<DownloadProgress::Report> DownloadProgress::add(std::uint64_t chunk,
                                                              std::optional<std::uint64_t> announced) {
  bytes_ = saturating_add(bytes_, chunk);
  if (announced) total_ = *announced;
  // A server sending more than it announced must not show 101 % or more.
  const auto percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(download_percent(bytes_, total_), 100));
  // last_sent_ starts at 0, so chunks that still round to 0 give no report.
  if (percent == last_sent_) return std::nullopt;
  last_sent_ = percent;
  return Report{percent, bytes_, total_};
}

}  // namespace pallacor::commands::update
