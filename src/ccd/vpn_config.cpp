/*
 * Fetches the VPN profile and pushes the routes, each as one authorized request whose status is
 * turned into an error code. fetch_vpn_config returns the profile text to its caller and stores
 * nothing. push_ccd_routes returns no data: a readable answer goes to the web_apps state and,
 * reduced to a few members, to the connection log. Both leave the reading of a 401 to
 * interpret_unauthorized.
 */
#include "ccd/vpn_config.h"

#include <cstdint>

#include "ccd/refusal.h"
#include "lib/coded_error.h"
#include "lib/connection_log.h"
#include "http/http_status.h"
#include "lib/log.h"
#include "util/json.h"
#include "util/json_reader.h"
#include "web_apps/parse_web_apps.h"

namespace pallacor::ccd {
namespace asio = boost::asio;

namespace {

auto logger() { return log::target("zelvo_gateway_lib::ccd"); }

// Wrapping the number lets the error text carry the reason phrase too, as in "404 Not Found".
http::HttpStatus status_of(const http::Response& answer) { return {static_cast<std::uint16_t>(answer.status)}; }

bool is_success(int status) { return status >= 200 && status <= 299; }

// The 403 of the profile endpoint: a refusal reason gives its code, anything
// else the plain status.
std::string config_refusal(const http::Response& answer) {
  // A recognized reason such as "device_limit" becomes "ccd.device_limit"; the detail is logged in
  // both cases, so an unrecognized one can still be looked up.
  const auto detail = refusal_detail_of(answer);
  logger()->warn("[ccd] /api/config refused: {}", detail_for_log(detail));
  if (auto reason = refusal_reason(detail)) return refusal_code(*reason);
  return lib::coded_error("ccd.config_failed", status_of(answer));
}

// The members of a routes answer kept for diagnostics, null where missing.
util::JsonValue last_ccd_record(const util::JsonValue& answer) {
  // The record has the same five keys whatever came in. JSON that is not an object, such as a
  // list, gives null for each, and the is_object test keeps at() from being reached then.
  util::JsonValue record = util::JsonValue::object();
  for (const char* name : {"cn", "tenant", "routes", "dns", "split_domains"}) {
    const bool present = answer.is_object() && answer.contains(name);
    record[name] = present ? answer.at(name) : util::JsonValue(nullptr);
  }
  return record;
}

}  // namespace

// An awaitable starts only when awaited, so token and scheme are taken by value and live in the
// coroutine. The client is a reference and must outlive the call.
asio::awaitable<Expected<std::string>> fetch_vpn_config(const CcdClient& client, std::string access_token,
                                                        std::string scheme) {
  const auto& endpoint = client.config_endpoint();
  if (!endpoint) co_return unexpected("ccd.no_config_endpoint");
  logger()->info("[ccd] Fetching VPN config from {}", *endpoint);

  http::Request request;
  request.method = "GET";
  request.url = *endpoint;
  // A rate limit or an odd status is decided from the head alone.
  request.on_head = read_body_for({401, 403});
  auto sent = co_await client.send_authorized(std::move(request), access_token, scheme);
  if (!sent) co_return unexpected(send_failure_text(sent.error(), "ccd.unreachable"));
  // Refers into `sent`, which has to stay alive and unmoved for the rest of the function.
  const http::Response& answer = *sent;

  if (answer.status == 429) co_return unexpected("ccd.rate_limited");
  if (answer.status == 403) co_return unexpected(config_refusal(answer));
  if (answer.status == 401) co_return unexpected(interpret_unauthorized(answer));
  if (!is_success(answer.status)) co_return unexpected(lib::coded_error("ccd.config_failed", status_of(answer)));

  auto record = read_answer<ConfigResponse>(answer);
  if (!record) co_return unexpected(lib::coded_error("ccd.config_invalid", record.error()));
  // A well-formed record may still say ok=false or lack the profile; both give the bare code,
  // without a parse error behind it.
  if (!record->ok || !record->config) co_return unexpected("ccd.config_invalid");
  const std::string& profile = *record->config;
  logger()->info("[ccd] VPN config received (in-memory only)");
  // Copies the text out, since the record ends with this coroutine.
  co_return profile;
}

asio::awaitable<Expected<void>> push_ccd_routes(const CcdClient& client, std::string access_token, std::string scheme) {
  http::Request request;
  request.method = "POST";
  request.url = client.ccd_endpoint();
  // No on_head is set here, unlike in fetch_vpn_config: the failure path below logs the body
  // whatever the error status.
  auto sent = co_await client.send_authorized(std::move(request), access_token, scheme);
  if (!sent) co_return unexpected(send_failure_text(sent.error(), "ccd.unreachable"));
  const http::Response& answer = *sent;

  if (is_success(answer.status)) {
    // An answer that is no JSON is no statement about the routes: the state
    // of the last readable answer stays.
    auto body = whole_body(answer);
    // Both early returns come before the two updates, so the web apps and "last_ccd" change
    // together or not at all.
    if (!body) co_return Expected<void>{};
    auto json = util::read_json_value(*body);
    if (!json) co_return Expected<void>{};
    web_apps::set_web_apps(web_apps::parse_web_apps(*json));
    lib::connection_log().set_latest("last_ccd", last_ccd_record(*json));
    co_return Expected<void>{};
  }
  if (answer.status == 401) co_return unexpected(interpret_unauthorized(answer));

  const auto body = whole_body(answer);
  // A body that could not be had whole is logged as empty text; the error code does not depend on
  // it.
  logger()->warn("[ccd] /api/ccd {}: {}", http::display_text(status_of(answer)),
                 server_text_for_log(body ? *body : std::string_view()));
  co_return unexpected(lib::coded_error("ccd.routes_failed", status_of(answer)));
}

}  // namespace pallacor::ccd
