// Error strings: every failure that reaches the user interface is a code
// ("vpn.connect_timeout"), optionally followed by ": " and a detail. The
// detail is the display text of the underlying error, trimmed of Unicode
// white space; a blank detail leaves the bare code, so the interface never
// shows "code: " with nothing after it.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "http/http_status.h"

namespace pallacor::lib {

// The code alone when `detail` is blank after trimming, else
// code + ": " + trimmed detail. The code is used as given.
std::string coded_error_text(std::string_view code, std::string_view detail);

// The display text of an error value:
// - texts (std::string, const char*, std::string_view): the text;
// - integers (bare statuses, sizes, seconds): the decimal number;
// - types with a display_text(const E&) found by lookup (HttpStatus, ...);
// - exceptions (JSON reader, URL parser, ...): what();
// - std::error_code and alike: message();
// - records with to_string() (JSON reader errors with line and column);
// - other records with a message text (HTTP client errors): that text;
// - anything else fmt can format.
template <class E>
std::string error_display_text(const E& err) {
  if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return std::string(std::string_view(err));
  } else if constexpr (std::is_same_v<E, bool> || std::is_same_v<E, char>) {
    static_assert(!sizeof(E), "a bool or char is no error value");
  } else if constexpr (std::is_integral_v<E>) {
    return std::to_string(err);
  } else if constexpr (requires {
                         { display_text(err) } -> std::convertible_to<std::string>;
                       }) {
    return std::string(display_text(err));
  } else if constexpr (std::is_base_of_v<std::exception, E>) {
    return std::string(err.what());
  } else if constexpr (requires {
                         { err.message() } -> std::convertible_to<std::string>;
                       }) {
    return std::string(err.message());
  } else if constexpr (requires {
                         { err.to_string() } -> std::convertible_to<std::string>;
                       }) {
    return std::string(err.to_string());
  } else if constexpr (requires {
                         { err.message } -> std::convertible_to<std::string_view>;
                       }) {
    return std::string(std::string_view(err.message));
  } else {
    return fmt::format("{}", err);
  }
}

// Forms an error string from a code and an error value of any kind above.
// An error value handed over by value (an rvalue) is released before this
// returns, whether or not its text became the detail; one passed by
// reference stays the caller's.
template <class E>
std::string coded_error(std::string_view code, E&& err) {
  if constexpr (std::is_lvalue_reference_v<E>) {
    return coded_error_text(code, error_display_text(err));
  } else {
    std::string detail;
    {
      std::decay_t<E> owned(std::forward<E>(err));
      detail = error_display_text(owned);
    }
    return coded_error_text(code, detail);
  }
}

}  // namespace pallacor::lib
