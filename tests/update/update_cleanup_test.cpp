/*
 * Runs cleanup_old_update_downloads on temporary folders and checks what is gone, what stays, the
 * returned count and the log lines. The count covers folders really removed, and the log summary
 * repeats it. Each LogCapture is created before the call whose messages it has to see.
 */
#include "update/update_cleanup.h"

#include <gtest/gtest.h>

#include "lib/log_capture.h"
#include "testkit/temp_dir.h"

namespace pallacor::update {
namespace {

namespace fs = std::filesystem;

// The two removable folders stand among near misses: the prefix in mid-name, in other letter
// cases, on a plain file and on a link. The nested content shows that removal is recursive.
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
  // The link itself stays as well as its target, so links are skipped rather than unlinked.
  EXPECT_TRUE(fs::is_symlink(temp.path() / "zelvo-update-link"));
  EXPECT_EQ(elsewhere.read("keep.txt"), "must survive");
  EXPECT_TRUE(capture.contains("[updater] removed 2 download folder(s) of earlier updates"));
}

TEST(UpdateCleanup, NothingToRemoveLogsNothing) {
  testkit::TempDir temp;
  log::LogCapture capture;
  EXPECT_EQ(cleanup_old_update_downloads(temp.path()), 0u);
  // A root that does not exist counts as nothing to do: zero, and no warning.
  EXPECT_EQ(cleanup_old_update_downloads(temp.path() / "missing"), 0u);
  EXPECT_TRUE(capture.records().empty());
}

TEST(UpdateCleanup, AFolderThatCannotGoIsLoggedAndTheRestGoes) {
  testkit::TempDir temp;
  fs::create_directories(temp.path() / "zelvo-update-1.0.0");
  fs::create_directories(temp.path() / "zelvo-update-1.0.1");
  const auto held = temp.path() / "zelvo-update-1.0.0";
  // As a folder that another process holds open on Windows.
  auto remove = [&held](const fs::path& folder, std::error_code& ec) {
    // Fails for one folder through the error code and leaves the other to the real remove_folder,
    // so the failure can be produced on any platform.
    if (folder == held) {
      ec = std::make_error_code(std::errc::device_or_resource_busy);
      return;
    }
    remove_folder(folder, ec);
  };
  log::LogCapture capture;
  EXPECT_EQ(cleanup_old_update_downloads(temp.path(), remove), 1u);
  EXPECT_TRUE(fs::exists(held));
  EXPECT_FALSE(fs::exists(temp.path() / "zelvo-update-1.0.1"));
  // Comparing the whole list shows that there was exactly one warning, with the path and the
  // system's reason.
  EXPECT_EQ(capture.messages(spdlog::level::warn),
            std::vector<std::string>{"[updater] could not remove " + held.string() + ": " +
                                     std::make_error_code(std::errc::device_or_resource_busy).message()});
  EXPECT_TRUE(capture.contains("[updater] removed 1 download folder(s) of earlier updates"));
}

TEST(UpdateCleanup, ALinkedRootIsLeftAlone) {
  testkit::TempDir temp;
  testkit::TempDir target;
  fs::create_directories(target.path() / "zelvo-update-1.0.0");
  fs::create_directory_symlink(target.path(), temp.path() / "updates");
  // The folder inside has a matching name and would be removed if the root's link were followed.
  EXPECT_EQ(cleanup_old_update_downloads(temp.path() / "updates"), 0u);
  EXPECT_TRUE(fs::exists(target.path() / "zelvo-update-1.0.0"));
}

}  // namespace
}  // namespace pallacor::update
