/*
 * Turns a raw tenant list and file entries into a listing whose names can serve as cache folders
 * and files. Tenants are taken first, then files; an entry is checked as it came, and only a
 * passing one is copied and has its texts cleaned and its hash lowered. The path test stands
 * apart: the cache code applies it to paths it builds or is given. Nothing here keeps state
 * between calls.
 */
#include "rdp/listing_validation.h"

#include <algorithm>

#include "rdp/workplace_names.h"
#include "util/trim.h"
#include "util/utf8.h"

namespace pallacor::rdp {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Expects a code point in Unicode range and does not check it. U+20AC takes the three-byte branch
// and becomes E2 82 AC.
void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_sha256_text(std::string_view s) { return s.size() == 64 && std::all_of(s.begin(), s.end(), is_hex_digit); }

// Folds A-Z only, independent of the locale; the bytes of multi-byte UTF-8 characters stay as they
// are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The file name without its ".rdp" (validated names are longer than 4 bytes).
std::string stem_of(std::string_view file) {
  return std::string(util::trim_white_space(file.substr(0, file.size() - 4)));
}

// A text with nothing left after cleaning becomes none, not an empty string.
void clean_optional(std::optional<std::string>& value) {
  if (value) value = clean_display_text(*value);
}

// The components of a path without a trailing empty one ("/a/b/" is "/a/b").
std::vector<std::filesystem::path> components(const std::filesystem::path& p) {
  std::vector<std::filesystem::path> parts(p.begin(), p.end());
  if (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

bool is_plain_name(const std::filesystem::path& part) {
  return !part.empty() && part != "." && part != ".." && !part.has_root_name() && !part.has_root_directory();
}

}  // namespace

std::optional<std::string> clean_display_text(std::string_view text) {
  std::string kept;
  std::size_t chars = 0;
  // The limit counts kept characters, not bytes, and skipped control characters do not use it up.
  for (std::size_t pos = 0; pos < text.size() && chars < kDisplayTextMaxChars;) {
    const auto ch = util::decode_utf8_at(text, pos);
    const char32_t c = ch ? ch->code_point : U'\uFFFD';
    // An undecodable byte advances by one, so the loop moves on and decoding resumes at the very
    // next byte.
    pos += ch ? ch->length : 1;
    if (is_control(c)) continue;
    append_utf8(c, kept);
    ++chars;
  }
  const auto trimmed = util::trim_white_space(kept);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Compares text only and resolves no links. Base "/c" has two components, so "/c/t/f.rdp" with
// four passes; "/c/../f.rdp" also has four but fails on "..".
bool is_two_level_path(const std::filesystem::path& base, const std::filesystem::path& path) {
  const auto b = components(base);
  const auto p = components(path);
  // The size test must come first: the comparison and the indexing below rely on two components
  // beyond the base.
  if (b.empty() || p.size() != b.size() + 2) return false;
  if (!std::equal(b.begin(), b.end(), p.begin())) return false;
  return is_plain_name(p[b.size()]) && is_plain_name(p[b.size() + 1]);
}

ValidatedListing validate_listing(const std::vector<std::string>& tenants, const std::vector<WireFile>& files) {
  ValidatedListing out;
  for (const auto& tenant : tenants) {
    if (!is_valid_tenant(tenant)) {
      ++out.dropped;
    } else if (!contains(out.tenants, tenant)) {
      out.tenants.push_back(tenant);
    }
  }
  for (const auto& entry : files) {
    // Compared with kept entries only, so the first valid one wins and an invalid one blocks
    // nothing. "App.rdp" and "app.rdp" clash within one tenant.
    const bool duplicate = std::any_of(out.files.begin(), out.files.end(), [&](const WireFile& kept) {
      return kept.tenant == entry.tenant && equal_ignoring_ascii_case(kept.file, entry.file);
    });
    // A size of exactly 65536 passes, 65537 is dropped.
    if (!is_valid_tenant(entry.tenant) || !is_valid_rdp_file_name(entry.file) || !is_sha256_text(entry.sha256) ||
        entry.size > kRdpFileMaxBytes || duplicate) {
      ++out.dropped;
      continue;
    }
    WireFile kept = entry;
    // The stem is computed even when the name is usable, so this must stay after the file name
    // check.
    kept.name = clean_display_text(entry.name).value_or(stem_of(entry.file));
    kept.sha256 = ascii_lower(entry.sha256);
    clean_optional(kept.modified);
    clean_optional(kept.gateway);
    clean_optional(kept.target);
    // A tenant named only by a file still gets listed, after those already there.
    if (!contains(out.tenants, kept.tenant)) out.tenants.push_back(kept.tenant);
    out.files.push_back(std::move(kept));
  }
  return out;
}

}  // namespace pallacor::rdp
