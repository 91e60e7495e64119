/*
 * Turns VPN operations into commands that answer with JSON text. connect_deps gathers the managed
 * states and callbacks that connect_vpn runs on, while disconnecting and reopening the web sign-in
 * pass on the errors they get. The statistics and the ping obtain the pipe client through
 * client_if_connected and answer null whenever something is missing, so a caller cannot tell a
 * closed tunnel from a missing reading. vpn_crypto sends no request; it builds its answer from the
 * latest entries of the connection log.
 */
#include "commands/vpn/vpn_commands.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation as mismatched
// with its allocation; both come from asio's own frame allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "revocation/session_ending.h"
#include "vpn/connect_vpn.h"
#include "vpn/disconnect_vpn.h"
#include "vpn/latency_probe.h"
#include "vpn/link_telemetry_starter.h"
#include "vpn_ipc/records.h"

namespace pallacor::commands::vpn_commands {

namespace {

// The manager's state and its pipe client, copied under its lock; the lock
// is never held across a pipe request or an echo.
boost::asio::awaitable<std::optional<vpn_ipc::VpnIpcClient>> client_if_connected(
    std::shared_ptr<vpn::SharedVpnManager> vpn) {
  auto guard = co_await vpn->mutex.lock();
  // State and client are read under one lock, so a client is handed out only if the tunnel was
  // connected at that moment. It may close before the caller's request.
  if (vpn->value.state() != vpn::VpnState::Connected) co_return std::nullopt;
  co_return co_await vpn->value.ipc_client();
}

// Copies one member of the latest entry under latest_key. If the entry is absent, is no object or
// lacks the member, out stays unchanged; otherwise a value already under out_key is replaced.
void copy_member(util::JsonValue& out, std::string_view out_key, const lib::ConnectionLog& log,
                 std::string_view latest_key, std::string_view member) {
  const auto value = log.get_latest(latest_key);
  if (!value || !value->is_object()) return;
  const auto it = value->find(std::string(member));
  if (it != value->end()) out[std::string(out_key)] = *it;
}

}  // namespace

vpn::ConnectDeps connect_deps(std::shared_ptr<lib::AppHandle> app, std::shared_ptr<auth::SharedAuthManager> auth,
                              std::shared_ptr<vpn::SharedVpnManager> vpn, std::shared_ptr<ccd::CcdClient> ccd,
                              const brand::BrandConfig& brand, std::shared_ptr<SharedWanIp> wan_ip,
                              std::shared_ptr<SharedTelemetry> telemetry, const CommandEnv& env) {
  vpn::ConnectDeps deps;
  // app is copied, not moved, because the revocation callback below needs it too.
  deps.connection.app = app;
  deps.connection.vpn = std::move(vpn);
  deps.connection.auth = std::move(auth);
  deps.connection.wan_ip = std::move(wan_ip);
  deps.connection.telemetry = std::move(telemetry);
  deps.ccd = std::move(ccd);
  deps.blocking_pool = env.blocking_pool;
  vpn::apply_brand(deps, brand);
  // The callback holds its own share of app and so keeps it alive as long as the dependencies
  // exist.
  deps.end_session_if_revoked = [app](const std::string& code) {
    return revocation::end_session_if_revoked(app, code);
  };
  deps.connection.latency_probe = vpn::system_latency_probe();
  // Runs after the defaults are in place, so the environment can replace any of them, the latency
  // probe included. If it sets start_link_telemetry, that one is kept; setting the default earlier
  // would bind it to collaborators that may still be replaced here.
  if (env.complete_connect) env.complete_connect(deps);
  // Bound last: the task shares the connection's final collaborators.
  if (!deps.start_link_telemetry)
    deps.start_link_telemetry = vpn::link_telemetry_starter(deps.connection, deps.ccd, env.executor);
  return deps;
}

boost::asio::awaitable<Expected<std::string>> vpn_connect(
    std::shared_ptr<lib::AppHandle> app, std::shared_ptr<auth::SharedAuthManager> auth,
    std::shared_ptr<vpn::SharedVpnManager> vpn, std::shared_ptr<ccd::CcdClient> ccd,
    std::shared_ptr<brand::BrandConfig> brand, std::shared_ptr<SharedWanIp> wan_ip,
    std::shared_ptr<SharedTelemetry> telemetry, const CommandEnv& env) {
  // brand is dereferenced here and must not be null.
  auto deps = connect_deps(std::move(app), std::move(auth), std::move(vpn), std::move(ccd), *brand, std::move(wan_ip),
                           std::move(telemetry), env);
  auto connected = co_await vpn::connect_vpn(std::move(deps));
  if (!connected) co_return unexpected(std::move(connected).error());
  co_return std::string("null");
}

boost::asio::awaitable<Expected<std::string>> vpn_disconnect(std::shared_ptr<lib::AppHandle> app,
                                                             std::shared_ptr<vpn::SharedVpnManager> vpn,
                                                             const CommandEnv&) {
  auto done = co_await vpn::disconnect_vpn(std::move(app), std::move(vpn));
  if (!done) co_return unexpected(std::move(done).error());
  co_return std::string("null");
}

boost::asio::awaitable<Expected<std::string>> vpn_auth_reopen(std::shared_ptr<vpn::SharedVpnManager> vpn,
                                                              const CommandEnv&) {
  // The lock is held across the reopening, which is a plain call on the manager and does not
  // suspend this coroutine.
  auto guard = co_await vpn->mutex.lock();
  auto reopened = vpn->value.reopen_web_auth();
  if (!reopened) co_return unexpected(std::move(reopened).error());
  co_return std::string("null");
}

boost::asio::awaitable<Expected<std::string>> get_stats(std::shared_ptr<vpn::SharedVpnManager> vpn, const CommandEnv&) {
  auto client = co_await client_if_connected(std::move(vpn));
  if (!client) co_return std::string("null");
  // The manager's lock is already released here, so a slow answer does not block connecting or
  // disconnecting.
  const auto stats = co_await client->request_stats();
  if (!stats) co_return std::string("null");
  co_return util::to_text(vpn_ipc::serialize_vpn_stats(*stats));
}

// Measures the round trip to the gateway address that the service reports. env is read again after
// the coroutine has been suspended, so the caller must keep it alive until the answer is there.
boost::asio::awaitable<Expected<std::string>> get_ping(std::shared_ptr<vpn::SharedVpnManager> vpn,
                                                       const CommandEnv& env) {
  auto client = co_await client_if_connected(std::move(vpn));
  if (!client) co_return std::string("null");
  const auto info = co_await client->request_connection_info();
  // Without a gateway address there is nothing to send an echo to.
  if (!info || info->gw4.empty()) co_return std::string("null");
  auto echo = env.echo ? env.echo : platform::icmp::system_echo_backend();
  const auto rtt = co_await vpn::icmp_ping(info->gw4, std::move(echo));
  if (!rtt) co_return std::string("null");
  util::JsonRecord answer;
  answer["latencyMs"] = *rtt;
  co_return util::to_text(answer);
}

// Starts from the session's own entry and adds members of three others under new names. If the log
// holds only a certificate entry {"key": "K"}, the result is {"clientKey": "K"}; with no entries
// it is an empty object.
util::JsonValue tunnel_crypto_facts(const lib::ConnectionLog& log) {
  auto facts = log.get_latest("session_crypto").value_or(util::JsonValue::object());
  // An entry that is not an object is dropped, since the members below are set by name.
  if (!facts.is_object()) facts = util::JsonValue::object();
  copy_member(facts, "clientKey", log, "certificate", "key");
  copy_member(facts, "tlsCrypt", log, "profile", "tlsCrypt");
  copy_member(facts, "keyProtection", log, "device_key", "protection");
  return facts;
}

boost::asio::awaitable<Expected<std::string>> vpn_crypto(const CommandEnv&) {
  co_return util::to_text(tunnel_crypto_facts(lib::connection_log()));
}

}  // namespace pallacor::commands::vpn_commands
