/*
 * Trims white space from UTF-8 text and formats timestamps. The trim moves inward from both ends
 * one whole character at a time through a shared decoder, and stops at the first that is malformed
 * or not white space. Its result is a view into the caller's buffer, which must outlive it.
 */
#include "lib/util_seam.h"

#include <date/date.h>

#include <chrono>

namespace pallacor::lib::seam {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the well-formed UTF-8 sequence starting at s[i] and its value;
// 0 when malformed (malformed bytes are never white space).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The top bits of the lead byte give the length: 0xE2 >> 4 is 14, so three bytes. A continuation
  // byte such as 0x80 fits no pattern and gives 0.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cb & 0x3F);
  }
  out = c;
  return len;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t len = decode_at(text, begin, c);
    if (len == 0 || !is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    const std::size_t len = decode_at(text, start, c);
    // The character must reach exactly to `end`. For the bytes 78 20 80 the step back lands on 20,
    // which decodes to length 1 while end - start is 2, so the stray 80 stays and trimming stops.
    if (len != end - start || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string format_rfc3339_ms(std::int64_t unix_ms) {
  const date::sys_time<std::chrono::milliseconds> t{std::chrono::milliseconds(unix_ms)};
  // %T prints the fraction because the time point counts milliseconds: 1500 gives
  // "1970-01-01T00:00:01.500Z".
  return date::format("%FT%TZ", t);
}

}  // namespace pallacor::lib::seam
