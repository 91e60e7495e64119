// Base64 (RFC 4648 section 4, with "=" padding) and base64url (section 5,
// without padding). The decoders are strict: a text that any other decoder
// could read differently is refused, so a value has exactly one text form
// (tokens, thumbprints and hashes are compared as texts).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace pallacor::util {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// The URL- and file-name-safe alphabet ("-" and "_"), never padded.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);

// Decodes padded base64 into bytes. Refused: a character outside the
// alphabet (white space included), a length that is not a multiple of four,
// "=" anywhere but as the last one or two characters, and set bits in the
// unused low bits of the last character (a non-canonical text).
Expected<std::string> base64_decode(std::string_view text);

// Decodes unpadded base64url into bytes. Refused: "=" anywhere, a character
// outside the alphabet, a length of 4n+1, and non-canonical trailing bits.
Expected<std::string> base64url_decode(std::string_view text);

}  // namespace pallacor::util
