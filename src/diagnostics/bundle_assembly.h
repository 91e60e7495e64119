// The road both diagnostics commands share: the health checks run at the
// same time, then the archive is built, redacted and encrypted on the
// blocking pool. Its only failure is "diag.bundle_failed[: detail]".
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brand/brand_config.h"
#include "diagnostics/bundle_builder.h"
#include "diagnostics/health_checks.h"
#include "util/expected.h"
#include "util/json.h"

namespace pallacor::diagnostics {

struct BundleEnvironment {
  // The application's first update endpoint; none when it has none.
  std::function<std::optional<std::string>()> update_endpoint;
  // The probe client; diagnostics_http_client of the runtime's blocking pool
  // when empty. A null client gives "client init failed" records.
  std::function<std::shared_ptr<const http::HttpClient>()> http_client;
  // Everything else the archive reads (version, log folder, probes, ...);
  // its health records, session report and recipient are filled here.
  BundleSources sources;
};

// The encrypted bundle, or "diag.bundle_failed" with the builder's failure
// text (trimmed) as detail.
boost::asio::awaitable<Expected<std::string>> build_bundle(util::JsonValue report, const brand::BrandConfig& brand,
                                                           BundleEnvironment env);

// Runs the probes of `targets` at the same time and returns their records
// in target order; a probe that ends abnormally only leaves its record out.
boost::asio::awaitable<std::vector<HealthCheck>> run_health_checks(std::vector<HealthTarget> targets,
                                                                   std::shared_ptr<const http::HttpClient> client);

}  // namespace pallacor::diagnostics
