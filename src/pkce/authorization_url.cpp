#include "pkce/authorization_url.h"

#include <boost/url.hpp>

#include <string_view>
#include <utility>
#include <vector>


namespace pallacor::pkce {

namespace {

// application/x-www-form-urlencoded: ALPHA, DIGIT and "*-._" stay, a blank
// becomes "+", every other byte is percent-encoded.
std::string form_encode(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto append = [&out](std::string_view text) {
    for (unsigned char c : text) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
          c == '-' || c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    append(name);
    out += '=';
    append(value);
  }
  return out;
}

// Unicode White_Space at both ends (UTF-8).
std::string_view trim_white_space(std::string_view text) {
  auto space_len = [](std::string_view t, std::size_t i) -> std::size_t {
    const unsigned char c = t[i];
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    static constexpr std::string_view kWide[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
        "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (auto w : kWide) {
      if (t.substr(i, w.size()) == w) return w.size();
    }
    if (t.substr(i, 2) == "\xE2\x80" && i + 2 < t.size()) {
      const unsigned char d = t[i + 2];
      if (d >= 0x80 && d <= 0x8A) return 3;
    }
    return 0;
  };
  std::size_t b = 0;
  while (b < text.size()) {
    const std::size_t n = space_len(text, b);
    if (n == 0) break;
    b += n;
  }
  text.remove_prefix(b);
  // From the end: test each possible start of a trailing space character.
  for (bool again = true; again && !text.empty();) {
    again = false;
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
      if (space_len(text, text.size() - n) == n) {
        text.remove_suffix(n);
        again = true;
        break;
      }
    }
  }
  return text;
}

}  // namespace

std::string loopback_redirect_uri(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/callback";
}

Expected<std::string> build_authorization_url(const AuthorizationRequest& request) {
  const std::string base = request.oidc_base + "/auth";
  auto parsed = boost::urls::parse_uri(base);
  if (!parsed) return unexpected(parsed.error().message());
  boost::urls::url url(*parsed);

  std::vector<std::pair<std::string_view, std::string_view>> pairs = {
      {"response_type", "code"},
      {"client_id", request.client_id},
      {"redirect_uri", request.redirect_uri},
      {"scope", "openid email"},
      {"state", request.state},
      {"code_challenge", request.code_challenge},
      {"code_challenge_method", "S256"},
  };
  if (request.acr_values) pairs.emplace_back("acr_values", *request.acr_values);
  pairs.emplace_back("prompt", "login");
  std::string hint;
  if (request.login_hint) {
    hint = std::string(trim_white_space(*request.login_hint));
    if (!hint.empty()) pairs.emplace_back("login_hint", hint);
  }

  std::string query(url.encoded_query());
  if (!query.empty()) query += '&';
  query += form_encode(pairs);
  url.set_encoded_query(query);
  return std::string(url.buffer());
}

}  // namespace pallacor::pkce
