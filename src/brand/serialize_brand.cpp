/*
 * Builds one JSON object from the record, section by section, and turns it into text at the end.
 * Most absent values and DNS fields at their defaults are left out, but a missing server section
 * or location is written as null, so the receiver has to cope with both forms. Fields are copied
 * by name, so a new one shows up in the output only after it is added here.
 */
#include "brand/serialize_brand.h"

#include "util/json.h"

namespace pallacor::brand {
namespace {

using util::JsonRecord;

void put_optional(JsonRecord& obj, const char* name, const std::optional<std::string>& value) {
  if (value) obj[name] = *value;
}

JsonRecord product_json(const ProductConfig& p) {
  JsonRecord o = JsonRecord::object();
  o["name"] = p.name;
  o["vendor"] = p.vendor;
  o["emailPlaceholder"] = p.email_placeholder;
  o["imprintUrl"] = p.imprint_url;
  put_optional(o, "privacyUrl", p.privacy_url);
  return o;
}

// With every field at its default the result is {}, which still differs from a brand without DNS
// settings, where the caller leaves out the "dns" key.
JsonRecord dns_json(const DnsConfig& d) {
  JsonRecord o = JsonRecord::object();
  if (!d.server.empty()) o["server"] = d.server;
  if (!d.split_domains.empty()) o["splitDomains"] = d.split_domains;
  if (d.from_server) o["fromServer"] = true;
  if (!d.server_networks.empty()) o["serverNetworks"] = d.server_networks;
  return o;
}

JsonRecord support_json(const SupportConfig& s) {
  JsonRecord o = JsonRecord::object();
  put_optional(o, "portalUrl", s.portal_url);
  // A label with neither language still gives an empty object; the key is dropped only when the
  // label itself is absent.
  if (s.portal_label) {
    JsonRecord label = JsonRecord::object();
    put_optional(label, "de", s.portal_label->de);
    put_optional(label, "en", s.portal_label->en);
    o["portalLabel"] = std::move(label);
  }
  put_optional(o, "phone", s.phone);
  put_optional(o, "email", s.email);
  return o;
}

// Takes the optional itself because absence has its own output: no section gives null, and a
// section without a location gives {"location":null}.
JsonRecord server_json(const std::optional<ServerConfig>& s) {
  if (!s) return nullptr;
  JsonRecord o = JsonRecord::object();
  if (s->location) {
    o["location"] = JsonRecord{{"city", s->location->city}, {"country", s->location->country}};
  } else {
    o["location"] = nullptr;
  }
  return o;
}

}  // namespace

std::string serialize_brand(const BrandConfig& brand) {
  JsonRecord out = JsonRecord::object();
  out["product"] = product_json(brand.product);
  out["keycloak"] = JsonRecord{{"url", brand.keycloak.url},
                               {"realm", brand.keycloak.realm},
                               {"clientId", brand.keycloak.client_id},
                               {"redirectUri", brand.keycloak.redirect_uri}};
  // Built step by step because acrValues may have to be left out, which a braced list of members
  // cannot express.
  JsonRecord auth = JsonRecord::object();
  auth["vpnGroup"] = brand.auth.vpn_group;
  put_optional(auth, "acrValues", brand.auth.acr_values);
  out["auth"] = std::move(auth);
  out["vpn"] = JsonRecord{{"mode", brand.vpn.mode},
                          {"configEndpoint", brand.vpn.config_endpoint},
                          {"server", brand.vpn.server},
                          {"authUrl", brand.vpn.auth_url}};
  out["api"] = JsonRecord{{"ccdEndpoint", brand.api.ccd_endpoint}};
  if (brand.dns) out["dns"] = dns_json(*brand.dns);
  out["diag"] = JsonRecord{{"recipient", brand.diag.recipient}, {"keyId", brand.diag.key_id}};
  if (brand.support) out["support"] = support_json(*brand.support);
  out["server"] = server_json(brand.server);
  return util::to_text(out);
}

}  // namespace pallacor::brand
