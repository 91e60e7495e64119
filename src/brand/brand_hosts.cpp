/*
 * Takes the brand's hosts from its configured URLs afresh on each call and compares a given URL's
 * host with them. The gateway test comes first, and when it does not match, the identity-provider
 * test decides. In both tests a configured URL without a usable host simply matches nothing; only
 * ccd_host stops the process over it.
 */
#include "brand/brand_hosts.h"

#include "lib/fatal_stop.h"

namespace pallacor::brand {
namespace {

// Lowers A-Z only, so no locale plays a part: "API.example" equals "api.example", while "example."
// and "example" already differ in length.
bool same_host(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool https_without_port(const util::Url& url) { return url.scheme() == "https" && !url.port().has_value(); }

}  // namespace

Expected<std::string> find_ccd_host(const BrandConfig& brand) {
  auto url = util::Url::parse(brand.api.ccd_endpoint);
  if (!url || url->host().empty()) return unexpected(std::string(kNoCcdHostMessage));
  return url->host();
}

std::string ccd_host(const BrandConfig& brand) {
  auto host = find_ccd_host(brand);
  if (!host) lib::fatal_stop(host.error());
  return std::move(*host);
}

bool is_identity_provider_url(const BrandConfig& brand, const util::Url& url) {
  if (!https_without_port(url)) return false;
  if (!url.username().empty() || !url.password().empty()) return false;
  auto provider = util::Url::parse(brand.keycloak.url);
  if (!provider || provider->host().empty() || url.host().empty()) return false;
  return same_host(url.host(), provider->host());
}

bool is_brand_host(const BrandConfig& brand, const util::Url& url) {
  if (url.host().empty()) return false;
  if (!https_without_port(url)) return false;
  if (auto gateway = find_ccd_host(brand); gateway && same_host(url.host(), *gateway)) return true;
  return is_identity_provider_url(brand, url);
}

}  // namespace pallacor::brand
