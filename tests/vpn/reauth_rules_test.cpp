// The mid-session sign-in's decisions on whole seconds, including windows
// near the largest integer that the service's text can carry.
#include <gtest/gtest.h>

#include <limits>

#include "vpn/reauth_rules.h"

namespace pallacor::vpn {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(ReauthRules, ErrorCodeByTimeAroundTheDeadline) {
  const std::int64_t deadline = 1'700'000'200;
  const std::optional<PendingWebAuth> pending = PendingWebAuth{"https://sso.example/x", deadline};
  const std::string ordinary = "vpn.SESSION_EXPIRED: token gone";
  const struct {
    std::optional<PendingWebAuth> pending;
    std::optional<std::string> name;
    std::int64_t now;
    const char* code;
  } cases[] = {
      {pending, "SESSION_EXPIRED", deadline - 10, "vpn.reauth_denied: token gone"},
      {pending, "AUTH_FAILED", deadline - 1, "vpn.reauth_denied: token gone"},
      {pending, "SESSION_EXPIRED", deadline, "vpn.reauth_timeout"},
      {pending, "SESSION_EXPIRED", deadline + 10, "vpn.reauth_timeout"},
      {pending, "SESSION_EXPIRED", deadline + 30, "vpn.reauth_timeout"},
      {pending, "SESSION_EXPIRED", deadline + 31, "vpn.SESSION_EXPIRED: token gone"},
      {pending, " AUTH_FAILED", deadline - 10, "vpn.SESSION_EXPIRED: token gone"},  // names are not trimmed
      {pending, "OTHER", deadline - 10, "vpn.SESSION_EXPIRED: token gone"},
      {std::nullopt, "SESSION_EXPIRED", deadline - 10, "vpn.SESSION_EXPIRED: token gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now - deadline);
    EXPECT_EQ(reauth_error_code(ordinary, c.pending, c.name, std::string(" token gone "), c.now), c.code);
  }
  EXPECT_EQ(reauth_error_code(ordinary, pending, std::string("AUTH_FAILED"), std::nullopt, deadline - 1),
            "vpn.reauth_denied");
}

TEST(ReauthRules, ReopenUpToTheDeadlineIncluded) {
  const std::optional<PendingWebAuth> pending = PendingWebAuth{"u", 500};
  EXPECT_TRUE(reauth_reopen_allowed(pending, 499));
  EXPECT_TRUE(reauth_reopen_allowed(pending, 500));
  EXPECT_FALSE(reauth_reopen_allowed(pending, 501));
  EXPECT_FALSE(reauth_reopen_allowed(std::nullopt, 0));
}

TEST(ReauthRules, WindowArithmeticSaturates) {
  EXPECT_EQ(reauth_deadline(1'700'000'000, 120), 1'700'000'120);
  EXPECT_EQ(reauth_watch_wait(120), 150);
  EXPECT_EQ(reauth_watch_wait(kDefaultReauthWindowS), 210);
  // A window near the largest integer: no wrap into the past.
  EXPECT_EQ(reauth_deadline(1'700'000'000, kMax - 5), kMax);
  EXPECT_EQ(reauth_watch_wait(kMax - 5), kMax);
  EXPECT_EQ(reauth_watch_wait(-100), 0);
  EXPECT_EQ(saturating_add(kMin, -1), kMin);
  // With the deadline at the largest integer, a refusal is still a denial
  // and the time-out span ends at the largest integer.
  const std::optional<PendingWebAuth> far = PendingWebAuth{"u", kMax};
  EXPECT_EQ(reauth_error_code("vpn.AUTH_FAILED", far, std::string("AUTH_FAILED"), std::nullopt, 1'700'000'000),
            "vpn.reauth_denied");
  EXPECT_EQ(reauth_error_code("vpn.AUTH_FAILED", far, std::string("AUTH_FAILED"), std::nullopt, kMax),
            "vpn.reauth_timeout");
  EXPECT_TRUE(reauth_reopen_allowed(far, kMax));
}

}  // namespace
}  // namespace pallacor::vpn
