/*
 * Feeds JSON text to parse_release_manifest and checks the release it returns for one platform, or
 * the error. The manifest helper builds a full document around the parts a test varies; cases that
 * need another shape spell out their own JSON. Nothing is fetched and no signature is checked
 * here.
 */
#include "update/release_manifest.h"

#include <gtest/gtest.h>

namespace pallacor::update {
namespace {

// notes_member is spliced in as it stands, so it must be empty or begin with a comma. The windows
// entry has no size, yet reading the linux release succeeds: an incomplete entry of another
// platform does no harm.
std::string manifest(const std::string& version, const std::string& notes_member, const std::string& url) {
  return R"({"version":")" + version + "\"" + notes_member + R"(,"platforms":{"linux-x86_64":{"url":")" + url +
         R"(","size":4096,"signature":"c2ln"},"windows-x86_64":{"url":"https://x/y.exe","signature":"x"}}})";
}

TEST(ReleaseManifest, ReadsTheReleaseOfThePlatform) {
  auto r =
      parse_release_manifest(manifest("1.2.3", R"(,"notes":"Fixes")", "https://updates.test/a.exe"), "linux-x86_64");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version.text, "1.2.3");
  EXPECT_EQ(r->notes, "Fixes");
  EXPECT_EQ(r->url, "https://updates.test/a.exe");
  EXPECT_EQ(r->signature, "c2ln");
  EXPECT_EQ(r->size, 4096u);

  // A missing member and an explicit null both mean that there are no notes.
  for (const char* no_notes : {"", R"(,"notes":null)"}) {
    auto n = parse_release_manifest(manifest("1.2.3", no_notes, "https://u/a"), "linux-x86_64");
    ASSERT_TRUE(n) << n.error();
    EXPECT_FALSE(n->notes.has_value());
  }
}

TEST(ReleaseManifest, RefusesWhatItCannotTrust) {
  struct Case {
    std::string text;
    std::string error_part;
  };
  // The duplicate case has no platforms either, so its expected text shows that the repeated
  // member is reported first.
  const Case cases[] = {
      {"{\"version\": ", "manifest: "},
      {"[]", "manifest: invalid type"},
      {manifest("1.2", "", "https://u/a"), "version \"1.2\""},
      {manifest("../../x", "", "https://u/a"), "version \"../../x\""},
      {manifest("1.2.3", R"(,"notes":5)", "https://u/a"), "notes"},
      {manifest("1.2.3", "", "http://u/a"), "not https"},
      {R"({"version":"1.2.3","platforms":{}})", "no release for platform linux-x86_64"},
      {R"({"version":"1.2.3"})", "missing field `platforms`"},
      {R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":"https://u/a","size":1,"signature":""}}})",
       "empty signature"},
      {R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":"https://u/a","signature":"x"}}})",
       "missing field `size`"},
      {R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":"https://u/a","size":0,"signature":"x"}}})",
       "an empty installer"},
      {R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":"https://u/a","size":-5,"signature":"x"}}})",
       "size: "},
      {R"({"version":"1.2.3","version":"9.9.9","platforms":{}})", "duplicate"},
  };
  for (const auto& c : cases) {
    auto r = parse_release_manifest(c.text, "linux-x86_64");
    ASSERT_FALSE(r) << c.text;
    // Just a part of the message is compared, so its other wording may change.
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace pallacor::update
