// The two JSON member orders of the system, and how JSON is written.
//
// - `JsonValue`: a generic value built member by member (proof headers and
//   claims, pipe requests, diagnostics documents, the connection-log
//   export). Its objects keep their members in ascending byte order of the
//   names, whatever order they were added in.
// - `JsonRecord`: an object written from a record type (command results,
//   flow events, the brand for the interface, the device header). Its
//   members stay in the order they were added, which the writer of each
//   record makes its declaration order.
//
// Written text: compact (no blank or line break between tokens) or pretty
// (two-space indentation, ": " after a name). Strings get the standard
// escapes only: '"' and '\' with a backslash, the control characters below
// U+0020 as \b \f \n \r \t or \u00xx (lower-case hex); "/" and every
// character outside ASCII are written as their UTF-8 bytes. Bytes that are
// not valid UTF-8 are written as U+FFFD, so writing never fails.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace pallacor::util {

using JsonValue = nlohmann::json;
using JsonRecord = nlohmann::ordered_json;

std::string to_text(const JsonValue& value);
std::string to_text(const JsonRecord& value);

std::string to_pretty_text(const JsonValue& value);
std::string to_pretty_text(const JsonRecord& value);

// Appends `text` as a JSON string literal (quotes included) with the escapes
// above; for writers that build JSON text directly.
void write_json_string(std::string_view text, std::string& out);

}  // namespace pallacor::util
