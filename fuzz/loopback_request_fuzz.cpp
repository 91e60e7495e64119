// The loopback listener's request handling: raw bytes from the browser
// through the HTTP request parser and the callback judging.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkce/callback_request.h"
#include "pkce/loopback_pages.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The target alone, as a browser could send it.
  (void)pallacor::pkce::judge_callback(bytes, "expected-state");

  http::request_parser<http::string_body> parser;
  parser.body_limit(64 * 1024);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (!ec && parser.is_header_done()) {
    const auto& request = parser.get();
    const auto verdict = pallacor::pkce::judge_callback(request.target(), "expected-state");
    if (verdict.answer == pallacor::pkce::CallbackVerdict::Answer::ErrorPage) {
      (void)pallacor::pkce::loopback_error_page(verdict.page, pallacor::pkce::PageContext{true, "P"},
                                                verdict.error_name);
    }
  }
  return 0;
}
