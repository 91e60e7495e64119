#include "ccd/refusal.h"

#include <gtest/gtest.h>

#include "lib/log_capture.h"

namespace pallacor::ccd {
namespace {

const std::string kDpopChallenge = "DPoP algs=\"ES256\", error=\"invalid_dpop_proof\"";

TEST(ClassifyUnauthorized, DpopRejectionReadsTheClockOffset) {
  struct Case {
    std::string detail;
    std::string expected;
  };
  const Case cases[] = {
      {"proof iat off_by=-12s", "ccd.clock_ahead: 12"},
      {"off_by=30s", "ccd.clock_behind: 30"},
      {"off_by=0s", "ccd.clock_behind: 0"},
      {"off_by=+7s", "ccd.clock_behind: 7"},
      {"off_by=5", "ccd.clock_behind: 5"},
      {"off_by=-9223372036854775808s", "ccd.clock_ahead: 9223372036854775808"},
      {"off_by=9223372036854775808s", "ccd.dpop_rejected"},  // overflow
      {"off_by= 12s", "ccd.dpop_rejected"},
      {"off_by=1.5s", "ccd.dpop_rejected"},
      {"off_by=-s", "ccd.dpop_rejected"},
      {"off_by=-s proof not yet valid", "ccd.clock_ahead"},
      {"proof not yet valid", "ccd.clock_ahead"},
      {"bad signature", "ccd.dpop_rejected"},
      {"a off_by=3s b off_by=-4s", "ccd.clock_behind: 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_unauthorized({kDpopChallenge}, c.detail), c.expected) << c.detail;
  }
}

TEST(ClassifyUnauthorized, ChallengeMatchingRules) {
  struct Case {
    std::vector<std::string> challenges;
    std::string expected;
  };
  const Case cases[] = {
      {{"dpop ERROR=\"invalid_dpop_proof\""}, "ccd.clock_behind: 1"},
      {{"DPoP error=\"INVALID_DPOP_PROOF\""}, "auth.token_expired"},
      {{"Bearer error=\"invalid_dpop_proof\""}, "auth.token_expired"},
      {{"Bearer realm=\"x\"", "DPoP algs=\"ES256\", error=\"invalid_dpop_proof\""}, "ccd.clock_behind: 1"},
      {{"DPoP algs=\"ES256, ES384\", error=\"invalid_dpop_proof\""}, "ccd.clock_behind: 1"},
      {{"DPoP error=invalid_dpop_proof"}, "ccd.clock_behind: 1"},
      {{"DPoP error=\"use_dpop_nonce\""}, "auth.token_expired"},
      {{"DPoP realm=\"a,b\", Bearer error=\"invalid_dpop_proof\""}, "auth.token_expired"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_unauthorized(c.challenges, "off_by=1s"), c.expected) << c.challenges.back();
  }
}

TEST(ClassifyUnauthorized, DetailDecidesWithoutAMatchingChallenge) {
  log::LogCapture capture;
  EXPECT_EQ(classify_unauthorized({}, "Invalid token: expired signature"), "auth.token_rejected");
  EXPECT_EQ(classify_unauthorized({}, "invalid token"), "auth.token_expired");
  EXPECT_EQ(classify_unauthorized({}, "Missing Bearer or DPoP token"), "auth.scheme_rejected");
  EXPECT_EQ(classify_unauthorized({"DPoP error=\"use_dpop_nonce\""}, "Invalid token"), "auth.token_rejected");
  EXPECT_EQ(classify_unauthorized({}, ""), "auth.token_expired");
  const auto warnings = capture.messages(spdlog::level::warn);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "[ccd] token rejected: Invalid token: expired signature");
  EXPECT_EQ(warnings[1], "[ccd] authorization scheme rejected: Missing Bearer or DPoP token");
}

TEST(ClassifyUnauthorized, LogDetailIsCutBeforeEmailsAreMasked) {
  log::LogCapture capture;
  // The address straddles character 200: it is cut first, then masked as cut.
  const std::string detail = "Invalid token " + std::string(170, 'x') + " alice@example.com" + std::string(300, 'y');
  classify_unauthorized({}, detail);
  const auto warnings = capture.messages(spdlog::level::warn);
  ASSERT_EQ(warnings.size(), 1u);
  const std::string logged = warnings[0].substr(std::string("[ccd] token rejected: ").size());
  EXPECT_EQ(logged, "Invalid token " + std::string(170, 'x') + " a***@example.c");
}

TEST(ParseChallenge, SchemesQuotesAndEscapes) {
  const auto p = parse_challenge(R"(DPoP algs="ES256", error="invalid_dpop_proof", error_description="a \"b\", c")");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], (ChallengeParam{"DPoP", "algs", "ES256"}));
  EXPECT_EQ(p[1], (ChallengeParam{"DPoP", "error", "invalid_dpop_proof"}));
  EXPECT_EQ(p[2], (ChallengeParam{"DPoP", "error_description", "a \"b\", c"}));
  // A piece without "=" names the scheme; "=x" alone is dropped; blank between
  // the white space and "=" keeps the whole piece as parameter.
  const auto q = parse_challenge("Bearer, =x, realm =\"r\"");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0], (ChallengeParam{"Bearer", "realm", "r"}));
}

http::Response answer_401(std::vector<http::Header> headers, std::string body) {
  http::Response r;
  r.status = 401;
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

TEST(InterpretUnauthorized, ReadsPrintableChallengesAndTextDetail) {
  EXPECT_EQ(interpret_unauthorized(
                answer_401({{"WWW-Authenticate", kDpopChallenge}}, R"({"detail":"proof iat off_by=-12s"})")),
            "ccd.clock_ahead: 12");
  // A challenge holding a byte outside printable ASCII is skipped.
  EXPECT_EQ(
      interpret_unauthorized(answer_401({{"WWW-Authenticate", kDpopChallenge + "\x01"}}, R"({"detail":"off_by=3s"})")),
      "auth.token_expired");
  for (const std::string body : {"", "not json", R"({"detail":{"reason":"x"}})", R"(["Invalid token"])"}) {
    EXPECT_EQ(interpret_unauthorized(answer_401({}, body)), "auth.token_expired") << body;
  }
}

TEST(RefusalReason, ObjectReasonOrKnownTexts) {
  using util::JsonValue;
  struct Case {
    JsonValue detail;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {JsonValue{{"reason", "device_limit"}}, "device_limit"},
      {JsonValue{{"reason", ""}}, ""},
      {JsonValue{{"reason", 7}}, std::nullopt},
      {"Device revoked by admin", "device_revoked"},
      {"device revoked", std::nullopt},
      {"needs a hardware-protected key", "hardware_key_required"},
      {"Email longer than 64", "email_too_long"},
      {"address not verified", "email_not_verified"},
      {"x not usable as VPN identity", "email_unusable"},
      {nullptr, std::nullopt},
      {JsonValue::array({"Device revoked"}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_reason(c.detail), c.reason) << c.detail.dump();
}

TEST(RefusalCodes, KnownReasonsUnknownReasonsAndStatuses) {
  EXPECT_EQ(refusal_code("device_limit"), "ccd.device_limit");
  EXPECT_EQ(refusal_code("hardware_key_required"), "ccd.hardware_key_required");
  EXPECT_EQ(refusal_code("quota"), "ccd.cert_refused: quota");
  EXPECT_EQ(refusal_code(" "), "ccd.cert_refused");

  EXPECT_EQ(cert_refusal_code(403, nullptr), "ccd.cert_refused");
  EXPECT_EQ(cert_refusal_code(500, nullptr), std::nullopt);
  EXPECT_EQ(cert_refusal_code(500, {{"reason", "device_limit"}}), "ccd.device_limit");
  EXPECT_EQ(cert_refusal_code(401, "Device revoked"), "ccd.device_revoked");

  EXPECT_EQ(preflight_refusal_code("device_limit", ""), "ccd.device_limit");
  EXPECT_EQ(preflight_refusal_code("unknown", ""), "preflight.refused: unknown");
  EXPECT_EQ(preflight_refusal_code("not_in_group", "VPN users"), "preflight.no_permission: VPN users");
  EXPECT_EQ(preflight_refusal_code("not_in_group", "  "), "preflight.no_permission");
  EXPECT_EQ(preflight_refusal_code("routes_unavailable", "x"), "preflight.routes_unavailable");
}

TEST(DetailForLog, TextAsIsOtherValuesAsCompactJson) {
  EXPECT_EQ(detail_for_log("bob@example.org was refused"), "b***@example.org was refused");
  EXPECT_EQ(detail_for_log({{"reason", "device_limit"}}), R"({"reason":"device_limit"})");
  EXPECT_EQ(detail_for_log(nullptr), "null");
  EXPECT_EQ(detail_for_log(std::string(500, 'a')), std::string(200, 'a'));
}

}  // namespace
}  // namespace pallacor::ccd
