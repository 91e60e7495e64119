/*
 * Checks on a real file system that DownloadFolder makes folders and files private to the user,
 * reuses its own, and refuses open folders and symbolic links. Where a link is planted, the test
 * also looks at its target to see that nothing was written through it.
 */
#include "update/download_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testkit/temp_dir.h"

namespace pallacor::update {
namespace {

namespace fs = std::filesystem;

// lstat reports on a link itself, not its target; the mask drops the file type and keeps the
// permission bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(DownloadFolder, PrivateFoldersAreMadeAndReused) {
  testkit::TempDir temp;
  const auto root = temp.path() / "id" / "updates";
  auto folder = DownloadFolder::open(root, "1.2.3");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->path(), root / "zelvo-update-1.2.3");
  EXPECT_EQ(mode_of(temp.path() / "id"), 0700u) << "the application's folder above the root too";
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(folder->path()), 0700u);
  ASSERT_TRUE(folder->write_file("setup.exe", "first"));
  EXPECT_EQ(mode_of(folder->path() / "setup.exe"), 0600u);

  auto again = DownloadFolder::open(root, "1.2.3");
  ASSERT_TRUE(again) << again.error();
  // Shorter than "first", so a file overwritten without being truncated would read "2ndst".
  ASSERT_TRUE(again->write_file("setup.exe", "2nd"));
  EXPECT_EQ(temp.read("id/updates/zelvo-update-1.2.3/setup.exe"), "2nd");
}

TEST(DownloadFolder, FoldersAndFilesOfOthersOrLinksAreRefused) {
  testkit::TempDir temp;
  testkit::TempDir elsewhere;
  const auto root = temp.path() / "updates";
  fs::create_directories(root);
  ::chmod(root.c_str(), 0755);
  EXPECT_EQ(DownloadFolder::open(root, "1.0.0").error(), "folder is open to other users");
  ::chmod(root.c_str(), 0700);

  fs::create_directory_symlink(elsewhere.path(), root / "zelvo-update-1.0.0");
  EXPECT_FALSE(DownloadFolder::open(root, "1.0.0"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  auto folder = DownloadFolder::open(root, "2.0.0");
  ASSERT_TRUE(folder);
  // The target does not exist, so a write that followed the link would create it.
  fs::create_symlink(elsewhere.path() / "victim", folder->path() / "setup.exe");
  EXPECT_FALSE(folder->write_file("setup.exe", "bytes"));
  EXPECT_FALSE(fs::exists(elsewhere.path() / "victim"));
}

}  // namespace
}  // namespace pallacor::update
