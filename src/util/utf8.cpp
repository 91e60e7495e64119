/*
 * Walks byte strings one UTF-8 sequence at a time. A single classifier measures the sequence at
 * the front of a view, and repair, decoding and validation all act on the sign of its result:
 * positive is a length to consume, negative is the count of bad bytes to replace or a reason to
 * stop. Prefix cutting does not validate; it steps over continuation bytes and so relies on
 * well-formed text.
 */
#include "util/utf8.h"

#include <cstdint>

namespace pallacor::util {
namespace {

// Length of the valid sequence at the start of `s`, or, when it is not
// valid, minus the length of its maximal ill-formed prefix (at least 1).
int sequence_length(std::string_view s) {
  // Reads the first byte unchecked, so callers pass a non-empty view.
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  if (b0 < 0x80) return 1;
  int need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    // For E2 82 at the end of the text the loop stops at i = 2 and returns -2, so utf8_lossy
    // writes one U+FFFD for both bytes.
    if (static_cast<std::size_t>(i) >= s.size()) return -i;
    const auto b = static_cast<std::uint8_t>(s[i]);
    const bool fits = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return -i;
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const int n = sequence_length(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, static_cast<std::size_t>(n)));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(static_cast<std::size_t>(-n));
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; pos < text.size() && chars < max_chars; ++chars) {
    ++pos;
    while (pos < text.size() && (static_cast<std::uint8_t>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return text.substr(0, pos);
}

std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const int n = sequence_length(text.substr(pos));
  if (n < 0) return std::nullopt;
  const auto b0 = static_cast<std::uint8_t>(text[pos]);
  // Indexed by the length, 1 to 4. For E2 82 AC the mask leaves 2, and the loop makes 0x82, then
  // 0x20AC.
  static constexpr std::uint8_t kLeadMask[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
  char32_t cp = b0 & kLeadMask[n];
  for (int i = 1; i < n; ++i)
    cp = (cp << 6) | (static_cast<std::uint8_t>(text[pos + static_cast<std::size_t>(i)]) & 0x3f);
  return Utf8Char{cp, static_cast<std::size_t>(n)};
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const int n = sequence_length(text);
    if (n < 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace pallacor::util
