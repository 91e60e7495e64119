/*
 * Two passes read the same profile text: one looks for the TLS-crypt kind, the other builds the
 * text without the dropped directives. Preparation scans the unfiltered profile first, stores the
 * kind (null when none is found) in the connection log, and then returns the filtered copy. Both
 * passes work on views into the caller's text, so that text must stay alive until they return.
 */
#include "vpn/profile_filter.h"

#include <array>
#include <vector>

#include "lib/connection_log.h"
#include "util/json.h"
#include "util/trim.h"

namespace pallacor::vpn {
namespace {

// Splits at "\n"; a "\r" directly before it is part of the line end, a final
// "\n" adds no empty line and an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl == std::string_view::npos) {
      lines.push_back(line);
      break;
    }
    // Only a line that ended in "\n" gets here, so a "\r" at the very end of the text stays in its
    // line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return lines;
}

constexpr std::array<std::string_view, 6> kDroppedPrefixes{
    "resolv-retry", "persist-key", "persist-tun", "cryptoapicert", "ignore-unknown-option", "setenv opt",
};

}  // namespace

bool keep_profile_line(std::string_view line) {
  const std::string_view trimmed = util::trim_white_space(line);
  for (std::string_view prefix : kDroppedPrefixes) {
    // A prefix match with no word boundary: an indented "persist-key" goes, and so would
    // "persist-key-x".
    if (trimmed.starts_with(prefix)) return false;
  }
  return true;
}

std::string filter_profile(std::string_view profile) {
  std::string out;
  out.reserve(profile.size());
  bool first = true;
  for (std::string_view line : split_lines(profile)) {
    if (!keep_profile_line(line)) continue;
    // The flag, not an empty `out`, decides on the separator: a blank first line is kept, so "\na"
    // comes out as "\na".
    if (!first) out.push_back('\n');
    out.append(line);
    first = false;
  }
  return out;
}

std::optional<std::string> detect_tls_crypt(std::string_view profile) {
  std::optional<std::string> found;
  for (std::string_view raw : split_lines(profile)) {
    const std::string_view line = util::trim_white_space(raw);
    // Returns even when a v1 line came earlier, while a v1 hit keeps scanning because v2 may still
    // follow.
    if (line == "<tls-crypt-v2>" || line.starts_with("tls-crypt-v2 ")) return "v2";
    if (line == "<tls-crypt>" || line.starts_with("tls-crypt ")) found = "v1";
  }
  return found;
}

std::string prepare_profile(std::string_view profile) {
  util::JsonValue tls_crypt(nullptr);
  if (auto kind = detect_tls_crypt(profile)) tls_crypt = *kind;
  lib::connection_log().set_latest("profile", util::JsonValue{{"tlsCrypt", std::move(tls_crypt)}});
  return filter_profile(profile);
}

}  // namespace pallacor::vpn
