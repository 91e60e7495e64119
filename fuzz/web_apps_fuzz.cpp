// The reading of a routes answer (arbitrary bytes from the gateway): it
// never crashes, and what it keeps holds the promises the browser opener
// and split DNS rely on: at most 20 apps numbered 0, 1, 2, ..., https urls of
// at most 300 bytes on valid lower-case domain names, and split DNS only as
// a dotted server with at least one valid domain.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/dotted_ipv4.h"
#include "util/json_reader.h"
#include "web_apps/parse_web_apps.h"

using namespace pallacor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto json = util::read_json_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
  const auto config = web_apps::parse_web_apps(*json);
  if (config.apps.size() > web_apps::kMaxWebApps) __builtin_trap();
  for (std::size_t i = 0; i < config.apps.size(); ++i) {
    const auto& app = config.apps[i];
    if (app.id != i || app.name.empty() || app.url.size() > web_apps::kMaxUrlBytes) __builtin_trap();
    if (!web_apps::is_valid_domain_name(app.host)) __builtin_trap();
    for (std::size_t j = 0; j < i; ++j)
      if (config.apps[j].url == app.url) __builtin_trap();
  }
  if (config.dns.empty() != config.split_domains.empty()) __builtin_trap();
  if (!config.dns.empty() && !util::parse_dotted_ipv4(config.dns)) __builtin_trap();
  for (const auto& d : config.split_domains)
    if (!web_apps::is_valid_domain_name(d)) __builtin_trap();
  return 0;
}
