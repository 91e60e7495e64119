/*
 * Decides which addresses to probe, sends one request to each and turns the outcomes into JSON.
 * The targets from health_targets go one by one to probe_endpoint, which shares a single client
 * held for the life of the process, and the resulting records go to health_checks_json. When that
 * client could not be built, client_failure_checks supplies records of the same shape, so the
 * report still lists each target.
 */
#include "diagnostics/health_checks.h"

#include <limits>
#include <mutex>

#include "brand/brand_hosts.h"
#include "redact/redact.h"

namespace pallacor::diagnostics {
namespace {

constexpr std::string_view kUserAgent = "zelvo-gateway-diagnostics/1.0";
constexpr std::chrono::milliseconds kConnectTimeout{3000};
constexpr std::chrono::milliseconds kTotalTimeout{5000};

// Lets a path be appended with exactly one slash between: a base ending in "//" loses both before
// "/ready" is added. A text of slashes alone becomes empty.
std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

http::ClientOptions diagnostics_client_options() {
  http::ClientOptions o;
  o.connect_timeout = kConnectTimeout;
  o.total_timeout = kTotalTimeout;
  o.allow_plain_http = true;
  o.follow_redirects = true;
  o.user_agent = std::string(kUserAgent);
  return o;
}

// Each level is checked for presence and type before the next is opened, and a mismatch means no
// endpoint, so the update server is left out of the targets. Only the first element counts: if it
// is not a text, later ones are not tried.
std::optional<std::string> first_updater_endpoint(const util::JsonValue& app_config) {
  const auto plugins = app_config.find("plugins");
  if (!app_config.is_object() || plugins == app_config.end() || !plugins->is_object()) return std::nullopt;
  const auto updater = plugins->find("updater");
  if (updater == plugins->end() || !updater->is_object()) return std::nullopt;
  const auto endpoints = updater->find("endpoints");
  if (endpoints == updater->end() || !endpoints->is_array() || endpoints->empty()) return std::nullopt;
  const auto& first = endpoints->front();
  if (!first.is_string()) return std::nullopt;
  return first.get<std::string>();
}

std::vector<HealthTarget> health_targets(const brand::BrandConfig& brand,
                                         const std::optional<std::string>& update_endpoint) {
  // The order of insertion matters: a target's index becomes its probe position, by which
  // run_health_checks sorts the records.
  std::vector<HealthTarget> targets;
  targets.push_back({"Keycloak SSO", without_trailing_slashes(brand.keycloak.url) + "/realms/" + brand.keycloak.realm +
                                         "/.well-known/openid-configuration"});
  targets.push_back({"CCD API", "https://" + brand::ccd_host(brand) + "/health"});
  targets.push_back({"VPN Auth oauth2", without_trailing_slashes(brand.vpn.auth_url) + "/ready"});
  // The update endpoint is a complete address and is used unchanged, with no slashes trimmed and
  // no path added.
  if (update_endpoint) targets.push_back({"Update Server", *update_endpoint});
  return targets;
}

std::shared_ptr<const http::HttpClient> diagnostics_http_client(boost::asio::any_io_executor blocking_pool) {
  // Two bundles started together build the client once.
  static std::once_flag once;
  static std::shared_ptr<const http::HttpClient> client;
  // Concurrent callers wait here until the first has finished. The exception is caught inside the
  // callable because call_once leaves its flag unset when the callable throws, and the next call
  // would then build again. The executor passed by later calls is not used.
  std::call_once(once, [&] {
    try {
      client = std::make_shared<const http::HttpClient>(std::move(blocking_pool), diagnostics_client_options());
    } catch (const std::exception&) {
      client = nullptr;  // remembered: the probes report "client init failed"
    }
  });
  return client;
}

std::vector<HealthCheck> client_failure_checks(const std::vector<HealthTarget>& targets) {
  std::vector<HealthCheck> checks;
  for (const auto& t : targets) {
    // The status and latency stay absent and are written as null, which tells these records from
    // those of a probe that ran and failed, since that one has a latency.
    HealthCheck c;
    c.label = t.label;
    c.url = t.url;
    c.error = "client init failed";
    checks.push_back(std::move(c));
  }
  return checks;
}

std::string classify_http_error(const http::Error& error) {
  switch (error.kind) {
    case http::ErrorKind::timeout:
      return "timeout";
    case http::ErrorKind::connect:
      return "connect failed";
    case http::ErrorKind::send:
      return "request failed";
    default:
      return error.message;
  }
}

// The texts and the client are taken by value so that the coroutine owns them while it is
// suspended. The clock is only referenced and must outlive the probe.
boost::asio::awaitable<std::pair<std::size_t, HealthCheck>> probe_endpoint(
    std::size_t position, std::string label, std::string url, std::shared_ptr<const http::HttpClient> client,
    const util::Clock& clock) {
  HealthCheck check;
  check.label = std::move(label);
  // Copied, not moved, because the request takes the original below.
  check.url = url;
  const auto start = clock.steady_now();
  http::Request request;
  request.url = std::move(url);
  // Reachability only: the body of a large or slow answer must not hold the
  // probe, and nothing of it goes into the bundle.
  request.on_head = [](const http::ResponseHead&) { return http::BodyPlan::skip(); };
  auto answer = co_await client->send(std::move(request));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
  // A negative difference would wrap to a huge unsigned number, so it becomes 0. Fractions are cut
  // off: 1.9 ms is recorded as 1. The latency is set for failures too, so a timeout shows how long
  // it lasted.
  check.latency_ms = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
  if (answer) {
    check.status_code = static_cast<std::uint16_t>(answer->status);
    // A 404 gives ok = false with its status code and no error text, because the service did
    // answer.
    check.ok = answer->status >= 200 && answer->status <= 399;
  } else {
    check.error = classify_http_error(answer.error());
  }
  co_return std::pair{position, std::move(check)};
}

Expected<std::string> health_checks_json(const std::vector<HealthCheck>& checks) {
  util::JsonValue array = util::JsonValue::array();
  for (const auto& c : checks) {
    util::JsonValue o = util::JsonValue::object();
    o["label"] = c.label;
    o["url"] = c.url;
    o["ok"] = c.ok;
    // Both branches are wrapped as JSON values to give the conditional one type. An absent field
    // is written as null, so each record has the same six keys.
    o["statusCode"] = c.status_code ? util::JsonValue(*c.status_code) : util::JsonValue(nullptr);
    o["latencyMs"] = c.latency_ms ? util::JsonValue(*c.latency_ms) : util::JsonValue(nullptr);
    o["error"] = c.error ? util::JsonValue(*c.error) : util::JsonValue(nullptr);
    array.push_back(std::move(o));
  }
  // Redacting the whole array at once also covers error texts taken over from the HTTP client.
  // With no records the result is an empty array.
  redact::redact_json(array);
  return util::to_pretty_text(array);
}

}  // namespace pallacor::diagnostics
