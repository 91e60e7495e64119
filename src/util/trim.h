// Trimming of the characters that Unicode gives the White_Space property
// (tab to carriage return, blank, U+0085, no-break space, the ogham space,
// the en quad to the hair space, line and paragraph separators, narrow
// no-break, medium mathematical and ideographic spaces), in UTF-8 text.
// Bytes that are not well-formed UTF-8 are not white space and stop the trim.
#pragma once

#include <string_view>

namespace pallacor::util {

bool is_unicode_white_space(char32_t c);

std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

}  // namespace pallacor::util
