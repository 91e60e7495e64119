// Reading the gateway's refusals: the 401 answer (its WWW-Authenticate
// challenges and the body's "detail") and the refusal reasons of 403s and
// certificate refusals, turned into the client's error codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_client.h"
#include "util/json.h"

namespace pallacor::ccd {

// One parameter of a WWW-Authenticate value.
struct ChallengeParam {
  std::string scheme;
  std::string name;
  std::string value;
  bool operator==(const ChallengeParam&) const = default;
};

// Splits one WWW-Authenticate value into its parameters, each with the
// scheme in force where it stands.
std::vector<ChallengeParam> parse_challenge(std::string_view value);

// The decision on a 401: "ccd.clock_behind: n", "ccd.clock_ahead: n",
// "ccd.clock_ahead", "ccd.dpop_rejected", "auth.token_rejected",
// "auth.scheme_rejected" or "auth.token_expired".
std::string classify_unauthorized(const std::vector<std::string>& challenges, std::string_view detail);

// Whether a header value is printable ASCII (space to tilde, tab allowed);
// a value with other bytes is treated as not sent.
bool printable_header_value(std::string_view value);

// classify_unauthorized of the answer's printable WWW-Authenticate values and
// the text "detail" of its JSON body (empty otherwise).
std::string interpret_unauthorized(const http::Response& answer);

// The "detail" value of a JSON body; null when the body is not JSON, not an
// object or lacks it.
util::JsonValue refusal_detail_of(const http::Response& answer);

// The refusal reason of a refusal detail.
std::optional<std::string> refusal_reason(const util::JsonValue& detail);

// "ccd.<reason>" for the seven known reasons, else "ccd.cert_refused: <reason>".
std::string refusal_code(std::string_view reason);

// The code of a failed server preflight check.
std::string preflight_refusal_code(std::string_view reason, std::string_view detail);

// The code of a refused certificate request, or none (a soft failure).
std::optional<std::string> cert_refusal_code(std::uint16_t status, const util::JsonValue& detail);

// A refusal detail as logged: text as is, other values as compact JSON; cut
// to 200 characters, then e-mail addresses masked.
std::string detail_for_log(const util::JsonValue& detail);

// A server text as logged: cut to 200 characters, then e-mail addresses masked.
std::string server_text_for_log(std::string_view text);

}  // namespace pallacor::ccd
