// One client per user: the lock a running client holds, and the question a
// start that may only hand over asks of it.
#include "platform/instance/instance_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/temp_dir.h"

namespace pallacor::platform::instance {
namespace {

TEST(InstanceLock, HeldOnlyWhileAnotherHolderKeepsIt) {
  testkit::TempDir dir;
  const auto folder = dir.path() / "data" / "net.example.client";

  // Nobody ran here: not held, and asking made nothing.
  EXPECT_FALSE(instance_lock_held(folder));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));

  {
    auto first = try_instance_lock(folder);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->outcome, LockOutcome::taken);
    EXPECT_TRUE(instance_lock_held(folder));
    // Asking took nothing away: a second start still finds it held.
    auto second = try_instance_lock(folder);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->outcome, LockOutcome::held_elsewhere);
    EXPECT_TRUE(instance_lock_held(folder));
  }

  // The holder is gone: its file stays, the lock does not.
  EXPECT_TRUE(std::filesystem::exists(folder / kInstanceLockFile));
  EXPECT_FALSE(instance_lock_held(folder));
  auto again = try_instance_lock(folder);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->outcome, LockOutcome::taken);
}

}  // namespace
}  // namespace pallacor::platform::instance
