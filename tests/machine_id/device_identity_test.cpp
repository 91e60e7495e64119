/*
 * Checks how the device identity is collected and how it is written out. Collection runs a
 * DeviceKeyCache over fake key storage and a fake identifier source, asking for the key first and
 * the identifier after it. The writing tests fill the record by hand and compare its two forms: an
 * ASCII header in record order and a request object sorted by name.
 */
#include "machine_id/device_identity.h"

#include <gtest/gtest.h>

#include "platform/keystore/fake/fake_key_storage.h"
#include "device_key/device_key_cache.h"
#include "platform/machine_id/fake/fake_machine_guid.h"

namespace pallacor::machine_id {
namespace {

namespace ks = platform::keystore;
using platform::machine_id::fake::FakeMachineGuid;

constexpr std::string_view kIdentityBrandKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The lambdas in sources capture this, so a copied or moved Sources would still point at the old
// object. The storage is passed in by the test and has to be declared before it. tpm stands ahead
// of cache because members are built in declaration order and the cache's constructor takes it.
struct Sources {
  explicit Sources(ks::fake::FakeKeyStorage& storage)
      : cache(storage, tpm, [](std::string_view, std::string) {}),
        sources{[this] { return cache.shared_device_key(); },
                [this]() -> platform::machine_id::MachineGuidSource& { return guid; },
                [] { return std::string("desk-7"); }, platform::machine_id::platform_name()} {}
  ks::fake::FakeTpmQuery tpm;
  device_key::DeviceKeyCache cache;
  FakeMachineGuid guid{std::string("4c4c4544004a4d10804bb7c04f4e3532")};
  IdentitySources sources;
};

TEST(DeviceIdentity, NamesMachineHostPlatformAndProtection) {
  ks::fake::FakeKeyStorage storage;
  Sources s(storage);
  auto identity = collect_device_identity(s.sources, kIdentityBrandKey);
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_EQ(identity->machine_id, "9426904dd7b69ee5c2a592c9ea67bc8ec48cdadff159230150e0e46c605149b3");
  EXPECT_EQ(identity->name, "desk-7");
  EXPECT_EQ(identity->platform, "linux");
  EXPECT_EQ(identity->key_protection, "hardware");
}

TEST(DeviceIdentity, UnavailableDeviceKeyFailsBeforeTheIdentifierIsRead) {
  ks::fake::FakeKeyStorage storage;
  storage.add_key(ks::ProviderKind::platform, std::string(device_key::kDeviceKeyName));
  // The key was added first, so there is something to open and the scripted error hits that step,
  // as the "open key: " prefix shows.
  storage.script(ks::ProviderKind::platform).open_error = ks::SystemError{"Access is denied.", 0x80070005};
  Sources s(storage);
  auto identity = collect_device_identity(s.sources, kIdentityBrandKey);
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error(), "open key: Access is denied. (0x80070005)");
  // No read at all proves the order: the key is asked for before the identifier.
  EXPECT_EQ(s.guid.reads, 0);
}

TEST(DeviceIdentity, HeaderIsPrintableAsciiInRecordOrder) {
  DeviceIdentity identity{"ab12", "B\u00fcro-PC", "linux", "os_protected"};
  EXPECT_EQ(device_identity_header(identity),
            R"({"machine_id":"ab12","name":"B\u00fcro-PC","platform":"linux","key_protection":"os_protected"})");

  struct Case {
    std::string name;
    std::string written;
  };
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give d83d, its lower ten 0x200 give
  // de00.
  const Case cases[] = {
      {"del\x7f", R"(del\u007f)"},         {"tab\tquote\"", R"(tab\tquote\")"},  // the JSON writer's own escapes stay
      {"\U0001F600", R"(\ud83d\ude00)"},                                         // outside the BMP: a surrogate pair
      {"\u20ac\u00e9", R"(\u20ac\u00e9)"}, {"bad\xff", R"(bad\ufffd)"},          // not UTF-8
  };
  for (const auto& c : cases) {
    // Without a machine_id the field is left out, not written as null.
    identity = DeviceIdentity{std::nullopt, c.name, "linux", "hardware"};
    EXPECT_EQ(device_identity_header(identity),
              R"({"name":")" + c.written + R"(","platform":"linux","key_protection":"hardware"})");
  }
}

TEST(DeviceIdentity, RequestObjectIsInNameOrderWithPlainUtf8) {
  DeviceIdentity identity{"ab12", "B\u00fcro-PC", "linux", "hardware"};
  EXPECT_EQ(
      util::to_text(device_identity_object(identity)),
      "{\"key_protection\":\"hardware\",\"machine_id\":\"ab12\",\"name\":\"B\u00fcro-PC\",\"platform\":\"linux\"}");
  identity.machine_id.reset();
  EXPECT_EQ(util::to_text(device_identity_object(identity)),
            "{\"key_protection\":\"hardware\",\"name\":\"B\u00fcro-PC\",\"platform\":\"linux\"}");
}

}  // namespace
}  // namespace pallacor::machine_id
