/*
 * Builds the sign-in URL in two passes: the base is parsed and extended as text with the encoded
 * pairs, then the result is parsed again, so a failure in either pass returns the parser's error.
 */
#include "pkce/authorization_url.h"

#include "util/form.h"
#include "util/trim.h"
#include "util/url.h"

namespace pallacor::pkce {

std::string loopback_redirect_uri(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/callback";
}

Expected<std::string> build_authorization_url(const AuthorizationRequest& request) {
  auto base = util::parse_url(request.oidc_base + "/auth");
  if (!base) return unexpected(base.error());

  util::FormFields pairs = {
      {"response_type", "code"},         {"client_id", request.client_id}, {"redirect_uri", request.redirect_uri},
      {"scope", "openid email"},         {"state", request.state},         {"code_challenge", request.code_challenge},
      {"code_challenge_method", "S256"},
  };
  if (request.acr_values) pairs.emplace_back("acr_values", *request.acr_values);
  pairs.emplace_back("prompt", "login");
  if (request.login_hint) {
    const auto hint = util::trim_white_space(*request.login_hint);
    if (!hint.empty()) pairs.emplace_back("login_hint", std::string(hint));
  }

  // The pairs join any query the base already has; a fragment stays last.
  std::string text = base->href();
  if (base->fragment()) text.resize(text.size() - base->fragment()->size() - 1);
  if (!base->query()) {
    text += '?';
  } else if (!base->query()->empty()) {
    // A present but empty query has already left its '?' in the text, so it needs no separator.
    text += '&';
  }
  text += util::form_serialize(pairs);
  if (base->fragment()) text += "#" + *base->fragment();
  auto url = util::parse_url(text);
  if (!url) return unexpected(url.error());
  return url->href();
}

}  // namespace pallacor::pkce
