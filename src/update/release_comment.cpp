/*
 * Splits a trusted comment into "key:value" fields and compares the file name and version with the
 * expected ones, character for character. The file is checked before the version, and the first
 * mismatch is the error returned. The same format is also written here, so both directions have to
 * change together.
 */
#include "update/release_comment.h"

#include <optional>

#include "update/download_folder.h"

namespace pallacor::update {
namespace {

bool is_separator(char c) { return c == ' ' || c == '\t'; }

// The value of the one field called `key`; an error when it is missing or
// repeated (two values leave it open which one was meant).
Expected<std::string_view> field(std::string_view comment, std::string_view key) {
  std::optional<std::string_view> found;
  std::size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && is_separator(comment[i])) ++i;
    // Blanks at the end of the comment leave an empty item; it has no colon and is skipped.
    std::size_t end = i;
    while (end < comment.size() && !is_separator(comment[end])) ++end;
    const std::string_view item = comment.substr(i, end - i);
    i = end;
    // Only the first colon splits, so "file:a:b" has the value "a:b". The value may also be empty,
    // which counts as found.
    const auto colon = item.find(':');
    if (colon == std::string_view::npos || item.substr(0, colon) != key) continue;
    if (found) return unexpected("signature names its " + std::string(key) + " twice");
    found = item.substr(colon + 1);
  }
  if (!found) return unexpected("signature does not name its " + std::string(key));
  return *found;
}

}  // namespace

// For "1.2.3" this gives "file:setup.exe", a tab and "version:1.2.3".
std::string release_trusted_comment(std::string_view version) {
  return "file:" + std::string(kInstallerName) + "\tversion:" + std::string(version);
}

Expected<void> check_release_comment(std::string_view trusted_comment, std::string_view version) {
  auto file = field(trusted_comment, "file");
  if (!file) return unexpected(std::move(file).error());
  if (*file != kInstallerName)
    return unexpected("signature is for file \"" + std::string(*file) + "\", not " + std::string(kInstallerName));
  auto signed_version = field(trusted_comment, "version");
  if (!signed_version) return unexpected(std::move(signed_version).error());
  // Compared as text, not as version numbers: "v1.2.3" does not match "1.2.3".
  if (*signed_version != version)
    return unexpected("signature is for version " + std::string(*signed_version) + ", not " + std::string(version));
  return {};
}

}  // namespace pallacor::update
