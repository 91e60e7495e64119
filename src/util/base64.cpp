#include "util/base64.h"

#include <array>

namespace pallacor::util {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t kInvalid = 0xff;

using DecodeTable = std::array<std::uint8_t, 256>;

constexpr DecodeTable make_table(const char* alphabet) {
  DecodeTable t{};
  t.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(alphabet[i])] = i;
  return t;
}

constexpr DecodeTable kStandardTable = make_table(kStandard);
constexpr DecodeTable kUrlSafeTable = make_table(kUrlSafe);

// Writes four characters per three bytes straight into a string sized up
// front: a proof or token part is a few hundred characters, and a push per
// character cost more than the table look-ups.
std::string encode(std::span<const std::uint8_t> in, const char* alphabet, bool pad) {
  const std::size_t full = in.size() / 3;
  const std::size_t rest = in.size() - full * 3;
  std::string out(full * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1), '\0');
  char* o = out.data();
  const std::uint8_t* i = in.data();
  for (std::size_t n = 0; n < full; ++n, i += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{i[0]} << 16) | (std::uint32_t{i[1]} << 8) | i[2];
    o[0] = alphabet[(v >> 18) & 63];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
    o[3] = alphabet[v & 63];
  }
  if (rest != 0) {
    const std::uint32_t v = (std::uint32_t{i[0]} << 16) | (rest == 2 ? std::uint32_t{i[1]} << 8 : 0);
    o[0] = alphabet[(v >> 18) & 63];
    o[1] = alphabet[(v >> 12) & 63];
    if (rest == 2) {
      o[2] = alphabet[(v >> 6) & 63];
    } else if (pad) {
      o[2] = '=';
    }
    if (pad) o[3] = '=';
  }
  return out;
}

// Decodes a text without padding whose length is not 4n+1, four characters
// at a time into a string sized up front. An invalid character's table
// entry has its high bit set, so one test per group of four finds it.
Expected<std::string> decode_unpadded(std::string_view text, const DecodeTable& table) {
  if (text.size() % 4 == 1) return unexpected("invalid base64 length");
  const std::size_t full = text.size() / 4;
  const std::size_t rest = text.size() % 4;  // 0, 2 or 3 characters
  std::string out(full * 3 + (rest == 0 ? 0 : rest - 1), '\0');
  auto* o = reinterpret_cast<std::uint8_t*>(out.data());
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t n = 0; n < full; ++n, in += 4, o += 3) {
    const std::uint8_t a = table[in[0]], b = table[in[1]], c = table[in[2]], d = table[in[3]];
    if ((a | b | c | d) & 0x80u) return unexpected("invalid base64 character");
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }
  if (rest != 0) {
    const std::uint8_t a = table[in[0]], b = table[in[1]], c = rest == 3 ? table[in[2]] : 0;
    if ((a | b | c) & 0x80u) return unexpected("invalid base64 character");
    o[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
    if (rest == 3) o[1] = static_cast<std::uint8_t>((b << 4) | (c >> 2));
    // The bits left over must be zero: otherwise two texts would decode to
    // the same bytes.
    const bool dirty = rest == 2 ? (b & 0x0f) != 0 : (c & 0x03) != 0;
    if (dirty) return unexpected("non-canonical base64 trailing bits");
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kStandard, true); }
std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrlSafe, false); }
std::string base64url_encode(std::string_view bytes) {
  return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Expected<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return unexpected("invalid base64 length");
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // "=" elsewhere is caught as a character outside the alphabet.
  return decode_unpadded(text.substr(0, text.size() - padding), kStandardTable);
}

Expected<std::string> base64url_decode(std::string_view text) { return decode_unpadded(text, kUrlSafeTable); }

}  // namespace pallacor::util
