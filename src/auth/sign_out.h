// The sign-out steps on the locked session: the pending sign-in stopped,
// the provider asked to end its session and to revoke the refresh token,
// and every token forgotten. The provider's answers are recorded but decide
// nothing: the local session ends whatever it says.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "auth/auth_manager.h"
#include "util/form.h"

namespace pallacor::auth {

// Result texts of one provider request.
inline constexpr std::string_view kIdpOk = "ok";               // an answer 200-299
inline constexpr std::string_view kIdpFailed = "fehler";       // no answer at all
inline constexpr std::string_view kIdpNoToken = "kein-token";  // not sent: the token it needs is absent

// POSTs `client_id` and then `fields` as a form to "{oidc_base}/{endpoint}",
// without authorization or proof; the answer's body is not read. Returns
// "ok", "http-{status}" (a redirect too; it is not followed) or "fehler".
// The caller holds the session's lock.
boost::asio::awaitable<std::string> post_idp_form(const AuthManager& auth, std::string_view endpoint,
                                                  util::FormFields fields);

struct SignOutResults {
  std::string session;     // of the end-session request
  std::string revocation;  // of the revocation request
};

// On the locked session: clears signed_in and the pending sign-in (its
// listener told to stop), ends the provider session ("/logout" with the ID
// token as hint) and revokes the refresh token ("/revoke"), one after the
// other, logs and records both results (connection-log kind "logout"), then
// drops the tokens, the user and the expiry.
boost::asio::awaitable<SignOutResults> sign_out(AuthManager& auth);

}  // namespace pallacor::auth
