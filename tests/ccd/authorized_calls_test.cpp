// What every authorized call of the session, preflight, diagnostics and
// device registry shares: the Authorization and DPoP headers the gateway
// verifies, the 401 reading, the transport failure code, a proof that cannot
// be made, and a missing profile endpoint.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ccd/device_registry.h"
#include "ccd/diag_upload.h"
#include "ccd/preflight_call.h"
#include "ccd/session_call.h"
#include "gateway_client_fixture.h"

namespace pallacor::ccd {
namespace {

enum class Kind { session, preflight, diag, list_devices, remove_device };

struct Call {
  const char* name;
  Kind kind;
  std::string method;
  std::string path;
  std::string unreachable_code;
};

const Call kCalls[] = {
    {"session", Kind::session, "GET", "/api/session", "ccd.session_unreachable"},
    {"preflight", Kind::preflight, "GET", "/api/preflight", "preflight.unreachable"},
    {"diagnostics upload", Kind::diag, "POST", "/api/diag", "diag.unreachable"},
    {"device list", Kind::list_devices, "GET", "/api/devices", "devices.unreachable"},
    {"device removal", Kind::remove_device, "DELETE", "/api/devices/d1", "devices.unreachable"},
};

template <class T>
std::optional<std::string> error_of(const Expected<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

class AuthorizedCallsTest : public testing::GatewayClientTest {
 protected:
  // Runs one call with the token "tok-1"; its error text, or none on success.
  std::optional<std::string> call(Kind kind, const CcdClient& c, std::string_view scheme = "DPoP") {
    switch (kind) {
      case Kind::session:
        return error_of(run(get_session(c, "tok-1", scheme)));
      case Kind::preflight:
        return error_of(run(server_preflight(c, "tok-1", scheme, std::nullopt)));
      case Kind::diag:
        return error_of(run(upload_diagnostics(c, "tok-1", scheme, peers::GatewayDouble::url("/api/diag"), "diag-1",
                                               "key-1", "bundle")));
      case Kind::list_devices:
        return error_of(run(list_devices(c, "tok-1", scheme)));
      case Kind::remove_device:
        return error_of(run(remove_device(c, "tok-1", scheme, "d1")));
    }
    return "unknown call";
  }
};

TEST_F(AuthorizedCallsTest, SendsTokenAndAProofTheGatewayAccepts) {
  auto c = client();
  for (const auto& call_case : kCalls) {
    for (const std::string scheme : {"DPoP", "Bearer"}) {
      SCOPED_TRACE(std::string(call_case.name) + " " + scheme);
      gateway_.clear_log();
      EXPECT_EQ(call(call_case.kind, *c, scheme), std::nullopt);
      const auto log = gateway_.requests();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].method, call_case.method);
      EXPECT_EQ(log[0].path, call_case.path);
      EXPECT_EQ(log[0].header("Authorization"), scheme + " tok-1");
      EXPECT_EQ(log[0].dpop_error, std::string());  // the double verified htm, htu, ath and the signature
    }
  }
}

TEST_F(AuthorizedCallsTest, UnauthorizedAnswersAreReadByTheRefusalRules) {
  auto c = client();
  for (const auto& call_case : kCalls) {
    SCOPED_TRACE(call_case.name);
    auto dpop = answer(401, R"({"detail":"proof iat off_by=-12s"})");
    dpop.headers.emplace_back("WWW-Authenticate", "DPoP algs=\"ES256\", error=\"invalid_dpop_proof\"");
    gateway_.enqueue(call_case.method, call_case.path, dpop);
    EXPECT_EQ(call(call_case.kind, *c), "ccd.clock_ahead: 12");
    gateway_.enqueue(call_case.method, call_case.path, answer(401, R"({"detail":"Invalid token: expired"})"));
    EXPECT_EQ(call(call_case.kind, *c), "auth.token_rejected");
    gateway_.enqueue(call_case.method, call_case.path, answer(401, ""));
    EXPECT_EQ(call(call_case.kind, *c), "auth.token_expired");
  }
}

TEST_F(AuthorizedCallsTest, NoAnswerGivesTheCallsUnreachableCode) {
  http::ClientOptions closed = trust();
  closed.connect_to = {"gateway.test:443:127.0.0.1:1"};  // nobody listens there
  auto c = client(peers::GatewayDouble::url("/api/config"), peers::GatewayDouble::url("/api/ccd"),
                  testing::test_auth_headers(), closed);
  for (const auto& call_case : kCalls) {
    SCOPED_TRACE(call_case.name);
    const auto error = call(call_case.kind, *c);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with(call_case.unreachable_code + ": ")) << *error;
    EXPECT_GT(error->size(), call_case.unreachable_code.size() + 2);
  }
}

TEST_F(AuthorizedCallsTest, AProofThatCannotBeMadeSendsNothing) {
  AuthHeaderSource failing = [](auto, auto, auto, auto) -> Expected<AuthHeaders> {
    return unexpected("auth.dpop_proof_failed: key store locked");
  };
  auto c = client(peers::GatewayDouble::url("/api/config"), peers::GatewayDouble::url("/api/ccd"), failing);
  for (const auto& call_case : kCalls) {
    SCOPED_TRACE(call_case.name);
    EXPECT_EQ(call(call_case.kind, *c), "auth.dpop_proof_failed: key store locked");
  }
  EXPECT_TRUE(gateway_.requests().empty());
}

TEST_F(AuthorizedCallsTest, ProfileEndpointDecidesTheHost) {
  auto none = client(std::nullopt);
  EXPECT_EQ(call(Kind::session, *none), "No config endpoint configured");
  EXPECT_EQ(call(Kind::list_devices, *none), "No config endpoint configured");
  EXPECT_EQ(call(Kind::remove_device, *none), "No config endpoint configured");
  // No preflight offered: absent, not an error.
  const auto preflight = run(server_preflight(*none, "tok-1", "DPoP", std::nullopt));
  ASSERT_TRUE(preflight.has_value()) << preflight.error();
  EXPECT_FALSE(preflight->has_value());
  auto bad = client("not a url");
  const auto error = call(Kind::session, *bad);
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->starts_with("invalid config_endpoint URL: ")) << *error;
  EXPECT_TRUE(gateway_.requests().empty());

  // The profile endpoint's path, query and port do not reach the call's URL.
  auto pathy = client("https://gateway.test/some/profile?x=1#f");
  EXPECT_EQ(call(Kind::session, *pathy), std::nullopt);
  EXPECT_EQ(gateway_.requests_to("/api/session").size(), 1u);
}

}  // namespace
}  // namespace pallacor::ccd
