// The reset at start-up and sign-out: the list emptied, the generation that
// in-flight work compares advanced, the workplace files deleted, even when
// the data folder cannot be named.
#include "rdp/rdp_state.h"

#include <gtest/gtest.h>

#include "lib/log_capture.h"
#include "testkit/recording_app.h"
#include "testkit/temp_dir.h"

namespace pallacor::rdp {
namespace {

// Gives these fields values that differ from those after a reset, so a field the reset forgets is
// noticed. The generation is left alone, since the tests count it.
void fill(RdpShared& shared) {
  std::lock_guard lock(shared.mutex);
  shared.state.tenants = {"acme"};
  shared.state.files = {WireFile{}};
  shared.state.available = true;
  shared.state.last_error = "rdp.cache_failed";
  shared.state.dropped_invalid = 2;
  shared.state.status = RdpListStatus::Ok;
}

// Takes the lock itself, so call it before locking shared.mutex in the same scope.
std::uint64_t generation(RdpShared& shared) {
  std::lock_guard lock(shared.mutex);
  return shared.state.generation;
}

TEST(RdpReset, EveryResetEmptiesTheListAndAdvancesTheGeneration) {
  testkit::TempDir dir;
  auto app = std::make_shared<testkit::RecordingApp>();
  app->set_app_local_data_dir(dir.path());
  auto shared = RdpShared::create();
  // reset_rdp_state receives only the app and finds the shared state under this name.
  app->states().manage("rdpState", shared);
  std::filesystem::create_directories(dir.path() / "rdp" / "acme");
  dir.write("rdp/acme/Office.rdp", "x");
  // The state is filled again in each round, but the file is written just once before the loop.
  // The generation starts at 0 and must read 1, 2 and 3.
  for (std::uint64_t round = 1; round <= 3; ++round) {
    fill(*shared);
    reset_rdp_state(*app);
    EXPECT_EQ(generation(*shared), round);
    // Released at the end of the round, before fill and the next reset need the mutex.
    std::lock_guard lock(shared->mutex);
    EXPECT_TRUE(shared->state.tenants.empty());
    EXPECT_TRUE(shared->state.files.empty());
    EXPECT_FALSE(shared->state.available);
    EXPECT_FALSE(shared->state.last_error);
    EXPECT_EQ(shared->state.dropped_invalid, 0u);
    EXPECT_EQ(shared->state.status, RdpListStatus::NotLoaded);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "rdp" / "acme" / "Office.rdp"));
}

TEST(RdpReset, WithoutANamedDataFolderTheStateIsResetAllTheSame) {
  auto app = std::make_shared<testkit::RecordingApp>();
  app->set_app_local_data_dir(unexpected("no home folder"));
  auto shared = RdpShared::create();
  app->states().manage("rdpState", shared);
  fill(*shared);
  // Must exist before the resets so that it catches their warnings.
  log::LogCapture capture;
  reset_rdp_state(*app);
  reset_rdp_state(*app);
  // Two resets give 2: the failed folder lookup must not skip the step that turns away work still
  // in flight.
  EXPECT_EQ(generation(*shared), 2u);
  std::lock_guard lock(shared->mutex);
  EXPECT_TRUE(shared->state.files.empty());
  EXPECT_EQ(shared->state.status, RdpListStatus::NotLoaded);
  EXPECT_TRUE(capture.contains("[rdp] no cache dir to delete: rdp.cache_failed: no home folder"))
      << ::testing::PrintToString(capture.messages(spdlog::level::warn));
}

}  // namespace
}  // namespace pallacor::rdp
