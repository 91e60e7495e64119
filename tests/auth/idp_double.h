// An identity provider played by the HTTPS double: its token endpoint
// answers as each test scripts it, its key set holds the key that signs the
// tokens minted here, and a session signed in against it runs on a clock the
// test moves.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "auth/auth_manager.h"
#include "gateway_double.h"
#include "testkit/jwt_minter.h"
#include "util/clock.h"

namespace pallacor::auth::testing {

inline constexpr const char* kDoubleClientId = "kestrawick-gateway-native";
inline constexpr const char* kDoubleTokenPath = "/realms/ovpn/protocol/openid-connect/token";
inline constexpr const char* kDoubleLogoutPath = "/realms/ovpn/protocol/openid-connect/logout";
inline constexpr const char* kDoubleRevokePath = "/realms/ovpn/protocol/openid-connect/revoke";
inline constexpr const char* kDoubleCertsPath = "/realms/ovpn/protocol/openid-connect/certs";

class IdpDouble {
 public:
  IdpDouble();  // started
  ~IdpDouble();

  peers::GatewayDouble& server() { return server_; }
  util::FakeClock& clock() { return clock_; }
  // "https://gateway.test/realms/ovpn".
  static std::string issuer();

  // A new signed-out session against this provider (DPoP proofs are the
  // text "proof"). `reachable` false points it at a port where nothing
  // listens.
  AuthManager make_session(boost::asio::any_io_executor blocking_pool, bool reachable = true);

  // Stores a signed-in session: tokens "rt-1" and "id-1", an access token
  // for alice with `groups`, expiring `left_ms` from now.
  void sign_in(AuthManager& auth, std::vector<std::string> groups, std::int64_t left_ms);

  // An access token for alice, valid for 300 s, signed by the key set's key.
  std::string access_token(const std::vector<std::string>& groups, const std::string& iss = issuer()) const;

  // Scripts the next token-endpoint answer.
  void answer_token(int status, std::string body);
  // A 200 answer with a new access token and "rt-2" (id_token and token_type
  // only when given).
  std::string token_body(const std::vector<std::string>& groups, std::optional<std::string> id_token,
                         std::optional<std::string> token_type) const;

 private:
  peers::GatewayDouble server_;
  testkit::JwtMinter minter_{"ES256", "k1"};
  util::FakeClock clock_;
};

}  // namespace pallacor::auth::testing
