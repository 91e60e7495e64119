// URLs parsed and written as the WHATWG URL Standard does (the way browsers read them): scheme and domain in lower
// case, internationalised domains in their ASCII form, IPv4 number forms
// and IPv6 addresses in their canonical form, the scheme's default port
// dropped, an empty path written "/", dot segments removed, "\" read as
// "/", tabs and line breaks removed, and the characters each part may not
// hold percent-encoded. Two texts that name the same resource give the
// same `href`, so hosts and URLs compare as texts. A URL of a scheme that is
// not special ("mailto:ops@gw.example") has an opaque path and no host, or
// an opaque host after "//"; which schemes a caller takes is its own rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"
#include "util/url_host.h"

namespace pallacor::util {

class Url {
 public:
  // Fails on anything but an absolute http or https URL with a host: the
  // rule of the callers that fetch or open web pages.
  static Expected<Url> parse(std::string_view input);
  // Any absolute URL; host() is empty where the URL has none.
  static Expected<Url> parse_any(std::string_view input);

  // The whole URL written out: "https://gw.example/?q#f".
  const std::string& href() const { return href_; }

  const std::string& scheme() const { return scheme_; }      // "https"
  const std::string& username() const { return username_; }  // percent-encoded
  const std::string& password() const { return password_; }  // percent-encoded
  // As written in the URL: "gw.example", "10.0.0.1", "[::1]".
  const std::string& host() const { return host_.text; }
  UrlHostKind host_kind() const { return host_.kind; }
  const UrlHost& host_details() const { return host_; }
  // None when absent or equal to the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  std::uint16_t port_or_default() const;
  // "/" or "/a/b" (never empty for http and https); the opaque path of a
  // URL without host ("ops@gw.example" of "mailto:ops@gw.example").
  const std::string& path() const { return path_; }
  // Without the "?" / "#"; none when the URL has no "?" / "#".
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // "https://host[:port]".
  std::string origin() const;
  // What an HTTP request line names: the path and, when present, "?" and
  // the query.
  std::string path_and_query() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  void serialize();

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  UrlHost host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool opaque_ = false;  // an opaque path: written "scheme:path"
};

inline Expected<Url> parse_url(std::string_view input) { return Url::parse(input); }

}  // namespace pallacor::util
