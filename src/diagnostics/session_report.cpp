/*
 * Assembles the client's own state into one JSON object. collect_session_info fills the unset
 * hooks of its environment, then visits the shared states in turn, copying or summarising each
 * under its own lock, and joins the parts at the end. Slow or awaited work on the service client
 * and the TPM happens after the locks are released. The values come from successive moments, so
 * the report is not one atomic snapshot.
 */
#include "diagnostics/session_report.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation in the long
// report coroutine below as mismatched with its allocation; both come from
// asio's own frame allocator, so this is a compiler false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <fstream>
#include <iterator>
#include <mutex>

#include "auth/session_claims.h"
#include "device_key/shared_device_key.h"
#include "diagnostics/build_info.h"
#include "dpop/dpop_proof.h"
#include "flow/orchestrator.h"
#include "flow/telemetry.h"
#include "platform/host/host_name.h"
#include "runtime/spawn_blocking.h"
#include "util/digest.h"
#include "util/hex.h"

namespace pallacor::diagnostics {
namespace {

util::JsonValue or_null(const std::optional<std::string>& v) { return v ? util::JsonValue(*v) : util::JsonValue(); }

// Fills only the hooks left empty, so a caller can replace one and keep the rest. Afterwards the
// std::function members can be called without a check.
SessionEnvironment with_defaults(SessionEnvironment env) {
  if (!env.jwk_thumbprint) env.jwk_thumbprint = [] { return dpop::dpop_jwk_thumbprint(); };
  if (!env.device_key) env.device_key = [] { return device_key::shared_device_key(); };
  if (!env.tpm) env.tpm = [] { return device_key::tpm_info(); };
  if (!env.key_fallback) env.key_fallback = [] { return device_key::key_fallback_note(); };
  if (!env.hostname) env.hostname = [] { return platform::host::host_name(); };
  if (!env.snapshot) env.snapshot = [] { return flow::get().snapshot(); };
  return env;
}

}  // namespace

std::string binary_hash() {
  static std::once_flag once;
  static std::string text;
  // Concurrent first callers wait here until the text is set; later it is only read, so returning
  // a copy needs no lock. An "unknown" result is kept for the life of the process as well.
  std::call_once(once, [] {
    // On Linux this link opens the executable that is running, even if another file has since
    // taken its path.
    std::ifstream in("/proc/self/exe", std::ios::binary);
    if (!in) {
      text = "unknown";
      return;
    }
    util::Sha256 hasher;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0)
      hasher.update(std::string_view(buf, static_cast<std::size_t>(in.gcount())));
    text = in.bad() ? "unknown" : util::hex_lower(hasher.finish());
  });
  return text;
}

std::string csp_digest() { return util::hex_lower(util::sha256(kContentSecurityPolicy)); }

// Takes no lock itself; collect_session_info calls it with the state's mutex held. Of the files
// only the number is reported.
util::JsonValue workplace_summary(const rdp::RdpInner& state) {
  util::JsonValue o = util::JsonValue::object();
  o["status"] = std::string(rdp::rdp_list_status_label(state.status));
  o["available"] = state.available;
  o["files"] = state.files.size();
  o["tenants"] = state.tenants;
  o["droppedInvalid"] = state.dropped_invalid;
  o["lastError"] = or_null(state.last_error);
  return o;
}

// The parameters are taken by value, so the coroutine frame owns them across each suspension and
// does not depend on the caller's objects.
boost::asio::awaitable<util::JsonValue> collect_session_info(SessionStates states, SessionEnvironment env_in) {
  const SessionEnvironment env = with_defaults(std::move(env_in));
  util::JsonValue security = util::JsonValue::object();
  {
    // The braces end the guard's life before the next lock is awaited; keep them when adding
    // fields.
    auto guard = co_await states.auth->mutex.lock();
    const auth::AuthManager& a = states.auth->value;
    if (a.expires_at_ms) {
      const std::int64_t now_s = std::max<std::int64_t>(env.clock->now_unix_s(), 0);
      // Whole seconds, negative once the token has expired: 90500 ms at second 60 gives 90 - 60 =
      // 30, and at second 100 it gives -10.
      security["tokenExpiresIn"] = static_cast<std::int64_t>(*a.expires_at_ms / 1000) - now_s;
    } else {
      security["tokenExpiresIn"] = nullptr;
    }
    security["clientId"] = a.client_id;
    security["acrCurrent"] = or_null(auth::current_acr(a));
  }
  // Declared outside the block so that the client outlives the VPN lock. The lease and heartbeat
  // calls below may wait, and must not keep other users of the VPN state waiting too.
  std::optional<vpn_ipc::VpnIpcClient> pipe;
  {
    auto guard = co_await states.vpn->mutex.lock();
    security["vpnState"] = std::string(vpn::vpn_state_name(states.vpn->value.state()));
    pipe = co_await states.vpn->value.ipc_client();
  }
  const auto lease = co_await pipe->current_lease_id();
  security["leaseId"] = or_null(lease);
  security["serviceHeartbeatOk"] = co_await pipe->heartbeat_alive();
  const auto thumbprint = env.jwk_thumbprint();
  // A failed thumbprint is reported as an empty string, not as null.
  security["dpopKeyThumbprint"] = thumbprint ? *thumbprint : std::string();
  security["binaryHash"] = binary_hash();
  security["buildId"] = build_id();
  security["cspDigest"] = csp_digest();
  security["loginMode"] = "pkce";
  security["dpopActive"] = true;
  security["dpopMode"] = "fail-closed";

  util::JsonValue auth_status;
  {
    // The lock is taken anew, so these claims may be newer than the expiry reported under
    // "security".
    auto guard = co_await states.auth->mutex.lock();
    auth_status = auth::auth_status_value(auth::token_claim_summary(states.auth->value));
  }
  std::string wan_ip;
  {
    auto guard = co_await states.wan_ip->mutex.lock();
    wan_ip = states.wan_ip->value;
  }
  flow::NetworkTelemetry telemetry;
  {
    auto guard = co_await states.telemetry->mutex.lock();
    telemetry = states.telemetry->value;
  }
  // `env` is const, so the function is copied to have something that can be moved into the job.
  auto tpm_job = env.tpm;
  const auto tpm = co_await runtime::spawn_blocking(std::move(tpm_job));

  util::JsonValue device = util::JsonValue::object();
  device["name"] = env.hostname();
  device["tpm"] = tpm ? device_key::tpm_info_json(*tpm) : util::JsonValue();
  device["keyFallback"] = or_null(env.key_fallback());
  // "keyProtection" and "jkt" appear only when the key is available; otherwise "error" takes their
  // place.
  if (const auto key = env.device_key()) {
    device["keyProtection"] = std::string(device_key::key_protection_name((*key)->protection()));
    const auto jkt = env.jwk_thumbprint();
    device["jkt"] = jkt ? *jkt : std::string();
  } else {
    device["error"] = key.error();
  }

  util::JsonValue rdp_summary;
  {
    // This is a blocking std::lock_guard, not an awaited one, so no co_await may be placed inside
    // this block.
    std::lock_guard lock(states.rdp->mutex);
    rdp_summary = workplace_summary(states.rdp->state);
  }

  util::JsonValue report = util::JsonValue::object();
  // The flow snapshot is taken here, after all the waiting above.
  report["vpn"] = flow::vpn_flow_report(env.snapshot().vpn);
  report["wanIp"] = wan_ip;
  report["network"] = flow::telemetry_to_json(telemetry);
  report["auth"] = std::move(auth_status);
  report["security"] = std::move(security);
  report["device"] = std::move(device);
  report["rdp"] = std::move(rdp_summary);
  co_return report;
}

}  // namespace pallacor::diagnostics
