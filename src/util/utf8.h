// UTF-8: decoding by code point, and repair of text that arrives as bytes
// from outside. Well-formed means RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pallacor::util {

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by
// one U+FFFD (the Unicode Standard's recommended practice).
std::string utf8_lossy(std::string_view bytes);

// The first `max_chars` code points of valid UTF-8 text (all of it when it
// is shorter), never cutting a character in half.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

struct Utf8Char {
  char32_t code_point;
  std::size_t length;  // bytes
};

// The character that starts at byte `pos`, or none when the bytes there are
// not well-formed UTF-8 (or `pos` is at the end).
std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

}  // namespace pallacor::util
