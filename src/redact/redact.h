// Removal of secrets from everything that goes into the diagnostics bundle:
// every JSON report passes through redact_json, every log text through
// redact_text. Both work by fixed patterns and a fixed list of names, never
// fail and never say what they removed; whatever goes becomes "[redacted]".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/json.h"

namespace pallacor::redact {

inline constexpr std::string_view kRedacted = "[redacted]";

// The longest line the replacement patterns read. A log line is rarely
// longer than a few hundred bytes (server texts are cut before they are
// logged); what lies beyond this length is removed, so a hostile megabyte on
// one line costs no more than this much work beside one linear search for
// key block markers, which are sought in the whole line.
inline constexpr std::size_t kMaxRedactedLineBytes = 4096;

// Line by line, keeping every line ending ("\r\n" or "\n") as it was:
//  - private-key PEM blocks, OpenVPN key blocks and the secret elements of an
//    inline OpenVPN profile (<key>, <tls-crypt>, <pkcs12>, ...) become one
//    "[redacted]" per line, marker lines included; their markers count
//    wherever they stand in the line;
//  - any other line longer than kMaxRedactedLineBytes is cut at the last
//    separator (blank, quote, bracket, ...) within that length, the rest
//    replaced by one "[redacted]";
//  - a header line of Cookie, Set-Cookie, Authorization, Proxy-Authorization,
//    DPoP or X-API-Key becomes "[redacted]";
//  - otherwise bearer/DPoP tokens, JWT-like tokens, OAuth URLs, URL queries
//    and the values of sensitive names (key=value, JSON, debug print and
//    escaped JSON forms) are replaced inside the line; a quoted value goes
//    whole, also in key=value form. White space between a name and its
//    value counts also as the log file writes it ("\t", "\n", ...).
std::string redact_text(std::string_view text);

// In place: a member whose key is_sensitive_key (and whose value is not
// null) becomes "[redacted]" whatever its value; so does a string under a
// key that names a key or profile text ("key", "privateKey", "profile",
// ...); every other string passes through redact_text. Keys stay; no member
// is added or removed.
void redact_json(util::JsonValue& value);

// The key, without "-" and "_" and in lower case, equals one of the
// sensitive names (code, state, tokens, secrets, authorization, dpop) or
// cookie, set-cookie, x-api-key, proxy-authorization.
bool is_sensitive_key(std::string_view key);

}  // namespace pallacor::redact
