// The log form of an e-mail address: the local part's first character,
// "***@" and the domain. Every log line and flow state that names a user
// goes through it, so a log file never holds a full address.
#pragma once

#include <string>
#include <string_view>

namespace pallacor::redact {

// "alice@example.com" -> "a***@example.com"; "@example.com" -> "***@example.com";
// a text without "@" -> "***". The first character is one whole UTF-8
// character; the split is at the first "@".
std::string mask_email(std::string_view email);

}  // namespace pallacor::redact
