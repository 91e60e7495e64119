// The pages the loopback listener shows in the browser: the compiled-in
// success page and four small error pages, in the process language.
#pragma once

#include <string>
#include <string_view>

namespace pallacor::pkce {

enum class LoopbackErrorKind { InvalidRequest, StateMismatch, SignInError, MissingCode };

// What the pages need of the process: its language and the product name.
struct PageContext {
  bool english = false;  // German otherwise
  std::string product_name;
};

inline constexpr std::string_view kPageContentType = "text/html; charset=utf-8";

// Replaces & < > " ' by their entities ("&" first).
std::string html_escape(std::string_view text);

// One of the sixteen authorization-endpoint error names of RFC 6749 and
// OpenID Connect Core, matched exactly, or "unrecognised". Never the
// received text, so nothing the browser sent is echoed into a page.
std::string_view oauth_error_name(std::string_view error);

// The body of an error page (answered with status 400). `error_name` is the
// message of a SignInError page and ignored otherwise.
std::string loopback_error_page(LoopbackErrorKind kind, const PageContext& context, std::string_view error_name = {});

// The body of the success page (status 200).
std::string login_success_page(const PageContext& context);

// The compiled-in success page as it is stored (German).
std::string_view login_success_page_template();

}  // namespace pallacor::pkce
