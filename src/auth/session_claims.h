// Readings of the stored access token without verification: the
// authentication context class and the identity status of the diagnostics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "auth/auth_manager.h"
#include "util/json.h"

namespace pallacor::auth {

// The "acr" claim of the stored access token: a number as its JSON text, a
// string trimmed (none when blank), anything else none.
std::optional<std::string> current_acr(const AuthManager& auth);

struct AuthStatus {
  std::string keycloak_url;
  std::string realm;
  std::string client_id;
  std::string redirect_uri;
  std::string expected_issuer;
  bool authenticated = false;
  bool has_refresh_token = false;
  std::optional<std::string> sub;
  std::optional<std::string> email;
  std::optional<std::uint64_t> iat;
  std::optional<std::uint64_t> exp;
  std::optional<std::string> iss;
  std::optional<std::string> azp;
  std::optional<std::uint64_t> jwt_lifetime_seconds;
  std::optional<std::uint64_t> group_count;
};

AuthStatus token_claim_summary(const AuthManager& auth);

// All fifteen keys, absent values as null.
util::JsonValue auth_status_value(const AuthStatus& status);

}  // namespace pallacor::auth
