// What the client keeps of the gateway's workplace listing. The listing is
// outside input: its names become folders, files and URL parts, its texts are
// shown, its hashes and sizes decide whether a download is accepted. Whatever
// breaks a rule is dropped and counted, never repaired.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rdp/wire_file.h"

namespace pallacor::rdp {

// A workplace file is a few lines of RDP settings; listing, download and
// cached copy all refuse anything larger (bytes).
inline constexpr std::uint64_t kRdpFileMaxBytes = 65'536;
// Longest display text kept (characters).
inline constexpr std::size_t kDisplayTextMaxChars = 253;

struct ValidatedListing {
  std::vector<std::string> tenants;
  std::vector<WireFile> files;
  bool available = true;  // a listing was received
  std::uint64_t dropped = 0;
};

// Without control characters (U+0000-U+001F, U+007F-U+009F), cut to the
// first 253 characters, then trimmed of white space; none when nothing is
// left. Bytes that are not UTF-8 count as U+FFFD.
std::optional<std::string> clean_display_text(std::string_view text);

// True when `path` is `base` followed by exactly two plain names (no root,
// no "." or ".."), compared component by component.
bool is_two_level_path(const std::filesystem::path& base, const std::filesystem::path& path);

// The kept tenants and entries of a listing. Never fails.
ValidatedListing validate_listing(const std::vector<std::string>& tenants, const std::vector<WireFile>& files);

}  // namespace pallacor::rdp
