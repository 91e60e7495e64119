// GET /api/session against the gateway double: what each answer becomes.
#include "ccd/session_call.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gateway_client_fixture.h"

namespace pallacor::ccd {
namespace {

using SessionCallTest = testing::GatewayClientTest;

TEST_F(SessionCallTest, StatusAndBodyDecideTheResult) {
  struct Case {
    const char* what;
    peers::ScriptedAnswer answer;
    std::optional<std::string> remote_addr;  // on success
    std::string error;                       // or the error text (a prefix when it ends in ": ")
  };
  const Case cases[] = {
      {"address read", answer(200, R"({"remote_addr":"203.0.113.9","seen":{"x":[1]}})"), "203.0.113.9", ""},
      {"no address", answer(200, "{}"), std::nullopt, ""},
      {"endpoint not offered", answer(404, R"({"detail":"Not Found"})"), std::nullopt, "ccd.session_not_supported"},
      {"server error, bare number", answer(503, ""), std::nullopt, "ccd.session_failed: 503"},
      {"redirect not followed", peers::ScriptedAnswer{302, {{"Location", "/x"}}, "", "text/plain"}, std::nullopt,
       "ccd.session_failed: 302"},
      {"not a record", answer(200, "[]"), std::nullopt, "ccd.session_invalid: "},
      {"second value after the record", answer(200, "{} {}"), std::nullopt, "ccd.session_invalid: "},
      {"address of the wrong kind", answer(200, R"({"remote_addr":5})"), std::nullopt, "ccd.session_invalid: "},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    gateway_.enqueue("GET", "/api/session", k.answer);
    const auto r = run(get_session(*c, "tok", "DPoP"));
    if (k.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->remote_addr, k.remote_addr);
    } else if (k.error.ends_with(": ")) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().starts_with(k.error) && r.error().size() > k.error.size()) << r.error();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), k.error);
    }
  }
}

TEST_F(SessionCallTest, DefaultGatewayReportsTheLoopbackAddress) {
  auto c = client();
  const auto r = run(get_session(*c, "tok", "DPoP"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->remote_addr, "127.0.0.1");
}

}  // namespace
}  // namespace pallacor::ccd
