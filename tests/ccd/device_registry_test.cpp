// The device registry calls against the gateway double.
#include "ccd/device_registry.h"

#include <gtest/gtest.h>

#include <string>

#include "gateway_client_fixture.h"

namespace pallacor::ccd {
namespace {

using DeviceRegistryTest = testing::GatewayClientTest;

// The error text of a result: equal to `expected`, or, when `expected` ends
// in ": ", beginning with it and carrying a detail.
template <class T>
void expect_error(const Expected<T>& r, const std::string& expected) {
  ASSERT_FALSE(r.has_value());
  if (expected.ends_with(": ")) {
    EXPECT_TRUE(r.error().starts_with(expected) && r.error().size() > expected.size()) << r.error();
  } else {
    EXPECT_EQ(r.error(), expected);
  }
}

// A body that never ends: the transfer must stop at the body limit.
peers::ScriptedAnswer endless_answer() {
  peers::ScriptedAnswer a{200, {}, R"({"devices":[)" + std::string(8192, ' ')};
  a.endless = true;
  return a;
}

TEST_F(DeviceRegistryTest, ListReadsTheRegistry) {
  auto c = client();
  const auto r = run(list_devices(*c, "tok", "DPoP"));
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->devices.size(), 1u);
  EXPECT_EQ(r->devices[0].slug, "d1");
  EXPECT_TRUE(r->devices[0].current);
  EXPECT_EQ(r->devices[0].allowed, true);
  EXPECT_EQ(r->limit, 3u);
  EXPECT_EQ(r->allowlist_active, false);

  gateway_.enqueue("GET", "/api/devices", answer(200, R"({"devices":[]})"));
  const auto empty = run(list_devices(*c, "tok", "DPoP"));
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->devices.empty());
  EXPECT_EQ(empty->limit, std::nullopt);
}

TEST_F(DeviceRegistryTest, ListFailures) {
  struct Case {
    const char* what;
    peers::ScriptedAnswer answer;
    std::string error;
  };
  const Case cases[] = {
      {"no registry", answer(404, ""), "devices.not_supported"},
      {"server error, bare number", text_answer(503, "busy"), "devices.list_failed: 503"},
      {"redirect not followed", peers::ScriptedAnswer{302, {{"Location", "/x"}}, "", "text/plain"},
       "devices.list_failed: 302"},
      {"forbidden", answer(403, R"({"detail":{"reason":"device_revoked"}})"), "devices.list_failed: 403"},
      {"an array, not the record", answer(200, "[]"), "devices.list_invalid: "},
      {"null list", answer(200, R"({"devices":null})"), "devices.list_invalid: "},
      {"one bad entry", answer(200, R"({"devices":[{"slug":"a"}]})"), "devices.list_invalid: "},
      {"endless body", endless_answer(), "devices.list_invalid: answer body too large"},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    gateway_.enqueue("GET", "/api/devices", k.answer);
    expect_error(run(list_devices(*c, "tok", "DPoP")), k.error);
  }
}

TEST_F(DeviceRegistryTest, RemovalChecksTheSlugBeforeAnythingElse) {
  auto c = client();
  auto no_profile = client(std::nullopt);
  for (const std::string slug : {"", "Abc1", "a-b", "a b",
                                 "\xC3\xA4"
                                 "1",
                                 "d1/../x", "d1%2f"}) {
    SCOPED_TRACE(slug);
    EXPECT_FALSE(is_valid_device_slug(slug));
    expect_error(run(remove_device(*c, "tok", "DPoP", slug)), "devices.invalid_slug");
    expect_error(run(remove_device(*no_profile, "tok", "DPoP", slug)), "devices.invalid_slug");
  }
  EXPECT_TRUE(gateway_.requests().empty());
  expect_error(run(remove_device(*no_profile, "tok", "DPoP", "abc123")), "No config endpoint configured");
  EXPECT_TRUE(gateway_.requests().empty());
}

TEST_F(DeviceRegistryTest, RemovalAnswers) {
  struct Case {
    const char* what;
    peers::ScriptedAnswer answer;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"no content", answer(204, ""), ""},
      {"ok with any body", text_answer(200, "not json at all"), ""},
      {"unknown device", answer(404, ""), "devices.not_registered"},
      {"redirect not followed", peers::ScriptedAnswer{302, {{"Location", "/x"}}, "", "text/plain"},
       "devices.remove_failed: 302"},
      {"server error, bare number", answer(500, ""), "devices.remove_failed: 500"},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    gateway_.clear_log();
    gateway_.enqueue("DELETE", "/api/devices/abc123", k.answer);
    const auto r = run(remove_device(*c, "tok", "DPoP", "abc123"));
    if (k.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      expect_error(r, k.error);
    }
    const auto log = gateway_.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "DELETE");
    EXPECT_EQ(log[0].path, "/api/devices/abc123");
    EXPECT_TRUE(log[0].body.empty());
  }
}

}  // namespace
}  // namespace pallacor::ccd
