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
// "\t", other C0 characters and DEL as "\xNN", the C1 controls (U+0080 to
// U+009F, CSI among them) and the line separators U+2028 and U+2029 as
// "\uNNNN", and the backslash itself as "\\", so an escape in the log always
// stands for the character it names. Every log line goes through it, so a
// server cannot add lines or terminal sequences of its own to the log.
// Other bytes (also malformed UTF-8) stay as they are.
std::string escape_control_chars(std::string_view text);

}  // namespace pallacor::lib
