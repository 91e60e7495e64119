/*
 * Checks the HTML the browser shows at the end of a sign-in: an error page built from an error
 * kind, a language and an app name, and a success page kept as a German template that
 * login_success_page turns into English. The two text helpers are tested on their own, one
 * narrowing an error name to a known set, the other escaping text for HTML. The success page is
 * searched with regular expressions, so the tests depend on the exact spelling and order of its
 * attributes.
 */
#include <gtest/gtest.h>

#include <regex>

#include "brand/load_brand.h"
#include "pkce/loopback_pages.h"
#include "util/base64.h"
#include "util/digest.h"

namespace pallacor::pkce {
namespace {

// An entity already in the input is escaped again, "&amp;" to "&amp;amp;", so a text must be
// escaped exactly once on its way into a page.
TEST(LoopbackPages, HtmlEscapeTreatsInputAsPlainText) {
  EXPECT_EQ(html_escape("a&amp;<b>\"c'"), "a&amp;amp;&lt;b&gt;&quot;c&#39;");
}

// The match is exact, so another case or a trailing blank gives "unrecognised". "invalid_grant" is
// a real OAuth error, but one of the token endpoint, and is refused as well.
TEST(LoopbackPages, OnlyKnownOauthErrorNamesPassThrough) {
  EXPECT_EQ(oauth_error_name("access_denied"), "access_denied");
  EXPECT_EQ(oauth_error_name("registration_not_supported"), "registration_not_supported");
  for (const char* other : {"", "ACCESS_DENIED", "access_denied ", "<script>", "invalid_grant"}) {
    EXPECT_EQ(oauth_error_name(other), "unrecognised") << other;
  }
}

TEST(LoopbackPages, ErrorPageLayoutInBothLanguages) {
  PageContext de{false, "Pal<acor"};
  // The whole page is compared, so a change to its markup must be repeated here. The "<" in the
  // app name shows that the name is escaped.
  EXPECT_EQ(loopback_error_page(LoopbackErrorKind::SignInError, de, "access_denied"),
            "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>Login-Fehler</title></head>\n"
            "<body style=\"font-family:sans-serif;padding:2em;background:#1a1a1a;color:#eee\">\n"
            "<h1>Login-Fehler</h1><p>access_denied</p>\n"
            "<p>Kehren Sie zur Pal&lt;acor App zurück.</p></body></html>");
  PageContext en{true, "Pallacor"};
  const auto page = loopback_error_page(LoopbackErrorKind::StateMismatch, en);
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("<h1>State mismatch</h1><p>This request does not belong to the sign-in in "
                      "progress.</p>\n<p>Return to the Pallacor app.</p>"),
            std::string::npos);
  EXPECT_NE(loopback_error_page(LoopbackErrorKind::MissingCode, de).find("Der Anmeldecode fehlt."), std::string::npos);
  EXPECT_NE(loopback_error_page(LoopbackErrorKind::InvalidRequest, en).find("The address could not be read."),
            std::string::npos);
}

TEST(LoopbackPages, SuccessPageScriptMatchesItsContentSecurityPolicy) {
  const std::string page(login_success_page_template());
  std::smatch csp, script;
  // The browser runs an inline script under this policy only if the hash fits the exact bytes
  // between the tags. Changing even a blank in the script needs a new hash in the template.
  ASSERT_TRUE(std::regex_search(page, csp, std::regex("script-src 'sha256-([A-Za-z0-9+/=]+)'")));
  ASSERT_TRUE(std::regex_search(page, script, std::regex("<script>([^<]*)</script>")));
  const auto digest = util::sha256(script[1].str());
  EXPECT_EQ(csp[1].str(), util::base64_encode(std::span<const std::uint8_t>(digest)));
  EXPECT_EQ(page.find("http://"), std::string::npos) << "the page loads nothing";
}

// The page says what the brand (and so the support screen) says: its
// company, its web site, imprint and privacy addresses, and its logo.
TEST(LoopbackPages, SuccessPageCarriesTheBrandsCompanyLinksAndLogo) {
  const auto brand = brand::load_brand_from(brand::embedded_brand_text());
  ASSERT_TRUE(brand) << brand.error();
  const std::string vendor = html_escape(brand->product.vendor);
  const std::string& imprint = brand->product.imprint_url;
  const std::string website = imprint.substr(0, imprint.find('/', std::string_view("https://").size()) + 1);
  const std::string page(login_success_page_template());

  EXPECT_NE(page.find("<title>" + vendor + " — Login erfolgreich</title>"), std::string::npos);
  const auto footer_at = page.find("<footer>");
  ASSERT_NE(footer_at, std::string::npos);
  const std::string footer = page.substr(footer_at, page.find("</footer>") - footer_at);
  EXPECT_TRUE(footer.starts_with("<footer>" + vendor + "<a ")) << footer;
  std::vector<std::string> links;
  const std::regex link("<a href=\"([^\"]*)\" target=\"_blank\" rel=\"noopener noreferrer\">");
  for (std::sregex_iterator it(footer.begin(), footer.end(), link), end; it != end; ++it) links.push_back((*it)[1]);
  EXPECT_EQ(links, (std::vector<std::string>{website, imprint, brand->product.privacy_url.value_or("")}));
  EXPECT_EQ(page.find(".example"), std::string::npos);

  // Two logos, light and dark, each an inline SVG with the company as its
  // text alternative.
  std::vector<std::string> logos;
  const std::regex logo("<img class=\"logo-(light|dark)\" alt=\"([^\"]*)\" width=\"168\" height=\"34\" "
                        "src=\"data:image/svg\\+xml;base64,([A-Za-z0-9+/=]+)\">");
  for (std::sregex_iterator it(page.begin(), page.end(), logo), end; it != end; ++it) {
    EXPECT_EQ((*it)[2], vendor);
    const auto svg = util::base64_decode((*it)[3].str());
    ASSERT_TRUE(svg);
    EXPECT_TRUE(svg->starts_with("<svg ")) << *svg;
    logos.push_back(*svg);
  }
  // Without this count the loop above would pass unnoticed when no image matches.
  ASSERT_EQ(logos.size(), 2u);
  EXPECT_NE(logos[0], logos[1]);
}

TEST(LoopbackPages, SuccessPageLanguage) {
  const std::string de = login_success_page(PageContext{false, "Pallacor"});
  EXPECT_EQ(de, login_success_page_template());
  const std::string en = login_success_page(PageContext{true, "Pallacor"});
  for (const char* fragment : {"<html lang=\"en\">", "— Signed in</title>", "<h1>Signed in</h1>",
                               "<p>You are signed in. Pallacor takes it from here.</p>", "You can close this tab now.",
                               ">Legal notice</a>", ">Privacy policy</a>"}) {
    EXPECT_NE(en.find(fragment), std::string::npos) << fragment;
  }
  // The "<" ties a word to the link text, so the same word inside an address does not count.
  for (const char* german : {"lang=\"de\"", "erfolgreich", "angemeldet", "schließen", "Impressum<", "Datenschutz<"}) {
    EXPECT_EQ(en.find(german), std::string::npos) << german;
  }
}

}  // namespace
}  // namespace pallacor::pkce
