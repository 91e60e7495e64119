// "--automation" hands the window to WebDriver: a release build refuses it.
#include "app/arguments.h"

#include <gtest/gtest.h>

#include <vector>

namespace pallacor::app {
namespace {

TEST(Arguments, AutomationOnlyInTestBuilds) {
  const std::vector<const char*> with = {"--automation"};
  const std::vector<const char*> without = {"pallacor://ignored"};

  const Arguments test_build = parse_arguments(with, /*automation_built=*/true);
  EXPECT_TRUE(test_build.automation);
  EXPECT_FALSE(test_build.error);

  const Arguments release_build = parse_arguments(with, /*automation_built=*/false);
  EXPECT_FALSE(release_build.automation);
  ASSERT_TRUE(release_build.error);
  EXPECT_NE(release_build.error->find("only available in test builds"), std::string::npos);

  for (bool built : {true, false}) {
    const Arguments plain = parse_arguments(without, built);
    EXPECT_FALSE(plain.automation);
    EXPECT_FALSE(plain.error);
  }
}

}  // namespace
}  // namespace pallacor::app
