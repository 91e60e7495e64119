#include "brand/brand_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "brand/load_brand.h"
#include "brand/serialize_brand.h"

namespace pallacor::brand {
namespace {

// A small complete brand; cases change one piece of it.
const std::string kMinimal = R"({
  "product": {"name": "P", "vendor": "V", "emailPlaceholder": "e@x.at", "imprintUrl": "https://x.at/i"},
  "keycloak": {"url": "https://id.example", "realm": "r", "clientId": "c", "redirectUri": "https://gw.example/cb"},
  "auth": {"vpnGroup": "g", "acrValues": "gold"},
  "vpn": {"mode": "backend", "configEndpoint": "https://gw.example/api/config", "server": "vpn.example", "authUrl": "https://gw.example"},
  "api": {"ccdEndpoint": "https://gw.example/api/ccd"},
  "diag": {"recipient": "age1x", "keyId": "k"},
  "device": {"machineIdKey": "00"}
})";

std::string with(std::string_view from, std::string_view to) {
  std::string text = kMinimal;
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string fault_of(const std::string& text) {
  auto brand = load_brand_from(text);
  return brand ? "loaded" : brand.error();
}

const std::string kPrefix = "embedded brand.json is malformed \u2014 fix brands/zelvo/brand.json and rebuild: ";

TEST(BrandLoading, FatalMessagesNameTheFaultAndWhereReadingStopped) {
  EXPECT_EQ(kPrefix.size(), 78u);  // the 76-byte message, then ": "
  const struct {
    std::string text;
    std::string fault;
  } cases[] = {
      {with(R"("realm": "r")", R"("realm": "r", "realm": "s")"), "duplicate field `realm` at line 3 column 65"},
      {with(R"("product")", R"("Product")"), "missing field `product` at line 9 column 1"},
      {with(R"("gold")", R"(" gold,silver ")"),
       "auth.acrValues \"gold,silver\": only A-Z a-z 0-9 : . _ - and spaces at line 4 column 56"},
      {with(R"("device")", R"("dns": {"server": null}, "device")"),
       "invalid type: null, expected a string at line 8 column 24"},
      {with(R"("realm": "r")", R"("realm": 5)"), "invalid type: integer `5`, expected a string at line 3 column 54"},
      {with(R"("device": {"machineIdKey": "00"})", R"("device": null)"),
       "invalid type: null, expected struct DeviceConfig at line 8 column 16"},
      {with(",\n  \"device\": {\"machineIdKey\": \"00\"}", ""), "missing field `device` at line 8 column 1"},
      {with(R"("gold")", "\"a\\tb\""),
       "auth.acrValues \"a\\tb\": only A-Z a-z 0-9 : . _ - and spaces at line 4 column 47"},
      {with(R"("gold")", "\"gr\u00fcn\""),
       "auth.acrValues \"gr\u00fcn\": only A-Z a-z 0-9 : . _ - and spaces at line 4 column 47"},
      {with(R"("gold")", "1.5"), "invalid type: floating point `1.5`, expected a string at line 4 column 44"},
      {with(R"("device")", R"("dns": "10.0.0.1", "device")"),
       "invalid type: string, expected struct DnsConfig at line 8 column 19"},
      {with(R"("device")", R"("dns": {"splitDomains": ["a", 7]}, "device")"),
       "invalid type: integer `7`, expected a string at line 8 column 33"},
      {kMinimal + "\n{}", "trailing characters at line 10 column 1"},
      {"[]", "invalid type: sequence, expected struct BrandConfig at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of(c.text), kPrefix + c.fault) << c.text;
}

TEST(BrandLoading, UnknownKeysAreSkippedAndTrailingWhiteSpaceIsFine) {
  auto brand =
      load_brand_from(with(R"("api": {)", R"("extra": {"x": [1, {"y": null}]}, "api": {"Future": true, )") + " \n\t");
  ASSERT_TRUE(brand.has_value()) << brand.error();
  EXPECT_EQ(brand->api.ccd_endpoint, "https://gw.example/api/ccd");
  // Strict JSON everywhere: a key twice is a fault even inside a skipped value.
  EXPECT_NE(fault_of(with(R"("api": {)", R"("extra": {"x": 1, "x": 2}, "api": {)")).find("duplicate field `x`"),
            std::string::npos);
}

TEST(BrandLoading, AcrValuesAreTrimmedAndBlankMeansNone) {
  const struct {
    std::string json;
    std::optional<std::string> value;
  } cases[] = {
      {"null", std::nullopt},
      {R"("")", std::nullopt},
      {"\"  \\t\\u00a0 \"", std::nullopt},
      {R"("  gold  ")", "gold"},
      {R"("gold silver")", "gold silver"},
      {R"("urn:acr:a.b_c-d")", "urn:acr:a.b_c-d"},
  };
  for (const auto& c : cases) {
    auto brand = read_brand(with(R"("gold")", c.json));
    ASSERT_TRUE(brand.has_value()) << c.json << ": " << brand.error();
    EXPECT_EQ(brand->auth.acr_values, c.value) << c.json;
  }
  auto absent = read_brand(with(R"(, "acrValues": "gold")", ""));
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->auth.acr_values.has_value());
}

TEST(BrandLoading, OptionalSectionsAndTheirNullRules) {
  auto plain = read_brand(kMinimal);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->dns || plain->support || plain->server || plain->product.privacy_url);

  auto nulls = read_brand(with(R"("device")", R"("dns": null, "support": null, "server": null, "device")"));
  ASSERT_TRUE(nulls.has_value());
  EXPECT_FALSE(nulls->dns || nulls->support || nulls->server);

  auto support = read_brand(with(
      R"("device")", R"("support": {"email": null, "phone": "+43 1", "portalLabel": {"en": "Portal"}}, "device")"));
  ASSERT_TRUE(support.has_value()) << support.error();
  EXPECT_FALSE(support->support->email.has_value());
  EXPECT_EQ(support->support->portal_label->en, "Portal");
  EXPECT_FALSE(support->support->portal_label->de.has_value());
  EXPECT_EQ(fault_of(with(R"("device")", R"("dns": {"fromServer": null}, "device")")),
            kPrefix + "invalid type: null, expected a boolean at line 8 column 28");
}

}  // namespace
}  // namespace pallacor::brand
