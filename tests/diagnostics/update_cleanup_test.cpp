/*
 * Builds temporary folders on the real file system, runs the cleanup of old update downloads on
 * them, and checks what is left, the returned count and the log.
 */
#include "diagnostics/update_cleanup.h"

#include <gtest/gtest.h>

#include "lib/log_capture.h"
#include "testkit/temp_dir.h"

namespace pallacor::diagnostics {
namespace {

namespace fs = std::filesystem;

// Of the five entries only two qualify. "other-zelvo-update-3" has the prefix in the wrong place,
// "zelvo-update-file" is not a directory, and "zelvo-update-link" is a link whose target must keep
// its contents.
TEST(UpdateCleanup, RemovesOnlyDownloadFoldersAndNeverFollowsLinks) {
  testkit::TempDir temp;
  testkit::TempDir elsewhere;
  // The nested folder with a file in it shows that removal is recursive; a plain remove would fail
  // on a directory that is not empty.
  fs::create_directories(temp.path() / "zelvo-update-1" / "inner");
  temp.write("zelvo-update-1/inner/setup.exe", "x");
  fs::create_directories(temp.path() / "zelvo-update-2");
  fs::create_directories(temp.path() / "other-zelvo-update-3");
  temp.write("zelvo-update-file", "a file, not a download folder");
  elsewhere.write("keep.txt", "must survive");
  fs::create_directory_symlink(elsewhere.path(), temp.path() / "zelvo-update-link");

  log::LogCapture capture;
  EXPECT_EQ(cleanup_old_update_downloads(temp.path()), 2u);
  EXPECT_FALSE(fs::exists(temp.path() / "zelvo-update-1"));
  EXPECT_FALSE(fs::exists(temp.path() / "zelvo-update-2"));
  EXPECT_TRUE(fs::exists(temp.path() / "other-zelvo-update-3"));
  EXPECT_TRUE(fs::exists(temp.path() / "zelvo-update-file"));
  EXPECT_EQ(elsewhere.read("keep.txt"), "must survive");
  EXPECT_TRUE(capture.contains("[updater] removed 2 download folder(s) of earlier updates"));
}

TEST(UpdateCleanup, NothingToRemoveLogsNothing) {
  testkit::TempDir temp;
  log::LogCapture capture;
  EXPECT_EQ(cleanup_old_update_downloads(temp.path()), 0u);
  EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace pallacor::diagnostics
