/*
 * Splits a URL text into its parts, brings each into canonical form and joins them again into one
 * string. The work is a single pass from left to right: `rest` shrinks as the scheme, the
 * authority, the path, the query and the fragment are taken off its front. The scheme decides how
 * the later parts are read, so it comes first. Hosts go to the host parser, and the final
 * serialize() builds the text on which equality of URLs rests.
 */
#include "util/url.h"

#include "util/percent.h"
#include "util/utf8.h"

#include <algorithm>
#include <vector>

namespace pallacor::util {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_slash(char c) { return c == '/' || c == '\\'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Escaped dots count as dots in either hex case, so "%2E" cannot keep a dot segment from being
// resolved.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// The special schemes of the standard that have a host, with their default
// ports. ("file" is read like a scheme that is not special: "file:///a" has
// an empty host and the path "/a" either way, which is all a caller here
// could meet.)
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// 0 stands for a scheme without a known default.
std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "ftp") return 21;
  return 0;
}

// The host of a URL whose scheme is not special, as written: an IPv6
// address in brackets, else an opaque host (case kept, C0 controls and
// non-ASCII percent-encoded) without the code points the standard forbids.
Expected<UrlHost> parse_opaque_host(std::string_view text) {
  // An address in brackets takes the same route as in a special URL and so gets the same canonical
  // text.
  if (!text.empty() && text.front() == '[') return parse_url_host(text);
  for (char c : text) {
    if (std::string_view(" #/:<>?@[\\]^|").find(c) != std::string_view::npos || c == '\0')
      return unexpected("forbidden host code point");
  }
  UrlHost host;
  host.text = percent_encode(text, PercentEncodeSet::kC0Control);
  return host;
}

// Leading and trailing C0 controls and blanks go, tabs and line breaks
// anywhere go.
std::string clean_input(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// The path after the authority, up to "?" or "#": segments, dot segments
// resolved, written as "/seg/seg".
std::string parse_path(std::string_view text) {
  // The leading slash is dropped here and written again when the segments are joined. An empty
  // text still yields one empty segment, which gives "/".
  if (!text.empty() && is_slash(text.front())) text.remove_prefix(1);
  std::vector<std::string> segments;
  std::string buffer;
  // The loop runs one step past the last character so that the final segment is closed by the same
  // branch as the others.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool at_end = i == text.size();
    if (at_end || is_slash(text[i])) {
      if (is_double_dot(buffer)) {
        // ".." at the root has nothing to remove: "/../a" becomes "/a".
        if (!segments.empty()) segments.pop_back();
        // A dot segment at the end leaves an empty segment, which keeps the closing slash:
        // "/a/b/.." becomes "/a/".
        if (at_end) segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (at_end) segments.emplace_back();
      } else {
        segments.push_back(std::move(buffer));
      }
      // Drops a dot segment, and gives the buffer a defined state again after it was moved from.
      buffer.clear();
    } else {
      // Appends to `buffer`. Going byte by byte is enough, as a non-ASCII character is escaped as
      // its single bytes.
      percent_encode(text.substr(i, 1), PercentEncodeSet::kPath, buffer);
    }
  }
  std::string path;
  for (const auto& s : segments) path += "/" + s;
  return path;
}

}  // namespace

Expected<Url> Url::parse(std::string_view raw) {
  auto url = parse_any(raw);
  if (!url) return url;
  // The scheme is checked after the full parse, so a malformed URL of another scheme reports its
  // own error rather than this one.
  if (url->scheme_ != "http" && url->scheme_ != "https") return unexpected("invalid URL: scheme is not http or https");
  return url;
}

Expected<Url> Url::parse_any(std::string_view raw) {
  if (!is_valid_utf8(raw)) return unexpected("invalid URL: not UTF-8");
  // `rest` and the views cut from it point into `input`, which therefore has to live until the
  // end; the parts kept in `url` are strings of their own.
  const std::string input = clean_input(raw);
  std::string_view rest = input;

  // Scheme.
  if (rest.empty() || !is_alpha(rest.front())) return unexpected("invalid URL: no scheme");
  // Starts at 1 because the first character is already known to be a letter; digits, "+", "-" and
  // "." may only follow it.
  std::size_t colon = 1;
  while (colon < rest.size() && (is_alpha(rest[colon]) || is_digit(rest[colon]) || rest[colon] == '+' ||
                                 rest[colon] == '-' || rest[colon] == '.')) {
    ++colon;
  }
  if (colon >= rest.size() || rest[colon] != ':') return unexpected("invalid URL: no scheme");
  Url url;
  // Lower case is needed before the next steps, since is_special() and default_port() compare
  // exactly.
  for (char c : rest.substr(0, colon)) url.scheme_.push_back(ascii_lower(c));
  rest.remove_prefix(colon + 1);
  const bool special = is_special(url.scheme_);

  if (!special && !rest.starts_with("//")) {
    // "mailto:ops@gw.example", "urn:x": an opaque path and no host.
    url.opaque_ = true;
    // Without "?" or "#" the search gives npos, which min() turns into the length of the text.
    const std::size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
    url.path_ = percent_encode(rest.substr(0, path_end), PercentEncodeSet::kC0Control);
    rest.remove_prefix(path_end);
  } else {
    // Any number of "/" and "\" lead to the authority of a special URL; two
    // "/" to that of any other.
    if (special) {
      while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    } else {
      rest.remove_prefix(2);
    }
    const std::size_t authority_end = std::min(rest.find_first_of("/\\?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);

    // User information: everything before the last "@", split at the first ":".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      const std::size_t sep = userinfo.find(':');
      // Without a ":" `sep` is npos and the whole text is the user name.
      url.username_ = percent_encode(userinfo.substr(0, sep), PercentEncodeSet::kUserinfo);
      if (sep != std::string_view::npos) {
        url.password_ = percent_encode(userinfo.substr(sep + 1), PercentEncodeSet::kUserinfo);
      }
      authority.remove_prefix(at + 1);
    }

    // Host and port, split at the first ":" outside brackets.
    std::size_t port_sep = std::string_view::npos;
    // The colons of an IPv6 address do not start a port: "[::1]:8080" is split at the ":" after
    // the "]".
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        port_sep = i;
        break;
      }
    }
    const std::string_view host_text = authority.substr(0, port_sep);
    if (host_text.empty() && special) return unexpected("invalid URL: no host");
    if (!host_text.empty()) {
      auto host = special ? parse_url_host(host_text) : parse_opaque_host(host_text);
      if (!host) return unexpected("invalid URL: " + host.error());
      url.host_ = std::move(*host);
    }
    if (port_sep != std::string_view::npos) {
      const std::string_view port_text = authority.substr(port_sep + 1);
      std::uint32_t port = 0;
      for (char c : port_text) {
        if (!is_digit(c)) return unexpected("invalid URL: invalid port");
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after every digit, so `port` is at most 65535 before the next one and cannot
        // overflow. Leading zeros do no harm: "0080" is 80.
        if (port > 65535) return unexpected("invalid URL: port out of range");
      }
      // For http, both "gw.example:" and "gw.example:80" leave the port unset and so compare equal
      // to "gw.example".
      if (!port_text.empty() && port != default_port(url.scheme_)) url.port_ = static_cast<std::uint16_t>(port);
    }

    const std::size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
    const std::string_view path_text = rest.substr(0, path_end);
    // A special URL without a path gets "/" from parse_path(), while any other keeps its path
    // empty.
    url.path_ = (!special && path_text.empty()) ? std::string() : parse_path(path_text);
    rest.remove_prefix(path_end);
  }
  if (!rest.empty() && rest.front() == '?') {
    // `query_end` counts from the "?", hence the -1: in "?a=1#f" it is 4, and the query is the
    // three characters "a=1". A bare "?" gives an empty query, not none, and stays in the written
    // URL.
    const std::size_t query_end = std::min(rest.find('#'), rest.size());
    url.query_ = percent_encode(rest.substr(1, query_end - 1),
                                special ? PercentEncodeSet::kSpecialQuery : PercentEncodeSet::kQuery);
    rest.remove_prefix(query_end);
  }
  if (!rest.empty() && rest.front() == '#') {
    url.fragment_ = percent_encode(rest.substr(1), PercentEncodeSet::kFragment);
  }
  // Has to come after all parts are set, as href() and the comparison read only the string built
  // here.
  url.serialize();
  return url;
}

std::uint16_t Url::port_or_default() const { return port_.value_or(default_port(scheme_)); }

std::string Url::origin() const {
  std::string out = scheme_ + "://" + host_.text;
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

std::string Url::path_and_query() const { return query_ ? path_ + "?" + *query_ : path_; }

void Url::serialize() {
  if (opaque_) {
    href_ = scheme_ + ":" + path_;
    if (query_) href_ += "?" + *query_;
    if (fragment_) href_ += "#" + *fragment_;
    return;
  }
  href_ = scheme_ + "://";
  // A password without a user name is written too, as ":p@"; an empty password loses its ":".
  if (!username_.empty() || !password_.empty()) {
    href_ += username_;
    if (!password_.empty()) href_ += ":" + password_;
    href_ += "@";
  }
  href_ += host_.text;
  if (port_) href_ += ":" + std::to_string(*port_);
  href_ += path_;
  if (query_) href_ += "?" + *query_;
  if (fragment_) href_ += "#" + *fragment_;
}

}  // namespace pallacor::util
