// What a routes answer may put into the web-application and split-DNS state.
#include "web_apps/parse_web_apps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/log_capture.h"

namespace pallacor::web_apps {
namespace {

using util::JsonValue;

JsonValue entry(std::string name, std::string url) { return JsonValue{{"name", name}, {"url", url}}; }

// Counts warnings with exactly this text, so other warnings do not disturb the result. Each
// comparison adds 0 or 1.
std::size_t dropped(const log::LogCapture& capture) {
  std::size_t n = 0;
  for (const auto& m : capture.messages(spdlog::level::warn)) n += m == "[web-apps] entry dropped (malformed)";
  return n;
}

// Every entry is sent alone in its list: it yields either one app and no warning, or no app and
// one warning. Wrong types, such as a number as url or a bare text as entry, are dropped the same
// way.
TEST(ParseWebApps, EachEntryIsCheckedOnItsOwn) {
  struct Case {
    const char* what;
    JsonValue entry;
    bool accepted;
  };
  // Forty characters in eighty bytes. Its row passes while 41 ASCII letters fail, so the name
  // limit of 40 counts characters, not bytes.
  const std::string de40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\xC3\xA4";  // a-umlaut, two bytes
    return s;
  }();
  const std::string url300 = "https://a.example/" + std::string(300 - 18, 'p');
  const Case cases[] = {
      {"plain", entry("Wiki", "https://wiki.corp.example/"), true},
      {"40 characters", entry(std::string(40, 'n'), "https://a.example/"), true},
      {"41 characters", entry(std::string(41, 'n'), "https://a.example/"), false},
      {"40 two-byte characters", entry(de40, "https://a.example/"), true},
      {"blanks only", entry("   ", "https://a.example/"), false},
      {"tab inside the name", entry("a\tb", "https://a.example/"), false},
      {"url of 300 bytes", entry("n", url300), true},
      {"url of 301 bytes", entry("n", url300 + "p"), false},
      {"space inside the url", entry("n", "https://a.example/a b"), false},
      {"plain http", entry("n", "http://a.example/"), false},
      {"user name", entry("n", "https://u@a.example/"), false},
      {"IPv4 host", entry("n", "https://10.0.0.1/"), false},
      {"IPv6 host", entry("n", "https://[::1]/"), false},
      {"host without dot", entry("n", "https://intranet/"), false},
      {"no url", JsonValue{{"name", "n"}}, false},
      {"url not a text", JsonValue{{"name", "n"}, {"url", 5}}, false},
      {"not an object", JsonValue("https://a.example/"), false},
  };
  for (const auto& c : cases) {
    log::LogCapture capture;
    const auto config = parse_web_apps(JsonValue{{"web_apps", JsonValue::array({c.entry})}});
    EXPECT_EQ(config.apps.size(), c.accepted ? 1u : 0u) << c.what;
    EXPECT_EQ(dropped(capture), c.accepted ? 0u : 1u) << c.what;
  }
}

// Ids count accepted entries, not list positions: Wiki gets 0, Bad and Again get none, and a0
// follows with 1.
TEST(ParseWebApps, AcceptedEntriesAreNumberedWithoutGapsUpToTwenty) {
  log::LogCapture capture;
  // Blanks around name and url are trimmed before urls are compared, so the third entry repeats
  // the first despite its different name. A repeat is skipped without a warning.
  auto list = JsonValue::array({entry(" Wiki ", " HTTPS://Wiki.Corp.Example:8443/x "),
                                entry("Bad", "http://a.example/"), entry("Again", "HTTPS://Wiki.Corp.Example:8443/x")});
  // Wiki already holds one of the twenty places, so a0 to a18 fill the other nineteen and a19 to
  // a24 are left over. Their shared name "App" is no obstacle.
  for (int i = 0; i < 25; ++i) list.push_back(entry("App", "https://a" + std::to_string(i) + ".example/"));
  const auto config = parse_web_apps(JsonValue{{"web_apps", list}});

  ASSERT_EQ(config.apps.size(), 20u);
  // The stored url keeps its spelling and port, while the host is lowercased and has neither port
  // nor path.
  EXPECT_EQ(config.apps[0], (WebApp{0, "Wiki", "HTTPS://Wiki.Corp.Example:8443/x", "wiki.corp.example"}));
  EXPECT_EQ(config.apps[1], (WebApp{1, "App", "https://a0.example/", "a0.example"})) << "duplicate url skipped";
  EXPECT_EQ(config.apps[19].id, 19u);
  EXPECT_EQ(config.apps[19].host, "a18.example");
  EXPECT_EQ(dropped(capture), 1u) << "only the http entry; nothing after the twentieth is examined";
}

// Server and domains are kept together or not at all: if one side has nothing valid, the other is
// emptied too.
TEST(ParseWebApps, SplitDnsNeedsADottedServerAndAValidDomain) {
  struct Case {
    JsonValue dns;
    JsonValue domains;
    std::string kept_dns;
    std::vector<std::string> kept_domains;
  };
  // Two of the five survive: the capital letter, the number and the IPv4 address are left out,
  // while the repeated name stays, as domains are not deduplicated.
  const auto domains = JsonValue::array({"corp.example", "Corp.example", 5, "corp.example", "10.1.2.3"});
  const Case cases[] = {
      {"10.20.0.53", domains, "10.20.0.53", {"corp.example", "corp.example"}},
      {"10.20.0.53", JsonValue::array({"Corp.Example"}), "", {}},
      {"10.20.0.53", JsonValue::array(), "", {}},
      {"10.20.0.53", nullptr, "", {}},
      {"fd00::53", domains, "", {}},
      {" 10.20.0.53", domains, "", {}},
      {"010.20.0.53", domains, "", {}},
      {"dns.corp.example", domains, "", {}},
      {nullptr, domains, "", {}},
  };
  for (const auto& c : cases) {
    const auto config = parse_web_apps(JsonValue{{"dns", c.dns}, {"split_domains", c.domains}});
    EXPECT_EQ(config.dns, c.kept_dns) << c.dns << " " << c.domains;
    EXPECT_EQ(config.split_domains, c.kept_domains) << c.dns << " " << c.domains;
  }
}

// A missing or wrongly typed list, or an answer that is no object, gives the default config. The
// warning belongs to single entries, so none appears.
TEST(ParseWebApps, AnswersWithoutEntriesLogNothing) {
  log::LogCapture capture;
  for (const auto& answer : {JsonValue::object(), JsonValue{{"web_apps", nullptr}}, JsonValue{{"web_apps", "x"}},
                             JsonValue::array(), JsonValue("text")}) {
    EXPECT_EQ(parse_web_apps(answer), WebAppsConfig{}) << answer;
  }
  EXPECT_TRUE(capture.records().empty());
}

TEST(IsValidDomainName, Rules) {
  // Three labels of 63, one of 61 and three dots make 253, the longest name accepted. With one
  // more "d" the last label has 62 letters, still within its limit, so that name fails on total
  // length alone.
  const std::string name253 =
      std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd');
  for (const std::string ok : {"corp.example", "a-b.c0", "x.y", "1a.2"}) EXPECT_TRUE(is_valid_domain_name(ok)) << ok;
  EXPECT_TRUE(is_valid_domain_name(name253));
  const std::string label64(64, 'a');
  const std::vector<std::string> bad_names{
      "",           "example",      ".corp.example", "corp.example.", "corp..example",      "-a.example",
      "a-.example", "Corp.example", "a_b.example",   "10.1.2.3",      label64 + ".example", name253 + "d"};
  for (const auto& bad : bad_names) {
    EXPECT_FALSE(is_valid_domain_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace pallacor::web_apps
