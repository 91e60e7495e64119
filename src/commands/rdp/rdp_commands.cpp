/*
 * Lists the user's workplace files and opens or saves one of them. Listing asks the gateway,
 * renews the token once if it has expired, and records the answer in the shared workplace state
 * under the cache lock. Opening and saving both go through ensure_cached with a download function
 * from gateway_fetch, then part ways: opening rechecks the copy on disk and hands its path to the
 * system, saving writes the bytes already in memory. Disk work and process starts run on the
 * blocking pool.
 */
#include "commands/rdp/rdp_commands.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation as mismatched
// with its allocation; both come from asio's own frame allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "auth/with_token_refresh.h"
#include "ccd/rdp_files.h"
#include "commands/save_with_dialog.h"
#include "commands/tunnel_up.h"
#include "lib/coded_error.h"
#include "lib/log.h"
#include "rdp/workplace_cache.h"
#include "rdp/workplace_listing.h"
#include "runtime/spawn_blocking.h"

namespace pallacor::commands::rdp {
namespace asio = boost::asio;
namespace wp = pallacor::rdp;

namespace {

auto logger() { return log::target("zelvo_gateway_lib::rdp"); }

// Keeps three results apart: an error, success with an empty optional when the gateway client
// returns no listing, and success with tenants and files. rdp_list passes all three on to
// record_listing.
asio::awaitable<wp::ListingOutcome> fetch_listing(const ccd::CcdClient& ccd, auth::GatewayCredentials credentials) {
  auto listed = co_await ccd::list_rdp_files(ccd, std::move(credentials.access_token), std::move(credentials.scheme));
  if (!listed) co_return unexpected(std::move(listed).error());
  if (!*listed) co_return std::optional<wp::ListingAnswer>();
  co_return std::optional<wp::ListingAnswer>(
      wp::ListingAnswer{std::move((*listed)->tenants), std::move((*listed)->files)});
}

}  // namespace

// Any language other than English gets the German name.
std::string rdp_filter_name(lib::UiLanguage language) {
  return language == lib::UiLanguage::En ? "Remote Desktop connection" : "Remotedesktopverbindung";
}

wp::FetchFile gateway_fetch(std::shared_ptr<auth::SharedAuthManager> auth, std::shared_ptr<ccd::CcdClient> ccd) {
  // The returned coroutine reads `auth` and `ccd` from this closure, not from its own frame, so
  // the function object must outlive the download it started.
  return [auth, ccd](std::string tenant, std::string file) -> asio::awaitable<Expected<wp::FetchedFile>> {
    // `tenant` and `file` are passed on without a move, because the repeat after a token refresh
    // needs them again.
    auto attempt = [ccd, tenant, file](std::string token,
                                       std::string scheme) -> asio::awaitable<Expected<wp::FetchedFile>> {
      auto got = co_await ccd::download_rdp_file(*ccd, std::move(token), std::move(scheme), tenant, file);
      if (!got) co_return unexpected(std::move(got).error());
      co_return wp::FetchedFile{std::move(got->bytes), std::move(got->sha256)};
    };
    co_return co_await auth::with_token_refresh(auth, std::move(attempt));
  };
}

asio::awaitable<Expected<std::string>> rdp_list(RdpCall call) {
  std::uint64_t generation = 0;
  {
    // The generation is read before the first co_await, so it describes the state as the request
    // began; read later, it would hide a change made in between. The guard is a blocking one and
    // must not span a suspension.
    std::lock_guard lock(call.rdp->mutex);
    generation = call.rdp->state.generation;
  }

  // The sign-in failures of the token and its refresh leave the workplace
  // state as it is; only the gateway's own answer is recorded.
  auto credentials = co_await auth::session_credentials(*call.auth);
  if (!credentials) co_return unexpected(std::move(credentials).error());
  auto outcome = co_await fetch_listing(*call.ccd, std::move(*credentials));
  // Only this exact code leads to a second request. Its outcome is final, even if it is
  // "auth.token_expired" again, so there are at most two requests per call.
  if (!outcome && outcome.error() == "auth.token_expired") {
    auto renewed = co_await auth::refreshed_credentials(*call.auth);
    if (!renewed) co_return unexpected(std::move(renewed).error());
    outcome = co_await fetch_listing(*call.ccd, std::move(*renewed));
  }

  auto cache_dir = wp::rdp_cache_dir(*call.app);
  if (!cache_dir) co_return unexpected(std::move(cache_dir).error());

  // Held until the coroutine ends, thus across the wait for the blocking pool, but taken only
  // after the network calls.
  auto cache_guard = co_await call.rdp->cache_lock.lock();
  // The clean-up and the state update touch the disk under the state lock:
  // on the blocking pool, with the cache lock held by this task.
  auto record = [shared = call.rdp, dir = *cache_dir, generation, outcome = std::move(outcome)] {
    return wp::record_listing(*shared, dir, generation, outcome);
  };
  auto recorded = co_await runtime::spawn_blocking(std::move(record));
  // Two layers of failure: this one is the pool's own, wrapped as "rdp.cache_failed"; an error
  // from record_listing sits inside and is returned unchanged by the next line.
  if (!recorded) co_return unexpected(lib::coded_error("rdp.cache_failed", recorded.error()));
  co_return std::move(*recorded);
}

asio::awaitable<Expected<std::string>> rdp_open(RdpCall call, std::string tenant, std::string file) {
  // Asked before any download, so without a tunnel neither the gateway nor the cache is touched.
  if (!co_await tunnel_up(call.vpn)) co_return unexpected("rdp.not_connected");

  auto fetch = gateway_fetch(call.auth, call.ccd);
  auto cached = co_await wp::ensure_cached(call.app, call.rdp, std::move(tenant), std::move(file), std::move(fetch));
  if (!cached) co_return unexpected(std::move(cached).error());

  // Checked once more just before the system gets it: the copy may have been
  // changed on disk since it was verified.
  auto recheck = [path = cached->path, sha = cached->entry.sha256] { return wp::recheck_before_opening(path, sha); };
  auto still_valid = co_await runtime::spawn_blocking(std::move(recheck));
  if (!still_valid) co_return unexpected(lib::coded_error("rdp.cache_failed", still_valid.error()));
  // The recheck's own verdict keeps its code, while a failure to run it at all became
  // "rdp.cache_failed" above.
  if (!*still_valid) co_return unexpected(std::move(*still_valid).error());

  logger()->info("[rdp] opening a file of tenant {}", cached->entry.tenant);
  if (!call.opener) co_return unexpected(lib::coded_error("rdp.open_failed", "no opener"));
  // Starting the handler starts a process: on the blocking pool.
  auto open = [opener = call.opener, path = cached->path] { return opener->open_path(path); };
  auto opened = co_await runtime::spawn_blocking(std::move(open));
  if (!opened) co_return unexpected(lib::coded_error("rdp.open_failed", opened.error()));
  if (!*opened) co_return unexpected(lib::coded_error("rdp.open_failed", opened->error()));
  co_return std::string("null");
}

asio::awaitable<Expected<std::string>> rdp_save(RdpCall call, std::string tenant, std::string file) {
  auto fetch = gateway_fetch(call.auth, call.ccd);
  auto cached = co_await wp::ensure_cached(call.app, call.rdp, std::move(tenant), std::move(file), std::move(fetch));
  if (!cached) co_return unexpected(std::move(cached).error());

  platform::dialog::SaveDialogRequest request;
  request.file_name = cached->entry.file;
  request.filter_name = rdp_filter_name(call.language);
  request.extensions = {"rdp"};
  request.start_folder = call.desktop_folder ? call.desktop_folder() : std::nullopt;
  // Saves the bytes ensure_cached returned rather than rereading the cached file, so the recheck
  // of rdp_open has no counterpart here. Only `bytes` is moved out; `entry` is still used for the
  // log.
  auto saved = co_await save_with_dialog(call.dialog, std::move(request), std::move(cached->bytes), "rdp");
  if (!saved) co_return unexpected(std::move(saved).error());
  // An empty path means the user cancelled: nothing is logged and the answer is "null".
  if (*saved) logger()->info("[rdp] file of tenant {} saved", cached->entry.tenant);
  co_return saved_path_json(*saved);
}

}  // namespace pallacor::commands::rdp
