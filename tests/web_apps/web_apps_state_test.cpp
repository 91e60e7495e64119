// The process-wide web application slot: readers get copies, split DNS only
// when both a server and names are stored, and a clear empties everything.
#include "web_apps/web_apps_state.h"

#include <gtest/gtest.h>

namespace pallacor::web_apps {
namespace {

TEST(WebAppsState, LookUpsAndSplitDnsFollowTheSlot) {
  set_web_apps(WebAppsConfig{{WebApp{0, "Wiki", "https://Wiki.corp.example/a", "wiki.corp.example"},
                              WebApp{1, "HR", "https://hr.corp.example/", "hr.corp.example"}},
                             "10.20.0.53",
                             {"corp.example", "corp.example"}});
  EXPECT_EQ(list_web_apps(), (std::vector<WebAppItem>{{0, "Wiki", "wiki.corp.example"}, {1, "HR", "hr.corp.example"}}));
  EXPECT_EQ(find_web_app(0), "https://Wiki.corp.example/a");
  EXPECT_EQ(find_web_app(2), std::nullopt);
  const auto dns = split_dns_config();
  ASSERT_TRUE(dns);
  EXPECT_EQ(dns->first, "10.20.0.53");
  EXPECT_EQ(dns->second, (std::vector<std::string>{"corp.example", "corp.example"}));

  set_web_apps(WebAppsConfig{{}, "", {}});
  EXPECT_EQ(split_dns_config(), std::nullopt) << "a new answer replaces the whole state";

  clear_web_apps();
  EXPECT_TRUE(list_web_apps().empty());
  EXPECT_EQ(find_web_app(0), std::nullopt);
  EXPECT_EQ(split_dns_config(), std::nullopt);
}

}  // namespace
}  // namespace pallacor::web_apps
