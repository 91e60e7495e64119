/*
 * Turns version text into a SemVer and ranks two of them. parse_semver cuts the text at its
 * separators, reads the three numbers through read_number and checks the identifiers, returning an
 * error at the first violation. compare_precedence relies on that strictness: it ranks numeric
 * identifiers by length and then as text, which matches their value only because parsing refused
 * leading zeros.
 */
#include "update/semver.h"

#include <algorithm>

namespace pallacor::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

Expected<std::uint64_t> read_number(std::string_view s, std::string_view what) {
  if (!all_digits(s)) return unexpected("invalid " + std::string(what) + " version number");
  if (s.size() > 1 && s.front() == '0') return unexpected("leading zero in " + std::string(what) + " version number");
  std::uint64_t v = 0;
  for (char c : s) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. With v at
    // 1844674407370955161, a next digit 5 still fits and gives UINT64_MAX, while 6 lowers the
    // bound to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return unexpected(std::string(what) + " version number too large");
    v = v * 10 + d;
  }
  return v;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty text gives one empty part; the
// callers' checks then refuse them. The views point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

Expected<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  v.text = std::string(text);
  std::string_view core = text;
  std::string_view pre;
  std::string_view build;
  bool has_pre = false;
  bool has_build = false;
  // The plus sign is cut first because build metadata may itself contain a hyphen: "1.2.3+a-b" has
  // no pre-release. The hyphen search then stops at the first one, so "1.2.3-rc-1" yields "rc-1".
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  const auto numbers = split_dots(core);
  if (numbers.size() != 3) return unexpected("not a semantic version: expected MAJOR.MINOR.PATCH");
  auto major = read_number(numbers[0], "major");
  if (!major) return unexpected(major.error());
  auto minor = read_number(numbers[1], "minor");
  if (!minor) return unexpected(minor.error());
  auto patch = read_number(numbers[2], "patch");
  if (!patch) return unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  // The flag decides, not the text: "1.2.3-" leaves pre empty but must still be refused, which its
  // single empty identifier brings about.
  if (has_pre) {
    for (auto id : split_dots(pre)) {
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char))
        return unexpected("invalid pre-release identifier");
      if (all_digits(id) && id.size() > 1 && id.front() == '0')
        return unexpected("leading zero in numeric pre-release identifier");
      v.prerelease.emplace_back(id);
    }
  }
  if (has_build) {
    for (auto id : split_dots(build))
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char))
        return unexpected("invalid build metadata identifier");
    v.build = std::string(build);
  }
  return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // A release ranks above every pre-release of the same numbers.
    return a.prerelease.empty() <=> b.prerelease.empty();
  }
  const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    const bool xn = all_digits(x);
    const bool yn = all_digits(y);
    if (xn && yn) {
      // Without leading zeros, a longer number is the larger one.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // The shared identifiers all matched, so the longer list wins: rc.1 ranks above rc.
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace pallacor::update
