// The release manifest the update server publishes (JSON):
//   {"version": "1.2.3", "notes": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "size": 123456,
//                                   "signature": "..."}}}
// "notes" may be absent or null; members not named here are ignored. The
// signature is the release's minisign signature file, normally as base64;
// its trusted comment names the file and the version (release_comment.h).
// "size" is the installer's length in bytes, which bounds its download.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/semver.h"
#include "util/expected.h"

namespace pallacor::update {

// The platform this build installs releases for.
#if defined(__x86_64__)
inline constexpr std::string_view kReleasePlatform = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kReleasePlatform = "linux-aarch64";
#else
inline constexpr std::string_view kReleasePlatform = "linux-unknown";
#endif

// The longest manifest read (bytes).
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

struct Release {
  SemVer version;
  std::optional<std::string> notes;
  std::string url;        // the installer's https URL
  std::uint64_t size = 0;  // the installer's length in bytes
  std::string signature;  // as the manifest carries it
};

// Reads the manifest and picks the release for `platform`. Refused: JSON
// that the strict reader refuses, a version that is not a strict semantic
// version, a missing platform entry, an installer URL that is not https,
// a size that is not a whole number above 0, an empty signature.
Expected<Release> parse_release_manifest(std::string_view text, std::string_view platform = kReleasePlatform);

}  // namespace pallacor::update
