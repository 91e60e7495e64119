// The deterministic ZIP and the age encryption, checked with the real tools:
// unzip, zipinfo, age-keygen and age -d.
#include <gtest/gtest.h>

#include "diagnostics/age_encryption.h"
#include "diagnostics/zip_archive.h"
#include "system_tool.h"
#include "testkit/temp_dir.h"

namespace pallacor::diagnostics {
namespace {

using testing::tool;

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto zip = ZipArchive::create();
  EXPECT_TRUE(zip.has_value());
  for (const auto& [name, content] : entries) EXPECT_TRUE((*zip)->add_entry(name, content).has_value());
  auto bytes = (*zip)->finish();
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return bytes.value_or("");
}

// A key pair from the real age-keygen: the identity file and its recipient.
struct AgeKey {
  std::filesystem::path identity;
  std::string recipient;
};

AgeKey keygen(const testkit::TempDir& dir) {
  const auto path = dir.path() / "key.txt";
  const auto r = tool("/usr/bin/age-keygen", {"-o", path.string()});
  EXPECT_TRUE(r.success()) << r.err;
  const auto pub = tool("/usr/bin/age-keygen", {"-y", path.string()});
  std::string recipient = pub.out;
  while (!recipient.empty() && recipient.back() == '\n') recipient.pop_back();
  return {path, recipient};
}

const std::vector<std::pair<std::string, std::string>> kEntries = {
    {"app_info.json", "{\n  \"appVersion\": \"0.0.19\"\n}"},
    {"logs/app.log", std::string(200'000, 'x') + "line\n"},
    {"logs/empty.log", ""},
};

TEST(ZipArchive, UnzipsWithFixedTimesModesAndNoFolderEntries) {
  testkit::TempDir dir;
  const auto file = dir.write("bundle.zip", make_zip(kEntries));
  EXPECT_TRUE(tool("/usr/bin/unzip", {"-tq", file.string()}).success());
  const auto info = tool("/usr/bin/zipinfo", {file.string()});
  ASSERT_TRUE(info.success()) << info.err;
  // zipinfo lists: mode, version, system, size, type, size, method, date, time, name.
  std::vector<std::string> names;
  std::istringstream lines(info.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("-rw", 0) != 0 && line.rfind("d", 0) != 0) continue;
    EXPECT_EQ(line.substr(0, 10), "-rw-r--r--") << line;
    EXPECT_NE(line.find("unx"), std::string::npos) << line;
    EXPECT_NE(line.find("80-Jan-01 00:00"), std::string::npos) << line;
    names.push_back(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"app_info.json", "logs/app.log", "logs/empty.log"}));
  const auto verbose = tool("/usr/bin/zipinfo", {"-v", file.string()});
  EXPECT_NE(verbose.out.find("compression method:                             deflated"), std::string::npos);
  EXPECT_EQ(tool("/usr/bin/unzip", {"-p", file.string(), "logs/app.log"}).out, kEntries[1].second);
}

TEST(ZipArchive, IdenticalEntriesGiveIdenticalBytes) {
  const auto a = make_zip(kEntries);
  const auto b = make_zip(kEntries);
  EXPECT_EQ(a, b);
  auto other = kEntries;
  other[0].second += " ";
  EXPECT_NE(make_zip(other), a);
}

TEST(AgeEncryption, RealAgeDecryptsEveryChunkingCase) {
  testkit::TempDir dir;
  const auto key = keygen(dir);
  // Empty, one partial chunk, exactly one full chunk, several chunks.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{65536}, std::size_t{200'001}}) {
    std::string plain(size, '\0');
    for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 31 + 7);
    const auto sealed = encrypt_bundle(plain, key.recipient);
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    EXPECT_EQ(sealed->rfind("age-encryption.org/v1\n-> X25519 ", 0), 0u);
    const auto file = dir.write("b.age", *sealed);
    const auto out = tool("/usr/bin/age", {"-d", "-i", key.identity.string(), file.string()});
    ASSERT_TRUE(out.success()) << size << ": " << out.err;
    EXPECT_EQ(out.out, plain) << size;
  }
}

TEST(AgeEncryption, EachEncryptionIsFresh) {
  testkit::TempDir dir;
  const auto key = keygen(dir);
  EXPECT_NE(encrypt_bundle("same", key.recipient).value(), encrypt_bundle("same", key.recipient).value());
}

TEST(AgeEncryption, ARecipientThatIsNotOneIsRefused) {
  testkit::TempDir dir;
  const auto key = keygen(dir);
  std::string broken = key.recipient;
  broken.back() = broken.back() == 'q' ? 'p' : 'q';
  std::string upper;
  for (char c : key.recipient) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(parse_age_recipient(upper).has_value());
  struct Case {
    std::string recipient;
    std::string error;
  };
  const Case cases[] = {
      {broken, "support key invalid: invalid checksum"},
      {"x" + key.recipient.substr(3), "support key invalid: wrong prefix \"x\", expected \"age\""},
      {"age1" + key.recipient.substr(4, 10) + "B" + key.recipient.substr(15), "support key invalid: mixed case"},
      {"", "support key invalid: invalid length: no separator or checksum"},
      {"age1qqqqqqqqqqqqqqqq", "support key invalid: invalid checksum"},
  };
  for (const auto& c : cases) {
    const auto r = encrypt_bundle("zip", c.recipient);
    ASSERT_FALSE(r.has_value()) << c.recipient;
    EXPECT_EQ(r.error(), c.error) << c.recipient;
  }
}

}  // namespace
}  // namespace pallacor::diagnostics
