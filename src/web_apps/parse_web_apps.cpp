/*
 * Turns a routes answer into a config in two independent passes, so an unusable DNS part leaves
 * the web applications in place and the reverse. Each web-app entry goes through the text limits,
 * then the URL checks, then the host check, and only a survivor is compared with those already
 * accepted and given an id. The DNS server and its domains are gathered separately and stored
 * together or not at all.
 */
#include "web_apps/parse_web_apps.h"

#include <algorithm>
#include <optional>
#include <string>

#include "lib/log.h"
#include "util/dotted_ipv4.h"
#include "util/trim.h"
#include "util/url.h"
#include "util/utf8.h"

namespace pallacor::web_apps {

namespace {

auto logger() { return log::target("zelvo_gateway_lib::web_apps"); }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Counts the characters of `text` and checks each with `refused`; none when
// the text is not well-formed UTF-8 or a character is refused.
template <class Refused>
std::optional<std::size_t> count_chars(std::string_view text, Refused refused) {
  std::size_t count = 0;
  // The position moves by the decoded length while the count moves by one, so a two-byte letter
  // counts once.
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    const auto c = util::decode_utf8_at(text, pos);
    if (!c || refused(c->code_point)) return std::nullopt;
    pos += c->length;
  }
  return count;
}

bool is_label_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The accepted app of one entry, or none when the entry is malformed.
std::optional<WebApp> read_entry(const util::JsonValue& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto name_it = entry.find("name");
  const auto url_it = entry.find("url");
  if (name_it == entry.end() || !name_it->is_string() || url_it == entry.end() || !url_it->is_string()) {
    return std::nullopt;
  }
  const auto name = util::trim_white_space(name_it->get_ref<const std::string&>());
  const auto url = util::trim_white_space(url_it->get_ref<const std::string&>());

  const auto name_chars = count_chars(name, is_control);
  // The name limit counts characters and the url limit below counts bytes: 40 two-byte letters
  // fill 80 bytes and still pass.
  if (!name_chars || *name_chars == 0 || *name_chars > kMaxNameChars) return std::nullopt;
  if (url.size() > kMaxUrlBytes) return std::nullopt;
  // Only the refusal matters here, not the count. An optional holding 0 is still true, so an empty
  // url passes this test and is left to the parser and the scheme check.
  if (!count_chars(url, [](char32_t c) { return is_control(c) || util::is_unicode_white_space(c); })) {
    return std::nullopt;
  }
  auto parsed = util::Url::parse(url);
  if (!parsed || parsed->scheme() != "https") return std::nullopt;
  if (!parsed->username().empty() || !parsed->password().empty()) return std::nullopt;
  if (parsed->host_kind() != util::UrlHostKind::kDomain) return std::nullopt;
  // Lowered before the check because is_label_byte refuses capitals; the stored url keeps its own
  // spelling.
  auto host = ascii_lower(parsed->host());
  if (!is_valid_domain_name(host)) return std::nullopt;
  return WebApp{0, std::string(name), std::string(url), std::move(host)};
}

}  // namespace

bool is_valid_domain_name(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  if (text.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    // The last label has no dot after it, so the text's end stands in and the label gets the same
    // checks. "example.com" yields ends 7 and 11, and 11 stops the loop. A trailing dot leaves an
    // empty last label, which is refused.
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const auto label = text.substr(start, dot - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), is_label_byte)) return false;
    if (dot == text.size()) break;
    start = dot + 1;
  }
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

WebAppsConfig parse_web_apps(const util::JsonValue& answer) {
  WebAppsConfig config;
  const bool is_object = answer.is_object();

  if (is_object) {
    const auto apps = answer.find("web_apps");
    if (apps != answer.end() && apps->is_array()) {
      for (const auto& entry : *apps) {
        // The limit counts accepted applications, so malformed and duplicate entries use up no
        // place. Once it is reached the remaining entries are not read, and so not warned about.
        if (config.apps.size() >= kMaxWebApps) break;
        auto app = read_entry(entry);
        if (!app) {
          logger()->warn("[web-apps] entry dropped (malformed)");
          continue;
        }
        // Duplicates are judged by the exact trimmed url, and the first one keeps its name. A url
        // with and without a final "/" counts as two.
        const bool duplicate =
            std::any_of(config.apps.begin(), config.apps.end(), [&](const WebApp& a) { return a.url == app->url; });
        if (duplicate) continue;
        // Taken before the push, so the id equals the entry's index and ids run from 0 without
        // gaps.
        app->id = static_cast<std::uint32_t>(config.apps.size());
        config.apps.push_back(std::move(*app));
      }
    }
  }

  // Held in locals until both are known to be usable, which keeps the config's rule that one is
  // empty exactly when the other is.
  std::string dns;
  std::vector<std::string> domains;
  if (is_object) {
    const auto dns_it = answer.find("dns");
    if (dns_it != answer.end() && dns_it->is_string()) dns = dns_it->get<std::string>();
    const auto split = answer.find("split_domains");
    if (split != answer.end() && split->is_array()) {
      // Unlike a web-app host, a listed domain is not lowered first, so "Corp.example" is dropped.
      for (const auto& d : *split)
        if (d.is_string() && is_valid_domain_name(d.get_ref<const std::string&>()))
          domains.push_back(d.get<std::string>());
    }
  }
  // Split DNS sends the listed names to this server, so it must be a plain
  // address: a host name would itself need resolving, and a padded or
  // number-form text may not mean what it shows.
  if (dns.size() <= 15 && util::parse_dotted_ipv4(dns) && !domains.empty()) {
    config.dns = std::move(dns);
    config.split_domains = std::move(domains);
  }
  return config;
}

}  // namespace pallacor::web_apps
