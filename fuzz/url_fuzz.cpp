// The URL parser against arbitrary bytes: it must never crash, and a URL it
// accepts (of any scheme) must read back from its own written form unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/url.h"

using pallacor::util::Url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Any scheme: what it accepts reads back unchanged, and parse() takes
  // exactly the http and https ones among them.
  if (auto any = Url::parse_any(text)) {
    auto again = Url::parse_any(any->href());
    if (!again || again->href() != any->href()) std::abort();
    const bool web = any->scheme() == "http" || any->scheme() == "https";
    if (web != Url::parse(text).has_value()) std::abort();
  }
  auto url = Url::parse(text);
  if (!url) return 0;
  auto again = Url::parse(url->href());
  if (!again || again->href() != url->href()) std::abort();
  if (url->host().empty() || url->path().empty() || url->path().front() != '/') std::abort();
  if (url->href().rfind(url->origin(), 0) != 0 && url->username().empty() && url->password().empty()) std::abort();
  return 0;
}
