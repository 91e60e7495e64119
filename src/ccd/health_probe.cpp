/*
 * Probes whether the gateway answers on its health path and turns the outcome into a short text.
 * health_url derives the address from the configured endpoint, and check_health sends one GET
 * there.
 */
#include "ccd/health_probe.h"

#include "ccd/url_seam.h"

namespace pallacor::ccd {

Expected<std::string> health_url(std::string_view ccd_endpoint) {
  auto parts = url::scheme_and_host(ccd_endpoint);
  if (!parts) return unexpected("invalid CCD URL: " + parts.error());
  if (parts->host.empty()) return unexpected("CCD URL has no host");
  return parts->scheme + "://" + parts->host + "/health";
}

boost::asio::awaitable<Expected<void>> check_health(const CcdClient& client) {
  auto url = health_url(client.ccd_endpoint());
  if (!url) co_return unexpected(std::move(url.error()));
  http::Request request;
  request.method = "GET";
  request.url = *std::move(url);
  // Only the status counts; a large or slow body must not hold the probe.
  request.on_head = [](const http::ResponseHead&) { return http::BodyPlan::skip(); };
  // Sent through the plain HTTP client instead of send_authorized, so the probe needs no access
  // token.
  auto answer = co_await client.http().send(std::move(request));
  if (!answer) {
    switch (answer.error().kind) {
      case http::ErrorKind::timeout:
        co_return unexpected("timeout");
      case http::ErrorKind::connect:
        co_return unexpected("connection refused");
      default:
        co_return unexpected("network error: " + answer.error().message);
    }
  }
  // Redirects count as failure too: a 302 gives "HTTP 302".
  if (answer->status < 200 || answer->status > 299) {
    co_return unexpected("HTTP " + std::to_string(answer->status));
  }
  co_return Expected<void>{};
}

}  // namespace pallacor::ccd
