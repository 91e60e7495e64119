// Masks the e-mail addresses inside a text before it is logged (refusal
// details and answer texts of the gateway), so a log never holds a full
// address.
#pragma once

#include <string>
#include <string_view>

namespace pallacor::redact {

// Every e-mail address (a run of word characters, ".", "%", "+" or "-", then
// "@", then at least two labels of word characters or "-" joined by ".")
// replaced by its masked form: "alice@example.com" -> "a***@example.com".
// Word characters are Unicode letters, marks, digits and connectors.
std::string redact_emails(std::string_view text);

}  // namespace pallacor::redact
