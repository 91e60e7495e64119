/*
 * Translates the service's loosely formatted event texts into the client's own states, error codes
 * and seconds. State names go through an exact table lookup, while error names and infos are
 * trimmed and then sorted by whether they can serve as a code. The sign-in window is found by
 * splitting the info into words and reading the number after a keyword. Unusable input gives an
 * empty result or a general code, never an exception of its own.
 */
#include "vpn/service_state.h"

#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include "lib/coded_error.h"
#include "util/trim.h"
#include "util/utf8.h"

namespace pallacor::vpn {

namespace {

// These are the service's words, not the client's: "connected" here means Finalizing, while
// vpn_state_name uses the same word for Connected.
constexpr std::array<std::pair<std::string_view, VpnState>, 8> kServiceStates{{
    {"disconnected", VpnState::Disconnected},
    {"connecting", VpnState::Connecting},
    {"auth_pending", VpnState::AuthPending},
    {"connected", VpnState::Finalizing},
    {"finalizing", VpnState::Finalizing},
    {"tunnel-ready", VpnState::Connected},
    {"reconnecting", VpnState::Reconnecting},
    {"error", VpnState::Error},
}};

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Letters, digits and "_" only; an empty text is not a name.
bool is_plain_name(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_word_char(c)) return false;
  return true;
}

// Splits at any Unicode white space and at commas, dropping empty pieces.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t i = 0;
  auto cut = [&](std::size_t end) {
    if (end > start) words.push_back(text.substr(start, end - start));
  };
  while (i < text.size()) {
    std::size_t len = 1;
    bool separator = text[i] == ',';
    if (!separator) {
      // A byte that does not decode keeps length 1 and counts as part of a word, so the loop moves
      // on through broken UTF-8.
      if (auto decoded = util::decode_utf8_at(text, i)) {
        len = decoded->length;
        separator = util::is_unicode_white_space(decoded->code_point);
      }
    }
    if (separator) {
      cut(i);
      start = i + len;
    }
    i += len;
  }
  // The last word has no separator after it and would be lost without this call.
  cut(text.size());
  return words;
}

// An optional sign, then digits only, within the signed 64-bit range.
std::optional<std::int64_t> read_signed_decimal(std::string_view word) {
  std::string_view digits = word;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // A lone sign is no number. The digit check below also refuses a second sign, as in "+-5".
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse with the sign so that the most negative value is in range too.
  std::string text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // std::from_chars reports overflow through `ec`: 9223372036854775807 is read, one more gives
  // none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view vpn_state_name(VpnState state) {
  // Indexed by the enum's value, so the order must follow VpnState; a new state needs its name at
  // the same position.
  static constexpr std::array<std::string_view, 7> kNames = {
      "disconnected", "connecting", "auth_pending", "finalizing", "connected", "reconnecting", "error"};
  return kNames[static_cast<std::size_t>(state)];
}

std::optional<VpnState> parse_service_state(std::string_view service_state) {
  for (const auto& [name, state] : kServiceStates)
    if (name == service_state) return state;
  return std::nullopt;
}

bool state_ends_connect_timeout(VpnState mapped) {
  // Connected is not among them: the time-out normally ends earlier, at the service's "connected",
  // which maps to Finalizing.
  return mapped == VpnState::Disconnected || mapped == VpnState::Finalizing || mapped == VpnState::Error;
}

std::string service_error_code(const std::optional<std::string>& name, const std::optional<std::string>& info) {
  const std::string_view n = name ? util::trim_white_space(*name) : std::string_view();
  const std::string_view i = info ? util::trim_white_space(*info) : std::string_view();
  if (!n.empty()) {
    // Only a plain name may become part of the code itself. "AUTH_FAILED" with info "bad" gives
    // "vpn.AUTH_FAILED: bad", while a name with a space or dash moves into the detail text of
    // "vpn.error".
    if (is_plain_name(n)) return lib::coded_error_text("vpn." + std::string(n), i);
    return lib::coded_error_text("vpn.error", std::string(n) + " " + std::string(i));
  }
  if (!i.empty()) {
    // Without a name, a single plain word in the info takes its place, so "TIMED_OUT" gives
    // "vpn.TIMED_OUT".
    if (is_plain_name(i)) return "vpn." + std::string(i);
    return lib::coded_error_text("vpn.error", i);
  }
  return "vpn.unknown";
}

std::optional<std::int64_t> auth_pending_window(std::string_view info) {
  const auto words = split_words(info);
  for (std::size_t k = 0; k < words.size(); ++k) {
    // "web,timeout 120" splits into "web", "timeout" and "120" and gives 120. "timeout=120" is one
    // word and does not match.
    if (words[k] != "timeout") continue;
    if (k + 1 == words.size()) return std::nullopt;
    auto value = read_signed_decimal(words[k + 1]);
    // The first "timeout" decides: a bad or non-positive number after it ends the search, even if
    // a valid pair follows.
    if (!value || *value <= 0) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace pallacor::vpn
