#include "redact/redact.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>
#include <optional>

#include "redact/pcre2_pattern.h"
#include "util/utf8.h"

namespace pallacor::redact {
namespace {

// The names whose values are secrets, as one alternation: used as is inside
// the four name patterns and, split at "|", as the sensitive JSON keys.
constexpr std::string_view kSensitiveNames =
    "code|state|session_code|session_state|access_token|id_token|refresh_token|token|code_verifier|"
    "code_challenge|client_secret|assertion|password|passwd|secret|authorization|dpop";
// Keys under which the client carries key material or a whole VPN profile as
// text (the "set-cert" and "connect" requests to the service): a string there
// is removed whole, since a key in DER/base64 or a profile's inline secrets
// need not match any text pattern. Objects under these keys (the profile
// summary of the connection log) are walked like any other. Beside them the
// header names "cookie", "set-cookie", "x-api-key" and "proxy-authorization"
// are sensitive keys too (below).

std::string name_pattern(std::string_view head, std::string_view tail) {
  std::string p(head);
  p += kSensitiveNames;
  p += tail;
  return p;
}

// Blanks between a name and its value: white space, or white space as the
// log file writes it. The log escapes every control character, so a tab
// there is the two characters "\t", and a vertical tab "\x0b"; a text
// the log doubled (JSON inside a JSON string) has two backslashes or more.
// Taking such a run of backslashes for a blank removes at worst a little
// more than a value. Blanks are read only after a name (or the colon after
// it), so the engine reads a run of them once per name before it.
constexpr std::string_view kBlank = R"re((?:\s|\\++(?:[tnr]|x0[bc]|u(?:0085|2028|2029))))re";

std::string blanks(std::string_view quantifier) { return std::string(kBlank) + std::string(quantifier); }

// Where a name may begin: at a word's start, or right after a control
// character as the log escapes it ("\tpassword=..." in the log is a tab and
// then the name, though "t" and "p" make no word boundary).
constexpr std::string_view kWordStart = R"re((?:\b|(?<=\\[tnr]|\\x[0-9a-f]{2}|\\u[0-9a-f]{4})))re";

// A case-insensitive pattern that begins at a word start with `rest`.
std::string at_word_start(std::string_view rest) { return "(?i)" + std::string(kWordStart) + std::string(rest); }

// The value after its opening quote `q` (a quote or an apostrophe), with
// its look-ahead as the last group (see Patterns). Written for the quote;
// the apostrophe takes the quote's place throughout.
std::string quoted_value(char q) {
  std::string p =
      R"re((?:[^"\\]++|(?!(?:\\\\)*+")\\++"?)*+)re"
      R"re((?:(?=((?:\\{4})*+"|(?:\\{4})*+\\\\"(?:[^"\\]++|(?!(?:\\{4})*+")\\++"?)*+(?:(?:\\{4})*+")?))|\z))re";
  std::replace(p.begin(), p.end(), '"', q);
  return p;
}

// A value that opens with a run of backslashes and a quote (JSON inside a
// JSON string), from that run on: group 2 tells an odd run, group 3 is the
// run, group 4 the look-ahead (see Patterns).
constexpr std::string_view kEscapedQuotedValue =
    R"re((?=(?:\\\\)*+(\\)?")(\\++)")re"
    R"re((?:[^\\]++|(?!\3(?(2)(?:\3\3\\\\)*+|(?:\3\3\\{4})*+)")\\++"?)*+)re"
    R"re((?:(?=(\3"|\3(?(2)(?:\3\3\\\\)++|(?:\3\3\\{4})++)"(?:[^\\]++|(?!\3")\\++"?)*+(?:\3")?))|\z))re";

// Every pattern runs in time linear in the line: no start position makes the
// engine scan the rest of a long run of the same characters again. Where the
// plain form would try each character of such a run as a start (a token, a
// URL), the match may only begin where the run begins: a look-behind, then
// an atomic skip to the first place the match can start ("eyJ", "http"),
// then \K, so the reported match still begins there and the text skipped
// stays. A later start inside the same run can never match when the first
// one fails, so the result is the same as the plain form's. Repeats that
// cannot give back anything useful are possessive (never backtracked into,
// which also keeps the engine's stack flat on long values).
struct Patterns {
  Pcre2Pattern private_key_start{"-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----"};
  Pcre2Pattern private_key_end{"-----END [A-Z0-9 ]*PRIVATE KEY-----"};
  Pcre2Pattern openvpn_key_start{"-----BEGIN OpenVPN [A-Za-z0-9 -]*?-----"};
  Pcre2Pattern openvpn_key_end{"-----END OpenVPN [A-Za-z0-9 -]*?-----"};
  // The secret elements of an inline OpenVPN profile: their content is a key
  // in any encoding (a PKCS#12 file in base64 carries no PEM marker). The
  // opening tag must stand alone on its line, as in a profile: a log line
  // that only mentions "<key>" must not blank out the rest of the log.
  Pcre2Pattern profile_secret_start{
      R"re(^\s*+<(key|tls-auth|tls-crypt|tls-crypt-v2|secret|pkcs12|auth-user-pass|http-proxy-user-pass)>\s*+$)re"};
  Pcre2Pattern profile_secret_end{
      "</(key|tls-auth|tls-crypt|tls-crypt-v2|secret|pkcs12|auth-user-pass|http-proxy-user-pass)>"};
  Pcre2Pattern header_line{at_word_start("(set-cookie|cookie|proxy-authorization|authorization|dpop|x-api-key)") +
                           blanks("*+") + ":"};
  Pcre2Pattern bearer{at_word_start("(bearer|dpop)") + blanks("++") + "[A-Za-z0-9._~+/=-]{8,}+"};
  Pcre2Pattern jwt{
      R"re((?<![A-Za-z0-9_-])[A-Za-z0-9_-]{8,}+\.[A-Za-z0-9_-]{8,}+\.[A-Za-z0-9_-]{8,}+)re"
      R"re(|(?<![A-Za-z0-9_-])(?>[A-Za-z0-9_-]*?(?=eyJ))\KeyJ[A-Za-z0-9_-]{6,}+\.[A-Za-z0-9_-]{6,}+(?:\.[A-Za-z0-9_-]*+)?)re"};
  Pcre2Pattern oauth_url{
      R"re((?i)(?<![^\s"'<>])(?>[^\s"'<>]*?(?=https?://))\K)re"
      R"re(https?://[^\s"'<>]*(?:/oauth2/|/protocol/openid-connect/|/authorize)[^\s"'<>]*+)re"};
  Pcre2Pattern url_query{
      R"re((?i)(?<![^\s"'<>?])(?>[^\s"'<>?]*?(?=https?://))\K(https?://[^\s"'<>?]*+)\?[^\s"'<>]*+)re"};
  // key=value: a value in quotes or apostrophes (group 2, which the
  // replacement writes around the marker) goes whole, read as the quoted
  // values below (group 3 is the look-ahead): keeping the rest of a secret
  // after its first quote would keep all of it. Any other value runs up to
  // a blank, "&", a quote, an apostrophe, "<" or ">". One that opens with
  // backslashes and a quote (a key=value inside a JSON string) is left to
  // name_kv_escaped, read as in name_escaped_json below.
  Pcre2Pattern name_kv{name_pattern(at_word_start("("), R"re()=(?|("))re" + quoted_value('"') + "|(')" +
                                                            quoted_value('\'') + R"re(|(?!\\++")[^\s&"'<>]*+))re")};
  Pcre2Pattern name_kv_escaped{name_pattern(at_word_start("("), ")=" + std::string(kEscapedQuotedValue))};
  // The quoted value of a sensitive name. As a JSON text or a debug print
  // writes it, a quote after an odd run of backslashes is escaped and one
  // after an even run ends the value. The log file writes every backslash
  // doubled (so that an escape in it always means what it says): there an
  // escaped quote follows a run of 2, 6, 10, ... backslashes, the same
  // bytes as an escaped backslash before the closing quote, and only a run
  // of 0, 4, 8, ... ends the value. A text does not tell which it is, so
  // both readings are removed. The match ends before the quote that ends
  // the value in the first reading, and the search for further names goes
  // on there (a name may begin right at that quote in a malformed text); a
  // look-ahead (the last group) takes that quote and, where the second
  // reading ends the value later, reaches on to its end; that stretch goes
  // too. A value whose end is not on the line (a text cut before it was
  // logged) goes to the line's end.
  Pcre2Pattern name_json{
      name_pattern(R"re((?i)"()re", ")\"" + blanks("*+") + ":" + blanks("*+") + "\"" + quoted_value('"'))};
  Pcre2Pattern name_debug{name_pattern(
      at_word_start("("), ")" + blanks("*+") + ":" + blanks("*+") + R"re((Some\()?")re" + quoted_value('"'))};
  // JSON inside a JSON string: its quotes are a run of backslashes and a
  // quote. Any run is taken before the name's quotes; the run that opens
  // the value (group 3, k backslashes) tells the nesting: 1, 3, 7, ... as a
  // server writes JSON in a string (in a string ...), 2, 6, 14, ... once
  // the log doubled it. Inside the value a quote of its own follows a run
  // of k + (k + 1) and a backslash of its own is a run of 2 (k + 1) (in the
  // log k + 2 in place of k + 1), so the value ends at a run of k plus any
  // multiple of 2k + 2 (odd k, group 2 set) or 2k + 4 (even k), and at no
  // other run. As above, the match ends before that run and a look-ahead
  // (group 4) takes it; where it is not the plain run of k, the look-ahead
  // reaches on to the first plain run of k, for a text whose levels are
  // mixed. The replacement writes its quotes with the value's run, keeping
  // the line's own escaping. A match starts only where a run of
  // backslashes starts, so no start inside a long run is tried again. (A
  // look-ahead may read a stretch that a later match reads again; the line
  // is at most kMaxRedactedLineBytes long, which bounds that.)
  Pcre2Pattern name_escaped_json{
      name_pattern(R"re((?i)(?<!\\)\\++"()re",
                   R"re()\\++")re" + blanks("*+") + ":" + blanks("*+") + std::string(kEscapedQuotedValue))};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

struct BlockKind {
  const Pcre2Pattern* start;
  const Pcre2Pattern* end;
};

bool has(std::string_view line, char c) { return line.find(c) != std::string_view::npos; }

bool has_ci(std::string_view line, std::string_view lower_word) {
  if (line.size() < lower_word.size()) return false;
  for (std::size_t i = 0; i + lower_word.size() <= line.size(); ++i) {
    std::size_t k = 0;
    while (k < lower_word.size()) {
      char c = line[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower_word[k]) break;
      ++k;
    }
    if (k == lower_word.size()) return true;
  }
  return false;
}

// Replaces in `s` when the pattern can match at all. The tests before each
// pattern are conditions every match must meet (a character or word it
// cannot match without); they only spare the regular expression engine the
// lines that hold nothing to redact, which are nearly all of them. Case-
// insensitive words are tested in ASCII only where no other character can
// fold to them.
void replace_if(bool possible, const Pcre2Pattern& pattern, std::string& s, std::string_view replacement,
                int reach_group = 0) {
  if (possible && pattern.find(s)) s = pattern.replace_all(s, replacement, reach_group);
}

bool ends_a_run(char c) {
  switch (c) {
    case ' ': case '\t': case '\r': case '\f': case '\v': case '"': case '\'': case '<': case '>': case '&':
    case ',': case ';': case '(': case ')': case '[': case ']': case '{': case '}':
      return true;
    default:
      return false;
  }
}

// The part of a line the patterns see: all of it up to kMaxRedactedLineBytes,
// else the part up to the last separator (a blank, a quote, a bracket, ...)
// within that length. Cut there, no token, URL or value is split: a piece of
// one that the patterns might not know as such any more is never kept.
std::string_view line_within_limit(std::string_view line) {
  if (line.size() <= kMaxRedactedLineBytes) return line;
  std::size_t cut = kMaxRedactedLineBytes;
  while (cut > 0 && !ends_a_run(line[cut - 1])) --cut;
  return line.substr(0, cut);
}

// The block a line starts, when it holds a start marker: none when it
// starts none; else the end pattern to wait for, or null when the block
// closes on this line. The markers are sought in the whole line, however
// long: a key whose begin marker stands past the length limit must still
// take its following lines with it. They are literal texts with simple
// runs, so the search is linear in the line.
std::optional<const Pcre2Pattern*> block_start(std::string_view line) {
  const Patterns& p = patterns();
  if (line.find("-----BEGIN ") == std::string_view::npos && !has(line, '<')) return std::nullopt;
  const std::array<BlockKind, 3> kinds = {BlockKind{&p.private_key_start, &p.private_key_end},
                                          BlockKind{&p.openvpn_key_start, &p.openvpn_key_end},
                                          BlockKind{&p.profile_secret_start, &p.profile_secret_end}};
  for (const auto& kind : kinds) {
    const auto start = kind.start->find(line);
    if (!start) continue;
    // A block that ends on its own start line closes there.
    return kind.end->find(line, start->end) ? nullptr : kind.end;
  }
  return std::nullopt;
}

// Redacts one line that is neither inside a block nor starts one.
void redact_line(std::string_view line, std::string& out) {
  const Patterns& p = patterns();
  const bool colon = has(line, ':');
  if (colon && p.header_line.matches_anywhere(line)) {
    out += kRedacted;
    return;
  }
  std::string s(line);
  // "bearer"/"dpop" may be spelt with letters that fold to ASCII (the
  // Kelvin sign, the long s), so only their last letters are required.
  const bool non_ascii = std::any_of(line.begin(), line.end(), [](char c) { return (c & 0x80) != 0; });
  replace_if(non_ascii || has_ci(line, "bearer") || has_ci(line, "dpop"), p.bearer, s, "${1} [redacted]");
  replace_if(has(s, '.'), p.jwt, s, "[redacted]");
  const bool url = s.find("://") != std::string::npos;
  replace_if(url, p.oauth_url, s, "[redacted]");
  replace_if(url && has(s, '?'), p.url_query, s, "${1}?[redacted]");
  if (has(s, '=')) {
    replace_if(true, p.name_kv, s, "${1}=${2}[redacted]${2}", 3);
    replace_if(has(s, '\\'), p.name_kv_escaped, s, "${1}=${3}\"[redacted]${3}\"", 4);
  }
  const bool quote_colon = has(s, '"') && has(s, ':');
  replace_if(quote_colon, p.name_json, s, "\"${1}\": \"[redacted]\"", 2);
  replace_if(quote_colon, p.name_debug, s, "${1}: \"[redacted]\"", 3);
  replace_if(quote_colon && has(s, '\\'), p.name_escaped_json, s, "${3}\"${1}${3}\":${3}\"[redacted]${3}\"", 4);
  out += s;
}

// The key without "-" and "_", lower-cased; none when it cannot equal an
// ASCII name. Of all characters outside ASCII only KELVIN SIGN lower-cases
// to an ASCII letter ("k"); every other one (İ gives "i" plus a combining
// dot) keeps a non-ASCII character, so the key matches no name.
std::optional<std::string> normal_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size();) {
    const unsigned char c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      if (c != '-' && c != '_') out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      ++i;
      continue;
    }
    const auto ch = util::decode_utf8_at(key, i);
    if (!ch || ch->code_point != U'\u212A') return std::nullopt;
    out += 'k';
    i += ch->length;
  }
  return out;
}

std::vector<std::string> normal_names(std::initializer_list<std::string_view> groups) {
  std::vector<std::string> out;
  for (std::string_view names : groups) {
    while (!names.empty()) {
      const std::size_t bar = names.find('|');
      out.push_back(normal_key(names.substr(0, bar)).value_or(std::string()));
      if (bar == std::string_view::npos) break;
      names.remove_prefix(bar + 1);
    }
  }
  return out;
}

bool normal_in(const std::string& key, const std::vector<std::string>& names) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

// The 17 sensitive names and the 4 header names, normalised once.
const std::vector<std::string>& sensitive_keys() {
  static const std::vector<std::string> keys =
      normal_names({kSensitiveNames, "cookie|set-cookie|x-api-key|proxy-authorization"});
  return keys;
}

const std::vector<std::string>& secret_text_keys() {
  static const std::vector<std::string> keys = normal_names({"key|private_key|client_key|profile|ovpn|config_text"});
  return keys;
}

bool is_secret_text_key(std::string_view key) {
  const auto normal = normal_key(key);
  return normal && normal_in(*normal, secret_text_keys());
}

}  // namespace

std::string redact_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const Pcre2Pattern* open_block_end = nullptr;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    const std::size_t piece_end = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view piece = text.substr(pos, piece_end - pos);
    std::string_view ending;
    if (piece.ends_with("\r\n")) {
      ending = piece.substr(piece.size() - 2);
    } else if (piece.ends_with('\n')) {
      ending = piece.substr(piece.size() - 1);
    }
    const std::string_view whole_line = piece.substr(0, piece.size() - ending.size());
    if (open_block_end != nullptr) {
      out += kRedacted;
      if (open_block_end->matches_anywhere(whole_line)) open_block_end = nullptr;
    } else if (const auto block = block_start(whole_line)) {
      out += kRedacted;
      open_block_end = *block;
    } else {
      const std::string_view line = line_within_limit(whole_line);
      const std::size_t line_start = out.size();
      redact_line(line, out);
      // What was cut off is removed like any secret; a line that became
      // the marker as a whole needs no second one.
      if (line.size() < whole_line.size() && std::string_view(out).substr(line_start) != kRedacted) out += kRedacted;
    }
    out += ending;
    pos = piece_end;
  }
  return out;
}

bool is_sensitive_key(std::string_view key) {
  const auto normal = normal_key(key);
  return normal && normal_in(*normal, sensitive_keys());
}

void redact_json(util::JsonValue& value) {
  if (value.is_string()) {
    value = redact_text(value.get_ref<const std::string&>());
  } else if (value.is_array()) {
    for (auto& element : value) redact_json(element);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      util::JsonValue& member = it.value();
      if (member.is_null()) continue;
      if (is_sensitive_key(it.key()) || (member.is_string() && is_secret_text_key(it.key()))) {
        member = std::string(kRedacted);
      } else {
        redact_json(member);
      }
    }
  }
}

}  // namespace pallacor::redact
