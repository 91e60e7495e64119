#include "brand/serialize_brand.h"

#include <gtest/gtest.h>

#include "brand/load_brand.h"

namespace pallacor::brand {
namespace {

TEST(SerializeBrand, DefaultBrandForTheInterface) {
  EXPECT_EQ(embedded_brand_text().size(), 1518u);
  const BrandConfig brand = load_brand();
  EXPECT_EQ(
      serialize_brand(brand),
      R"({"product":{"name":"Pallacor","vendor":"Kestrawick Informations- und Netzwerksicherheit GmbH",)"
      R"("emailPlaceholder":"maximilian.mustermann@kestrawick.at","imprintUrl":"https://www.kestrawick.at/impressum",)"
      R"("privacyUrl":"https://www.kestrawick.at/datenschutz"},)"
      R"("keycloak":{"url":"https://anmeldung.kestrawick.at","realm":"ovpn","clientId":"kestrawick-gateway-native",)"
      R"("redirectUri":"https://gateway.kestrawick.at/gateway/callback"},)"
      R"("auth":{"vpnGroup":"openvpn-global","acrValues":"gold"},)"
      R"("vpn":{"mode":"backend","configEndpoint":"https://gateway.kestrawick.at/api/config",)"
      R"("server":"vpn-wien.kestrawick.at","authUrl":"https://gateway.kestrawick.at"},)"
      R"("api":{"ccdEndpoint":"https://gateway.kestrawick.at/api/ccd"},)"
      R"("dns":{"server":"10.164.100.53","splitDomains":["intern.corp.kestrawick.at"]},)"
      R"("diag":{"recipient":"age10dylc0qse59s6eepjrwg68gt90t6n884aw7gr6azwjmh97n86ppshk66c8",)"
      R"("keyId":"kestrawick-2026-10"},)"
      R"("support":{"portalUrl":"https://www.kestrawick.at/service/kundenportal",)"
      R"("portalLabel":{"de":"Kundenportal","en":"Customer portal"},"phone":"+43 1 234 5678-100",)"
      R"("email":"it-support@kestrawick.at"},)"
      R"("server":{"location":{"city":"","country":"AT"}}})");
}

BrandConfig minimal() {
  BrandConfig b;
  b.product = {"P\u00e4", "V", "e@x.at", "https://x.at/i", std::nullopt};
  b.keycloak = {"https://id.example", "r", "c", "https://gw.example/cb"};
  b.auth = {"g", std::nullopt};
  b.vpn = {"backend", "https://gw.example/api/config", "vpn.example", "https://gw.example"};
  b.api = {"https://gw.example/api/ccd"};
  b.diag = {"age1x", "k"};
  b.device = {"secret-key"};
  return b;
}

TEST(SerializeBrand, OptionalMembersAreLeftOutAndServerIsAlwaysThere) {
  BrandConfig b = minimal();
  EXPECT_EQ(
      serialize_brand(b),
      R"({"product":{"name":"P)"
      "\u00e4"
      R"(","vendor":"V","emailPlaceholder":"e@x.at","imprintUrl":"https://x.at/i"},)"
      R"("keycloak":{"url":"https://id.example","realm":"r","clientId":"c","redirectUri":"https://gw.example/cb"},)"
      R"("auth":{"vpnGroup":"g"},)"
      R"("vpn":{"mode":"backend","configEndpoint":"https://gw.example/api/config","server":"vpn.example",)"
      R"("authUrl":"https://gw.example"},"api":{"ccdEndpoint":"https://gw.example/api/ccd"},)"
      R"("diag":{"recipient":"age1x","keyId":"k"},"server":null})");

  const auto tail = [](const BrandConfig& brand) {
    const std::string text = serialize_brand(brand);
    return text.substr(text.find(R"("api":)"));
  };
  b.dns = DnsConfig{};
  b.support = SupportConfig{};
  b.server = ServerConfig{};
  EXPECT_EQ(tail(b), R"("api":{"ccdEndpoint":"https://gw.example/api/ccd"},"dns":{},)"
                     R"("diag":{"recipient":"age1x","keyId":"k"},"support":{},"server":{"location":null}})");

  b.dns->from_server = true;
  b.support->phone = "+43 1";
  b.support->portal_label = LocalizedText{std::nullopt, "Portal"};
  EXPECT_EQ(tail(b),
            R"("api":{"ccdEndpoint":"https://gw.example/api/ccd"},"dns":{"fromServer":true},)"
            R"("diag":{"recipient":"age1x","keyId":"k"},"support":{"portalLabel":{"en":"Portal"},"phone":"+43 1"},)"
            R"("server":{"location":null}})");
  EXPECT_EQ(serialize_brand(b).find("secret-key"), std::string::npos);
}

}  // namespace
}  // namespace pallacor::brand
