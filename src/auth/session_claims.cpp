/*
 * Turns the stored session into readable facts by decoding the access token's payload, with no
 * signature check here. current_acr yields one claim, which refresh_tokens passes on to the auth
 * flow, while token_claim_summary fills an AuthStatus that auth_status_value renders as JSON. A
 * token that is absent or doesn't decode to an object leaves the values empty instead of raising
 * an error.
 */
#include "auth/session_claims.h"

#include "auth/jwt.h"
#include "util/trim.h"

namespace pallacor::auth {

// The number 2 and the string " 2 " both come out as "2", so a caller can compare levels without
// knowing which JSON type the provider used.
std::optional<std::string> current_acr(const AuthManager& auth) {
  if (!auth.access_token) return std::nullopt;
  auto payload = decode_jwt_payload(*auth.access_token);
  if (!payload || !payload->is_object()) return std::nullopt;
  auto it = payload->find("acr");
  if (it == payload->end()) return std::nullopt;
  if (it->is_number()) return it->dump();
  if (it->is_string()) {
    const auto trimmed = util::trim_white_space(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

// The sub, email and group count come from the stored user, the times and issuer from the token
// itself, so one half can be filled while the other is empty.
AuthStatus token_claim_summary(const AuthManager& auth) {
  AuthStatus s;
  s.keycloak_url = auth.keycloak_url;
  s.realm = auth.realm;
  s.client_id = auth.client_id;
  s.redirect_uri = auth.redirect_uri;
  s.expected_issuer = auth.expected_issuer;
  s.authenticated = auth.user.has_value();
  s.has_refresh_token = auth.refresh_token.has_value();
  if (auth.user) {
    s.sub = auth.user->sub;
    s.email = auth.user->email;
    s.group_count = auth.user->groups.size();
  }
  if (auth.access_token) {
    if (auto payload = decode_jwt_payload(*auth.access_token); payload && payload->is_object()) {
      // A negative, fractional or quoted number counts as absent here.
      auto whole = [&](const char* name) -> std::optional<std::uint64_t> {
        auto it = payload->find(name);
        if (it == payload->end() || !it->is_number_unsigned()) return std::nullopt;
        return it->get<std::uint64_t>();
      };
      auto text = [&](const char* name) -> std::optional<std::string> {
        auto it = payload->find(name);
        if (it == payload->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
      };
      s.iat = whole("iat");
      s.exp = whole("exp");
      s.iss = text("iss");
      s.azp = text("azp");
      // Clamped because unsigned subtraction would wrap: iat 1000 with exp 1300 gives 300, but iat
      // 1300 with exp 1000 gives 0.
      if (s.iat && s.exp) s.jwt_lifetime_seconds = *s.exp < *s.iat ? 0 : *s.exp - *s.iat;
    }
  }
  return s;
}

util::JsonValue auth_status_value(const AuthStatus& s) {
  auto opt = [](const auto& v) { return v ? util::JsonValue(*v) : util::JsonValue(nullptr); };
  util::JsonValue j = util::JsonValue::object();
  j["keycloakUrl"] = s.keycloak_url;
  j["realm"] = s.realm;
  j["clientId"] = s.client_id;
  j["redirectUri"] = s.redirect_uri;
  j["expectedIssuer"] = s.expected_issuer;
  j["authenticated"] = s.authenticated;
  j["hasRefreshToken"] = s.has_refresh_token;
  j["sub"] = opt(s.sub);
  j["email"] = opt(s.email);
  j["iat"] = opt(s.iat);
  j["exp"] = opt(s.exp);
  j["iss"] = opt(s.iss);
  j["azp"] = opt(s.azp);
  j["jwtLifetimeSeconds"] = opt(s.jwt_lifetime_seconds);
  // Null means no user is stored; a user without groups gives 0.
  j["groupCount"] = opt(s.group_count);
  return j;
}

}  // namespace pallacor::auth
