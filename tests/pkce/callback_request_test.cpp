/*
 * Tests how a request target on the loopback callback is judged, without a socket. Each table row
 * goes through judge_callback with the expected state "st", and the verdict's answer, error page
 * and outcome are compared. The state comparison is then tested by itself.
 */
#include <gtest/gtest.h>

#include "pkce/callback_request.h"

namespace pallacor::pkce {
namespace {

using Answer = CallbackVerdict::Answer;
using Kind = LoopbackOutcome::Kind;

TEST(CallbackRequest, JudgesEachKindOfRequest) {
  struct Case {
    const char* target;
    Answer answer;
    LoopbackErrorKind page;
    // Unset means the request gets its answer but does not end the sign-in attempt.
    std::optional<Kind> outcome;
    const char* value;
  };
  // Path and state are settled before the code: "/Callback" and "/callback/" are not found despite
  // good parameters, and a missing state is a mismatch even with a code. With the right state, an
  // error wins over a code sent beside it. Error text outside the recognised form, such as the
  // decoded "<b>", is reported as "unrecognised". A wrong state followed by the right one passes.
  const Case cases[] = {
      {"/favicon.ico", Answer::NotFound, {}, std::nullopt, ""},
      {"/Callback?state=st&code=c", Answer::NotFound, {}, std::nullopt, ""},
      {"/callback/?state=st&code=c", Answer::NotFound, {}, std::nullopt, ""},
      {"/callback?code=c", Answer::ErrorPage, LoopbackErrorKind::StateMismatch, std::nullopt, ""},
      {"/callback?state=sx&code=c", Answer::ErrorPage, LoopbackErrorKind::StateMismatch, std::nullopt, ""},
      {"/callback?state=s&code=c", Answer::ErrorPage, LoopbackErrorKind::StateMismatch, std::nullopt, ""},
      {"/callback?state=st", Answer::ErrorPage, LoopbackErrorKind::MissingCode, std::nullopt, ""},
      {"/callback?state=st&code=", Answer::ErrorPage, LoopbackErrorKind::MissingCode, std::nullopt, ""},
      {"/callback?state=st&code=a%2Bb+c", Answer::Success, {}, Kind::Code, "a+b c"},
      {"/callback?state=wrong&state=st&code=c", Answer::Success, {}, Kind::Code, "c"},
      {"/callback?state=st&code=c&error=access_denied", Answer::ErrorPage, LoopbackErrorKind::SignInError,
       Kind::ProviderError, "access_denied"},
      {"/callback?state=st&error=ACCESS_DENIED", Answer::ErrorPage, LoopbackErrorKind::SignInError, Kind::ProviderError,
       "unrecognised"},
      {"/callback?state=st&error=%3Cb%3E", Answer::ErrorPage, LoopbackErrorKind::SignInError, Kind::ProviderError,
       "unrecognised"},
      {":99999/callback?state=st&code=c", Answer::ErrorPage, LoopbackErrorKind::InvalidRequest, std::nullopt, ""},
      {"/callback?#tae=", Answer::ErrorPage, LoopbackErrorKind::StateMismatch, std::nullopt, ""},
      {"/callback?state=st&code=c d", Answer::Success, {}, Kind::Code, "c d"},
  };
  for (const auto& c : cases) {
    const CallbackVerdict v = judge_callback(c.target, "st");
    EXPECT_EQ(v.answer, c.answer) << c.target;
    // Other answers show no error page, so the {} in their rows is only a filler and is not
    // compared.
    if (c.answer == Answer::ErrorPage) {
      EXPECT_EQ(v.page, c.page) << c.target;
    }
    // Stops the test on a difference, because the outcome is dereferenced below.
    ASSERT_EQ(v.outcome.has_value(), c.outcome.has_value()) << c.target;
    if (c.outcome) {
      EXPECT_EQ(v.outcome->kind, *c.outcome) << c.target;
      EXPECT_EQ(v.outcome->value, c.value) << c.target;
    }
  }
}

// Covers a difference in the last character, a mere prefix and an empty value; none may pass as a
// match.
TEST(CallbackRequest, StateComparison) {
  EXPECT_TRUE(state_matches("abc", "abc"));
  EXPECT_FALSE(state_matches("abd", "abc"));
  EXPECT_FALSE(state_matches("ab", "abc"));
  EXPECT_FALSE(state_matches("", "abc"));
}

}  // namespace
}  // namespace pallacor::pkce
