#include "commands/diagnostics/diagnostics_commands.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation in the command
// coroutines below as mismatched with its allocation; both come from asio's
// own frame allocator, so this is a compiler false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <chrono>
#include <cstdio>

#include "brand/brand_hosts.h"
#include "ccd/diag_upload.h"
#include "auth/with_token_refresh.h"
#include "commands/save_with_dialog.h"
#include "lib/coded_error.h"
#include "lib/log.h"
#include "lib/server_text.h"
#include "runtime/spawn_blocking.h"
#include "util/hex.h"
#include "util/json.h"
#include "util/random.h"
#include "util/utf8.h"

namespace pallacor::commands::diagnostics {
namespace {

namespace fs = std::filesystem;
namespace diag = pallacor::diagnostics;

// The shared road: the session report, then the bundle.
boost::asio::awaitable<Expected<std::string>> make_bundle(DiagnosticsCall& call) {
  auto report = co_await diag::collect_session_info(call.states, call.session);
  co_return co_await diag::build_bundle(std::move(report), *call.brand, std::move(call.bundle));
}

}  // namespace

std::string default_bundle_file_name(std::int64_t unix_ms) {
  using namespace std::chrono;
  const sys_seconds t{seconds(unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000)};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "diagnose-%04d%02u%02u-%02ld%02ld%02ld.age", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  return buf;
}

std::optional<std::string> upload_size_error(std::size_t bundle_bytes) {
  if (bundle_bytes <= kMaxUploadBytes) return std::nullopt;
  return lib::coded_error("diag.too_large", bundle_bytes / 1024);
}

Expected<std::string> new_diag_id() {
  auto bytes = util::random_bytes(4);
  if (!bytes) return unexpected(std::move(bytes).error());
  return util::hex_lower(*bytes);
}

boost::asio::awaitable<Expected<std::string>> save_diagnostics_bundle(DiagnosticsCall call) {
  auto bundle = co_await make_bundle(call);
  if (!bundle) co_return unexpected(std::move(bundle).error());

  platform::dialog::SaveDialogRequest request;
  request.file_name = default_bundle_file_name(call.clock->now_unix_ms());
  request.filter_name = call.language == lib::UiLanguage::De ? "Diagnose" : "Diagnostics";
  request.extensions = {"age"};
  request.start_folder = call.desktop_folder ? call.desktop_folder() : std::nullopt;
  auto saved = co_await save_with_dialog(call.dialog, std::move(request), std::move(*bundle), "diag");
  if (!saved) co_return unexpected(std::move(saved).error());
  co_return saved_path_json(*saved);
}

boost::asio::awaitable<Expected<std::string>> upload_diagnostics_bundle(DiagnosticsCall call) {
  // The bundle comes first (and its health checks run) even for a user who
  // turns out to be signed out.
  auto bundle = co_await make_bundle(call);
  if (!bundle) co_return unexpected(std::move(bundle).error());
  if (auto too_large = upload_size_error(bundle->size())) co_return unexpected(*std::move(too_large));
  const std::string url = "https://" + brand::ccd_host(*call.brand) + "/api/diag";
  auto id = call.new_diag_id ? call.new_diag_id() : new_diag_id();
  if (!id) co_return unexpected(lib::coded_error("diag.bundle_failed", "random source: " + id.error()));
  const std::string diag_id = "diag-" + *id;
  const std::string key_id = call.brand->diag.key_id;
  auto ccd = call.ccd;
  auto bytes = std::make_shared<const std::string>(std::move(*bundle));
  auto attempt = [ccd, url, diag_id, key_id, bytes](
                     std::string token, std::string scheme) -> boost::asio::awaitable<Expected<std::string>> {
    auto answer = co_await ccd::upload_diagnostics(*ccd, token, scheme, url, diag_id, key_id, *bytes);
    if (!answer) co_return unexpected(std::move(answer).error());
    co_return std::move(answer->diag);
  };
  auto uploaded = co_await auth::with_token_refresh(call.states.auth, std::move(attempt));
  if (!uploaded) co_return unexpected(std::move(uploaded).error());
  // The identifier the user reads out to support, kept in the log for when
  // the screen is gone; the one the bundle was sent with too, where the
  // gateway answered another.
  const auto logger = log::target("zelvo_gateway_lib::commands::diag");
  const std::string_view answered = lib::cut_server_text(*uploaded);
  if (answered == diag_id)
    logger->info("[diag] bundle uploaded ({} bytes), diagnostics ID {}", bytes->size(), answered);
  else
    logger->info("[diag] bundle uploaded ({} bytes), diagnostics ID {} (sent as {})", bytes->size(), answered, diag_id);
  util::JsonRecord result;
  result["diagId"] = *uploaded;
  co_return util::to_text(result);
}

}  // namespace pallacor::commands::diagnostics
