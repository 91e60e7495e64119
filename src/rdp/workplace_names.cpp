/*
 * Accepts or refuses names by plain byte tests, independent of the locale; a name is never altered
 * to make it fit. Both validators test length and characters first and end with the device-name
 * check, which gets the whole tenant but only the stem of a file name.
 */
#include "rdp/workplace_names.h"

#include <array>
#include <cstddef>
#include <string>

namespace pallacor::rdp {
namespace {

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

bool is_reserved_device_name(std::string_view name) {
  // Only the part before the first dot counts, so the tenant "nul.example.com" is refused as NUL.
  std::string_view head = name.substr(0, name.find('.'));
  while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
  std::string u;
  for (char c : head) u += upper(c);
  static constexpr std::array<std::string_view, 4> kFixed{"CON", "PRN", "AUX", "NUL"};
  for (auto f : kFixed) {
    if (u == f) return true;
  }
  // The length test comes first, so u[3] exists; "COM" and "COM10" are not reserved.
  return u.size() == 4 && (u.rfind("COM", 0) == 0 || u.rfind("LPT", 0) == 0) && u[3] >= '0' && u[3] <= '9';
}

bool is_valid_tenant(std::string_view tenant) {
  if (tenant.empty() || tenant.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = tenant.find('.', start);
    const std::string_view label = tenant.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > 63 || !is_lower_or_digit(label.front())) return false;
    for (char c : label) {
      if (!is_lower_or_digit(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) break;
    // After a trailing dot, start equals the size and the next label is empty, so "a." is refused
    // just like "a..b".
    start = dot + 1;
  }
  return !is_reserved_device_name(tenant);
}

bool is_valid_rdp_file_name(std::string_view file) {
  const std::size_t chars = utf8_length(file);
  if (chars == 0 || chars > 128) return false;
  if (file.front() == '.') return false;
  if (file.find("..") != std::string_view::npos) return false;
  for (char c : file) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  // Keeps the subtractions of 4 below from wrapping around and guarantees a stem of at least one
  // byte.
  if (file.size() <= 4) return false;
  std::string ext;
  for (char c : file.substr(file.size() - 4)) ext += upper(c);
  if (ext != ".RDP") return false;
  const std::string_view stem = file.substr(0, file.size() - 4);
  if (stem.find_first_not_of(' ') == std::string_view::npos) return false;
  return !is_reserved_device_name(stem);
}

}  // namespace pallacor::rdp
