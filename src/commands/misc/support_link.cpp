/*
 * Turns the brand's support contacts into links the system can open, choosing by kind and
 * filtering each form by its own rules. A contact that breaks a rule yields no link instead of a
 * repaired one. The tel and account builders only join text and check nothing.
 */
#include "commands/misc/support_link.h"

#include <algorithm>

#include "util/trim.h"
#include "util/url.h"

namespace pallacor::commands {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Returns the parser's serialised form, not the configured text.
std::optional<std::string> portal_link(std::string_view text) {
  auto url = util::Url::parse(text);
  if (!url || url->scheme() != "https") return std::nullopt;
  return url->href();
}

std::optional<std::string> email_link(std::string_view raw) {
  const std::string_view text = util::trim_white_space(raw);
  const auto at = text.find('@');
  // Splits at the first @; a second one lands in the domain and fails its character test.
  if (at == std::string_view::npos || text.size() > 254) return std::nullopt;
  const std::string_view local = text.substr(0, at);
  const std::string_view domain = text.substr(at + 1);
  // Excluding characters such as ? and & keeps the address from adding header fields to the mailto
  // link.
  if (local.empty() || !std::all_of(local.begin(), local.end(), [](char c) {
        return is_ascii_alnum(c) || std::string_view("+-._").find(c) != std::string_view::npos;
      }))
    return std::nullopt;
  // The domain needs a dot that is neither first nor last: a@b, a@.b and a@b. are all refused.
  if (domain.find('.') == std::string_view::npos || domain.starts_with('.') || text.ends_with('.')) return std::nullopt;
  if (!std::all_of(domain.begin(), domain.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.'; }))
    return std::nullopt;
  return "mailto:" + std::string(text);
}

// Separators are dropped and a plus is kept only at the front: "+49 (30) 123-45" becomes
// tel:+493012345. A letter rejects the whole number.
std::optional<std::string> phone_link(std::string_view raw) {
  const std::string_view text = util::trim_white_space(raw);
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (std::string_view(" ()+-./").find(c) == std::string_view::npos) {
      return std::nullopt;
    }
  }
  // Counts digits alone, without the plus.
  if (digits.size() < 3 || digits.size() > 20) return std::nullopt;
  return tel_link(text.starts_with('+') ? "+" + digits : digits);
}

}  // namespace

std::optional<std::string> support_link(const brand::BrandConfig& brand, std::string_view kind) {
  if (!brand.support) return std::nullopt;
  const auto& support = *brand.support;
  // A known kind whose contact is unset falls through to the empty result at the end.
  if (kind == "portal" && support.portal_url) return portal_link(*support.portal_url);
  if (kind == "email" && support.email) return email_link(*support.email);
  if (kind == "phone" && support.phone) return phone_link(*support.phone);
  return std::nullopt;
}

std::string tel_link(std::string_view number) { return "tel:" + std::string(number); }

std::string account_url(const brand::BrandConfig& brand) {
  std::string_view base = brand.keycloak.url;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + "/realms/" + brand.keycloak.realm + "/account/account-security/signing-in";
}

}  // namespace pallacor::commands
