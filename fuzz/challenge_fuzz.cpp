// The 401 reading: WWW-Authenticate values and a detail text from the
// gateway. Input: the first line is the detail, every further line one
// challenge value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ccd/refusal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto nl = in.find('\n');
  const std::string_view detail = in.substr(0, nl);
  std::vector<std::string> challenges;
  if (nl != std::string_view::npos) {
    std::string_view rest = in.substr(nl + 1);
    while (!rest.empty()) {
      const auto e = rest.find('\n');
      challenges.emplace_back(rest.substr(0, e));
      if (e == std::string_view::npos) break;
      rest.remove_prefix(e + 1);
    }
  }
  for (const auto& c : challenges) (void)pallacor::ccd::parse_challenge(c);
  const std::string code = pallacor::ccd::classify_unauthorized(challenges, detail);
  if (code.empty()) __builtin_trap();
  return 0;
}
