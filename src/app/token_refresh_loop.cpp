/*
 * Polls the session on a timer, renews its tokens shortly before they expire and reports the
 * resulting user as a state change. The loop sleeps and then awaits one cycle; a cycle in which
 * nothing is due or the refresh fails ends early and emits nothing. The user is copied before and
 * after the refresh, and comparing the two copies decides whether the VPN goes down. Each session
 * lock sits in its own block, so none is held while the disconnect is awaited.
 */
#include "app/token_refresh_loop.h"

#include <algorithm>

#include "auth/refresh.h"
#include "flow/state_change.h"
#include "lib/log.h"
#include "runtime/sleep.h"

namespace pallacor::app {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target(log::kRoot); }

// Exact comparison: a group whose name differs only in letter case is
// another group at the provider.
bool has_group(const std::optional<auth::UserInfo>& user, const std::string& group) {
  return user && std::find(user->groups.begin(), user->groups.end(), group) != user->groups.end();
}

util::JsonRecord user_or_null(const std::optional<auth::UserInfo>& user) {
  return user ? auth::user_info_record(*user) : util::JsonRecord(nullptr);
}

bool refresh_due(const auth::AuthManager& a) {
  if (!a.signed_in || !a.refresh_token || !a.expires_at_ms) return false;
  const std::uint64_t now = auth::now_unix_ms(*a.env.clock);
  // Clamped because the subtraction is unsigned: with expiry 1000 and now 5000 it would wrap to a
  // huge value, and an expired token would never count as due.
  const std::uint64_t left = *a.expires_at_ms > now ? *a.expires_at_ms - now : 0;
  return left < auth::kRefreshMarginMs;
}

}  // namespace

boost::asio::awaitable<void> token_refresh_cycle(
    lib::AppHandle& app, auth::SharedAuthManager& session, const std::string& vpn_group,
    const std::function<boost::asio::awaitable<Expected<void>>()>& disconnect_vpn) {
  {
    auto guard = co_await session.mutex.lock();
    if (!refresh_due(session.value)) co_return;
  }
  std::optional<auth::UserInfo> before;
  {
    auto guard = co_await session.mutex.lock();
    // Copied before the refresh, because the group test below needs the earlier membership.
    before = session.value.user;
  }
  logger()->info("[auth] Token expiring soon — refreshing");
  Expected<auth::UserInfo> refreshed = unexpected(std::string());
  {
    auto guard = co_await session.mutex.lock();
    refreshed = co_await auth::refresh_tokens(session.value);
  }
  if (!refreshed) {
    logger()->warn("[auth] Background refresh failed: {}", refreshed.error());
    co_return;
  }
  std::optional<auth::UserInfo> after;
  {
    auto guard = co_await session.mutex.lock();
    after = session.value.user;
  }

  flow::StateChange change;
  change.user = user_or_null(after);
  // Only the loss of the group counts: a user who lacked it before the refresh triggers nothing,
  // and a missing user counts as having no groups.
  if (has_group(before, vpn_group) && !has_group(after, vpn_group)) {
    logger()->warn("[auth] VPN group revoked at refresh — disconnecting VPN");
    if (auto done = co_await disconnect_vpn(); !done) {
      logger()->warn("[auth] VPN disconnect after revoke failed: {} — proceeding", done.error());
    }
    change.screen = "preflight";
    change.error = std::optional<std::string>("auth.vpn_permission_revoked");
  }
  flow::emit_state_change(app, change);
}

boost::asio::awaitable<void> token_refresh_loop(std::shared_ptr<AppHandle> app,
                                                std::shared_ptr<auth::SharedAuthManager> session,
                                                std::shared_ptr<vpn::SharedVpnManager> vpn, std::string vpn_group,
                                                RefreshLoopOptions options) {
  // The default captures the shared pointer, so the manager stays alive as long as the callback.
  if (!options.disconnect_vpn) {
    options.disconnect_vpn = [vpn]() { return vpn::request_disconnect(vpn); };
  }
  for (;;) {
    co_await runtime::sleep(options.period);
    co_await token_refresh_cycle(*app, *session, vpn_group, options.disconnect_vpn);
  }
}

}  // namespace pallacor::app
