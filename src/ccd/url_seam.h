// The few URL operations the gateway client needs, on the shared WHATWG URL
// parser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace pallacor::ccd::url {

// `base` with its path replaced by `path` and query and fragment removed.
// Fails with the parser's message when `base` is not an absolute URL.
Expected<std::string> with_path(std::string_view base, std::string_view path);

// Why appending segments failed.
enum class AppendError { parse, cannot_take_segments };
struct AppendFailure {
  AppendError kind;
  std::string message;
};
// `base` with each segment appended to its path, percent-encoded as a path
// segment ("My Desk.rdp" -> "My%20Desk.rdp").
Expected<std::string, AppendFailure> append_segments(std::string_view base, const std::vector<std::string>& segments);

struct SchemeHost {
  std::string scheme;
  std::string host;  // empty when the URL has none
};
// Scheme and host of an absolute URL, or the parser's message.
Expected<SchemeHost> scheme_and_host(std::string_view text);

}  // namespace pallacor::ccd::url
