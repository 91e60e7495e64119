#include "redact/redact_emails.h"

#include <re2/re2.h>

#include "redact/mask_email.h"
#include "lib/fatal_stop.h"

namespace pallacor::redact {
namespace {

const RE2& email_pattern() {
  // \w of RE2 is ASCII only; the class spells out the Unicode word characters.
  static const RE2 pattern(
      R"([\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}.%+\-]+@[\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\-]+(?:\.[\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\-]+)+)");
  return pattern;
}

}  // namespace

std::string redact_emails(std::string_view text) {
  const RE2& re = email_pattern();
  if (!re.ok()) lib::fatal_stop("static redaction pattern must compile");
  std::string out;
  out.reserve(text.size());
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  std::size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    const auto start = static_cast<std::size_t>(match.data() - text.data());
    out.append(text.substr(pos, start - pos));
    out += redact::mask_email(std::string_view(match.data(), match.size()));
    pos = start + match.size();
    if (match.empty()) {  // cannot happen with this pattern; keeps the loop finite
      if (pos < text.size()) out += text[pos];
      ++pos;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

}  // namespace pallacor::redact
