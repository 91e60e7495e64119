// The requested authentication context of the brand ("acrValues"). It goes
// into the authorization request's query, so only a narrow character set
// is accepted: a stray "&", "#" or line break could otherwise change the
// request the identity provider sees.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace pallacor::brand {

// Trims Unicode white space at both ends; a blank result gives none.
// Otherwise every character must be an ASCII letter or digit, a blank, ":",
// ".", "_" or "-"; else the error reads
//   auth.acrValues "<trimmed, escaped>": only A-Z a-z 0-9 : . _ - and spaces
Expected<std::optional<std::string>> check_acr_values(std::string_view raw);

}  // namespace pallacor::brand
