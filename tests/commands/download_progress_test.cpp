#include "commands/update/download_progress.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace pallacor::commands::update {
namespace {

std::vector<int> percents_sent(DownloadProgress& p, const std::vector<std::uint64_t>& chunks,
                               std::optional<std::uint64_t> total) {
  std::vector<int> sent;
  for (auto c : chunks)
    if (auto r = p.add(c, total)) sent.push_back(r->percent);
  return sent;
}

TEST(DownloadProgress, SendsEachNewWholePercentOnly) {
  DownloadProgress thirds;
  EXPECT_EQ(percents_sent(thirds, {333, 333, 334}, 1000), (std::vector<int>{33, 67, 100}));  // 33.3, 66.6, 100

  DownloadProgress fine;
  EXPECT_EQ(percents_sent(fine, {1, 1, 1, 2, 5}, 1000), (std::vector<int>{1}))
      << "0.1 % rounds to 0 and sends nothing; 0.5 % rounds up to 1; 1.0 % repeats nothing";

  DownloadProgress unknown;
  EXPECT_TRUE(percents_sent(unknown, {100, 5000, 100000}, std::nullopt).empty()) << "no length, no progress";
  EXPECT_EQ(unknown.bytes(), 105100u);
}

TEST(DownloadProgress, NeverShowsMoreThanAHundred) {
  DownloadProgress over;
  // A server that sends more than it announced.
  EXPECT_EQ(percents_sent(over, {1000, 500, 2000}, 1000), (std::vector<int>{100}));

  // Counts near the 64-bit limit saturate instead of wrapping around.
  DownloadProgress huge;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (auto r : {huge.add(kMax / 2, kMax), huge.add(kMax, kMax)}) {
    if (r) {
      EXPECT_LE(r->percent, 100);
    }
  }
  EXPECT_EQ(huge.bytes(), kMax);
  EXPECT_EQ(download_percent(5, 0), 0u);
}

}  // namespace
}  // namespace pallacor::commands::update
