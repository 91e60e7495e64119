/*
 * Gathers facts about the user, the local VPN service and the gateway into an ordered list of
 * checks and publishes progress and result through the preflight flow. run_preflight copies the
 * sign-in facts out of the shared state, probes service and gateway health together, and asks for
 * the gateway's verdict only when it is healthy and a token exists. Without a verdict the checks
 * fall back on group membership and reachability. A one-slot answer cache bridges rate-limited
 * runs, and the first failed check becomes the blocker.
 */
#include "commands/preflight/preflight.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation as mismatched
// with its allocation; both come from asio's own frame allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <variant>

#include "ccd/health_probe.h"
#include "ccd/preflight_call.h"
#include "ccd/refusal.h"
#include "auth/with_token_refresh.h"
#include "flow/orchestrator.h"
#include "lib/coded_error.h"
#include "lib/log.h"
#include "revocation/session_ending.h"
#include "runtime/asio.h"

namespace pallacor::commands {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

auto logger() { return log::target("zelvo_gateway_lib::commands::preflight"); }

// The gateway's verdict: an answer, none, or an error text.
struct NoVerdict {};
using Verdict = std::variant<NoVerdict, ccd::ServerPreflight, std::string>;

boost::asio::awaitable<std::optional<std::string>> health_error(std::shared_ptr<ccd::CcdClient> ccd) {
  auto healthy = co_await ccd::check_health(*ccd);
  if (healthy) co_return std::nullopt;
  co_return healthy.error();
}

// Takes `brand`, `env` and `cache_key` by reference, which holds because run_preflight awaits it
// in place and keeps all three alive; a detached start would need copies.
boost::asio::awaitable<Verdict> fetch_verdict(std::shared_ptr<auth::SharedAuthManager> auth,
                                              std::shared_ptr<ccd::CcdClient> ccd, const brand::BrandConfig& brand,
                                              const PreflightEnv& env, const std::string& cache_key) {
  std::optional<machine_id::DeviceIdentity> device;
  const auto& key = brand.device.machine_id_key;
  auto identity = env.device_identity ? env.device_identity(key) : machine_id::collect_device_identity(key);
  if (identity) device = std::move(*identity);
  // Token and scheme are parameters rather than captures, so the repeat after a refresh gets the
  // renewed ones while `ccd` and `device` stay the same.
  auto call = [ccd, device](
                  std::string token,
                  std::string scheme) -> boost::asio::awaitable<Expected<std::optional<ccd::ServerPreflight>>> {
    co_return co_await ccd::server_preflight(*ccd, token, scheme, device);
  };
  auto outcome = co_await auth::with_token_refresh(auth, std::move(call));
  if (outcome) {
    if (!*outcome) co_return NoVerdict{};
    env.cache->store(cache_key, **outcome);
    co_return **outcome;
  }
  // Rate limiting is not reported as an error: the answer kept for this user stands in, and
  // without one the result is NoVerdict, so the checks use the local facts. Other errors go back
  // as text.
  if (outcome.error() == "ccd.rate_limited") {
    logger()->info("[preflight] /api/preflight rate-limited, keeping the last answer");
    if (auto kept = env.cache->for_key(cache_key)) co_return *kept;
    co_return NoVerdict{};
  }
  co_return outcome.error();
}

bool has_check(const std::vector<flow::PreflightCheck>& checks, std::string_view name) {
  return std::any_of(checks.begin(), checks.end(), [&](const auto& c) { return c.name == name; });
}

}  // namespace

void PreflightAnswerCache::store(std::string key, ccd::ServerPreflight answer) {
  std::lock_guard lock(mu_);
  // One slot only: after storing for A and then for B, a lookup for A finds nothing.
  slot_.emplace(std::move(key), std::move(answer));
}

std::optional<ccd::ServerPreflight> PreflightAnswerCache::for_key(const std::string& key) const {
  std::lock_guard lock(mu_);
  if (!slot_ || slot_->first != key) return std::nullopt;
  return slot_->second;
}

PreflightAnswerCache& process_preflight_cache() {
  static PreflightAnswerCache cache;
  return cache;
}

flow::PreflightCheck check_from_server(std::string name, const ccd::ServerCheck& check, std::string success_detail,
                                       const std::string& group) {
  if (check.ok) return {std::move(name), true, std::move(success_detail)};
  return {std::move(name), false, ccd::preflight_refusal_code(check.reason.value_or("unknown"), group)};
}

std::vector<std::string> join_failed_checks(const std::vector<flow::PreflightCheck>& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks)
    if (!c.ok) out.push_back(c.name + " (" + c.detail.value_or("") + ")");
  return out;
}

boost::asio::awaitable<bool> query_service_status(vpn_ipc::VpnIpcClient client) {
  // Connects only when the pipe is down; a failed connect answers false without sending a request.
  if (!co_await client.is_pipe_connected()) {
    if (!co_await client.connect_service_pipe()) co_return false;
  }
  auto no_arguments = util::JsonValue::object();
  const auto reply = co_await client.send_request("get-status", std::move(no_arguments));
  // A request that failed carries no state and counts as "disconnected".
  co_return !reply.state.value_or("disconnected").empty();
}

boost::asio::awaitable<void> run_preflight(std::shared_ptr<auth::SharedAuthManager> auth,
                                           std::shared_ptr<vpn::SharedVpnManager> vpn,
                                           std::shared_ptr<ccd::CcdClient> ccd,
                                           std::shared_ptr<brand::BrandConfig> brand, PreflightEnv env) {
  auto& flows = flow::get();
  logger()->info("[preflight] run started");
  // Both phases are published before the first check runs, so the counter moves from 0 to 1 at
  // once; 2 follows only when the checks are done.
  flows.set_preflight(flow::PreflightRunning{flow::PreflightPhase::Auth, 0, 3});
  flows.set_preflight(flow::PreflightRunning{flow::PreflightPhase::Network, 1, 3});
  logger()->info("[preflight] Running checks");

  const std::string& group = brand->auth.vpn_group;
  bool group_found = false, signed_in = false;
  std::string cache_key;
  {
    // The lock covers only the copying of these facts and is released before the probes, so a slow
    // gateway does not hold up other users of the sign-in state.
    auto guard = co_await auth->mutex.lock();
    if (const auto& user = auth->value.user) {
      group_found = std::find(user->groups.begin(), user->groups.end(), group) != user->groups.end();
      cache_key = user->email;
    }
    signed_in = auth->value.access_token.has_value();
  }
  // The lambda captures nothing and takes the manager as a parameter, which the coroutine frame
  // owns. Its guard ends once the client is handed out, before the probes start.
  vpn_ipc::VpnIpcClient client =
      co_await [](std::shared_ptr<vpn::SharedVpnManager> v) -> boost::asio::awaitable<vpn_ipc::VpnIpcClient> {
    auto guard = co_await v->mutex.lock();
    co_return co_await v->value.ipc_client();
  }(vpn);

  // The service and the gateway are probed at the same time.
  auto [service_up, health] = co_await (query_service_status(client) && health_error(ccd));

  Verdict verdict;
  // An unhealthy gateway or a missing token leaves `verdict` at its first alternative, NoVerdict,
  // so `answer` and `error` are both null. Both point into `verdict`, which must not be reassigned
  // below.
  if (!health && signed_in) verdict = co_await fetch_verdict(auth, ccd, *brand, env, cache_key);
  const auto* answer = std::get_if<ccd::ServerPreflight>(&verdict);
  const auto* error = std::get_if<std::string>(&verdict);
  // A prefix test, since a detail may follow the code. Such an error fails the server check; any
  // other error fails the routes check instead.
  const bool error_unreachable = error && error->starts_with("preflight.unreachable");

  std::vector<flow::PreflightCheck> checks;
  // The gateway's decision outranks the local group list: a user whose groups lack the VPN group
  // still passes when the answer says ok.
  if (answer) {
    checks.push_back(check_from_server("preflight.permission", answer->permission,
                                       lib::coded_error("preflight.group", group), group));
  } else if (group_found) {
    checks.push_back({"preflight.permission", true, lib::coded_error("preflight.group", group)});
  } else {
    checks.push_back({"preflight.permission", false, lib::coded_error("preflight.no_permission", group)});
  }
  checks.push_back(
      {"preflight.service", service_up, std::string(service_up ? "preflight.ready" : "preflight.service_unreachable")});
  if (health) {
    checks.push_back({"preflight.server", false, lib::coded_error("preflight.unreachable", *health)});
  } else if (error_unreachable) {
    checks.push_back({"preflight.server", false, *error});
  } else {
    checks.push_back({"preflight.server", true, std::string("preflight.reachable")});
  }
  // Reads the check just pushed, so nothing may be added between the server check and this line.
  const bool server_up = checks.back().ok;

  if (answer) {
    checks.push_back(check_from_server("preflight.routes", answer->routes, "preflight.ready", group));
  } else if (error && !error_unreachable) {
    checks.push_back({"preflight.routes", false, *error});
  }
  // Still missing when there is neither an answer nor an error other than unreachability. With the
  // server up and the group found but no token, the check fails with
  // "preflight.not_authenticated".
  if (!has_check(checks, "preflight.routes")) {
    std::string detail;
    if (server_up && group_found)
      detail = signed_in ? "preflight.ready" : "preflight.not_authenticated";
    else
      detail = group_found ? "preflight.server_offline" : "preflight.permission_missing";
    checks.push_back({"preflight.routes", server_up && group_found && signed_in, detail});
  }

  if (brand->vpn.mode == "backend") {
    if (answer) {
      // A refused device is reported under the config check with its own reason; the config result
      // counts only once the device passed.
      const auto& source = answer->device.ok ? answer->config : answer->device;
      checks.push_back(check_from_server("preflight.config", source, "preflight.available", group));
    } else {
      std::string detail = !server_up    ? "preflight.server_offline"
                           : group_found ? "preflight.available"
                                         : "preflight.permission_missing";
      checks.push_back({"preflight.config", server_up && group_found, detail});
    }
  }

  const auto passed = std::count_if(checks.begin(), checks.end(), [](const auto& c) { return c.ok; });
  const auto failed = join_failed_checks(checks);
  if (failed.empty()) {
    logger()->info("[preflight] {}/{} passed", passed, checks.size());
  } else {
    std::string joined;
    for (const auto& f : failed) joined += (joined.empty() ? "" : ", ") + f;
    logger()->info("[preflight] {}/{} passed, failed: {}", passed, checks.size(), joined);
  }

  flows.set_preflight(flow::PreflightRunning{flow::PreflightPhase::Config, 2, 3});
  if (failed.empty()) {
    flows.set_preflight(flow::PreflightReady{checks});
    co_return;
  }
  // `failed` is not empty here, so a check is found. The order of the pushes picks the blocker:
  // with permission and service passed and the gateway down, the server check's
  // "preflight.unreachable" code comes before the routes check's "preflight.server_offline".
  const auto first_failed = std::find_if(checks.begin(), checks.end(), [](const auto& c) { return !c.ok; });
  const std::string blocker = first_failed->detail.value_or("preflight.unknown");
  flows.set_preflight(flow::PreflightFailed{checks, blocker});
  // A revoked device ends the session, after the failed state is out.
  if (env.end_session_if_revoked)
    env.end_session_if_revoked(blocker);
  else
    revocation::end_session_if_revoked(flows.app_handle(), blocker);
}

}  // namespace pallacor::commands
