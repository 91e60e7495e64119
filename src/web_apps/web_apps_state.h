// The web applications and split-DNS settings of the last routes answer:
// one process-wide slot behind one ordinary lock, held only to replace,
// empty or copy it. Readers always get copies.
#pragma once

#include <cstdint>
#include <string>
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

// Replaces what the slot held.
void set_web_apps(WebAppsConfig config);
// Empties the slot (sign-out).
void clear_web_apps();
// A copy of the stored config; an empty one when the slot is empty.
WebAppsConfig web_apps_snapshot();

}  // namespace pallacor::web_apps
