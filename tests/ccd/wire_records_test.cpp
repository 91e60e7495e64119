/*
 * Feeds JSON texts to read_record for several record types and checks which are accepted, which
 * defaults fill the gaps and what an error says. A read yields either the record or an error text,
 * so the tests check for success before they use a record that might be refused. One test also
 * takes a device through both directions, from the gateway's member names to the form written for
 * the interface. The tests share nothing but one constant device text and can run in any order.
 */
#include "ccd/wire_records.h"

#include <gtest/gtest.h>

namespace pallacor::ccd {
namespace {

// A complete device without the optional "allowed" member. It serves as the valid element in front
// of a bad one and as the input of the write test.
const std::string kDevice =
    R"({"slug":"d1","name":"PC","platform":"windows","key_protection":"hardware","warning":false,)"
    R"("first_seen":"2026-01-01","last_seen":"2026-01-02","current":true})";

TEST(ReadDeviceList, AcceptsAndRefusesByTheSharedRules) {
  struct Case {
    std::string body;
    bool readable;
  };
  // Unknown members are skipped even when repeated, but a repeated "devices" is refused. The limit
  // must be written as an integer from 0 to 4294967295, so 4294967296, 3.0 and 1e3 all fail. Null
  // passes for the optional members and not for the required list. White space may follow the
  // document, a second document may not.
  const Case cases[] = {
      {R"({"devices": []})", true},
      {R"({"devices": [], "extra": {"a": [1, {"b": null}]}, "extra": 1})", true},
      {"{\"devices\": []} \t\r\n", true},
      {R"({"devices": [], "limit": 4294967295})", true},
      {R"({"devices": [], "limit": null, "allowlist_active": null})", true},
      {R"({})", false},
      {R"([])", false},
      {R"({"devices": null})", false},
      {R"({"devices": [], "devices": []})", false},
      {R"({"devices": [], "limit": 4294967296})", false},
      {R"({"devices": [], "limit": -1})", false},
      {R"({"devices": [], "limit": 3.0})", false},
      {R"({"devices": [], "limit": 1e3})", false},
      {R"({"devices": []} {"devices": []})", false},
      {R"({"devices": [{"slug":"d1"}]})", false},
      {R"({"devices": [)" + kDevice + R"(, 7]})", false},
  };
  for (const auto& c : cases) {
    const auto r = read_record<DeviceList>(c.body);
    EXPECT_EQ(r.has_value(), c.readable) << c.body << (r ? "" : " -> " + r.error());
  }
  const auto empty = read_record<DeviceList>(R"({"devices": []})");
  // The table has already accepted this same text, so the result is used without another check.
  EXPECT_FALSE(empty->limit);
  EXPECT_FALSE(empty->allowlist_active);
  EXPECT_EQ(read_record<DeviceList>(R"({"devices": [], "limit": 4294967295})")->limit, 4294967295u);
}

TEST(ReadDeviceList, ErrorNamesTheFaultAndItsPlace) {
  const auto r = read_record<DeviceList>("{\"x\": 1}");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("missing field `devices`"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("line 1"), std::string::npos) << r.error();
}

TEST(WriteDevice, InterfaceFormInDeclaredOrderWithNullAllowed) {
  const auto list = read_record<DeviceList>(R"({"devices": [)" + kDevice + "]}");
  ASSERT_TRUE(list) << list.error();
  std::string out;
  write_device(list->devices.at(0), out);
  // Names change from key_protection to keyProtection, and "allowed", absent from the input, is
  // still written as null.
  EXPECT_EQ(out, R"({"slug":"d1","name":"PC","platform":"windows","keyProtection":"hardware","warning":false,)"
                 R"("firstSeen":"2026-01-01","lastSeen":"2026-01-02","current":true,"allowed":null})");
}

TEST(ReadOtherRecords, RequiredOptionalAndDefaults) {
  EXPECT_FALSE(read_record<Session>("{}")->remote_addr);
  EXPECT_EQ(read_record<Session>(R"({"remote_addr":"203.0.113.9"})")->remote_addr, "203.0.113.9");
  EXPECT_FALSE(read_record<DiagResponse>("{}"));
  EXPECT_FALSE(read_record<ConfigResponse>(R"({"ok": "yes"})"));
  EXPECT_FALSE(read_record<ConfigResponse>(R"({"ok": true, "config": 5})"));

  const std::string ok = R"({"ok": true})";
  // The same kind of answer is refused without "routes" and accepted with it further down, so all
  // four verdicts are required while a reason is optional.
  EXPECT_FALSE(
      read_record<ServerPreflight>(R"({"permission":)" + ok + R"(,"device":)" + ok + R"(,"config":)" + ok + "}"));
  const auto pf = read_record<ServerPreflight>(R"({"permission":{"ok":false,"reason":"not_in_group"},"device":)" + ok +
                                               R"(,"config":)" + ok + R"(,"routes":)" + ok + "}");
  ASSERT_TRUE(pf) << pf.error();
  EXPECT_EQ(pf->permission.reason, "not_in_group");
  EXPECT_FALSE(pf->device.reason);

  const auto list = read_record<WireList>(R"({"files":[{"tenant":"acme","file":"a.rdp"}]})");
  ASSERT_TRUE(list) << list.error();
  EXPECT_FALSE(list->ok);
  EXPECT_TRUE(list->tenants.empty());
  const auto& f = list->files.at(0);
  EXPECT_EQ(f.name, "");
  EXPECT_EQ(f.size, 0u);
  EXPECT_EQ(f.sha256, "");
  EXPECT_FALSE(f.modified || f.gateway || f.target);
  EXPECT_TRUE(read_record<WireList>("{}"));
  // Defaults stand in for absent members only: an explicit null is refused for "files" and for
  // "name", though both may be left out.
  EXPECT_FALSE(read_record<WireList>(R"({"files": null})"));
  EXPECT_FALSE(read_record<WireList>(R"({"files":[{"tenant":"acme"}]})"));
  EXPECT_FALSE(read_record<WireList>(R"({"files":[{"tenant":"acme","file":"a.rdp","name":null}]})"));
}

}  // namespace
}  // namespace pallacor::ccd
