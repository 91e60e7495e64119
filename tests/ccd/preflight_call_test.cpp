// GET /api/preflight against the gateway double: the answers, and the
// device description in "X-Device".
#include "ccd/preflight_call.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "gateway_client_fixture.h"

namespace pallacor::ccd {
namespace {

using PreflightCallTest = testing::GatewayClientTest;

const std::string kAllOk =
    R"({"permission":{"ok":true},"device":{"ok":true},"config":{"ok":true},"routes":{"ok":true}})";

TEST_F(PreflightCallTest, StatusAndBodyDecideTheResult) {
  struct Case {
    const char* what;
    peers::ScriptedAnswer answer;
    bool present;       // on success: a verdict, or none
    std::string error;  // or the error text (a prefix when it ends in ": ")
  };
  const Case cases[] = {
      {"verdict", answer(200, kAllOk), true, ""},
      {"no preflight offered", answer(404, ""), false, ""},
      {"rate limited", answer(429, R"({"detail":"slow down"})"), false, "ccd.rate_limited"},
      {"server error", text_answer(500, "oops"), false, "preflight.unreachable: HTTP 500"},
      {"redirect not followed", peers::ScriptedAnswer{301, {{"Location", "/x"}}, "", "text/plain"}, false,
       "preflight.unreachable: HTTP 301"},
      {"a check missing", answer(200, R"({"permission":{"ok":true},"device":{"ok":true},"config":{"ok":true}})"), false,
       "preflight.unreachable: "},
      {"not JSON", text_answer(200, "<html>"), false, "preflight.unreachable: "},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    gateway_.enqueue("GET", "/api/preflight", k.answer);
    const auto r = run(server_preflight(*c, "tok", "DPoP", std::nullopt));
    if (k.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->has_value(), k.present);
    } else if (k.error.ends_with(": ")) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().starts_with(k.error) && r.error().size() > k.error.size()) << r.error();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), k.error);
    }
  }
}

TEST_F(PreflightCallTest, FailedChecksCarryTheirReasons) {
  gateway_.enqueue(
      "GET", "/api/preflight",
      answer(200, R"({"permission":{"ok":false,"reason":"not_in_group"},"device":{"ok":true,"reason":null},)"
                  R"("config":{"ok":false,"reason":"config_unavailable"},"routes":{"ok":true}})"));
  auto c = client();
  const auto r = run(server_preflight(*c, "tok", "DPoP", std::nullopt));
  ASSERT_TRUE(r.has_value() && r->has_value());
  const auto& v = **r;
  EXPECT_FALSE(v.permission.ok);
  EXPECT_EQ(v.permission.reason, "not_in_group");
  EXPECT_TRUE(v.device.ok);
  EXPECT_EQ(v.device.reason, std::nullopt);
  EXPECT_EQ(v.config.reason, "config_unavailable");
  EXPECT_TRUE(v.routes.ok);
}

TEST_F(PreflightCallTest, DeviceDescriptionTravelsAsPrintableAsciiJson) {
  struct Case {
    const char* what;
    std::optional<machine_id::DeviceIdentity> device;
    std::optional<std::string> header;  // as the gateway receives it
  };
  const machine_id::DeviceIdentity full{"c0ffee", "Büro-PC \xF0\x9F\x98\x80", "windows", "hardware"};
  const machine_id::DeviceIdentity no_id{std::nullopt, "desk\"1", "windows", "os_protected"};
  const Case cases[] = {
      {"non-ASCII name", full,
       R"({"machine_id":"c0ffee","name":"B\u00fcro-PC \ud83d\ude00","platform":"windows","key_protection":"hardware"})"},
      {"no machine identifier", no_id, R"({"name":"desk\"1","platform":"windows","key_protection":"os_protected"})"},
      {"no description", std::nullopt, std::nullopt},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    gateway_.clear_log();
    const auto r = run(server_preflight(*c, "tok", "DPoP", k.device));
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto log = gateway_.requests_to("/api/preflight");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("X-Device"), k.header);
    if (k.device) {
      // Still JSON with the same meaning: the gateway reads back the real name.
      const auto parsed = nlohmann::json::parse(*log[0].header("X-Device"));
      EXPECT_EQ(parsed["name"].get<std::string>(), k.device->name);
    }
  }
}

}  // namespace
}  // namespace pallacor::ccd
