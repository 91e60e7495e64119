// Texts that come from a server (answer bodies, refusal details, service
// lines) are cut before they are logged or shown, so a large or hostile
// answer cannot flood the log file.
#pragma once

#include <cstddef>
#include <string_view>

namespace pallacor::lib {

inline constexpr std::size_t kServerTextMaxChars = 200;  // Unicode characters, not bytes

// The first `max_chars` characters of a UTF-8 text (a character is never
// split; a malformed byte counts as one character).
std::string_view first_chars(std::string_view text, std::size_t max_chars);

// first_chars(text, kServerTextMaxChars).
std::string_view cut_server_text(std::string_view text);

}  // namespace pallacor::lib
