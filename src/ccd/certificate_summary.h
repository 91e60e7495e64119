// What the connection log keeps of an issued client certificate: names,
// serial, validity and key type, enough to tell certificates apart in a
// diagnostics bundle without holding the certificate itself.
#pragma once

#include <string_view>

#include "util/json.h"

namespace pallacor::ccd {

// {"issuer", "key", "not_after", "not_before", "serial", "subject"} of a PEM
// "CERTIFICATE": names in RFC 4514 form, the serial's encoded content bytes
// in lower-case hex, times as "YYYY-MM-DDTHH:MM:SSZ", key "ECDSA P-256",
// "ECDSA P-384" or null. Anything that is not a decodable PEM certificate
// gives {"error": message}. It never fails.
util::JsonValue certificate_summary(std::string_view certificate_pem);

}  // namespace pallacor::ccd
