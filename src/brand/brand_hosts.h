// Questions about the brand's endpoints. Exactly two hosts belong to the
// brand: the gateway API host (of api.ccdEndpoint) and the identity
// provider's host (of keycloak.url). Sign-in pages that the VPN service asks
// the client to open are checked against them, so an outside party cannot
// make the client open an address of its choosing.
#pragma once

#include <string>

#include "brand/brand_config.h"
#include "util/expected.h"
#include "util/url.h"

namespace pallacor::brand {

inline constexpr std::string_view kNoCcdHostMessage = "brand.json: api.ccdEndpoint has no host";

// The host of api.ccdEndpoint as the URL writes it (an IPv6 host keeps its
// brackets; no port, no path); the error is kNoCcdHostMessage.
Expected<std::string> find_ccd_host(const BrandConfig& brand);

// find_ccd_host, stopping the process when the endpoint has no host.
std::string ccd_host(const BrandConfig& brand);

// Yes only for an https URL without a port and without user information
// whose host equals keycloak.url's host (ASCII letters compared without case).
bool is_identity_provider_url(const BrandConfig& brand, const util::Url& url);

// Yes for an https URL without a port on the gateway API host (user
// information not looked at), or one the identity-provider test accepts.
// No matching of sub-domains or parent domains.
bool is_brand_host(const BrandConfig& brand, const util::Url& url);

}  // namespace pallacor::brand
