/*
 * Maps refusal answers to error code strings and prepares server text for the log. A 401 enters at
 * interpret_unauthorized, which gathers the printable challenge headers and the body's detail and
 * hands both to classify_unauthorized. There a rejected DPoP proof found by parse_challenge
 * outranks what the detail text says. Other refusals go from refusal_detail_of through
 * refusal_reason to refusal_code or cert_refusal_code, while preflight reasons have their own
 * mapping on top of the same table of known reasons. No function keeps state between calls.
 */
#include "ccd/refusal.h"

#include <array>
#include <charconv>

#include "lib/coded_error.h"
#include "lib/log.h"
#include "lib/server_text.h"
#include "util/trim.h"
#include "redact/redact_emails.h"

namespace pallacor::ccd {
namespace {

auto logger() { return log::target("zelvo_gateway_lib::ccd"); }

std::string_view trim(std::string_view s) { return util::trim_white_space(s); }

// Folds ASCII letters only, so the result does not depend on the locale and bytes of 0x80 and
// above must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

// Byte length of the White_Space character at s[i], or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  // Positions past the end read as 0, so a multi-byte sequence cut off by the end of the text
  // matches nothing.
  const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned c0 = b(0);
  if ((c0 >= 0x09 && c0 <= 0x0D) || c0 == 0x20) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c0 == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
    return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Commas inside quotes do not split, so a="x,y", b=z gives two pieces. Quotes and backslashes stay
// in the pieces because unquote needs them later. An empty value still gives one empty piece,
// which parse_challenge skips.
std::vector<std::string> split_at_commas(std::string_view value) {
  std::vector<std::string> pieces;
  std::string cur;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted && c == '\\') {
      cur += c;
      // The escaped character is taken along unseen, so an escaped quote does not end the quoted
      // part.
      if (i + 1 < value.size()) cur += value[++i];
    } else if (c == '"') {
      quoted = !quoted;
      cur += c;
    } else if (c == ',' && !quoted) {
      pieces.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  pieces.push_back(std::move(cur));
  return pieces;
}

// Text without a quote at both ends comes back unchanged. Inside quotes a backslash yields the
// character after it, and a lone backslash at the end is dropped.
std::string unquote(std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
  const std::string_view inner = v.substr(1, v.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\') {
      if (i + 1 < inner.size()) out += inner[++i];
    } else {
      out += inner[i];
    }
  }
  return out;
}

// The scheme must match too, so the same error under a Bearer challenge does not count. Scheme and
// name ignore case, the value does not.
bool is_dpop_rejection(const std::vector<ChallengeParam>& params) {
  for (const auto& p : params) {
    if (iequals(p.scheme, "DPoP") && iequals(p.name, "error") && p.value == "invalid_dpop_proof") return true;
  }
  return false;
}

// A signed 64-bit decimal: optional sign, then digits only.
struct Offset {
  bool negative;
  std::uint64_t magnitude;
};
// The sign is taken off by hand because the magnitude is unsigned: 2^63, allowed for a negative
// number, does not fit a positive signed one. Since from_chars reads no sign for an unsigned type,
// "+-5" fails, as do trailing characters and overflow.
std::optional<Offset> read_offset(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t m = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), m);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  // The range of a signed 64-bit number: up to 2^63 - 1, or 2^63 when negative.
  const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  if (m > limit) return std::nullopt;
  // Clears the sign of "-0", so a zero offset counts as not negative.
  return Offset{negative && m != 0, m};
}

// A negative offset means this clock is ahead: "off_by=-42s" gives "ccd.clock_ahead: 42" and
// "off_by=17s" gives "ccd.clock_behind: 17". An offset that cannot be read, such as "off_by=1.5s",
// falls through to the wording check below.
std::string clock_skew_code(std::string_view detail) {
  constexpr std::string_view kMarker = "off_by=";
  const auto at = detail.find(kMarker);
  if (at != std::string_view::npos) {
    std::string_view rest = detail.substr(at + kMarker.size());
    // Keeps only what stands before a second marker, then before the first "s". When find returns
    // npos, substr keeps the whole rest.
    rest = rest.substr(0, rest.find(kMarker));
    rest = rest.substr(0, rest.find('s'));
    if (auto off = read_offset(rest)) {
      return lib::coded_error(off->negative ? "ccd.clock_ahead" : "ccd.clock_behind", std::to_string(off->magnitude));
    }
  }
  if (detail.find("not yet valid") != std::string_view::npos) return "ccd.clock_ahead";
  return "ccd.dpop_rejected";
}

}  // namespace

// The scheme carries over from piece to piece. In DPoP error="x", algs="y" the first piece sets
// the scheme to DPoP, and the second, having no scheme of its own, is stored under DPoP as well.
std::vector<ChallengeParam> parse_challenge(std::string_view value) {
  std::vector<ChallengeParam> params;
  std::string scheme;
  for (const auto& raw : split_at_commas(value)) {
    const std::string_view piece = trim(raw);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      scheme = std::string(piece);
      continue;
    }
    std::string_view param = piece;
    // Looks for the first white space before the "=". If text follows it, as in "DPoP error=", the
    // part before is a new scheme; if only blanks follow, as in "error =", they are padding and
    // the scheme stays.
    for (std::size_t i = 0; i < eq;) {
      const std::size_t ws = white_space_at(piece, i);
      if (ws == 0) {
        ++i;
        continue;
      }
      if (!trim(piece.substr(i, eq - i)).empty()) {
        scheme = std::string(piece.substr(0, i));
        param = trim(piece.substr(i));
      }
      break;
    }
    const auto peq = param.find('=');
    // A parameter without a name is dropped.
    if (peq == 0) continue;
    params.push_back(
        ChallengeParam{scheme, std::string(trim(param.substr(0, peq))), unquote(trim(param.substr(peq + 1)))});
  }
  return params;
}

std::string server_text_for_log(std::string_view text) { return redact::redact_emails(lib::cut_server_text(text)); }

// The order decides: a DPoP rejection in one of the challenges wins over the detail text. The two
// text checks match only at the start of the detail, and what matches nothing counts as an expired
// token.
std::string classify_unauthorized(const std::vector<std::string>& challenges, std::string_view detail) {
  const std::string log_detail = server_text_for_log(detail);
  for (const auto& value : challenges) {
    if (!is_dpop_rejection(parse_challenge(value))) continue;
    logger()->warn("[ccd] DPoP proof rejected: {}", log_detail);
    // Takes the full detail, not the shortened log text, so an offset late in a long message is
    // still found.
    return clock_skew_code(detail);
  }
  if (detail.rfind("Invalid token", 0) == 0) {
    logger()->warn("[ccd] token rejected: {}", log_detail);
    return "auth.token_rejected";
  }
  if (detail.rfind("Missing Bearer or DPoP token", 0) == 0) {
    logger()->warn("[ccd] authorization scheme rejected: {}", log_detail);
    return "auth.scheme_rejected";
  }
  return "auth.token_expired";
}

bool printable_header_value(std::string_view v) {
  for (char c : v) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

util::JsonValue refusal_detail_of(const http::Response& answer) {
  // A body that did not arrive whole is not parsed, so its detail counts as missing.
  if (answer.body_state != http::BodyState::complete) return nullptr;
  // Exceptions are off; a syntax error shows up as a discarded value instead.
  const auto body = util::JsonValue::parse(answer.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return nullptr;
  const auto it = body.find("detail");
  return it == body.end() ? util::JsonValue(nullptr) : *it;
}

std::string interpret_unauthorized(const http::Response& answer) {
  std::vector<std::string> challenges;
  for (auto& v : answer.header_values("WWW-Authenticate")) {
    if (printable_header_value(v)) challenges.push_back(std::move(v));
  }
  const auto detail = refusal_detail_of(answer);
  // The conditional makes a temporary string that lives until the call returns, so the view passed
  // in stays valid.
  return classify_unauthorized(challenges, detail.is_string() ? detail.get_ref<const std::string&>() : "");
}

std::optional<std::string> refusal_reason(const util::JsonValue& detail) {
  // A structured detail is judged by its "reason" alone; without a text there, no wording is
  // tried.
  if (detail.is_object()) {
    const auto it = detail.find("reason");
    if (it != detail.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
  }
  if (!detail.is_string()) return std::nullopt;
  const auto& text = detail.get_ref<const std::string&>();
  // Plain text is matched by wording, first match wins. Two checks need the phrase at the start,
  // the others accept it anywhere.
  if (text.rfind("Device revoked", 0) == 0) return "device_revoked";
  if (text.find("hardware-protected key") != std::string::npos) return "hardware_key_required";
  if (text.rfind("Email longer", 0) == 0) return "email_too_long";
  if (text.find("not verified") != std::string::npos) return "email_not_verified";
  if (text.find("not usable as VPN identity") != std::string::npos) return "email_unusable";
  return std::nullopt;
}

namespace {
// Shared by refusal_code and preflight_refusal_code: an entry here changes the codes of both.
constexpr std::array<std::string_view, 7> kKnownReasons{
    "device_limit",       "device_revoked",     "email_too_long",       "email_unusable",
    "device_not_allowed", "email_not_verified", "hardware_key_required"};
bool is_known_reason(std::string_view reason) {
  for (auto r : kKnownReasons) {
    if (r == reason) return true;
  }
  return false;
}
}  // namespace

std::string refusal_code(std::string_view reason) {
  if (is_known_reason(reason)) return "ccd." + std::string(reason);
  return lib::coded_error("ccd.cert_refused", reason);
}

// Only "not_in_group" carries the detail into the code. Reasons from the shared table keep their
// "ccd." code, so "device_limit" reads the same here as in a certificate refusal.
std::string preflight_refusal_code(std::string_view reason, std::string_view detail) {
  if (reason == "not_in_group") return lib::coded_error("preflight.no_permission", detail);
  if (reason == "tenant_unknown" || reason == "config_unavailable" || reason == "routes_unavailable") {
    return "preflight." + std::string(reason);
  }
  if (is_known_reason(reason)) return refusal_code(reason);
  return lib::coded_error("preflight.refused", reason);
}

// A recognized reason counts at whatever status it came with. Without one, only a 403 is a
// refusal.
std::optional<std::string> cert_refusal_code(std::uint16_t status, const util::JsonValue& detail) {
  if (auto reason = refusal_reason(detail)) return refusal_code(*reason);
  if (status == 403) return std::string("ccd.cert_refused");
  return std::nullopt;
}

std::string detail_for_log(const util::JsonValue& detail) {
  // A string is taken by its content, since as JSON it would be logged with quotes and escapes.
  const std::string text = detail.is_string() ? detail.get<std::string>() : util::to_text(detail);
  return server_text_for_log(text);
}

}  // namespace pallacor::ccd
