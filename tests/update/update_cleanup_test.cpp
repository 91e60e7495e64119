#include "update/update_cleanup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/log_capture.h"
#include "testkit/temp_dir.h"

namespace pallacor::update {
namespace {

namespace fs = std::filesystem;

TEST(UpdateCleanup, RemovesOnlyRealFoldersWithTheExactPrefix) {
  testkit::TempDir temp;
  testkit::TempDir elsewhere;
  fs::create_directories(temp.path() / "zelvo-update-1.2.3" / "inner" / "deeper");
  temp.write("zelvo-update-1.2.3/inner/setup.exe", "x");
  fs::create_directories(temp.path() / "zelvo-update-2.0.0");
  fs::create_directories(temp.path() / "other-zelvo-update-3");
  fs::create_directories(temp.path() / "Zelvo-Update-4");
  fs::create_directories(temp.path() / "ZELVO-UPDATE-5");
  temp.write("zelvo-update-file", "a file, not a download folder");
  elsewhere.write("keep.txt", "must survive");
  fs::create_directory_symlink(elsewhere.path(), temp.path() / "zelvo-update-link");

  log::LogCapture capture;
  EXPECT_EQ(cleanup_old_update_downloads(temp.path()), 2u);
  EXPECT_FALSE(fs::exists(temp.path() / "zelvo-update-1.2.3"));
  EXPECT_FALSE(fs::exists(temp.path() / "zelvo-update-2.0.0"));
  for (const char* stays : {"other-zelvo-update-3", "Zelvo-Update-4", "ZELVO-UPDATE-5", "zelvo-update-file"})
    EXPECT_TRUE(fs::exists(temp.path() / stays)) << stays;
  EXPECT_TRUE(fs::is_symlink(temp.path() / "zelvo-update-link"));
  EXPECT_EQ(elsewhere.read("keep.txt"), "must survive");
  EXPECT_TRUE(capture.contains("[updater] removed 2 download folder(s) of earlier updates"));
}

TEST(UpdateCleanup, NothingToRemoveLogsNothing) {
  testkit::TempDir temp;
  log::LogCapture capture;
  EXPECT_EQ(cleanup_old_update_downloads(temp.path()), 0u);
  EXPECT_EQ(cleanup_old_update_downloads(temp.path() / "missing"), 0u);
  EXPECT_TRUE(capture.records().empty());
}

TEST(UpdateCleanup, AFolderThatCannotGoIsLoggedAndTheRestGoes) {
  if (::geteuid() == 0) GTEST_SKIP() << "root removes anything";
  testkit::TempDir temp;
  fs::create_directories(temp.path() / "zelvo-update-1.0.0" / "locked");
  temp.write("zelvo-update-1.0.0/locked/setup.exe", "x");
  fs::create_directories(temp.path() / "zelvo-update-1.0.1");
  // A folder without write permission keeps its entries.
  ::chmod((temp.path() / "zelvo-update-1.0.0" / "locked").c_str(), 0500);
  log::LogCapture capture;
  EXPECT_EQ(cleanup_old_update_downloads(temp.path()), 1u);
  ::chmod((temp.path() / "zelvo-update-1.0.0" / "locked").c_str(), 0700);
  EXPECT_EQ(capture.messages(spdlog::level::warn).size(), 1u);
  EXPECT_TRUE(capture.contains("[updater] could not remove " + (temp.path() / "zelvo-update-1.0.0").string() + ": "));
  EXPECT_TRUE(capture.contains("[updater] removed 1 download folder(s) of earlier updates"));
}

TEST(UpdateCleanup, ALinkedRootIsLeftAlone) {
  testkit::TempDir temp;
  testkit::TempDir target;
  fs::create_directories(target.path() / "zelvo-update-1.0.0");
  fs::create_directory_symlink(target.path(), temp.path() / "updates");
  EXPECT_EQ(cleanup_old_update_downloads(temp.path() / "updates"), 0u);
  EXPECT_TRUE(fs::exists(target.path() / "zelvo-update-1.0.0"));
}

}  // namespace
}  // namespace pallacor::update
