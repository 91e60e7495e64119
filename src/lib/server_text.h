// Texts that come from a server (answer bodies, refusal details, service
// lines) are cut before they are logged or shown, so a large or hostile
// answer cannot flood the log file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pallacor::lib {

inline constexpr std::size_t kServerTextMaxChars = 200;  // Unicode characters, not bytes

// The first `max_chars` characters of a UTF-8 text (a character is never
// split; a malformed byte counts as one character).
std::string_view first_chars(std::string_view text, std::size_t max_chars);

// first_chars(text, kServerTextMaxChars).
std::string_view cut_server_text(std::string_view text);

// Whether the text holds a character that escape_control_chars() replaces.
bool has_control_chars(std::string_view text);

// The text with every control character written as an escape: "\r", "\n",
// "\t", other C0 characters and DEL as "\xNN", and the characters some
// viewers take as line breaks (U+0085, U+2028, U+2029) as "\uNNNN". Every
// log line goes through it, so a server cannot add lines of its own to the
// log. Other bytes (also malformed UTF-8) stay as they are.
std::string escape_control_chars(std::string_view text);

}  // namespace pallacor::lib
