/*
 * Carries one connect from the sign-in check to running background tasks. connect_vpn takes a
 * ticket from the manager, lets prepare_and_connect do the work and gives the ticket back whatever
 * the result. Profile and route calls go through a wrapper that renews an expired token once; the
 * enrolment reads the credentials afresh afterwards. The manager's lock is not held across the
 * whole preparation, so a disconnect can get in and cancel the ticket. It is held without a break
 * from the tunnel request until the tasks have started.
 */
#include "vpn/connect_vpn.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation in the long
// connect coroutine below as mismatched with its allocation; both come from
// asio's own frame allocator, so this is a compiler false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/this_coro.hpp>

#include "auth/refresh.h"
#include "brand/brand_hosts.h"
#include "vpn/client_certificate.h"
#include "ccd/vpn_config.h"
#include "flow/state_change.h"
#include "lib/coded_error.h"
#include "lib/log.h"
#include "runtime/task_handle.h"
#include "vpn/disconnect_vpn.h"
#include "vpn/profile_filter.h"
#include "vpn/service_session.h"
#include "wan_ip/wan_ip_lookup.h"

namespace pallacor::vpn {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::commands::vpn"); }
std::shared_ptr<spdlog::logger> auth_logger() { return log::target("zelvo_gateway_lib::commands"); }

// A copy taken under the session's lock, so gateway calls can run without holding it. The email is
// empty when the session has no user.
struct Credentials {
  std::string access_token;
  std::string scheme;
  std::string email;
};

// Why a gateway call of the connect failed: the call's own error, or a token
// refresh that failed (then the session may have ended).
struct CallFailure {
  std::string error;
  bool refresh_failed = false;
  // Meaningful only together with refresh_failed; it tells the reporter that the refresh left no
  // access token behind.
  bool session_ended = false;
};

boost::asio::awaitable<std::optional<Credentials>> credentials(auth::SharedAuthManager& auth) {
  auto guard = co_await auth.mutex.lock();
  // A missing access token is the sole sign of "not signed in" here; a missing user is tolerated.
  if (!auth.value.access_token) co_return std::nullopt;
  co_return Credentials{*auth.value.access_token, auth::auth_scheme(auth.value),
                        auth.value.user ? auth.value.user->email : std::string()};
}

// Runs `call(token, scheme)`; on exactly "auth.token_expired" refreshes the
// tokens under the session's lock (so that concurrent callers do not spend
// the refresh token twice) and makes the call once more, finally.
template <class T, class Call>
boost::asio::awaitable<Expected<T, CallFailure>> call_with_refresh(auth::SharedAuthManager& auth, Call call) {
  auto first_credentials = co_await credentials(auth);
  if (!first_credentials) co_return unexpected(CallFailure{"auth.not_authenticated"});
  Expected<T> first = co_await call(first_credentials->access_token, first_credentials->scheme);
  if (first) co_return std::move(*first);
  // Compared as a whole text, so a longer error that merely contains this code is returned without
  // a refresh.
  if (first.error() != "auth.token_expired") co_return unexpected(CallFailure{std::move(first).error()});

  auth_logger()->info("[auth] token expired at the CCD API, refreshing");
  Credentials renewed;
  {
    // The lock stays held while the refresh runs and until the new token has been copied, and it
    // is released before the second call goes out.
    auto guard = co_await auth.mutex.lock();
    auto refreshed = co_await auth::refresh_tokens(auth.value);
    if (!refreshed) {
      auth_logger()->warn("[auth] refresh failed: {}", refreshed.error());
      // Read after the refresh: a token that is gone means the session ended, one that is still
      // there means the provider could not be reached and the user stays signed in.
      const bool ended = !auth.value.access_token;
      co_return unexpected(CallFailure{ended ? "auth.session_expired" : "auth.idp_unreachable", true, ended});
    }
    // The email stays empty because the repeated call needs just the token and scheme.
    renewed = Credentials{auth.value.access_token.value_or(""), auth::auth_scheme(auth.value), {}};
  }
  Expected<T> second = co_await call(renewed.access_token, renewed.scheme);
  if (second) co_return std::move(*second);
  // A second "auth.token_expired" ends here as an ordinary error, so the wrapper makes at most two
  // calls.
  co_return unexpected(CallFailure{std::move(second).error()});
}

void show_preflight(lib::AppHandle& app, const std::string& error) {
  flow::StateChange change;
  change.screen = "preflight";
  change.error = std::optional<std::string>(error);
  flow::emit_state_change(app, change);
}

// Ends the connect after a failed gateway call: a failed refresh through the
// reporter, any other error with `log_line` and the preflight screen.
std::string fail_call(lib::AppHandle& app, CallFailure failure, std::string_view log_format) {
  // Shows no preflight screen itself: the reporter gets the session_ended flag and takes over from
  // here.
  if (failure.refresh_failed) return report_connect_failure(app, std::move(failure.error), failure.session_ended);
  // The format arrives as a parameter, so fmt cannot check it at compile time. It needs a single
  // placeholder, for the error.
  logger()->warn(fmt::runtime(log_format), failure.error);
  show_preflight(app, failure.error);
  return std::move(failure.error);
}

// The certificate step; an error text ends the connect.
boost::asio::awaitable<std::optional<std::string>> enrol_certificate(const ConnectDeps& deps, Credentials creds) {
  auto& app = *deps.connection.app;
  auto device = deps.device_identity();
  // Unlike a failed enrolment, a missing device identity ends the connect, before anything is sent
  // to the gateway.
  if (!device) {
    logger()->warn("[vpn] Device key unavailable: {}", device.error());
    std::string error = lib::coded_error("vpn.device_key_unavailable", device.error());
    show_preflight(app, error);
    co_return error;
  }
  // Declared outside the block so that the client outlives the lock; the gateway exchange below
  // then runs without blocking the manager.
  std::optional<vpn_ipc::VpnIpcClient> client;
  {
    auto guard = co_await deps.connection.vpn->mutex.lock();
    client.emplace(co_await deps.connection.vpn->value.ipc_client());
    if (!co_await client->is_pipe_connected()) {
      // A pipe that does not open is only logged here; the enrolment is attempted all the same.
      if (auto opened = co_await client->connect_service_pipe(); !opened)
        logger()->warn("[vpn] Pipe connect for set-cert failed: {}", opened.error());
    }
  }
  const auto outcome = co_await request_client_certificate(*deps.ccd, creds.access_token, creds.scheme, creds.email,
                                                           std::move(*device), *client);
  switch (outcome.kind) {
    case CertOutcome::Kind::installed:
      logger()->info("[vpn] Client cert sent to VPN service");
      break;
    case CertOutcome::Kind::not_installed:
      logger()->info("[vpn] Connecting without client cert");
      break;
    case CertOutcome::Kind::failed:
      logger()->warn("[vpn] Cert error: {} \u2014 connecting without cert", outcome.error);
      break;
    case CertOutcome::Kind::refused:
      // The preflight screen is shown when there is no hook or the hook returns false. When it
      // returns true the session is already ending, and a second screen change would compete with
      // that.
      if (!deps.end_session_if_revoked || !deps.end_session_if_revoked(outcome.error))
        show_preflight(app, outcome.error);
      co_return outcome.error;
  }
  // Reached for installed, not installed and failed alike: only a refusal with a code stops the
  // connect at this point.
  co_return std::nullopt;
}

// Starts the connection's tasks; the caller holds the manager's lock.
boost::asio::awaitable<void> start_connection_tasks(const ConnectDeps& deps, VpnManager& manager) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto client = co_await manager.ipc_client();
  // Read under the lock that also covered connect_tunnel, so the number belongs to this
  // connection. The consumer hands it back with each event, which lets the manager drop events of
  // an older one.
  const Generation generation = manager.machine().generation();
  co_await client.ensure_event_channel();
  // Without a receiver no consumer is started, and the remaining tasks are still set up.
  if (auto events = co_await client.take_event_receiver())
    runtime::spawn(executor, event_consumer_task(deps.connection, std::move(*events), generation));

  auto [drop_tx, drop_rx] = runtime::channel<vpn_ipc::PipeLost>();
  co_await client.set_drop_notifier(std::move(drop_tx));
  runtime::spawn(executor, pipe_drop_task(deps.connection.app, deps.connection.vpn, std::move(drop_rx)));

  auto [stop_tx, stop_rx] = runtime::oneshot<TelemetryStop>();
  // The manager holds the sending end before the telemetry starts, so the task never runs without
  // a stop signal in place.
  manager.replace_telemetry_stop(std::move(stop_tx));
  if (deps.start_link_telemetry) deps.start_link_telemetry(std::move(stop_rx), client, generation);
}

}  // namespace

void apply_brand(ConnectDeps& deps, const brand::BrandConfig& brand) {
  deps.vpn_mode = brand.vpn.mode;
  deps.connection.server = brand.vpn.server;
  deps.connection.dns_present = brand.dns.has_value();
  // The test for a DNS section comes first; without it the dereference would be undefined for a
  // brand that has none.
  deps.connection.dns_from_server = brand.dns && brand.dns->from_server;
  deps.wan_ip_url = "https://" + brand::ccd_host(brand) + "/wan-ip";
  // The key is copied into the closure, so the brand need not outlive this call. The identity is
  // collected later, when the certificate step asks for it.
  deps.device_identity = [key = brand.device.machine_id_key] { return machine_id::collect_device_identity(key); };
}

namespace {

// Claims the tunnel for this connect, and gives the claim up when the
// connect ends before its last step.
boost::asio::awaitable<ConnectTicket> claim_tunnel(SharedVpnManager& vpn) {
  auto guard = co_await vpn.mutex.lock();
  co_return vpn.value.begin_connect();
}

boost::asio::awaitable<void> give_up_claim(SharedVpnManager& vpn, ConnectTicket ticket) {
  auto guard = co_await vpn.mutex.lock();
  // The ticket names the claim to end, so the manager can tell this connect from a later one.
  vpn.value.end_preparation(ticket);
}

// Everything after the sign-in check, for the connect of `ticket`.
boost::asio::awaitable<Expected<void>> prepare_and_connect(ConnectDeps& deps, ConnectTicket ticket) {
  auto& app = *deps.connection.app;
  auto& auth = *deps.connection.auth;
  flow::StateChange connecting;
  connecting.screen = "connecting";
  flow::emit_state_change(app, connecting);

  // The lookup's result is not examined: a missing WAN address does not stop the connect, though
  // it can delay it up to the total timeout.
  co_await wan_ip::lookup_wan_ip(deps.blocking_pool, deps.wan_connect_timeout, deps.wan_total_timeout,
                                 *deps.connection.wan_ip, deps.wan_ip_url, deps.wan_trust);

  std::string profile;
  // In any other mode the profile stays empty, no certificate is requested and connect_tunnel
  // receives the empty text.
  if (deps.vpn_mode == "backend") {
    const ccd::CcdClient* ccd = deps.ccd.get();
    // The raw pointer is enough because deps, which owns the client, lives in connect_vpn's frame
    // until this coroutine has finished.
    auto fetch = [ccd](std::string token, std::string scheme) {
      return ccd::fetch_vpn_config(*ccd, std::move(token), std::move(scheme));
    };
    auto fetched = co_await call_with_refresh<std::string>(auth, std::move(fetch));
    if (!fetched) co_return unexpected(fail_call(app, std::move(fetched).error(), "[vpn] Config fetch failed: {}"));
    profile = prepare_profile(*fetched);

    // Read again and not reused from before the fetch, since call_with_refresh may have replaced
    // the token. A user without an email skips the enrolment.
    if (auto creds = co_await credentials(auth); creds && !creds->email.empty()) {
      if (auto stop = co_await enrol_certificate(deps, std::move(*creds))) co_return unexpected(std::move(*stop));
    }
  }

  logger()->info("[ccd] Pushing CCD routes");
  {
    const ccd::CcdClient* ccd = deps.ccd.get();
    // call_with_refresh moves a value out of its result, so T cannot be void; monostate stands for
    // success without data.
    auto push = [ccd](std::string token, std::string scheme) -> boost::asio::awaitable<Expected<std::monostate>> {
      auto pushed = co_await ccd::push_ccd_routes(*ccd, std::move(token), std::move(scheme));
      if (!pushed) co_return unexpected(std::move(pushed).error());
      co_return std::monostate{};
    };
    auto pushed = co_await call_with_refresh<std::monostate>(auth, std::move(push));
    // The routes are needed in every mode: a failed push ends the connect before the service is
    // touched for the tunnel.
    if (!pushed) co_return unexpected(fail_call(app, std::move(pushed).error(), "[ccd] CCD push failed: {}"));
  }
  logger()->info("[ccd] CCD routes pushed successfully");

  co_await start_service_session(deps.connection.vpn, *deps.connection.timer_clock, ticket);

  logger()->info("[vpn] Connecting VPN");
  // Held to the end of the function, so no disconnect can slip in between the accepted tunnel and
  // the start of its tasks.
  auto guard = co_await deps.connection.vpn->mutex.lock();
  auto& manager = deps.connection.vpn->value;
  VpnManagerRef self = deps.connection.vpn;
  // The ticket goes along because a disconnect may have cancelled the claim during the steps
  // above, which ran without this lock.
  if (auto connected = co_await manager.connect_tunnel(std::move(profile), ticket, self); !connected) {
    if (connected.error() == "vpn.connect_cancelled") {
      // The user disconnected while this connect was being prepared: the
      // disconnect owns the screen.
      logger()->info("[vpn] Connect cancelled by a disconnect");
      // The error still reaches the caller, but no preflight screen is sent.
      co_return connected;
    }
    logger()->warn("[vpn] VPN connect failed: {}", connected.error());
    show_preflight(app, connected.error());
    co_return connected;
  }
  co_await start_connection_tasks(deps, manager);
  co_return Expected<void>{};
}

}  // namespace

// Takes deps by value so that the coroutine's frame owns them for as long as the references handed
// to the helpers are in use.
boost::asio::awaitable<Expected<void>> connect_vpn(ConnectDeps deps) {
  logger()->info("[vpn] VPN connect requested");
  // Comes before the claim, so a caller who is not signed in leaves the manager untouched.
  if (!co_await credentials(*deps.connection.auth)) co_return unexpected(std::string("auth.not_authenticated"));
  const ConnectTicket ticket = co_await claim_tunnel(*deps.connection.vpn);
  auto done = co_await prepare_and_connect(deps, ticket);
  // Runs for success and error results alike. It takes the manager's lock itself, which works
  // because prepare_and_connect has released its own by the time it returns.
  co_await give_up_claim(*deps.connection.vpn, ticket);
  co_return done;
}

}  // namespace pallacor::vpn
