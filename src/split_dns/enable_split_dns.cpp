/*
 * Turns the brand's two flags and a snapshot of the web-apps state into at most one
 * "enable-split-dns" request and awaits the reply. A plain function without I/O decides what goes
 * into the request; the coroutine around it takes the snapshot, sends what was decided and maps
 * the reply to success or an error text.
 */
#include "split_dns/enable_split_dns.h"

#include "lib/log.h"
#include "util/json.h"

namespace pallacor::split_dns {

namespace {
std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::split_dns"); }
}  // namespace

std::optional<SplitDnsRequest> split_dns_request(bool dns_present, bool dns_from_server,
                                                 const web_apps::WebAppsConfig& routes) {
  if (!dns_present) return std::nullopt;
  if (!dns_from_server) return SplitDnsRequest{};
  if (routes.dns.empty() || routes.split_domains.empty()) return std::nullopt;
  SplitDnsRequest request{routes.dns, {}};
  for (const auto& domain : routes.split_domains) {
    // The comma goes in only once something has been written, so "a.example" and "b.example" give
    // "a.example,b.example" and a single domain gets none.
    if (!request.domains.empty()) request.domains += ',';
    request.domains += domain;
  }
  return request;
}

runtime::asio::awaitable<Expected<void>> enable_split_dns(vpn_ipc::VpnIpcClient& client, bool dns_present,
                                                          bool dns_from_server) {
  if (!dns_present) co_return Expected<void>{};
  // The request holds its own strings, so nothing in the snapshot has to outlive the co_await
  // below.
  const auto request = split_dns_request(dns_present, dns_from_server, web_apps::web_apps_snapshot());
  if (!request) {
    logger()->info("[split_dns] No split DNS for this user");
    co_return Expected<void>{};
  }
  util::JsonValue params = util::JsonValue::object();
  params["dns"] = request->dns;
  params["domains"] = request->domains;
  const auto reply = co_await client.send_request("enable-split-dns", std::move(params));
  if (reply.ok) {
    logger()->info("[split_dns] Enabled via service IPC");
    co_return Expected<void>{};
  }
  const std::string error = reply.error.value_or("unknown");
  logger()->warn("[split_dns] Enable failed: {}", error);
  co_return unexpected(error);
}

}  // namespace pallacor::split_dns
