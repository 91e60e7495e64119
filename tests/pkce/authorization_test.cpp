/*
 * Checks the two steps that begin a sign-in: making the one-time PKCE values, and building the
 * authorization URL that carries their state and challenge. The value tests use fresh output and
 * one fixed pair. The URL tests vary a shared request and compare the whole string, so parameter
 * order counts too.
 */
#include <gtest/gtest.h>

#include <set>

#include "pkce/authorization_url.h"
#include "pkce/pkce_values.h"
#include "util/base64.h"
#include "util/digest.h"

namespace pallacor::pkce {
namespace {

TEST(PkceValues, FreshValuesOfTheRightShapeWithAnS256Challenge) {
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    auto v = make_pkce_values();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->state.size(), 43u);
    EXPECT_EQ(v->code_verifier.size(), 86u);
    EXPECT_EQ(v->code_challenge.size(), 43u);
    // The hash covers the verifier's 86 characters as text, not the bytes they encode; 32 digest
    // bytes make 43 unpadded base64url characters.
    const auto digest = util::sha256(v->code_verifier);
    EXPECT_EQ(v->code_challenge, util::base64url_encode(std::span<const std::uint8_t>(digest)));
    // One set holds both kinds of value, so a repeat between rounds, or a state equal to a
    // verifier, fails here.
    EXPECT_TRUE(seen.insert(v->state).second);
    EXPECT_TRUE(seen.insert(v->code_verifier).second);
  }
}

TEST(PkceValues, ChallengeOfTheRfc7636Example) {
  EXPECT_EQ(code_challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

AuthorizationRequest base_request() {
  AuthorizationRequest r;
  r.oidc_base = "https://id.example/realms/ovpn/protocol/openid-connect";
  r.client_id = "kestrawick-gateway-native";
  r.redirect_uri = loopback_redirect_uri(53682);
  r.state = "S";
  r.code_challenge = "C";
  return r;
}

TEST(AuthorizationUrl, ParametersInOrderFormEncoded) {
  struct Case {
    const char* name;
    std::optional<std::string> acr;
    std::optional<std::string> hint;
    std::string tail;  // after code_challenge_method=S256
  };
  // An empty or all-blank hint drops the parameter instead of sending it empty. A space becomes
  // "+", so the literal "+" in the hint must go out as %2B or it would be read back as a space.
  const Case cases[] = {
      {"plain", std::nullopt, std::nullopt, "&prompt=login"},
      {"acr of two words", "gold silver", std::nullopt, "&acr_values=gold+silver&prompt=login"},
      {"empty hint", std::nullopt, "", "&prompt=login"},
      {"blank hint", std::nullopt, " \t ", "&prompt=login"},
      {"hint trimmed and last", "gold", "  a.b+c@corp.example \n",
       "&acr_values=gold&prompt=login&login_hint=a.b%2Bc%40corp.example"},
  };
  for (const auto& c : cases) {
    auto r = base_request();
    r.acr_values = c.acr;
    r.login_hint = c.hint;
    auto url = build_authorization_url(r);
    ASSERT_TRUE(url) << c.name;
    EXPECT_EQ(*url,
              "https://id.example/realms/ovpn/protocol/openid-connect/auth?response_type=code"
              "&client_id=kestrawick-gateway-native"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2Fcallback&scope=openid+email"
              "&state=S&code_challenge=C&code_challenge_method=S256" +
                  c.tail)
        << c.name;
  }
}

TEST(AuthorizationUrl, UnparsableBaseFails) {
  auto r = base_request();
  r.oidc_base = "not a url";
  EXPECT_FALSE(build_authorization_url(r));
}

}  // namespace
}  // namespace pallacor::pkce
