/*
 * Turns each byte into two table lookups in one writer, to which the other three functions
 * forward.
 */
#include "util/hex.h"

namespace pallacor::util {

void write_hex_lower(std::span<const std::uint8_t> bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Counts what out already holds, so the loop appends without reallocating.
  out.reserve(out.size() + bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
}

void write_hex_lower(std::string_view bytes, std::string& out) {
  // Viewed as unsigned bytes, since a negative char would shift to a negative index.
  write_hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), out);
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  write_hex_lower(bytes, out);
  return out;
}

std::string hex_lower(std::string_view bytes) {
  std::string out;
  write_hex_lower(bytes, out);
  return out;
}

}  // namespace pallacor::util
