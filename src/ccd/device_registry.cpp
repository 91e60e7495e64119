/*
 * Lists the user's devices and removes one of them through the gateway client. Listing hands its
 * path and error codes to get_record, while removal builds its own DELETE, since it must check the
 * slug first and has no record to decode. Token and scheme come in with the call; no state is kept
 * here.
 */
#include "ccd/device_registry.h"

#include <algorithm>
#include <string>

#include "ccd/record_get.h"
#include "ccd/refusal.h"
#include "lib/coded_error.h"

namespace pallacor::ccd {

bool is_valid_device_slug(std::string_view slug) {
  return !slug.empty() &&
         std::all_of(slug.begin(), slug.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

boost::asio::awaitable<Expected<DeviceList>> list_devices(const CcdClient& client, std::string_view access_token,
                                                          std::string_view scheme) {
  return get_record<DeviceList>(
      client, "/api/devices", access_token, scheme,
      {"devices.unreachable", "devices.not_supported", "devices.list_failed", "devices.list_invalid"});
}

// The token, scheme and slug are views and the client is a reference, so the caller must keep what
// they refer to alive until the coroutine has finished.
boost::asio::awaitable<Expected<void>> remove_device(const CcdClient& client, std::string_view access_token,
                                                     std::string_view scheme, std::string_view slug) {
  if (!is_valid_device_slug(slug)) co_return unexpected("devices.invalid_slug");
  auto url = client.endpoint_url("/api/devices/" + std::string(slug));
  if (!url) co_return unexpected(std::move(url.error()));
  http::Request request;
  request.method = "DELETE";
  request.url = *std::move(url);
  // Only a 401 body matters: a removal's success is its status alone.
  request.on_head = [](const http::ResponseHead& head) {
    return head.status == 401 ? http::BodyPlan::read_all() : http::BodyPlan::skip();
  };
  auto answer = co_await client.send_authorized(std::move(request), access_token, scheme);
  if (!answer) co_return unexpected(send_failure_text(answer.error(), "devices.unreachable"));
  const int status = answer->status;
  if (status == 401) co_return unexpected(interpret_unauthorized(*answer));
  if (status == 404) co_return unexpected("devices.not_registered");
  // Anything outside 2xx that is not handled above ends here, redirects included: a 302 is a
  // failed removal.
  if (status < 200 || status > 299) co_return unexpected(lib::coded_error("devices.remove_failed", status));
  co_return Expected<void>{};
}

}  // namespace pallacor::ccd
