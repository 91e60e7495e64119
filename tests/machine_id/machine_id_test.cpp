/*
 * Checks how a machine identifier is turned into a keyed hash. The text from a source is trimmed
 * and lower-cased, then hashed under bytes read from a hex key. A failed read or a blank text
 * gives no identifier and one warning. The fake source drives most cases, and the last test puts
 * real files through the same derivation.
 */
#include "machine_id/machine_id.h"

#include <gtest/gtest.h>

#include "lib/log_capture.h"
#include "platform/machine_id/fake/fake_machine_guid.h"
#include "platform/machine_id/linux/etc_machine_id.h"
#include "testkit/temp_dir.h"

namespace pallacor::machine_id {
namespace {

using platform::machine_id::fake::FakeMachineGuid;

constexpr std::string_view kBrandKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr std::string_view kMachineId = "4c4c4544004a4d10804bb7c04f4e3532";
// HMAC-SHA-256 of kMachineId under the 32 bytes of kBrandKey.
constexpr std::string_view kExpected = "9426904dd7b69ee5c2a592c9ea67bc8ec48cdadff159230150e0e46c605149b3";

std::optional<std::string> derive(std::string guid, std::string_view key = kBrandKey) {
  FakeMachineGuid source(std::move(guid));
  return derive_machine_id(source, key);
}

TEST(MachineId, IsTheKeyedHashOfTheTrimmedLowerCaseIdentifier) {
  EXPECT_EQ(derive(std::string(kMachineId)), kExpected);
  EXPECT_EQ(derive("4C4C4544004A4D10804BB7C04F4E3532"), kExpected);
  EXPECT_EQ(derive(" \t4c4c4544004a4d10804bb7c04f4e3532\r\n"), kExpected);
  EXPECT_EQ(derive("\u00a04c4c4544004a4d10804bb7c04f4e3532\u3000"), kExpected);  // Unicode blanks
  // Only the first key byte differs, 00 against ff, which must be enough to change the result.
  EXPECT_NE(derive(std::string(kMachineId), "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
            kExpected);
  // An empty key is a key too.
  EXPECT_EQ(derive(std::string(kMachineId), ""), "90490c999115e72e90bf7828dacc7aa748c9b95052774fcab1c20b8c4ac80b94");
}

TEST(MachineIdKey, ReadsHexPairsAndSkipsWhatDoesNotRead) {
  struct Case {
    std::string_view text;
    std::string bytes;
  };
  // Pairs are taken by position and a bad one does not shift the next: "zz0a" splits into zz and
  // 0a and yields one byte. "0 0a" splits into "0 " and "0a", so its first digit is lost. The
  // first case gives its length explicitly because its bytes begin with a NUL, which would
  // otherwise end the string.
  const Case cases[] = {
      {"00ff7F", std::string("\x00\xff\x7f", 3)},
      {"0a1", "\x0a"},         // a last single character is ignored
      {"zz0a", "\x0a"},        // an unreadable pair is dropped
      {"+70a", "\x07\x0a"},    // a sign before one digit
      {"-70a", "\x0a"},        // but no minus
      {"++0a", "\x0a"},        // and no sign alone
      {"0 0a", "\x0a"},        // blanks do not read
      {"\u00e40a0b", "\xa0"},  // pairs are characters: "ä0" is dropped, "a0" reads
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(machine_id_key_bytes(c.text), c.bytes) << c.text;
}

TEST(MachineId, FailuresLeaveNoIdentifierAndWarn) {
  struct Case {
    std::variant<std::string, std::uint32_t> guid;
    std::string warning;
  };
  // A number stands for a failed read and appears in the warning; a string is a successful read.
  // The blank one is empty once trimmed and is refused, since hashing it would give the same
  // result on every machine with that key.
  const Case cases[] = {
      {std::uint32_t{2}, "[machine_id] MachineGuid: WIN32_ERROR(2)"},
      {std::uint32_t{234}, "[machine_id] MachineGuid: WIN32_ERROR(234)"},
      {std::string(" \r\n"), "[machine_id] MachineGuid is empty"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps earlier warnings out of the exact comparison.
    log::LogCapture logs;
    FakeMachineGuid source(c.guid);
    EXPECT_EQ(derive_machine_id(source, kBrandKey), std::nullopt);
    EXPECT_EQ(logs.messages(spdlog::level::warn), std::vector<std::string>{c.warning});
  }
}

TEST(EtcMachineId, ReadsTheFileAndRefusesMissingOrOversized) {
  testkit::TempDir dir;
  using platform::machine_id::linux_id::EtcMachineId;
  using platform::machine_id::linux_id::kMaxMachineIdBytes;
  EtcMachineId present(dir.write("machine-id", std::string(kMachineId) + "\n"));
  // read() hands back the line break too; trimming is left to derive_machine_id, as the next check
  // shows.
  EXPECT_EQ(present.read().value(), std::string(kMachineId) + "\n");
  EXPECT_EQ(derive_machine_id(present, kBrandKey), kExpected);

  EtcMachineId missing(dir.path() / "absent");
  EXPECT_EQ(missing.read().error(), 2u);

  // The limit is inclusive: exactly kMaxMachineIdBytes is accepted, one byte more gives error 234.
  EtcMachineId at_limit(dir.write("at-limit", std::string(kMaxMachineIdBytes, 'a')));
  EXPECT_TRUE(at_limit.read());
  EtcMachineId oversized(dir.write("oversized", std::string(kMaxMachineIdBytes + 1, 'a')));
  EXPECT_EQ(oversized.read().error(), 234u);
}

}  // namespace
}  // namespace pallacor::machine_id
