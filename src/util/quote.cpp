/*
 * Builds the quoted form in one pass, decoding a code point at a time and copying or escaping it;
 * pos advances by the length of what was decoded.
 */
#include "util/quote.h"

#include <cstdio>

#include "util/utf8.h"

namespace pallacor::util {
namespace {

void append_hex_escape(const char* form, unsigned value, std::string& out) {
  char buf[16];
  std::snprintf(buf, sizeof buf, form, value);
  out += buf;
}

}  // namespace

std::string quote_escaped(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = decode_utf8_at(text, pos);
    if (!c) {
      // Only one byte is consumed, so decoding starts afresh at the next and valid text after a
      // stray byte survives: 0xff before "a" gives \x{ff}a.
      append_hex_escape("\\x{%x}", static_cast<unsigned char>(text[pos]), out);
      ++pos;
      continue;
    }
    const char32_t cp = c->code_point;
    switch (cp) {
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
      case '\0':
        out += "\\0";
        break;
      default:
        // Tab, line feed, carriage return and NUL were taken by the cases above.
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) {
          append_hex_escape("\\u{%x}", static_cast<unsigned>(cp), out);
        } else {
          out.append(text.substr(pos, c->length));
        }
    }
    pos += c->length;
  }
  out += '"';
  return out;
}

}  // namespace pallacor::util
