// The verifier against signatures and keys made by the real minisign tool.
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "minisign_signer.h"
#include "util/base64.h"

namespace pallacor::update {
namespace {

const std::string kInstaller = std::string(5000, 'x') + "MZ installer bytes";

// Both signers are made once for the suite and shared by its tests. signer_ stands for the
// configured key; other_ yields well-formed signatures under a different key.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signer_ = new peers::MinisignSigner();
    other_ = new peers::MinisignSigner();
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete other_;
  }
  static MinisignPublicKey key() {
    auto k = parse_public_key_setting(signer_->public_key_setting());
    EXPECT_TRUE(k) << k.error();
    return *k;
  }
  // Parse and verification failures come back through the same result, so a test can compare the
  // error text whichever stage refused.
  static Expected<void> check(const std::string& signature_file, const std::string& message = kInstaller) {
    auto sig = parse_signature_file(signature_file);
    if (!sig) return unexpected(sig.error());
    return verify_signature(key(), *sig, message);
  }
  // The signature file with its key id replaced by the configured key's.
  static std::string with_key_id_of(const std::string& signature_file, const std::string& donor_file) {
    auto lines = [](const std::string& s, int n) {
      std::size_t pos = 0;
      for (int i = 0; i < n; ++i) pos = s.find('\n', pos) + 1;
      return s.substr(pos, s.find('\n', pos) - pos);
    };
    auto sig = *util::base64_decode(lines(signature_file, 1));
    const auto donor = *util::base64_decode(lines(donor_file, 1));
    // The decoded line starts with a two-byte algorithm mark, then the eight-byte key id, then the
    // signature. Only the id is swapped, so the signature remains the other key's.
    sig.replace(2, 8, donor.substr(2, 8));
    std::string out = signature_file;
    out.replace(out.find(lines(signature_file, 1)), lines(signature_file, 1).size(), util::base64_encode(sig));
    return out;
  }
  static peers::MinisignSigner* signer_;
  static peers::MinisignSigner* other_;
};
peers::MinisignSigner* MinisignTest::signer_ = nullptr;
peers::MinisignSigner* MinisignTest::other_ = nullptr;

TEST_F(MinisignTest, VerifiesPrehashedAndLegacySignaturesOfTheRealTool) {
  const auto prehashed = signer_->sign(kInstaller);
  auto parsed = parse_signature_file(prehashed);
  ASSERT_TRUE(parsed) << parsed.error();
  // The flag comes from the signature file and tells whether the signature covers a hash of the
  // message or the message itself, so the caller of check() need not say which.
  EXPECT_TRUE(parsed->prehashed);
  EXPECT_EQ(parsed->trusted_comment, "timestamp:0\tfile:setup.exe");
  EXPECT_TRUE(check(prehashed)) << check(prehashed).error();

  const auto legacy = signer_->sign(kInstaller, "legacy", /*legacy=*/true);
  ASSERT_TRUE(parse_signature_file(legacy));
  EXPECT_FALSE(parse_signature_file(legacy)->prehashed);
  EXPECT_TRUE(check(legacy));
}

// Each case alters one part of a good input and, where the error text is compared, pins which
// check refused it.
TEST_F(MinisignTest, EveryForgeryFailsClosed) {
  const auto good = signer_->sign(kInstaller);
  std::string flipped = kInstaller;
  // One bit changes and the length stays the same, so nothing but the signature check can notice.
  flipped[100] ^= 0x01;
  EXPECT_EQ(check(good, flipped).error(), "signature verification failed");

  // The key id is compared first and has its own error text. The relabelled signature passes that
  // comparison, which shows that a matching id alone is not enough.
  const auto foreign = other_->sign(kInstaller);
  EXPECT_NE(check(foreign).error().find("is not the configured key"), std::string::npos) << check(foreign).error();
  // Another key's signature relabelled with our key id still fails.
  EXPECT_EQ(check(with_key_id_of(foreign, good)).error(), "signature verification failed");

  // The trusted comment is covered by the global signature.
  std::string comment = good;
  // The message and its own signature are untouched, so the failure comes from the second
  // signature, the one over the comment. Both names have 14 characters.
  comment.replace(comment.find("file:setup.exe"), 14, "file:other.exe");
  EXPECT_EQ(check(comment).error(), "trusted comment verification failed");

  for (std::size_t cut : {good.size() - 10, good.find("trusted comment"), std::size_t(40), std::size_t(0)})
    EXPECT_FALSE(check(good.substr(0, cut))) << "truncated at " << cut;
  // Text after the last expected line is refused, not ignored.
  EXPECT_FALSE(check(good + "extra line\n"));
}

TEST_F(MinisignTest, KeySettingIsReadStrictly) {
  EXPECT_TRUE(parse_public_key_setting(signer_->public_key_setting()));
  EXPECT_TRUE(parse_public_key_file(signer_->public_key_file()));
  const std::string pub = signer_->public_key_file();
  // Cuts out the second line of the key file: from after the first line break up to the second.
  const std::string key_line = pub.substr(pub.find('\n') + 1, pub.find('\n', pub.find('\n') + 1) - pub.find('\n') - 1);
  // In order: no base64 at all, a key line without its comment line, a line too many, a short key,
  // and a trailing blank. A full key is 42 bytes, or 56 base64 characters; 40 characters give only
  // 30 bytes.
  for (const std::string& bad :
       {std::string("not base64!"), util::base64_encode(key_line), util::base64_encode(pub + "another line\n"),
        util::base64_encode("untrusted comment: x\n" + key_line.substr(0, 40) + "\n"),
        signer_->public_key_setting() + " "}) {
    EXPECT_FALSE(parse_public_key_setting(bad)) << bad;
  }
}

// There is no error result: input that does not decode to a signature file comes back unchanged,
// while blanks around valid base64 are tolerated.
TEST_F(MinisignTest, SignatureFileContentDecodesOnlyBase64SignatureFiles) {
  const auto file = signer_->sign(kInstaller);
  EXPECT_EQ(signature_file_content(util::base64_encode(file)), file);
  EXPECT_EQ(signature_file_content("  " + util::base64_encode(file) + "\n"), file);
  EXPECT_EQ(signature_file_content(file), file);  // not base64: as given
  // Valid base64, but the decoded text is no signature file, so the input is kept.
  const std::string other = util::base64_encode("something else entirely");
  EXPECT_EQ(signature_file_content(other), other);
  // Its 27 characters are not a multiple of four, so decoding fails even though the text would
  // begin like a signature file.
  const std::string unpadded = "dW50cnVzdGVkIGNvbW1lbnQ6IHg";  // "untrusted comment: x" without "="
  EXPECT_EQ(signature_file_content(unpadded), unpadded);
}

}  // namespace
}  // namespace pallacor::update
