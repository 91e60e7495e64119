// The URL parser against arbitrary bytes: it must never crash, and a URL it
// accepts must read back from its own written form unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/url.h"

using pallacor::util::Url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = Url::parse(text);
  if (!url) return 0;
  auto again = Url::parse(url->href());
  if (!again || again->href() != url->href()) std::abort();
  if (url->host().empty() || url->path().empty() || url->path().front() != '/') std::abort();
  if (url->href().rfind(url->origin(), 0) != 0 && url->username().empty() && url->password().empty()) std::abort();
  return 0;
}
