#include "ccd/url_seam.h"

#include "util/percent.h"
#include "util/url.h"

namespace pallacor::ccd::url {
namespace {

// Scheme, user information, host and port of `u`, without path.
std::string authority_prefix(const util::Url& u) {
  std::string out = u.scheme() + "://";
  if (!u.username().empty() || !u.password().empty()) {
    out += u.username();
    if (!u.password().empty()) out += ":" + u.password();
    out += "@";
  }
  out += u.host();
  if (u.port()) out += ":" + std::to_string(*u.port());
  return out;
}

// A path segment: the path encode set plus "/" and "%", so a segment can
// never add a level nor smuggle an escape.
std::string encode_segment(std::string_view segment) {
  std::string out;
  for (char c : segment) {
    if (c == '/' || c == '%') {
      out += c == '/' ? "%2F" : "%25";
    } else {
      util::percent_encode(std::string_view(&c, 1), util::PercentEncodeSet::kPath, out);
    }
  }
  return out;
}

}  // namespace

Expected<std::string> with_path(std::string_view base, std::string_view path) {
  auto u = util::Url::parse(base);
  if (!u) return unexpected(u.error());
  auto rebuilt = util::Url::parse(authority_prefix(*u) + std::string(path));
  if (!rebuilt) return unexpected(rebuilt.error());
  return rebuilt->href();
}

Expected<std::string, AppendFailure> append_segments(std::string_view base, const std::vector<std::string>& segments) {
  auto u = util::Url::parse(base);
  if (!u) return unexpected(AppendFailure{AppendError::parse, u.error()});
  if (u->host().empty()) return unexpected(AppendFailure{AppendError::cannot_take_segments, {}});
  std::string path = u->path();
  if (path.empty() || path.back() != '/') path += '/';
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) path += '/';
    path += encode_segment(segments[i]);
  }
  std::string text = authority_prefix(*u) + path;
  if (u->query()) text += "?" + *u->query();
  return text;
}

Expected<SchemeHost> scheme_and_host(std::string_view text) {
  // Any scheme: the caller applies its own rule (a "mailto:" endpoint has
  // no host, which is the health probe's fault to report).
  auto u = util::Url::parse_any(text);
  if (!u) return unexpected(u.error());
  return SchemeHost{u->scheme(), u->host()};
}

}  // namespace pallacor::ccd::url
