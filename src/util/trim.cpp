/*
 * Cuts white space off either end of UTF-8 text, decoding one character at a time. The results are
 * views into the caller's bytes and must not outlive them.
 */
#include "util/trim.h"

#include "util/utf8.h"

namespace pallacor::util {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (auto c = decode_utf8_at(text, pos)) {
    if (!is_unicode_white_space(c->code_point)) break;
    pos += c->length;
  }
  return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the first byte of the last character.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    auto c = decode_utf8_at(text.substr(0, end), start);
    // The character has to end exactly at `end`. In a blank followed by a stray byte 0x80, the
    // step back lands on the blank, whose length of 1 falls short of `end`, so both bytes stay.
    if (!c || start + c->length != end || !is_unicode_white_space(c->code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) { return trim_white_space_end(trim_white_space_start(text)); }

}  // namespace pallacor::util
