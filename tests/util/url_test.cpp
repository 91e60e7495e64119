#include "util/url.h"

#include <gtest/gtest.h>

namespace pallacor::util {
namespace {

std::string href_or_failure(std::string_view input) {
  auto url = Url::parse(input);
  return url ? url->href() : "failure";
}

TEST(Url, NormalisesAsBrowsersDo) {
  struct Case {
    std::string_view input;
    std::string_view href;
  };
  const Case cases[] = {
      {"HTTPS://GW.EXAMPLE:443?q#f", "https://gw.example/?q#f"},
      {"http://example.com:80/a", "http://example.com/a"},
      {"https://example.com:0443", "https://example.com/"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"http://example.com:443/", "http://example.com:443/"},
      {"http://h:/", "http://h/"},
      {"HTTP://EXAMPLE.COM/PATH", "http://example.com/PATH"},
      {"http://example.com./", "http://example.com./"},
      // User information.
      {"https://user:pa ss@Host/", "https://user:pa%20ss@host/"},
      {"https://@host/", "https://host/"},
      {"https://user:@host", "https://user@host/"},
      {"https://a@b@c/", "https://a%40b@c/"},
      {"http://a:b@c:d@e/", "http://a:b%40c%3Ad@e/"},
      // IPv6 and IPv4 forms.
      {"https://[::1]:8080/x", "https://[::1]:8080/x"},
      {"http://[0:0:0:0:0:0:0:1]", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/"},
      {"http://[ABCD::]/", "http://[abcd::]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://017700000001/", "http://127.0.0.1/"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"http://1.2.65535/", "http://1.2.255.255/"},
      // Host text.
      {"http://B\xc3\xbc"
       "cher.example/",
       "http://xn--bcher-kva.example/"},
      {"http://xn--bcher-kva.EXAMPLE/", "http://xn--bcher-kva.example/"},
      {"http://example\xe3\x80\x82"
       "com/",
       "http://example.com/"},
      {"http://b\xc3\xbc"
       "cher\xef\xbc\x8e"
       "de\xef\xbd\xa1",
       "http://xn--bcher-kva.de./"},
      {"http://fa\xc3\x9f.de/", "http://xn--fa-hia.de/"},  // non-transitional: ß stays
      {"http://-x.ab--c.b\xc3\xbc"
       "cher.de/",
       "http://-x.ab--c.xn--bcher-kva.de/"},  // no hyphen rules
      {"http://ex%41mple.com/", "http://example.com/"},
      // Slashes, white space, dot segments.
      {"http:example.com/a", "http://example.com/a"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"https:////example.com", "https://example.com/"},
      {" \x01http://exa\tmple.com/\na b  ", "http://example.com/a%20b"},
      {"http://example.com/a/./b/../c/%2e%2E/d", "http://example.com/a/d"},
      {"http://example.com/a/..", "http://example.com/"},
      {"http://example.com/..", "http://example.com/"},
      {"http://example.com/a/.", "http://example.com/a/"},
      {"http://example.com//a", "http://example.com//a"},
      // Percent-encoding of each part.
      {"http://example.com/\xc3\xbc?\xc3\xbc#\xc3\xbc", "http://example.com/%C3%BC?%C3%BC#%C3%BC"},
      {"http://example.com/{}^?'`<#`<", "http://example.com/%7B%7D%5E?%27`%3C#%60%3C"},
      {"http://example.com/%zz?%zz", "http://example.com/%zz?%zz"},
      {"http://example.com/a#b?c#d", "http://example.com/a#b?c#d"},
      {"http://example.com?", "http://example.com/?"},
      {"http://example.com#", "http://example.com/#"},
  };
  for (const auto& c : cases) EXPECT_EQ(href_or_failure(c.input), c.href) << c.input;
}

TEST(Url, RefusesWhatBrowsersRefuseAndOtherSchemes) {
  const std::string_view failures[] = {
      "",
      "example.com",
      "/path",
      "ftp://example.com/",
      "mailto:a@example.com",
      "javascript:alert(1)",
      "http://",
      "http:///",
      "http://?x",
      "http://user@/",
      "http://:80/",
      "http://h:65536/",
      "http://h:8a/",
      "http://h:-1/",
      "http://[::1/",
      "http://[::1]x/",
      "http://[1::2::3]/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[::1.2.3]/",
      "http://[::01.2.3.4]/",
      "http://a b/",
      "http://%00/",
      "http://a%2Fb/",
      "http://a<b/",
      "http://1.2.3.4.5/",
      "http://256.0.0.1/",
      "http://1.2.3.09/",
      "http://foo.09/",
      "http://foo.0x/",
      "http://1.2.16777216/",
      "http://4294967296/",
      "http://ex\xff.com/",
      "http://%ff/",
      "http://xn--a.example/",
      "http://\xc3\xbc-.de/",
  };
  for (auto f : failures) EXPECT_EQ(href_or_failure(f), "failure") << f;
}

// Other schemes are URLs too (as browsers read them); parse() keeps the web
// callers' http/https rule, parse_any() leaves the rule to its caller.
TEST(Url, OtherSchemesParseWithOrWithoutAHost) {
  const struct {
    std::string_view input, href, host, path;
  } cases[] = {
      {"mailto:ops@gw.example", "mailto:ops@gw.example", "", "ops@gw.example"},
      {"MAILTO:Ops@GW.example?subject=Hi there#x", "mailto:Ops@GW.example?subject=Hi%20there#x", "", "Ops@GW.example"},
      {"urn:isbn:0451450523", "urn:isbn:0451450523", "", "isbn:0451450523"},
      {"javascript:alert(1)", "javascript:alert(1)", "", "alert(1)"},
      {"git://Host.example/repo", "git://Host.example/repo", "Host.example", "/repo"},
      {"foo://", "foo://", "", ""},
      {"ftp://EXAMPLE.com:21/a", "ftp://example.com/a", "example.com", "/a"},
      {"wss://example.com:443", "wss://example.com/", "example.com", "/"},
      {"file:///etc/hosts", "file:///etc/hosts", "", "/etc/hosts"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse_any(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_EQ(url->host(), c.host) << c.input;
    EXPECT_EQ(url->path(), c.path) << c.input;
    EXPECT_FALSE(Url::parse(c.input)) << c.input;
  }
  for (std::string_view bad : {"", "no scheme", "1a:x", "foo://a b/", "foo://a<b/", "ftp://", "http://"}) {
    EXPECT_FALSE(Url::parse_any(bad)) << bad;
  }
}

TEST(Url, GivesItsParts) {
  auto url = Url::parse("https://Us%65r:p%40ss@GW.Example:8443/a/b?x=1&y#frag");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "Us%65r");
  EXPECT_EQ(url->password(), "p%40ss");
  EXPECT_EQ(url->host(), "gw.example");
  EXPECT_EQ(url->host_kind(), UrlHostKind::kDomain);
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/b");
  EXPECT_EQ(url->query(), "x=1&y");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_EQ(url->origin(), "https://gw.example:8443");
  EXPECT_EQ(url->path_and_query(), "/a/b?x=1&y");

  auto plain = Url::parse("http://[::1]");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->host(), "[::1]");
  EXPECT_EQ(plain->host_kind(), UrlHostKind::kIpv6);
  EXPECT_EQ(plain->port(), std::nullopt);
  EXPECT_EQ(plain->port_or_default(), 80);
  EXPECT_EQ(plain->query(), std::nullopt);
  EXPECT_EQ(plain->fragment(), std::nullopt);
  EXPECT_EQ(plain->path_and_query(), "/");
  EXPECT_EQ(plain->origin(), "http://[::1]");
  // The written form reads back as itself.
  EXPECT_EQ(Url::parse(url->href())->href(), url->href());
}

}  // namespace
}  // namespace pallacor::util
