// UTF-8 repair for text that arrives as bytes from outside.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pallacor::util {

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by
// one U+FFFD (the Unicode Standard's recommended practice).
std::string utf8_lossy(std::string_view bytes);

// The first `max_chars` code points of valid UTF-8 text (all of it when it
// is shorter), never cutting a character in half.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

}  // namespace pallacor::util
