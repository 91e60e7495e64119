// What the client keeps of a workplace listing: display texts, the
// two-level path rule and the validation of tenants and entries.
#include "rdp/listing_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pallacor::rdp {
namespace {

const std::string kSha(64, 'a');

// Gives an entry that passes validation with its defaults, so a test changes just the part it is
// about.
WireFile entry(std::string tenant, std::string file, std::uint64_t size = 100, std::string sha = kSha) {
  WireFile f;
  f.tenant = std::move(tenant);
  f.file = std::move(file);
  f.name = "Desk";
  f.size = size;
  f.sha256 = std::move(sha);
  return f;
}

TEST(CleanDisplayText, Table) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Longer than the limit of 253 characters, so it shows where the cut falls.
  const std::string letters300(300, 'x');
  // Controls are removed and not replaced by a blank, which joins "Main\tDesk" to "MainDesk";
  // blanks are trimmed at both ends. A text with nothing left gives no value instead of an empty
  // string.
  const Case cases[] = {
      {"Office", "Office"},
      {"  Main\tDesk \n", "MainDesk"},
      {std::string("a\0b", 3), "ab"},
      {"\x7f"
       "C1\xc2\x85"
       "x",
       "C1x"},  // DEL and U+0085 are controls
      {"\x01\x02  \x1f", std::nullopt},
      {"", std::nullopt},
      {"B\xc3\xbcro M\xc3\xbcnchen", "B\xc3\xbcro M\xc3\xbcnchen"},
      {"\xe3\x80\x80"
       "Desk\xe3\x80\x80",
       "Desk"},  // ideographic space is white space
      {letters300, std::string(253, 'x')},
      // The limit counts before trimming: 3 leading blanks take 3 places.
      {"   " + letters300, std::string(250, 'x')},
      // 253 characters of two bytes each stay whole.
      {[] {
         // 260 characters are 520 bytes and the result is 506 bytes, so the limit counts
         // characters. A limit in bytes would cut the text much earlier and could split a
         // character.
         std::string s;
         for (int i = 0; i < 260; ++i) s += "\xc3\xa4";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 253; ++i) s += "\xc3\xa4";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_display_text(c.in), c.out) << c.in;
  }
}

TEST(IsTwoLevelPath, Table) {
  const std::filesystem::path base = "/home/u/.local/share/app/rdp";
  EXPECT_TRUE(is_two_level_path(base, base / "acme" / "Office.rdp"));
  // The trailing slash adds an empty last part to the base path, which must not count as a level.
  EXPECT_TRUE(is_two_level_path("/c/rdp/", "/c/rdp/t/f.rdp"));
  EXPECT_FALSE(is_two_level_path(base, base / "acme"));
  EXPECT_FALSE(is_two_level_path(base, base / "acme" / "x" / "Office.rdp"));
  // Two parts follow the base here, so counting levels alone would accept a path that leads out of
  // the folder.
  EXPECT_FALSE(is_two_level_path(base, base / ".." / "Office.rdp"));
  EXPECT_FALSE(is_two_level_path(base, base / "acme" / ".."));
  EXPECT_FALSE(is_two_level_path(base, base / "." / "f.rdp"));
  // "rdpx" begins with the text "rdp" but is another folder, so the base must be compared part by
  // part and not as a string prefix.
  EXPECT_FALSE(is_two_level_path(base, "/home/u/.local/share/app/rdpx/t/f.rdp"));
  EXPECT_FALSE(is_two_level_path(base, "/other/t/f.rdp/x/y/z/w"));
  EXPECT_FALSE(is_two_level_path(base, base / "t" / "/etc"));  // an absolute name replaces the path
}

TEST(ValidateListing, DropsAndCountsWhatBreaksARule) {
  struct Case {
    const char* what;
    WireFile file;
    bool kept;
  };
  // The size limit of 65,536 bytes is inclusive. A hash needs exactly 64 hex digits in either
  // case. "con .rdp" is refused because Windows reserves CON for a device, even with an extension.
  const Case cases[] = {
      {"plain", entry("acme", "Office.rdp"), true},
      {"size at the limit", entry("acme", "a.rdp", 65'536), true},
      {"size over the limit", entry("acme", "b.rdp", 65'537), false},
      {"hash in upper case", entry("acme", "c.rdp", 1, std::string(64, 'F')), true},
      {"hash in mixed case", entry("acme", "d.rdp", 1, std::string(32, 'A') + std::string(32, 'b')), true},
      {"hash of 63 digits", entry("acme", "e.rdp", 1, std::string(63, 'a')), false},
      {"hash of 65 digits", entry("acme", "f.rdp", 1, std::string(65, 'a')), false},
      {"hash with a g", entry("acme", "g.rdp", 1, std::string(63, 'a') + "g"), false},
      {"tenant against the rules", entry("Acme", "h.rdp"), false},
      {"file against the rules", entry("acme", "../x.rdp"), false},
      {"reserved file name", entry("acme", "con .rdp"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The tenant list is empty, so a drop counted here can come only from the entry.
    const auto v = validate_listing({}, {c.file});
    EXPECT_TRUE(v.available);
    EXPECT_EQ(v.files.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(v.dropped, c.kept ? 0u : 1u);
  }
}

TEST(ValidateListing, KeptEntriesAreCleanedAndTenantsOrdered) {
  std::vector<WireFile> files = {
      entry("beta", "Office.rdp", 10, std::string(64, 'A')),
      entry("beta", "office.RDP"),   // the same file ignoring case: the first wins
      entry("alpha", "Office.rdp"),  // the same name in another tenant is another file
      entry("gamma", "Desk 2.rdp"),  // a tenant only an entry names
  };
  files[0].name = "\x01\x02  ";
  files[0].modified = "2026-12-01\t10:00";
  files[0].gateway = "\x7f";
  files[0].target = std::nullopt;
  files[3].name = "  Desk two  ";
  // "BAD" is dropped and counted, while the second "alpha" is merged without being counted.
  const auto v = validate_listing({"alpha", "BAD", "beta", "alpha"}, files);

  EXPECT_EQ(v.tenants, (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(v.dropped, 2u) << "the bad tenant and the duplicate file; the tenant listed twice is no drop";
  // The entries keep the order of the listing, beta before alpha, although the tenants come out as
  // alpha, beta, gamma. The duplicate leaves no gap, so the alpha entry moves up to index 1.
  ASSERT_EQ(v.files.size(), 3u);
  EXPECT_EQ(v.files[0].tenant, "beta");
  EXPECT_EQ(v.files[0].name, "Office") << "a name of controls and blanks gives the stem";
  // The hash arrived in upper case and is kept in lower case.
  EXPECT_EQ(v.files[0].sha256, std::string(64, 'a'));
  EXPECT_EQ(v.files[0].modified, "2026-12-0110:00");
  EXPECT_EQ(v.files[0].gateway, std::nullopt) << "a value that cleans to nothing becomes absent";
  EXPECT_EQ(v.files[0].target, std::nullopt);
  EXPECT_EQ(v.files[1].tenant, "alpha");
  EXPECT_EQ(v.files[2].name, "Desk two");
}

TEST(ValidateListing, NothingButBadEntriesStillCountsAsAListing) {
  const auto v = validate_listing({"-a"}, {entry("acme", "x.txt"), entry("a..b", "x.rdp")});
  // A listing that arrived counts as available even when nothing in it is usable, which keeps it
  // apart from one that was not loaded.
  EXPECT_TRUE(v.available);
  // "acme" is a valid name, but its only entry was dropped, so that entry adds no tenant.
  EXPECT_TRUE(v.tenants.empty());
  EXPECT_TRUE(v.files.empty());
  // One bad tenant and two bad entries make three.
  EXPECT_EQ(v.dropped, 3u);
}

}  // namespace
}  // namespace pallacor::rdp
