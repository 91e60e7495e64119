#include "pkce/authorization_url.h"

#include <boost/url.hpp>

#include <string_view>
#include <utility>
#include <vector>

#include "pkce/form_encoding.h"
#include "util/trim.h"

namespace pallacor::pkce {

std::string loopback_redirect_uri(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/callback";
}

Expected<std::string> build_authorization_url(const AuthorizationRequest& request) {
  const std::string base = request.oidc_base + "/auth";
  auto parsed = boost::urls::parse_uri(base);
  if (!parsed) return unexpected(parsed.error().message());
  boost::urls::url url(*parsed);

  std::vector<std::pair<std::string_view, std::string_view>> pairs = {
      {"response_type", "code"},
      {"client_id", request.client_id},
      {"redirect_uri", request.redirect_uri},
      {"scope", "openid email"},
      {"state", request.state},
      {"code_challenge", request.code_challenge},
      {"code_challenge_method", "S256"},
  };
  if (request.acr_values) pairs.emplace_back("acr_values", *request.acr_values);
  pairs.emplace_back("prompt", "login");
  std::string hint;
  if (request.login_hint) {
    hint = std::string(util::trim_white_space(*request.login_hint));
    if (!hint.empty()) pairs.emplace_back("login_hint", hint);
  }

  std::string query(url.encoded_query());
  if (!query.empty()) query += '&';
  query += form_encode(pairs);
  url.set_encoded_query(query);
  return std::string(url.buffer());
}

}  // namespace pallacor::pkce
