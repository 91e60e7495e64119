// Semantic versions (semver.org 2.0.0), read strictly. The update server's
// version becomes part of a folder name, so nothing but the grammar's
// characters (digits, letters, "-", "." and "+") may pass.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace pallacor::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers after "-"
  std::string build;                    // after "+"; no part in precedence
  std::string text;                     // exactly as read
};

// "1.2.3", "1.2.3-rc.1", "1.2.3+build.5". Refused: a leading "v", missing or
// extra numbers, leading zeros in numbers and numeric pre-release
// identifiers, empty identifiers, characters outside [0-9A-Za-z-], numbers
// beyond 64 bits.
Expected<SemVer> parse_semver(std::string_view text);

// Precedence: numbers, then a release above its pre-releases, then the
// pre-release identifiers left to right (numeric below alphanumeric,
// numbers by value, texts by ASCII order, a longer list above its prefix).
// Build metadata is ignored.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace pallacor::update
