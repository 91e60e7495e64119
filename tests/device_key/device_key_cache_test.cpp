/*
 * These tests run the device key cache over fake key storage and a fake TPM query. The cache opens
 * or creates a key, in the TPM if possible and otherwise in software, then gives the same result,
 * key or error, to later callers until the key is deleted. Several caches over one storage play
 * successive starts of the client, so a test can tell what is kept in the store from what is kept
 * in memory. Scripted provider errors choose the path, and counters and recorded events show which
 * path was taken.
 */
#include "device_key/device_key_cache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "device_key/shared_device_key.h"
#include "lib/log_capture.h"
#include "platform/keystore/fake/fake_key_storage.h"
#include "testkit/es256_verify.h"

namespace pallacor::device_key {
namespace {

namespace ks = platform::keystore;
using ks::ProviderKind;
using ks::SystemError;

// The expected texts show both parts of such an error as "message (0xCODE)", with the failed step
// in front.
const SystemError kNoTpm{"The TPM is not present", 0x8028400F};
const SystemError kBroken{"The operation failed", 0x80090029};

struct Event {
  std::string kind;
  std::string detail;
  bool operator==(const Event&) const = default;
};

// One "start of the client": a cache over storage that outlives it.
class CacheRun {
 public:
  // The members are built in the order events, tpm_, cache_, so the query and the event list exist
  // before the cache that refers to them. The callback holds this, so a run must stay where it was
  // made.
  CacheRun(ks::KeyStorage& storage, ks::TpmDeviceReport tpm = {})
      : tpm_(tpm), cache_(storage, tpm_, [this](std::string_view kind, std::string detail) {
          events.push_back({std::string(kind), std::move(detail)});
        }) {}
  DeviceKeyCache& cache() { return cache_; }
  std::vector<Event> events;

 private:
  ks::fake::FakeTpmQuery tpm_;
  DeviceKeyCache cache_;
};

// This is the whole public key as a string, not a digest; equal results mean the same key pair
// even when the objects differ.
std::string thumb(const DeviceKey& key) { return std::string(key.public_key().begin(), key.public_key().end()); }

TEST(DeviceKeyCache, WithoutTpmCreatesInSoftwareOnceThenReopensWithoutNote) {
  ks::fake::FakeKeyStorage storage;
  // The platform provider cannot even be opened, which is how a machine without a TPM looks to the
  // cache.
  storage.script(ProviderKind::platform).open_provider_error = kNoTpm;
  log::LogCapture logs;

  CacheRun first(storage);
  auto key = first.cache().shared_device_key();
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ((*key)->protection(), KeyProtection::os_protected);
  const std::string note =
      "no TPM key (open provider: The TPM is not present (0x8028400F)), using the software key store";
  // The order is part of the check: the TPM report, then the reason for the fallback, then the
  // protection of the key that came out of it.
  EXPECT_EQ(first.events,
            (std::vector<Event>{{"tpm", "none"}, {"device_key", "fallback: " + note}, {"device_key", "os_protected"}}));
  EXPECT_EQ(first.cache().key_fallback_note(), note);
  EXPECT_TRUE(logs.contains("[device_key] TPM: none "));
  // The messages are compared as a full list, so the fallback is warned about exactly once.
  EXPECT_EQ(logs.messages(spdlog::level::warn), std::vector<std::string>{"[device_key] " + note});
  EXPECT_TRUE(logs.contains("[device_key] created a new device key (os_protected)"));

  // The second call is served from the cache.
  auto again = first.cache().shared_device_key();
  ASSERT_TRUE(again);
  // The pointers are compared, not the key bytes: the second call must return the same object,
  // without creating or opening anything.
  EXPECT_EQ(again->get(), key->get());
  EXPECT_EQ(storage.counts(ProviderKind::software).creates, 1);

  // The TPM is still missing on the second start, but the software key is found and opened. The
  // note belongs to creating a key in the weaker place, so it does not come back at every start.
  CacheRun second(storage);
  auto reopened = second.cache().shared_device_key();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(thumb(**reopened), thumb(**key));
  EXPECT_EQ(second.cache().key_fallback_note(), std::nullopt);
  EXPECT_EQ(second.events, (std::vector<Event>{{"tpm", "none"}, {"device_key", "os_protected"}}));
}

TEST(DeviceKeyCache, WithTpmCreatesHardwareKeyAndLaterStartsOpenIt) {
  ks::fake::FakeKeyStorage storage;
  // The major version 2 in this report becomes the "2.0" of the tpm event.
  const ks::TpmDeviceReport tpm20{ks::TpmDeviceReport::Status::present, 2, 3, 0};
  CacheRun first(storage, tpm20);
  auto key = first.cache().shared_device_key();
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ((*key)->protection(), KeyProtection::hardware);
  EXPECT_TRUE(storage.has_key(ProviderKind::platform, std::string(kDeviceKeyName)));
  EXPECT_FALSE(storage.has_key(ProviderKind::software, std::string(kDeviceKeyName)));

  CacheRun second(storage, tpm20);
  auto reopened = second.cache().shared_device_key();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(thumb(**reopened), thumb(**key));
  // The counter belongs to the storage and covers both starts, so 1 means that the second one
  // opened the existing key.
  EXPECT_EQ(storage.counts(ProviderKind::platform).creates, 1);
  EXPECT_EQ(second.events, (std::vector<Event>{{"tpm", "2.0"}, {"device_key", "hardware"}}));
}

TEST(DeviceKeyCache, SoftwareKeyIsUsedWhileTpmHasNone) {
  ks::fake::FakeKeyStorage storage;
  // The TPM works here, yet the existing software key is taken and none is created in the TPM: a
  // new key would change the identity of the device.
  storage.add_key(ProviderKind::software, std::string(kDeviceKeyName));
  CacheRun run(storage);
  auto key = run.cache().shared_device_key();
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)->protection(), KeyProtection::os_protected);
  EXPECT_EQ(storage.counts(ProviderKind::platform).creates, 0);
  EXPECT_EQ(run.cache().key_fallback_note(), std::nullopt);
}

// A failed creation in the TPM falls back to the software store, with the
// step that failed in the note.
TEST(DeviceKeyCache, TpmCreationFailuresFallBackWithTheirStep) {
  struct Case {
    void (*break_tpm)(ks::fake::ProviderScript&);
    std::string note;
  };
  // Creating a key has two steps that can fail, create and finalize. Each must lead to the
  // software store, and the note must name the right one.
  const Case cases[] = {
      {[](ks::fake::ProviderScript& s) { s.create_error = kBroken; },
       "no TPM key (create key: The operation failed (0x80090029)), using the software key store"},
      {[](ks::fake::ProviderScript& s) { s.finalize_error = kBroken; },
       "no TPM key (finalize key: The operation failed (0x80090029)), using the software key store"},
  };
  for (const auto& c : cases) {
    ks::fake::FakeKeyStorage storage;
    c.break_tpm(storage.script(ProviderKind::platform));
    CacheRun run(storage);
    auto key = run.cache().shared_device_key();
    ASSERT_TRUE(key) << c.note;
    EXPECT_EQ((*key)->protection(), KeyProtection::os_protected);
    EXPECT_EQ(run.cache().key_fallback_note(), c.note);
  }
}

// Errors that stop the opening: no other provider is tried, and the text is
// kept for the rest of the process.
TEST(DeviceKeyCache, OpeningErrorsAreCachedWithTheirText) {
  std::vector<std::uint8_t> bad_magic(72, 0);
  // The blob has 72 bytes, so it passes the length check and fails at the header. The first four
  // bytes are read with the lowest first, 45 43 4B 31 giving 0x314b4345, and the fifth gives the
  // 48 in the error.
  bad_magic[0] = 0x45, bad_magic[1] = 0x43, bad_magic[2] = 0x4B, bad_magic[3] = 0x31, bad_magic[4] = 48;
  struct Case {
    ProviderKind broken;
    bool key_exists;
    std::function<void(ks::fake::ProviderScript&)> break_it;
    std::string error;
  };
  // A key that exists but cannot be used is an error and no reason to fall back, since another key
  // would silently take its place. The last case has no key anywhere and fails in the software
  // store, after which there is nowhere left to go.
  const Case cases[] = {
      {ProviderKind::platform, true, [](auto& s) { s.open_error = kBroken; },
       "open key: The operation failed (0x80090029)"},
      {ProviderKind::platform, true, [](auto& s) { s.export_error = kBroken; },
       "export public key: The operation failed (0x80090029)"},
      {ProviderKind::platform, true, [](auto& s) { s.export_blob = std::vector<std::uint8_t>(71); },
       "public key blob has 71 bytes"},
      {ProviderKind::platform, true, [&](auto& s) { s.export_blob = bad_magic; },
       "not a P-256 public key (magic 0x314b4345, 48 bytes)"},
      {ProviderKind::software, true, [](auto& s) { s.impl_type_error = kBroken; },
       "read key type: The operation failed (0x80090029)"},
      // Nothing to open anywhere and the software store cannot create.
      {ProviderKind::software, false, [](auto& s) { s.create_error = kBroken; },
       "create key: The operation failed (0x80090029)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ks::fake::FakeKeyStorage storage;
    // The software store is reached only when the platform has no key to offer, so the platform
    // provider is made to fail first in these cases.
    if (c.broken == ProviderKind::software) storage.script(ProviderKind::platform).open_provider_error = kNoTpm;
    if (c.key_exists) storage.add_key(c.broken, std::string(kDeviceKeyName));
    c.break_it(storage.script(c.broken));
    CacheRun run(storage);
    auto key = run.cache().shared_device_key();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), c.error);
    EXPECT_EQ(run.events.back(), (Event{"device_key", "unavailable: " + c.error}));
    if (c.key_exists && c.broken == ProviderKind::platform) {
      // Not even opening the software provider was attempted once the platform's key had failed.
      EXPECT_EQ(storage.counts(ProviderKind::software).provider_opens, 0);
    }
    // Mending the store does not help this process: the error stays.
    storage.script(c.broken) = {};
    auto later = run.cache().shared_device_key();
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), c.error);
  }
}

TEST(DeviceKeyCache, SignaturesVerifyAndSigningFailuresLeaveTheKeyCached) {
  ks::fake::FakeKeyStorage storage;
  CacheRun run(storage);
  auto key = run.cache().shared_device_key();
  ASSERT_TRUE(key);
  auto signature = (*key)->sign(std::string_view("signing input"));
  ASSERT_TRUE(signature);
  EXPECT_TRUE(testkit::es256_verify((*key)->public_key(), "signing input", *signature));
  // A single letter in the other case must fail, which shows that the verifier really looks at the
  // message.
  EXPECT_FALSE(testkit::es256_verify((*key)->public_key(), "signing inpuT", *signature));

  storage.script(ProviderKind::platform).sign_error = kBroken;
  auto failed = (*key)->sign(std::string_view("x"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "sign: The operation failed (0x80090029)");

  // The scripted error is taken away first; otherwise signing would fail before the length is
  // looked at. With 63 bytes, one short of an ES256 signature, the provider itself reports success
  // and the key has to notice.
  storage.script(ProviderKind::platform).sign_error.reset();
  storage.script(ProviderKind::platform).signature_bytes = 63;
  failed = (*key)->sign(std::string_view("x"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "signature has 63 bytes");

  auto still = run.cache().shared_device_key();
  ASSERT_TRUE(still);
  // A failed signature is treated as passing trouble: the cache still holds the same key object
  // and does not open it again.
  EXPECT_EQ(still->get(), key->get());
}

TEST(DeviceKeyCache, DeleteBeforeAnyUseDeletesNothing) {
  ks::fake::FakeKeyStorage storage;
  // The key lies in the store, but this run has never opened it. Deleting acts on the key the
  // cache holds, so the stored one survives, although the event reads the same as after a real
  // deletion.
  storage.add_key(ProviderKind::platform, std::string(kDeviceKeyName));
  CacheRun run(storage);
  run.cache().delete_device_key();
  EXPECT_EQ(run.events, (std::vector<Event>{{"device_key", "deleted (device removed)"}}));
  EXPECT_TRUE(storage.has_key(ProviderKind::platform, std::string(kDeviceKeyName)));
}

TEST(DeviceKeyCache, DeleteRemovesTheKeyAndTheNextUseCreatesAnother) {
  ks::fake::FakeKeyStorage storage;
  CacheRun run(storage);
  auto old_key = run.cache().shared_device_key();
  ASSERT_TRUE(old_key);
  run.cache().delete_device_key();
  EXPECT_EQ(run.events.back(), (Event{"device_key", "deleted (device removed)"}));
  EXPECT_FALSE(storage.has_key(ProviderKind::platform, std::string(kDeviceKeyName)));

  // A reference taken before the deletion can no longer sign.
  auto signature = (*old_key)->sign(std::string_view("x"));
  ASSERT_FALSE(signature);
  EXPECT_TRUE(signature.error().starts_with("sign: ")) << signature.error();

  auto new_key = run.cache().shared_device_key();
  ASSERT_TRUE(new_key);
  // The old object still gives its public key after the deletion, so the two can be compared; only
  // signing with it fails.
  EXPECT_NE(thumb(**new_key), thumb(**old_key));
}

// If the store refuses to destroy the key, it remains there under the same name. The cache
// therefore remembers that the next use must make a new key and not open the old one.
TEST(DeviceKeyCache, FailedDeleteMakesTheNextOpeningReplaceTheKey) {
  ks::fake::FakeKeyStorage storage;
  log::LogCapture logs;
  CacheRun run(storage);
  auto old_key = run.cache().shared_device_key();
  ASSERT_TRUE(old_key);
  storage.script(ProviderKind::platform).destroy_error = kBroken;
  run.cache().delete_device_key();
  const std::string e = "delete key: The operation failed (0x80090029)";
  EXPECT_EQ(run.events.back(), (Event{"device_key", "delete failed: " + e}));
  EXPECT_TRUE(logs.contains("[device_key] delete failed (" + e + "), the next key replaces it"));
  EXPECT_TRUE(run.cache().force_new());
  ASSERT_TRUE(storage.has_key(ProviderKind::platform, std::string(kDeviceKeyName)));

  // The counter is taken before the next use, so an unchanged value proves that the leftover key
  // was replaced without being opened first.
  const int opens_before = storage.counts(ProviderKind::platform).opens;
  auto replacement = run.cache().shared_device_key();
  ASSERT_TRUE(replacement);
  EXPECT_EQ(storage.counts(ProviderKind::platform).opens, opens_before);  // not reopened
  EXPECT_NE(thumb(**replacement), thumb(**old_key));
  // The mark is used up by the replacement; were it to stay, every later opening would throw away
  // a good key.
  EXPECT_FALSE(run.cache().force_new());
}

TEST(DeviceKeyCache, ConcurrentFirstUsesOpenTheKeyOnce) {
  ks::fake::FakeKeyStorage storage;
  CacheRun run(storage);
  // The slots exist before the threads start and each thread writes only its own, so the vector
  // needs no lock.
  std::vector<std::shared_ptr<DeviceKey>> keys(8);
  std::vector<std::thread> threads;
  for (auto& slot : keys) {
    threads.emplace_back([&run, &slot] { slot = run.cache().shared_device_key().value(); });
  }
  for (auto& t : threads) t.join();
  // Every thread must have received the same object, not just an equal key, and the storage must
  // have seen a single creation.
  for (const auto& k : keys) EXPECT_EQ(k.get(), keys[0].get());
  EXPECT_EQ(storage.counts(ProviderKind::platform).creates, 1);
}

TEST(TpmInfo, VersionsInterfacesAndPlatform) {
  using Status = ks::TpmDeviceReport::Status;
  struct Case {
    ks::TpmDeviceReport report;
    std::string platform;
    std::string json;
  };
  // A missing TPM gives only the version "none", and a failed query gives "unknown" with the code.
  // A device that is present names its interface too: here 1 is tis, 4 is emulator and 5 is spb.
  // Major versions 1 and 2 become "1.2" and "2.0", and 3 is unknown. The platform text is trimmed
  // and left out when blank.
  const Case cases[] = {
      {{Status::not_found, 0, 0, 0}, "", R"({"version":"none"})"},
      {{Status::failed, 0, 0, 0x80284001}, "", R"({"error":"TBS 0x80284001","version":"unknown"})"},
      // Types outside 1-5 (0 where the system does not say) still name the interface.
      {{Status::present, 2, 9, 0}, "  \t", R"({"interface":"unknown","version":"2.0"})"},
      {{Status::present, 2, 0, 0}, "", R"({"interface":"unknown","version":"2.0"})"},
      {{Status::present, 2, 5, 0}, "", R"({"interface":"spb","version":"2.0"})"},
      {{Status::present, 1, 1, 0}, " Intel PTT \n", R"({"interface":"tis","platform":"Intel PTT","version":"1.2"})"},
      {{Status::present, 3, 4, 0}, "", R"({"interface":"emulator","version":"unknown"})"},
  };
  for (const auto& c : cases) {
    ks::fake::FakeTpmQuery query(c.report, c.platform);
    EXPECT_EQ(util::to_text(tpm_info_json(tpm_info(query))), c.json);
  }
}

TEST(DeviceInfo, NamesTheProtectionOrTheCodedError) {
  ks::fake::FakeKeyStorage storage;
  CacheRun good(storage);
  // The host name comes from a function, so the test does not depend on the machine it runs on.
  // The lookup opens the key through the cache and creates it if there is none.
  auto info = lookup_device_info(good.cache(), [] { return std::string("desk-7"); });
  EXPECT_EQ(info.name, "desk-7");
  EXPECT_EQ(info.key_protection, "hardware");
  EXPECT_EQ(info.error, std::nullopt);

  ks::fake::FakeKeyStorage broken;
  // An existing key that cannot be opened stops the lookup without a fallback. The protection then
  // stays empty, and the cache's text follows the code devices.key_unavailable.
  broken.add_key(ProviderKind::platform, std::string(kDeviceKeyName));
  broken.script(ProviderKind::platform).open_error = kBroken;
  CacheRun bad(broken);
  info = lookup_device_info(bad.cache(), [] { return std::string("desk-7"); });
  EXPECT_EQ(info.key_protection, std::nullopt);
  EXPECT_EQ(info.error, "devices.key_unavailable: open key: The operation failed (0x80090029)");
}

}  // namespace
}  // namespace pallacor::device_key
