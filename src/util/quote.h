// A text shown inside a message between double quotes, with the characters
// that would make the message ambiguous or unreadable escaped: '"' and '\'
// get a backslash, tab, line feed, carriage return and NUL become \t \n \r
// \0, every other control character (C0, DEL, C1) becomes \u{hex}. Other
// characters, non-ASCII letters included, stay as they are; bytes that are
// not UTF-8 become \x{hex}.
#pragma once

#include <string>
#include <string_view>

namespace pallacor::util {

std::string quote_escaped(std::string_view text);

}  // namespace pallacor::util
