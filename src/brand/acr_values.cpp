/*
 * Accepts or refuses the trimmed text as a whole: the first character outside the permitted set
 * ends the check, and nothing is stripped or escaped to make a value fit.
 */
#include "brand/acr_values.h"

#include "util/quote.h"
#include "util/trim.h"

namespace pallacor::brand {
namespace {

// The bytes of a multi-byte UTF-8 character fall in none of these ranges, so such text is refused.
bool allowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == ':' ||
         c == '.' || c == '_' || c == '-';
}

}  // namespace

Expected<std::optional<std::string>> check_acr_values(std::string_view raw) {
  const std::string_view trimmed = util::trim_white_space(raw);
  if (trimmed.empty()) return std::optional<std::string>();
  for (const char c : trimmed) {
    if (!allowed(c)) {
      return unexpected("auth.acrValues " + util::quote_escaped(trimmed) + ": only A-Z a-z 0-9 : . _ - and spaces");
    }
  }
  return std::optional<std::string>(std::string(trimmed));
}

}  // namespace pallacor::brand
