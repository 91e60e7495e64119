/*
 * Stands in for the identity provider by tying one HTTPS double, one signing key and one fake
 * clock together. make_session queues the key set holding the public half of that key and builds a
 * session that connects to the double, so tokens from access_token verify there and their times
 * follow the clock the session reads. sign_in fills such a session in directly, without any
 * request. answer_token instead queues what a real token request will receive, and token_body
 * makes a body for it.
 */
#include "idp_double.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "revocation/session_ending.h"
#include "util/json.h"

namespace pallacor::auth::testing {

namespace {

// A loopback port where nothing listens: one the system hands out, closed
// again at once.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which makes bind pick a free one; getsockname then
  // writes that port back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

IdpDouble::IdpDouble() { server_.start(); }
IdpDouble::~IdpDouble() { server_.stop(); }

std::string IdpDouble::issuer() { return "https://gateway.test/realms/ovpn"; }

// The key set is queued even for an unreachable session, which then cannot fetch it.
AuthManager IdpDouble::make_session(boost::asio::any_io_executor blocking_pool, bool reachable) {
  util::JsonValue keys = util::JsonValue::object();
  keys["keys"] = util::JsonValue::array({minter_.public_jwk()});
  peers::ScriptedAnswer certs;
  certs.body = util::to_text(keys);
  server_.enqueue("GET", kDoubleCertsPath, certs);

  AuthEnvironment env;
  env.clock = &clock_;
  env.make_proof = [](std::string_view, std::string_view, std::optional<std::string_view>,
                      std::optional<std::string_view>) -> Expected<std::string> { return std::string("proof"); };
  env.idp_client_options.extra_ca_pem = server_.ca_pem();
  env.end_refused_session = [] { revocation::end_session_refresh_refused(); };
  env.idp_client_options.connect_to = reachable
                                          ? server_.connect_to()
                                          : std::vector<std::string>{std::string(peers::kGatewayHost) +
                                                                     ":443:127.0.0.1:" + std::to_string(closed_port())};
  // Base URL and realm must agree with issuer() and the path constants, or tokens minted here
  // would carry another issuer than the session expects.
  brand::KeycloakConfig keycloak{"https://gateway.test", "ovpn", kDoubleClientId, "https://gateway.test/callback"};
  return auth_manager_new(keycloak, std::nullopt, std::move(blocking_pool), std::move(env));
}

std::string IdpDouble::access_token(const std::vector<std::string>& groups, const std::string& iss) const {
  util::JsonValue claims = util::JsonValue::object();
  claims["iss"] = iss;
  claims["sub"] = "a1b2c3d4";
  claims["azp"] = kDoubleClientId;
  claims["email"] = "alice.example@corp.example";
  claims["name"] = "Alice Example";
  claims["groups"] = groups;
  claims["exp"] = clock_.now_unix_s() + 300;
  claims["iat"] = clock_.now_unix_s();
  return minter_.sign(claims);
}

// left_ms sets the session's expiry alone. The token inside still runs 300 s, so left_ms = 100'000
// gives a session ending after 100 s with a token good for 300 s.
void IdpDouble::sign_in(AuthManager& auth, std::vector<std::string> groups, std::int64_t left_ms) {
  auth.access_token = access_token(groups);
  auth.refresh_token = "rt-1";
  auth.id_token = "id-1";
  auth.token_type = "DPoP";
  // groups may be moved from here on because the access token has already been minted from it.
  auth.user = UserInfo{"a1b2c3d4", "Alice Example", "alice.example@corp.example", std::move(groups), {}, {}};
  auth.expires_at_ms = static_cast<std::uint64_t>(clock_.now_unix_ms() + left_ms);
  auth.signed_in = true;
}

void IdpDouble::answer_token(int status, std::string body) {
  peers::ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  server_.enqueue("POST", kDoubleTokenPath, a);
}

// "rt-2" differs from the "rt-1" of sign_in, so a test can see that the refresh token was
// replaced. An argument not given leaves its member out instead of writing null.
std::string IdpDouble::token_body(const std::vector<std::string>& groups, std::optional<std::string> id_token,
                                  std::optional<std::string> token_type) const {
  util::JsonValue j = util::JsonValue::object();
  j["access_token"] = access_token(groups);
  j["refresh_token"] = "rt-2";
  j["expires_in"] = 300;
  if (id_token) j["id_token"] = *id_token;
  if (token_type) j["token_type"] = *token_type;
  return util::to_text(j);
}

}  // namespace pallacor::auth::testing
