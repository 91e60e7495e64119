/*
 * Asks the gateway for its verdict on the user and device, with three outcomes: a verdict, an
 * empty optional when there is none to be had, or an error. Statuses with a meaning of their own
 * are handled first, and a remaining 2xx answer is decoded.
 */
#include "ccd/preflight_call.h"

#include <string>

#include "ccd/refusal.h"
#include "lib/coded_error.h"

namespace pallacor::ccd {

boost::asio::awaitable<Expected<std::optional<ServerPreflight>>> server_preflight(
    const CcdClient& client, std::string_view access_token, std::string_view scheme,
    const std::optional<machine_id::DeviceIdentity>& device) {
  // Success with an empty optional, not an error. A 404 below gives the same result, so the caller
  // cannot tell the two apart.
  if (!client.config_endpoint()) co_return std::optional<ServerPreflight>{};
  auto url = client.endpoint_url("/api/preflight");
  if (!url) co_return unexpected(std::move(url.error()));
  http::Request request;
  request.method = "GET";
  request.url = *std::move(url);
  // Printable ASCII only: a device name with non-ASCII letters travels as
  // JSON escapes, which every header parser passes through unchanged.
  if (device) request.headers.push_back({"X-Device", machine_id::device_identity_header(*device)});
  request.on_head = read_body_for({401});
  auto answer = co_await client.send_authorized(std::move(request), access_token, scheme);
  if (!answer) co_return unexpected(send_failure_text(answer.error(), "preflight.unreachable"));
  const int status = answer->status;
  if (status == 401) co_return unexpected(interpret_unauthorized(*answer));
  if (status == 429) co_return unexpected("ccd.rate_limited");
  if (status == 404) co_return std::optional<ServerPreflight>{};
  if (status < 200 || status > 299) {
    // A 503 becomes "preflight.unreachable" with the detail "HTTP 503"; the code is shared with
    // transport and decoding failures, so the detail alone separates them.
    co_return unexpected(lib::coded_error("preflight.unreachable", "HTTP " + std::to_string(status)));
  }
  auto verdict = read_answer<ServerPreflight>(*answer);
  if (!verdict) co_return unexpected(lib::coded_error("preflight.unreachable", verdict.error()));
  co_return std::optional<ServerPreflight>(*std::move(verdict));
}

}  // namespace pallacor::ccd
