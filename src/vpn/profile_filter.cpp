#include "vpn/profile_filter.h"

#include <array>
#include <vector>


namespace pallacor::vpn {
namespace {

// TODO(util trim): replace with the shared Unicode White_Space trim.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
// Decodes one well-formed UTF-8 sequence at the start or, with `back`, the end.
std::size_t ws_len(std::string_view s, bool back) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    std::string_view seq = back ? s.substr(s.size() - n) : s.substr(0, n);
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(seq[i]); };
    char32_t c = 0;
    if (n == 1 && b(0) < 0x80) c = b(0);
    else if (n == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80) c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    else if (n == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80)
      c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    else continue;
    return is_white_space(c) ? n : 0;
  }
  return 0;
}
std::string_view trim_unicode_whitespace(std::string_view s) {
  while (std::size_t n = ws_len(s, false)) s.remove_prefix(n);
  while (std::size_t n = ws_len(s, true)) s.remove_suffix(n);
  return s;
}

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
  const std::string_view trimmed = trim_unicode_whitespace(line);
  for (std::string_view prefix : kDroppedPrefixes) {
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
    if (!first) out.push_back('\n');
    out.append(line);
    first = false;
  }
  return out;
}

std::optional<std::string> detect_tls_crypt(std::string_view profile) {
  std::optional<std::string> found;
  for (std::string_view raw : split_lines(profile)) {
    const std::string_view line = trim_unicode_whitespace(raw);
    if (line == "<tls-crypt-v2>" || line.starts_with("tls-crypt-v2 ")) return "v2";
    if (line == "<tls-crypt>" || line.starts_with("tls-crypt ")) found = "v1";
  }
  return found;
}

}  // namespace pallacor::vpn
