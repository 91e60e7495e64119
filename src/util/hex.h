#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pallacor::util {

// Appends two lower-case hexadecimal digits per byte, the high half first.
void write_hex_lower(std::span<const std::uint8_t> bytes, std::string& out);
void write_hex_lower(std::string_view bytes, std::string& out);

// The same, as a new text.
std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);

}  // namespace pallacor::util
