/*
 * Builds the HTML bodies that end a browser sign-in, as strings for the caller to send. An error
 * page is put together from a short title and message chosen by error kind and language, with each
 * inserted text escaped first. The success page is a stored German document that becomes English
 * by swapping fixed fragments. Nothing here keeps state, so the functions can be called in any
 * order.
 */
#include "pkce/loopback_pages.h"

#include <array>
#include <utility>

#include "embedded/login_success_html.h"

namespace pallacor::pkce {

namespace {

// Both views point at string literals, so a PageText can be copied and returned freely.
struct PageText {
  std::string_view title;
  std::string_view message;
};

// MissingCode leaves the switch and shares the final return, so a value outside the enum would get
// the same page instead of running off the end. The SignInError message is empty because
// loopback_error_page() puts the error name in its place.
PageText texts(LoopbackErrorKind kind, bool english) {
  switch (kind) {
    case LoopbackErrorKind::InvalidRequest:
      return english ? PageText{"Invalid request", "The address could not be read."}
                     : PageText{"Ungültige Anfrage", "Adresse nicht lesbar."};
    case LoopbackErrorKind::StateMismatch:
      return english ? PageText{"State mismatch", "This request does not belong to the sign-in in progress."}
                     : PageText{"State-Fehler", "Diese Anfrage gehört nicht zur laufenden Anmeldung."};
    case LoopbackErrorKind::SignInError:
      return english ? PageText{"Sign-in error", ""} : PageText{"Login-Fehler", ""};
    case LoopbackErrorKind::MissingCode:
      break;
  }
  return english ? PageText{"Invalid response", "The authorization code is missing."}
                 : PageText{"Ungültige Antwort", "Der Anmeldecode fehlt."};
}

constexpr std::array<std::string_view, 16> kOauthErrors = {"invalid_request",
                                                           "unauthorized_client",
                                                           "access_denied",
                                                           "unsupported_response_type",
                                                           "invalid_scope",
                                                           "server_error",
                                                           "temporarily_unavailable",
                                                           "interaction_required",
                                                           "login_required",
                                                           "account_selection_required",
                                                           "consent_required",
                                                           "invalid_request_uri",
                                                           "invalid_request_object",
                                                           "request_not_supported",
                                                           "request_uri_not_supported",
                                                           "registration_not_supported"};

// German fragments of the stored success page and their English forms, in
// the order they are replaced.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kEnglishFragments = {{
    {"<html lang=\"de\">", "<html lang=\"en\">"},
    {"— Login erfolgreich</title>", "— Signed in</title>"},
    {"<h1>Login erfolgreich</h1>", "<h1>Signed in</h1>"},
    {"<p>Sie sind angemeldet. Pallacor übernimmt ab hier.</p>",
     "<p>You are signed in. Pallacor takes it from here.</p>"},
    {"Sie können diesen Tab jetzt schließen.", "You can close this tab now."},
    {">Impressum</a>", ">Legal notice</a>"},
    {">Datenschutz</a>", ">Privacy policy</a>"},
}};

// `from` must not be empty, or the search would match everywhere without end. The search resumes
// behind the inserted text, so a replacement is not scanned again: ">Impressum</a>" (14 bytes)
// found at 100 becomes 17 bytes and the next search starts at 117.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

// Works in one pass over the input, so the "&" of an entity just written is not escaped again:
// "a<b&" gives "a&lt;b&amp;". The reserved size is only the minimum; the string grows when
// entities are added.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string_view oauth_error_name(std::string_view error) {
  for (std::string_view known : kOauthErrors) {
    // Returns the table's own view, not the argument, so the result stays valid after the request
    // text is gone.
    if (error == known) return known;
  }
  return "unrecognised";
}

std::string loopback_error_page(LoopbackErrorKind kind, const PageContext& context, std::string_view error_name) {
  const PageText text = texts(kind, context.english);
  const std::string title = html_escape(text.title);
  // The name is escaped here but not compared with the known ones; passing it through
  // oauth_error_name() first is up to the caller.
  const std::string message = html_escape(kind == LoopbackErrorKind::SignInError ? error_name : text.message);
  const std::string product = html_escape(context.product_name);
  // The product name is already escaped, so the note goes into the page as it is; escaping it
  // again would show "&amp;" as text.
  const std::string note =
      context.english ? "Return to the " + product + " app." : "Kehren Sie zur " + product + " App zurück.";
  std::string page;
  page += "<!doctype html><html lang=\"";
  page += context.english ? "en" : "de";
  page += "\"><head><meta charset=\"utf-8\"><title>";
  page += title;
  page += "</title></head>\n";
  page += "<body style=\"font-family:sans-serif;padding:2em;background:#1a1a1a;color:#eee\">\n";
  page += "<h1>" + title + "</h1><p>" + message + "</p>\n";
  page += "<p>" + note + "</p></body></html>";
  return page;
}

std::string_view login_success_page_template() { return embedded::login_success_html; }

std::string login_success_page(const PageContext& context) {
  std::string page(login_success_page_template());
  if (context.english) {
    // A fragment must match the stored page byte for byte. One that is not found is skipped
    // without an error and its text stays German, so a change to the page needs the same change in
    // the table.
    for (const auto& [de, en] : kEnglishFragments) replace_all(page, de, en);
  }
  return page;
}

}  // namespace pallacor::pkce
