// The client side of the identity provider's token endpoint: one form POST
// with a DPoP proof, repeated once when the server demands a DPoP nonce, and
// the readers both callers (sign-in completion, refresh) use on an answer.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_client.h"
#include "util/expected.h"
#include "util/form.h"

namespace pallacor::auth {

// The JSON answer of a successful exchange.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> id_token;
  std::uint64_t expires_in = 0;  // seconds
  std::optional<std::string> token_type;
};

// Strict: a member given twice, a missing required member, a wrong type
// (expires_in must be a non-negative integer without fraction or exponent)
// or text after the object fails with the JSON reader's error.
Expected<TokenResponse> read_token_response(std::string_view json);

// The raw answer of an exchange that reached the server.
struct TokenEndpointReply {
  std::uint16_t status = 0;
  std::string body;                         // decoded as UTF-8, malformed bytes as U+FFFD
  std::optional<std::int64_t> server_date;  // the Date header, Unix seconds
};

struct TokenRequestError {
  enum class Kind { Proof, Transport };
  Kind kind = Kind::Transport;
  std::string message;
};

// Makes a DPoP proof: method, URL, access token (none here), server nonce.
// Called on the HTTP client's blocking pool, so it may block (a TPM
// signature, a first opening of the key) and must be safe to call from
// several pool threads at once.
using ProofMaker = std::function<Expected<std::string>(std::string_view method, std::string_view url,
                                                       std::optional<std::string_view> access_token,
                                                       std::optional<std::string_view> nonce)>;

// The proof maker of the process: proofs signed by the device key.
ProofMaker device_key_proofs();

// Sends the form to `url`. At most two requests: the second only when the
// first (sent without a nonce) got a 4xx "use_dpop_nonce" with a usable
// DPoP-Nonce header; its answer is returned whatever it says.
boost::asio::awaitable<Expected<TokenEndpointReply, TokenRequestError>> post_token_request(
    const http::HttpClient& client, const ProofMaker& make_proof, std::string url, util::FormFields form);

// One of "invalid_request", "invalid_client", "invalid_grant",
// "unauthorized_client", "unsupported_grant_type", "invalid_scope",
// "invalid_dpop_proof", "use_dpop_nonce", or "unrecognised".
std::string_view parse_oauth_error(std::string_view body);

// The DPoP-Nonce header when it is 1 to 512 bytes of 0x21-0x7E without '"'
// or '\'.
std::optional<std::string> read_dpop_nonce(const std::vector<http::Header>& headers);

// The Date header as Unix seconds (RFC 2822).
std::optional<std::int64_t> read_server_date(const std::vector<http::Header>& headers);

// The error string of a refused code exchange: "auth.clock_behind" /
// "auth.clock_ahead" with the offset's size when the refusal is
// invalid_request or invalid_dpop_proof and the device is more than 10 s off,
// else "auth.token_exchange_failed" with the error name.
// `offset_s`: device time minus server time, absent without a usable Date.
std::string classify_token_exchange_error(std::string_view error_name, std::optional<std::int64_t> offset_s);

// "+12s against the server", or `fallback` without a server date.
std::string describe_clock_offset(std::optional<std::int64_t> offset_s, std::string_view fallback);

}  // namespace pallacor::auth
