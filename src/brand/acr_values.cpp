#include "brand/acr_values.h"

#include <fmt/format.h>

#include "util/trim.h"

namespace pallacor::brand {
namespace {

bool allowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == ':' ||
         c == '.' || c == '_' || c == '-';
}

// The text in double quotes with quotes, backslashes and control characters
// escaped, so the message shows exactly what was refused.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

Expected<std::optional<std::string>> check_acr_values(std::string_view raw) {
  const std::string_view trimmed = util::trim_white_space(raw);
  if (trimmed.empty()) return std::optional<std::string>();
  for (const char c : trimmed) {
    if (!allowed(c)) {
      return unexpected("auth.acrValues " + quoted(trimmed) + ": only A-Z a-z 0-9 : . _ - and spaces");
    }
  }
  return std::optional<std::string>(std::string(trimmed));
}

}  // namespace pallacor::brand
