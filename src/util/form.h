// application/x-www-form-urlencoded bodies and queries, as the WHATWG URL
// Standard writes and reads them: a blank becomes "+", every byte but
// ASCII letters, digits and * - . _ is percent-encoded (so a "+" in a value
// travels as "%2B" and cannot turn into a blank on the other side).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pallacor::util {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Appends one name or value in form encoding.
void form_encode(std::string_view text, std::string& out);
std::string form_encode(std::string_view text);

// "a=1&b=2", in the order given.
std::string form_serialize(const FormFields& fields);

// Splits at "&", drops empty pieces, splits each at the first "=" (a piece
// without one is a name with an empty value), turns "+" into a blank and
// decodes percent escapes. Decoded bytes that are not UTF-8 become U+FFFD.
FormFields form_parse(std::string_view body);

}  // namespace pallacor::util
