/*
 * Checks how the gateway host is taken from the brand settings, and which URLs count as brand
 * hosts or as the identity provider. The cases use small brands that set just the two addresses
 * involved, plus one look at the brand that load_brand returns.
 */
#include "brand/brand_hosts.h"

#include <gtest/gtest.h>

#include "brand/load_brand.h"

namespace pallacor::brand {
namespace {

// The remaining brand fields keep their defaults.
BrandConfig brand_with(std::string ccd_endpoint, std::string keycloak_url) {
  BrandConfig b;
  b.api.ccd_endpoint = std::move(ccd_endpoint);
  b.keycloak.url = std::move(keycloak_url);
  return b;
}

util::Url url(std::string_view text) {
  auto parsed = util::Url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return *parsed;
}

TEST(CcdHost, IsTheBareHostOfTheGatewayEndpoint) {
  EXPECT_EQ(ccd_host(load_brand()), "gateway.kestrawick.at");
  // User info, port, path and query are dropped, and the host is lowered to gw.example.
  EXPECT_EQ(ccd_host(brand_with("https://user:pw@GW.Example:8443/api/ccd?x", "")), "gw.example");
  // An IPv6 host is shortened to its usual form and keeps its brackets.
  EXPECT_EQ(ccd_host(brand_with("https://[0:0::1]:9/api", "")), "[::1]");
  // The mailto address is a valid URL but has no host, so it gets the same error as text that does
  // not parse.
  for (const char* bad : {"not a url", "", "mailto:ops@gw.example", "/api/ccd"}) {
    auto host = find_ccd_host(brand_with(bad, ""));
    ASSERT_FALSE(host.has_value()) << bad;
    EXPECT_EQ(host.error(), "brand.json: api.ccdEndpoint has no host");
  }
}

TEST(CcdHostDeathTest, StopsTheProcessWithoutAHost) {
  EXPECT_DEATH(ccd_host(brand_with("no host here", "")), "brand.json: api.ccdEndpoint has no host");
}

TEST(BrandHost, OnlyTheGatewayAndIdentityProviderHostsOverPlainHttps) {
  const BrandConfig brand = brand_with("https://gw.example/api/ccd", "https://ID.example");
  const struct {
    const char* url;
    bool brand_host;
    bool identity_provider;
  } cases[] = {
      {"https://gw.example/any/path?q=1#f", true, false},
      {"https://GW.EXAMPLE/", true, false},
      {"https://gw.example:443/", true, false},
      {"https://gw.example:8443/", false, false},
      {"http://gw.example/", false, false},
      {"https://user@gw.example/", true, false},
      {"https://sub.gw.example/", false, false},
      {"https://example/", false, false},
      {"https://gw.example./", false, false},
      {"https://id.example/realms/ovpn/x", true, true},
      {"https://id.example:443/", true, true},
      {"https://user@id.example/", false, false},
      {"https://:pw@id.example/", false, false},
      {"http://id.example/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_brand_host(brand, url(c.url)), c.brand_host) << c.url;
    EXPECT_EQ(is_identity_provider_url(brand, url(c.url)), c.identity_provider) << c.url;
  }
}

TEST(BrandHost, AnUnparsableProviderUrlAcceptsNothing) {
  const BrandConfig brand = brand_with("https://gw.example/api/ccd", "id.example without scheme");
  EXPECT_FALSE(is_identity_provider_url(brand, url("https://id.example/")));
  // The two addresses are judged separately, so a broken provider URL does not shut out the
  // gateway.
  EXPECT_TRUE(is_brand_host(brand, url("https://gw.example/")));
  EXPECT_FALSE(is_brand_host(brand, url("https://id.example/")));
}

}  // namespace
}  // namespace pallacor::brand
