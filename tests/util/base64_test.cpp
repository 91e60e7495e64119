#include "util/base64.h"

#include <gtest/gtest.h>

namespace pallacor::util {
namespace {

struct Vector {
  std::string bytes;
  std::string standard;
  std::string url;
};

TEST(Base64, EncodesAndDecodesRfcVectorsAndBothAlphabets) {
  const Vector vectors[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf\x00", 4), "+/+/AA==", "-_-_AA"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(base64_encode(v.bytes), v.standard);
    EXPECT_EQ(base64url_encode(v.bytes), v.url);
    auto standard = base64_decode(v.standard);
    ASSERT_TRUE(standard) << v.standard << ": " << standard.error();
    EXPECT_EQ(*standard, v.bytes);
    auto url = base64url_decode(v.url);
    ASSERT_TRUE(url) << v.url << ": " << url.error();
    EXPECT_EQ(*url, v.bytes);
  }
}

TEST(Base64, DecodersRefuseEveryNonCanonicalText) {
  const char* standard_bad[] = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zg===",     // padding long
      "Z===",      // three pads
      "====",      // only pads
      "Zh==",      // unused bits set
      "Zm9=",      // unused bits set (two bytes)
      "Zg==Zg==",  // padding in the middle
      "Zm 9v",     // white space
      "Zm9v\n",    // line break
      "-_-_AA==",  // url alphabet
      "Zm9\xc3\xa9",
  };
  for (const char* t : standard_bad) EXPECT_FALSE(base64_decode(t)) << t;

  const char* url_bad[] = {
      "Zg==",  // padded
      "Zm8=",  // padded
      "Z",     // 4n+1 characters
      "Zh",    // unused bits set
      "+/+/",  // standard alphabet
      "Zm 9",  // blank
  };
  for (const char* t : url_bad) EXPECT_FALSE(base64url_decode(t)) << t;
}

// The decoders work four characters at a time, then the last two or three:
// every length, every byte value and a bad character at every place.
TEST(Base64, EveryLengthRoundTripsAndABadCharacterAnywhereIsRefused) {
  std::string bytes;
  for (int length = 0; length <= 70; ++length) {
    const std::string url = base64url_encode(bytes);
    const std::string standard = base64_encode(bytes);
    EXPECT_EQ(url.size(), (bytes.size() * 4 + 2) / 3) << length;
    EXPECT_EQ(base64url_decode(url).value(), bytes) << length;
    EXPECT_EQ(base64_decode(standard).value(), bytes) << length;
    for (std::size_t at = 0; at < url.size(); ++at) {
      for (char bad : {'=', '+', '.', '\0', '\x80'}) {
        std::string broken = url;
        broken[at] = bad;
        EXPECT_FALSE(base64url_decode(broken)) << length << " at " << at;
      }
    }
    bytes.push_back(static_cast<char>(length * 37 + 255));
  }
}

}  // namespace
}  // namespace pallacor::util
