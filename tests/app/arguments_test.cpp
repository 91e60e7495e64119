// "--automation" hands the window to WebDriver: a release build refuses it.
// Help and version end at once; anything unknown is refused, not ignored.
#include "app/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pallacor::app {
namespace {

TEST(Arguments, AutomationOnlyInTestBuilds) {
  const std::vector<const char*> with = {"--automation"};

  // The build kind is a parameter, so one test binary covers both answers to the same switch.
  const Arguments test_build = parse_arguments(with, /*automation_built=*/true);
  EXPECT_TRUE(test_build.automation);
  EXPECT_FALSE(test_build.error);

  const Arguments release_build = parse_arguments(with, /*automation_built=*/false);
  EXPECT_FALSE(release_build.automation);
  // ASSERT stops the test here, because the next line dereferences the error.
  ASSERT_TRUE(release_build.error);
  EXPECT_NE(release_build.error->find("only available in test builds"), std::string::npos);

  EXPECT_NE(usage_line("pallacor", true).find("[--automation]"), std::string::npos);
  // Compared whole, which also proves that the release usage line leaves "--automation" out.
  EXPECT_EQ(usage_line("pallacor", false), "usage: pallacor [--json-lines] [--help] [--version]");
}

TEST(Arguments, SwitchesAndRefusals) {
  struct Case {
    std::vector<const char*> args;
    bool json_lines, help, version;
    const char* error;  // "" for none
  };
  // The refusal rows fix three rules: a near miss such as "--json-line" is not taken as an
  // abbreviation, an empty argument is refused like any other unknown one, and "--help" before
  // "-x" stays set although the result also carries an error.
  const Case cases[] = {
      {{}, false, false, false, ""},
      {{"--json-lines"}, true, false, false, ""},
      {{"--help"}, false, true, false, ""},
      {{"-h"}, false, true, false, ""},
      {{"--version"}, false, false, true, ""},
      {{"--json-lines", "--version"}, true, false, true, ""},
      {{"--json-line"}, false, false, false, "unknown argument: --json-line"},
      {{"pallacor://ignored"}, false, false, false, "unknown argument: pallacor://ignored"},
      {{"--help", "-x"}, false, true, false, "unknown argument: -x"},
      {{""}, false, false, false, "unknown argument: "},
  };
  for (const auto& c : cases) {
    // No row uses "--automation", so both build kinds must give the same result.
    for (bool built : {true, false}) {
      const Arguments parsed = parse_arguments(c.args, built);
      // front() on an empty vector is undefined, so the row without arguments gets a label of its
      // own.
      const std::string label = c.args.empty() ? "(none)" : c.args.front();
      EXPECT_EQ(parsed.json_lines, c.json_lines) << label;
      EXPECT_EQ(parsed.help, c.help) << label;
      EXPECT_EQ(parsed.version, c.version) << label;
      // value_or maps a missing error to "", which lets the table use plain strings for both
      // outcomes.
      EXPECT_EQ(parsed.error.value_or(""), c.error) << label;
      EXPECT_FALSE(parsed.automation) << label;
    }
  }
}

}  // namespace
}  // namespace pallacor::app
