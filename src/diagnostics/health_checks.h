// Whether the services the client depends on answer from this computer at
// the moment a bundle is made: the identity provider's discovery document,
// the gateway API's health endpoint, the VPN authentication service's
// readiness endpoint and the update server's release manifest.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brand/brand_config.h"
#include "http/http_client.h"
#include "util/clock.h"
#include "util/expected.h"
#include "util/json.h"

namespace pallacor::diagnostics {

struct HealthTarget {
  std::string label;
  std::string url;
};

struct HealthCheck {
  std::string label;
  std::string url;
  bool ok = false;                           // a response with a status from 200 to 399
  std::optional<std::uint16_t> status_code;  // absent when no response arrived
  std::optional<std::uint64_t> latency_ms;   // absent only when no probe ran
  std::optional<std::string> error;          // the short failure text when no response arrived
};

// The user agent and limits of the probes: 3 s to connect, 5 s in all, no
// connection kept, redirects followed, plain http allowed.
http::ClientOptions diagnostics_client_options();

// The first entry of "endpoints" in the updater section of the application's
// configuration ({"plugins": {"updater": {"endpoints": [...]}}}), when it is a
// text.
std::optional<std::string> first_updater_endpoint(const util::JsonValue& app_config);

// "Keycloak SSO", "CCD API", "VPN Auth oauth2" and, with an update endpoint,
// "Update Server", in this order.
std::vector<HealthTarget> health_targets(const brand::BrandConfig& brand,
                                         const std::optional<std::string>& update_endpoint);

// The process's one probe client, built on the first call with the blocking
// pool given then; null when building it failed (not tried again).
std::shared_ptr<const http::HttpClient> diagnostics_http_client(boost::asio::any_io_executor blocking_pool);

// One record per target reading "client init failed", for a client that
// could not be built; nothing is sent.
std::vector<HealthCheck> client_failure_checks(const std::vector<HealthTarget>& targets);

// "timeout", "connect failed", "request failed", or the error's own text.
std::string classify_http_error(const http::Error& error);

// GET of the target without credentials; the body is not read. Never fails:
// every failure is carried in the record. Returns the target's position with
// its record.
boost::asio::awaitable<std::pair<std::size_t, HealthCheck>> probe_endpoint(
    std::size_t position, std::string label, std::string url, std::shared_ptr<const http::HttpClient> client,
    const util::Clock& clock = util::system_clock());

// The entry "health_checks.json": the records as a JSON array (keys sorted),
// redacted, with two-space indentation.
Expected<std::string> health_checks_json(const std::vector<HealthCheck>& checks);

}  // namespace pallacor::diagnostics
