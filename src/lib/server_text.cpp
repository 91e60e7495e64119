#include "lib/server_text.h"

namespace pallacor::lib {

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < max_chars && pos < text.size(); ++count) {
    ++pos;  // the lead byte (or a stray byte)
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return text.substr(0, pos);
}

std::string_view cut_server_text(std::string_view text) { return first_chars(text, kServerTextMaxChars); }

namespace {

// The length of the escaped character at `pos` that is no single byte: a C1
// control (U+0080 to U+009F are C2 80 to C2 9F; CSI, U+009B, starts terminal
// sequences, U+0085 is a line break to some viewers) or the line separators
// U+2028 and U+2029 (E2 80 A8 and E2 80 A9); 0 when there is none.
std::size_t wide_control_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (pos + 1 < text.size() && byte(pos) == 0xC2 && byte(pos + 1) >= 0x80 && byte(pos + 1) <= 0x9F) return 2;
  if (pos + 2 < text.size() && byte(pos) == 0xE2 && byte(pos + 1) == 0x80 &&
      (byte(pos + 2) == 0xA8 || byte(pos + 2) == 0xA9))
    return 3;
  return 0;
}

// The backslash is escaped too: otherwise a server text could carry a
// written-out "\\n" that reads exactly like an escaped line break.
bool is_escaped_byte(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }

}  // namespace

bool has_control_chars(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_escaped_byte(static_cast<unsigned char>(text[i])) || wide_control_at(text, i) != 0) return true;
  }
  return false;
}

std::string escape_control_chars(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (const std::size_t n = wide_control_at(text, i); n != 0) {
      if (n == 2) {
        out += "\\u00";
        const auto low = static_cast<unsigned char>(text[i + 1]);
        out += kHex[low >> 4];
        out += kHex[low & 0xF];
      } else {
        out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      }
      i += n - 1;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (is_escaped_byte(c)) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace pallacor::lib
