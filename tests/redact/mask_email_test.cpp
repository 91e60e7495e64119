#include "redact/mask_email.h"

#include <gtest/gtest.h>

namespace pallacor::redact {
namespace {

TEST(MaskEmail, ShowsTheFirstCharacterAndTheWholeDomain) {
  const struct {
    const char* email;
    const char* masked;
  } cases[] = {
      {"max.muster@example.com", "m***@example.com"},
      {"@example.com", "***@example.com"},
      {"no-at-sign", "***"},
      {"", "***"},
      {"a@b@c", "a***@b@c"},                              // splits at the first at sign
      {"\u00e9lise@example.at", "\u00e9***@example.at"},  // a non-ASCII first character stays whole
      {"\U0001F600x@example.at", "\U0001F600***@example.at"},
      {"x@", "x***@"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_email(c.email), c.masked) << c.email;
}

}  // namespace
}  // namespace pallacor::redact
