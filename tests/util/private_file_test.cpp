#include "util/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testkit/temp_dir.h"

namespace pallacor::util {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // nobody

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Another user who owns, or may write to, a folder above the client's own
// could rename the client's folder away and put one of their own there.
TEST(MakePrivateFolder, RefusesAFolderAboveThatAnotherUserCanChange) {
  struct Case {
    const char* what;
    mode_t mode;
    bool foreign_owner;
    bool accepted;
  };
  const Case cases[] = {
      {"ours, 0755", 0755, false, true},
      {"ours, group-writable", 0775, false, true},
      {"ours, open to everyone", 0777, false, false},
      {"ours, open to everyone but sticky", 01777, false, true},
      {"another user's, 0777", 0777, true, false},
      {"another user's, 0755", 0755, true, false},
  };
  bool skipped = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.foreign_owner && ::geteuid() != 0) {
      skipped = true;  // only root can hand a folder to another user
      continue;
    }
    testkit::TempDir dir;
    const auto shared = dir.path() / "share";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
    if (c.foreign_owner) {
      ASSERT_EQ(::chown(shared.c_str(), kOtherUser, kOtherUser), 0);
    }
    const auto logs = shared / "net.example.app" / "logs";
    const auto made = make_private_folder(logs);
    EXPECT_EQ(made.has_value(), c.accepted) << (made ? "" : made.error());
    if (c.accepted) {
      EXPECT_EQ(mode_of(logs.parent_path()), 0700u);
      EXPECT_EQ(mode_of(logs), 0700u);
    } else if (!made) {
      EXPECT_NE(made.error().find("can be changed by another user"), std::string::npos) << made.error();
    }
  }
  if (skipped) GTEST_SKIP() << "the cases of another user's folder need root";
}

TEST(ReplaceFilePrivately, FailuresLeaveNothingBehind) {
  testkit::TempDir dir;
  fs::create_directory(dir.path() / "taken");
  EXPECT_EQ(replace_file_privately(dir.path() / "taken", "x").error(), "Is a directory");
  EXPECT_EQ(replace_file_privately(dir.path() / "missing" / "f", "x").error(), "No such file or directory");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "only the folder in the way";
}

}  // namespace
}  // namespace pallacor::util
