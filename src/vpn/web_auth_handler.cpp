#include "vpn/web_auth_handler.h"

#include "brand/brand_hosts.h"
#include "lib/coded_error.h"
#include "lib/connection_log.h"
#include "lib/log.h"
#include "lib/server_text.h"
#include "util/url.h"

namespace pallacor::vpn {

namespace {

constexpr std::string_view kRefused = "vpn.web_auth_refused";

// The host as the log and the connection log write it: Some("host") or None.
// The service sends the URL, so the host is a server text: cut like one, a
// host of 300 KB would otherwise make a log line of that size.
std::string host_text(const std::optional<std::string>& host) {
  return host ? "Some(\"" + std::string(lib::cut_server_text(*host)) + "\")" : std::string("None");
}

// A URL of another scheme than http or https ("mailto:", "ftp://...") still
// parses as a URL; it is never a brand host, but its refusal names its
// scheme and host like any other.
struct OtherSchemeUrl {
  std::string scheme;
  std::optional<std::string> host;
};

std::optional<OtherSchemeUrl> parse_other_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  OtherSchemeUrl u;
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    u.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (u.scheme == "http" || u.scheme == "https") return std::nullopt;
  const auto rest = text.substr(colon + 1);
  if (rest.starts_with("//")) {
    const auto authority = rest.substr(2, rest.substr(2).find_first_of("/?#"));
    const auto at = authority.rfind('@');
    std::string host(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (const auto port = host.rfind(':'); port != std::string::npos && host.find(']') == std::string::npos) {
      host.resize(port);
    }
    if (!host.empty()) u.host = host;
  }
  return u;
}

}  // namespace

Expected<void> open_web_auth_url(lib::AppHandle& app, const brand::BrandConfig& brand, std::string_view url) {
  auto logger = log::target(log::kRoot);
  std::string scheme;
  std::optional<std::string> host;
  std::string target;
  bool brand_host = false;
  if (auto parsed = util::Url::parse(url)) {
    scheme = parsed->scheme();
    host = parsed->host();
    target = parsed->href();
    brand_host = brand::is_brand_host(brand, *parsed);
  } else if (auto other = parse_other_scheme(url)) {
    scheme = other->scheme;
    host = other->host;
  } else {
    logger->warn("[vpn] WebAuth URL parse failed: {}", lib::cut_server_text(parsed.error()));
    return unexpected(std::string(kRefused));
  }
  if (!brand_host) {
    logger->warn("[vpn] WebAuth URL refused (scheme {}, host {}): not a brand host", lib::cut_server_text(scheme),
                 host_text(host));
    lib::connection_log().log_event("web_auth", "refused host " + host_text(host));
    return unexpected(std::string(kRefused));
  }
  logger->info("[vpn] WebAuth URL received, opening in system browser");
  // The browser gets the normalised form, not the text the service sent.
  if (auto opened = app.open_url(target); !opened) {
    logger->warn("[vpn] WebAuth system-browser open failed ({}) — openvpn3 will time out at server-side auth_pending",
                 opened.error());
    return unexpected(lib::coded_error("auth.browser_open_failed", opened.error()));
  }
  return {};
}

}  // namespace pallacor::vpn
