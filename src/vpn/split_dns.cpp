/*
 * Builds one "enable-split-dns" request from the latest routes snapshot and turns the service's
 * reply into success or an error text. Having nothing to configure counts as success, so callers
 * see a failure only when the service did not accept the request.
 */
#include "vpn/split_dns.h"

#include <string>

#include "lib/log.h"
#include "web_apps/web_apps_state.h"

namespace pallacor::vpn {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::split_dns"); }

}  // namespace

boost::asio::awaitable<Expected<void>> enable_split_dns(vpn_ipc::VpnIpcClient client, bool dns_present,
                                                        bool dns_from_server) {
  if (!dns_present) co_return Expected<void>{};
  std::string server;
  std::string domains;
  if (dns_from_server) {
    const auto routes = web_apps::web_apps_snapshot();
    // Both parts are needed: a server without domains, or domains without a server, sends nothing.
    if (routes.dns.empty() || routes.split_domains.empty()) {
      logger()->info("[split_dns] No split DNS for this user");
      co_return Expected<void>{};
    }
    server = routes.dns;
    for (const auto& domain : routes.split_domains) {
      // The comma goes before each domain but the first, so "a" and "b" become "a,b".
      if (!domains.empty()) domains += ",";
      domains += domain;
    }
  }
  util::JsonValue params = util::JsonValue::object();
  // Both keys are sent even when their texts are empty.
  params["dns"] = server;
  params["domains"] = domains;
  const auto reply = co_await client.send_request("enable-split-dns", std::move(params));
  if (reply.ok) {
    logger()->info("[split_dns] Enabled via service IPC");
    co_return Expected<void>{};
  }
  std::string error = reply.error.value_or("unknown");
  logger()->warn("[split_dns] Enable failed: {}", error);
  co_return unexpected(std::move(error));
}

}  // namespace pallacor::vpn
