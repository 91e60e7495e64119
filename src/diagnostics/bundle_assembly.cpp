#include "diagnostics/bundle_assembly.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation of the probe
// tasks as mismatched with its allocation; both come from asio's own frame
// allocator, so this is a compiler false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <algorithm>

#include "lib/coded_error.h"
#include "runtime/spawn_blocking.h"

namespace pallacor::diagnostics {

namespace asio = boost::asio;

boost::asio::awaitable<std::vector<HealthCheck>> run_health_checks(std::vector<HealthTarget> targets,
                                                                   std::shared_ptr<const http::HttpClient> client) {
  auto ex = co_await asio::this_coro::executor;
  using Probe = decltype(asio::co_spawn(ex, probe_endpoint(0, {}, {}, client), asio::deferred));
  std::vector<Probe> probes;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    probes.push_back(asio::co_spawn(ex, probe_endpoint(i, targets[i].label, targets[i].url, client), asio::deferred));
  }
  std::vector<std::pair<std::size_t, HealthCheck>> done;
  if (!probes.empty()) {
    auto [order, errors, results] = co_await asio::experimental::make_parallel_group(std::move(probes))
                                        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (!errors[i]) done.push_back(std::move(results[i]));
    }
  }
  std::sort(done.begin(), done.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<HealthCheck> checks;
  for (auto& [position, check] : done) checks.push_back(std::move(check));
  co_return checks;
}

boost::asio::awaitable<Expected<std::string>> build_bundle(util::JsonValue report, const brand::BrandConfig& brand,
                                                           BundleEnvironment env) {
  const auto endpoint = env.update_endpoint ? env.update_endpoint() : std::nullopt;
  auto targets = health_targets(brand, endpoint);
  std::shared_ptr<const http::HttpClient> client;
  if (env.http_client) {
    client = env.http_client();
  } else {
    runtime::Runtime* rt = runtime::Runtime::current();
    client = diagnostics_http_client(rt != nullptr ? rt->blocking_executor() : co_await asio::this_coro::executor);
  }
  BundleSources sources = std::move(env.sources);
  // An if, not a conditional expression: g++ 12 drops the value of a
  // co_await inside "?:".
  if (client) {
    sources.health = co_await run_health_checks(std::move(targets), std::move(client));
  } else {
    sources.health = client_failure_checks(targets);
  }
  sources.session = std::move(report);
  sources.recipient = brand.diag.recipient;
  // The log writer names its file after this same brand record (start-up),
  // so the bundle finds the log whatever the brand's product is called.
  sources.product = brand.product.name;
  auto job = [sources = std::move(sources)]() { return build_diagnostics_bundle(sources); };
  auto outcome = co_await runtime::spawn_blocking(std::move(job));
  if (!outcome) co_return unexpected(lib::coded_error("diag.bundle_failed", outcome.error()));
  if (!*outcome) co_return unexpected(lib::coded_error("diag.bundle_failed", outcome->error()));
  co_return std::move(**outcome);
}

}  // namespace pallacor::diagnostics
