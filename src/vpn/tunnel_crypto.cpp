/*
 * Picks cipher details out of relayed log lines by searching for fixed marker texts and merges
 * them into one JSON object. Each recognised line sets only its own keys, so the handshake and
 * data-channel lines can arrive in either order and add up. The recorder loads the stored object,
 * applies the line and writes back only when something was found.
 */
#include "vpn/tunnel_crypto.h"

#include <string>
#include <vector>

#include "util/utf8.h"
#include "util/trim.h"

namespace pallacor::vpn {

namespace {

constexpr std::string_view kHandshake = "SSL Handshake:";
constexpr std::string_view kCipherWord = "cipher:";
constexpr std::string_view kDataChannel = "data channel: cipher ";

std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t start = 0;
  auto cut = [&](std::size_t end) {
    if (end > start) words.push_back(text.substr(start, end - start));
  };
  while (i < text.size()) {
    std::size_t len = 1;
    // Bytes that do not decode stay in the word and advance the scan by one.
    if (auto c = util::decode_utf8_at(text, i)) {
      len = c->length;
      if (util::is_unicode_white_space(c->code_point)) {
        cut(i);
        start = i + len;
      }
    }
    i += len;
  }
  cut(text.size());
  return words;
}

// "TLSv1.3" reads "TLS 1.3"; any other word stays as it is.
std::string tls_version_text(std::string_view word) {
  if (word.size() >= 4 && word.starts_with("TLSv")) return "TLS " + std::string(word.substr(4));
  return std::string(word);
}

}  // namespace

std::optional<util::JsonValue> apply_tunnel_crypto_line(util::JsonValue current, std::string_view line) {
  // Keys can only be set on an object, so a stored value of another kind is replaced by an empty
  // one.
  if (!current.is_object()) current = util::JsonValue::object();
  if (auto at = line.find(kHandshake); at != std::string_view::npos) {
    auto after = line.substr(at + kHandshake.size());
    // Searched only after the handshake marker. When it is missing, the line still gets its chance
    // as a data-channel line below.
    if (auto c = after.find(kCipherWord); c != std::string_view::npos) {
      auto words = white_space_words(after.substr(c + kCipherWord.size()));
      // The suite comes first and the version second: "cipher: TLS_AES_256_GCM_SHA384 TLSv1.3"
      // sets tlsCipher to the suite and tls to "TLS 1.3". With fewer words neither key is set, so
      // the two always come from the same line.
      if (words.size() < 2) return std::nullopt;
      current["tls"] = tls_version_text(words[1]);
      current["tlsCipher"] = std::string(words[0]);
      return current;
    }
  }
  if (auto at = line.find(kDataChannel); at != std::string_view::npos) {
    auto rest = line.substr(at + kDataChannel.size());
    // "AES-256-GCM, peer-id 0" is cut to "AES-256-GCM". Without a delimiter, `end` is npos and the
    // whole rest is taken.
    auto end = rest.find_first_of(", \n");
    auto cipher = rest.substr(0, end);
    if (cipher.empty()) return std::nullopt;
    current["cipher"] = std::string(cipher);
    return current;
  }
  return std::nullopt;
}

void record_tunnel_crypto(lib::ConnectionLog& log, std::string_view line) {
  auto current = log.get_latest(kSessionCryptoKey).value_or(util::JsonValue::object());
  if (auto next = apply_tunnel_crypto_line(std::move(current), line))
    log.set_latest(kSessionCryptoKey, std::move(*next));
}

}  // namespace pallacor::vpn
