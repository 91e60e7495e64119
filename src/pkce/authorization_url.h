// The authorization request URL of a browser sign-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/expected.h"

namespace pallacor::pkce {

struct AuthorizationRequest {
  std::string oidc_base;
  std::string client_id;
  std::string redirect_uri;
  std::string state;
  std::string code_challenge;
  std::optional<std::string> acr_values;
  std::optional<std::string> login_hint;  // trimmed here; dropped when blank
};

// "http://127.0.0.1:{port}/callback".
std::string loopback_redirect_uri(std::uint16_t port);

// "{oidc_base}/auth" with the query pairs response_type, client_id,
// redirect_uri, scope, state, code_challenge, code_challenge_method,
// [acr_values], prompt, [login_hint], form-encoded in that order. Fails with
// the URL parser's error text when the base does not parse.
Expected<std::string> build_authorization_url(const AuthorizationRequest& request);

}  // namespace pallacor::pkce
