#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include "flow/orchestrator.h"
#include "sign_in_fixture.h"

namespace pallacor::commands {
namespace {

struct Answer {
  bool answered = false;
  bool ok = false;
  std::string json;
};

std::pair<bool, Answer> dispatch(const std::string& name) {
  auto answer = std::make_shared<Answer>();
  CommandCall call(name, "{}", "main", [answer](bool ok, std::string json) {
    *answer = {true, ok, std::move(json)};
  });
  const bool taken = invoke_handler(call);
  return {taken, *answer};
}

TEST(Dispatcher, AnswersLocaleBrandVersionAndSnapshotAndLeavesOtherNamesToTheShell) {
  // The flows are process-wide and the first init wins: share the sign-in
  // world's, whose application also holds the session the other tests use.
  auth::testing::SignInWorld::get();
  const auto [locale_taken, locale] = dispatch("get_locale");
  EXPECT_TRUE(locale_taken);
  EXPECT_TRUE(locale.ok);
  EXPECT_TRUE(locale.json == "\"de\"" || locale.json == "\"en\"") << locale.json;
  EXPECT_EQ(dispatch("get_locale").second.json, locale.json);  // one language per process

  const auto [snap_taken, snap] = dispatch("flow_snapshot");
  EXPECT_TRUE(snap_taken);
  EXPECT_TRUE(snap.json.starts_with("{\"auth\":")) << snap.json;

  const auto [brand_taken, brand] = dispatch("get_brand");
  EXPECT_TRUE(brand_taken && brand.ok);
  EXPECT_TRUE(brand.json.starts_with("{\"product\":{\"name\":")) << brand.json;
  EXPECT_EQ(brand.json.find("machineIdKey"), std::string::npos);
  EXPECT_EQ(dispatch("get_version").second.json, "\"0.0.19\"");

  for (const char* name : {"get_Locale", "get_locale ", "no_such_command"}) {
    const auto [taken, answer] = dispatch(name);
    EXPECT_FALSE(taken) << name;
    EXPECT_FALSE(answer.answered) << name;
  }
}

}  // namespace
}  // namespace pallacor::commands
