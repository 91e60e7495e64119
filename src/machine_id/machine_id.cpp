/*
 * Derives the machine identifier by reading the system's value, normalising it to trimmed
 * lower-case text and hashing it under a key parsed from hexadecimal text. A failed read and a
 * blank value both end in one helper that logs a warning and returns nothing. A change to the
 * normalising or to the key parsing can change the identifier a machine already has.
 */
#include "machine_id/machine_id.h"

#include "lib/log.h"
#include "util/digest.h"
#include "util/hex.h"
#include "util/trim.h"
#include "util/utf8.h"

namespace pallacor::machine_id {

namespace {

constexpr std::string_view kLogTarget = "zelvo_gateway_lib::machine_id";

int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// "7f", "+7" (a sign before one digit); anything else is no byte.
std::optional<std::uint8_t> parse_pair(char32_t first, char32_t second) {
  // The sign counts only in first place: "+7" is 0x07, while "7+" fails below because '+' is no
  // digit.
  if (first == '+') {
    const int d = hex_digit(second);
    if (d < 0) return std::nullopt;
    return static_cast<std::uint8_t>(d);
  }
  const int high = hex_digit(first);
  const int low = hex_digit(second);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<std::uint8_t>(high * 16 + low);
}

std::optional<std::string> fail(const std::string& error) {
  log::target(kLogTarget)->warn("[machine_id] {}", error);
  return std::nullopt;
}

}  // namespace

std::string machine_id_key_bytes(std::string_view key_text) {
  std::string bytes;
  std::size_t pos = 0;
  auto next_char = [&]() -> std::optional<char32_t> {
    if (pos >= key_text.size()) return std::nullopt;
    if (auto c = util::decode_utf8_at(key_text, pos)) {
      pos += c->length;
      return c->code_point;
    }
    // A malformed byte fills one place in a pair as U+FFFD, which is no hex digit, so its pair is
    // skipped.
    ++pos;
    return U'\uFFFD';
  };
  while (true) {
    // Both characters are taken before either is judged, so a bad pair does not shift the later
    // ones: "7fz1a2" gives the bytes 7F and A2, and "7fa" gives 7F alone. Places count characters,
    // not bytes.
    const auto first = next_char();
    const auto second = next_char();
    if (!first || !second) break;
    if (auto byte = parse_pair(*first, *second)) bytes.push_back(static_cast<char>(*byte));
  }
  return bytes;
}

std::optional<std::string> derive_machine_id(platform::machine_id::MachineGuidSource& source,
                                             std::string_view machine_id_key) {
  auto raw = source.read();
  if (!raw) return fail("MachineGuid: WIN32_ERROR(" + std::to_string(raw.error()) + ")");
  const std::string decoded = util::utf8_lossy(*raw);
  std::string message(util::trim_white_space(decoded));
  // Checked after trimming, since an empty message would hash to the same identifier on every
  // machine that shares the key.
  if (message.empty()) return fail("MachineGuid is empty");
  // Folding A to Z makes the identifier independent of the letter case in which the system stores
  // its value.
  for (char& c : message) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto mac = util::hmac_sha256(machine_id_key_bytes(machine_id_key), message);
  return util::hex_lower(std::span<const std::uint8_t>(mac));
}

std::optional<std::string> derive_machine_id(std::string_view machine_id_key) {
  return derive_machine_id(platform::machine_id::system_machine_guid(), machine_id_key);
}

}  // namespace pallacor::machine_id
