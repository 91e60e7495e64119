#include "util/digest.h"

#include <gtest/gtest.h>

#include "util/base64.h"
#include "util/hex.h"

namespace pallacor::util {
namespace {

TEST(Digest, Sha256MatchesKnownDigestsWholeAndInPieces) {
  EXPECT_EQ(hex_lower(sha256(std::string_view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_lower(sha256(std::string_view(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 pieces;
  pieces.update(std::string_view("a"));
  pieces.update(std::string_view(""));
  pieces.update(std::string_view("bc"));
  EXPECT_EQ(pieces.finish(), sha256(std::string_view("abc")));
}

TEST(Digest, PkceChallengeOfTheRfc7636Verifier) {
  EXPECT_EQ(base64url_encode(sha256(std::string_view("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"))),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Digest, HmacSha256MatchesRfc4231Vectors) {
  EXPECT_EQ(hex_lower(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than the block is hashed first (RFC 4231 case 6).
  EXPECT_EQ(hex_lower(hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(hex_lower(hmac_sha256("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

}  // namespace
}  // namespace pallacor::util
