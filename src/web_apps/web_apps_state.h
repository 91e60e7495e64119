// The web applications and split-DNS settings of the last routes answer:
// one process-wide slot behind one ordinary lock, held only to replace,
// empty or copy it. Readers always get copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pallacor::web_apps {

struct WebApp {
  std::uint32_t id = 0;  // place among the accepted entries of one answer
  std::string name;
  std::string url;   // as the answer gave it; only used to open the application
  std::string host;  // lower-case host of the url, shown to the user
  friend bool operator==(const WebApp&, const WebApp&) = default;
};

struct WebAppsConfig {
  std::vector<WebApp> apps;
  std::string dns;  // empty exactly when split_domains is empty
  std::vector<std::string> split_domains;
  friend bool operator==(const WebAppsConfig&, const WebAppsConfig&) = default;
};

// What the interface sees of a web application; the url stays in the core.
struct WebAppItem {
  std::uint32_t id = 0;
  std::string name;
  std::string host;
  friend bool operator==(const WebAppItem&, const WebAppItem&) = default;
};

// Replaces what the slot held.
void set_web_apps(WebAppsConfig config);
// Empties the slot (sign-out).
void clear_web_apps();
// A copy of the stored config; an empty one when the slot is empty.
WebAppsConfig web_apps_snapshot();

// The stored applications as the interface sees them, in id order.
std::vector<WebAppItem> list_web_apps();
// The url of the first stored application with `id`.
std::optional<std::string> find_web_app(std::uint32_t id);
// (dns, split_domains) when split DNS is configured.
std::optional<std::pair<std::string, std::vector<std::string>>> split_dns_config();

}  // namespace pallacor::web_apps
