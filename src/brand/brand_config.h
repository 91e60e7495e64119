// The brand configuration: the client's whole configuration, compiled into
// the executable and read once at start-up (brand/load_brand.h). Read-only
// after loading; every part reads its fields directly.
//
// Members are in declaration order of the brand's JSON form; optional
// values are std::optional (absent or JSON null give none).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pallacor::brand {

struct ProductConfig {
  std::string name;                        // "name": tray tooltip, result pages, interface
  std::string vendor;                      // "vendor"
  std::string email_placeholder;           // "emailPlaceholder"
  std::string imprint_url;                 // "imprintUrl"
  std::optional<std::string> privacy_url;  // "privacyUrl"
};

struct KeycloakConfig {
  std::string url;           // "url": identity provider base, no path, no trailing "/"
  std::string realm;         // "realm"
  std::string client_id;     // "clientId"
  std::string redirect_uri;  // "redirectUri"
};

struct AuthConfig {
  std::string vpn_group;                  // "vpnGroup"
  std::optional<std::string> acr_values;  // "acrValues": trimmed, never blank, checked characters
};

struct VpnConfig {
  std::string mode;             // "mode": "backend" selects the gateway's profile
  std::string config_endpoint;  // "configEndpoint"
  std::string server;           // "server": host name, no scheme
  std::string auth_url;         // "authUrl": no trailing "/"
};

struct ApiConfig {
  std::string ccd_endpoint;  // "ccdEndpoint": its host is the gateway API host
};

struct DnsConfig {
  std::string server;                        // "server": "" when absent
  std::vector<std::string> split_domains;    // "splitDomains"
  bool from_server = false;                  // "fromServer"
  std::vector<std::string> server_networks;  // "serverNetworks"
};

struct DiagConfig {
  std::string recipient;  // "recipient": age X25519 recipient
  std::string key_id;     // "keyId"
};

// Never leaves the core: the key the machine identifier is derived from.
struct DeviceConfig {
  std::string machine_id_key;  // "machineIdKey": 64 hex digits, not checked at load
};

struct LocationConfig {
  std::string city;     // "city"
  std::string country;  // "country"
};

struct ServerConfig {
  std::optional<LocationConfig> location;  // "location"
};

struct LocalizedText {
  std::optional<std::string> de;  // "de"
  std::optional<std::string> en;  // "en"
};

struct SupportConfig {
  std::optional<std::string> portal_url;      // "portalUrl"
  std::optional<LocalizedText> portal_label;  // "portalLabel"
  std::optional<std::string> phone;           // "phone"
  std::optional<std::string> email;           // "email"
};

struct BrandConfig {
  ProductConfig product;                 // "product"
  KeycloakConfig keycloak;               // "keycloak"
  AuthConfig auth;                       // "auth"
  VpnConfig vpn;                         // "vpn"
  ApiConfig api;                         // "api"
  std::optional<DnsConfig> dns;          // "dns"
  DiagConfig diag;                       // "diag"
  std::optional<SupportConfig> support;  // "support"
  std::optional<ServerConfig> server;    // "server"
  DeviceConfig device;                   // "device"
};

}  // namespace pallacor::brand
