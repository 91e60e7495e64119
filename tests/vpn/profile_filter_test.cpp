/*
 * Runs tables of profile text through the three functions that prepare a VPN profile. The first
 * table judges single lines, the second passes whole profiles through the filter, where line ends
 * and joining count too, and the third asks which kind of tls-crypt a profile uses. The cases
 * share no state, so a row can be added or moved freely.
 */
#include "vpn/profile_filter.h"

#include <gtest/gtest.h>

namespace pallacor::vpn {
namespace {

TEST(ProfileFilter, KeepOrDropLines) {
  struct Case {
    const char* line;
    bool kept;
  };
  // White space around a line is ignored, but case is not. Some names match by their beginning, so
  // persist-keys goes with persist-key. A bare setenv stays while setenv opt is dropped, and a
  // comment mark in front keeps a line.
  const Case cases[] = {
      {"persist-key", false},
      {"   persist-key", false},
      {"\tpersist-tun  ", false},
      {"\xC2\xA0persist-key", false},  // no-break space is Unicode white space
      {"persist-keys", false},
      {"resolv-retry infinite", false},
      {"cryptoapicert \"SUBJ:x\"", false},
      {"ignore-unknown-option block-outside-dns", false},
      {"setenv opt block-outside-dns", false},
      {"setenv opt", false},
      {"setenv", true},
      {"setenv FORWARD_COMPATIBLE 1", true},
      {"Persist-Key", true},
      {"# persist-key", true},
      {";persist-tun", true},
      {"", true},
      {"remote vpn.example 1194", true},
      {"<ca>", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keep_profile_line(c.line), c.kept) << '"' << c.line << '"';
  }
}

TEST(ProfileFilter, LineEndsAndJoining) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  // Kept lines are joined with a single LF and none at the end. A CR is removed only as part of a
  // CRLF.
  const Case cases[] = {
      {"CRLF profile", "client\r\npersist-key\r\ndev tun\r\n", "client\ndev tun"},
      {"no final line end", "client\ndev tun", "client\ndev tun"},
      {"lone CR stays in the line", "a\rb\nc", "a\rb\nc"},
      {"empty lines stay", "a\n\nb\n", "a\n\nb"},
      {"blanks of kept lines stay", "  dev tun  \n", "  dev tun  "},
      {"empty profile", "", ""},
      {"only dropped lines", "persist-key\npersist-tun\n", ""},
      {"a single line end", "\n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_profile(c.in), c.out) << c.name;
  }
}

TEST(ProfileFilter, DetectTlsCrypt) {
  struct Case {
    const char* name;
    std::string_view profile;
    std::optional<std::string> result;
  };
  // A v2 mark wins even when a v1 block comes first. A tag must fill its line, and a directive
  // needs an argument.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"inline v1 block then v2 directive", "<tls-crypt>\nkey\n</tls-crypt>\ntls-crypt-v2 client.key\n", "v2"},
      {"v1 directive only", "client\r\n tls-crypt ta.key\r\n", "v1"},
      {"v2 block", "<tls-crypt-v2>\n", "v2"},
      {"v2 tag with trailing text counts as neither", "<tls-crypt-v2> x\n", std::nullopt},
      {"directive without argument", "tls-crypt\n", std::nullopt},
      {"tls-auth is not tls-crypt", "tls-auth ta.key 1\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_tls_crypt(c.profile), c.result) << c.name;
  }
}

}  // namespace
}  // namespace pallacor::vpn
