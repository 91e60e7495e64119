/*
 * Clears the shared workplace state and removes the cache folder in one go. Downloads compare the
 * generation under the same mutex before writing, so one begun before a reset cannot put its file
 * back.
 */
#include "rdp/rdp_state.h"

#include <system_error>

#include "lib/coded_error.h"
#include "lib/log.h"

namespace pallacor::rdp {

namespace {
const std::shared_ptr<spdlog::logger>& rdp_log() {
  static const auto logger = log::target("zelvo_gateway_lib::rdp");
  return logger;
}
}  // namespace

std::string_view rdp_list_status_label(RdpListStatus status) {
  switch (status) {
    case RdpListStatus::NotLoaded:
      return "not_loaded";
    case RdpListStatus::Ok:
      return "ok";
    case RdpListStatus::Unavailable:
      return "unavailable";
    case RdpListStatus::Error:
      return "error";
  }
  return "not_loaded";
}

Expected<std::filesystem::path> rdp_cache_dir(lib::AppHandle& app) {
  auto base = app.app_local_data_dir();
  if (!base) return unexpected(lib::coded_error("rdp.cache_failed", base.error()));
  return *base / "rdp";
}

void delete_rdp_cache(const std::filesystem::path& dir) {
  std::error_code ec;
  const auto removed = std::filesystem::remove_all(dir, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory)
      rdp_log()->warn("[rdp] could not delete the cache: {}", ec.message());
    return;
  }
  if (removed > 0) rdp_log()->info("[rdp] cache deleted");
}

void reset_rdp_state(lib::AppHandle& app) {
  const auto dir = rdp_cache_dir(app);
  const auto shared = app.states().try_get<RdpShared>();
  // Declared outside the block so that the lock lasts until the function returns, past the
  // deletion. With no registered state it stays empty and the deletion runs unlocked.
  std::unique_lock<std::mutex> lock;
  if (shared) {
    lock = std::unique_lock(shared->mutex);
    auto& s = shared->state;
    s.tenants.clear();
    s.files.clear();
    s.available = false;
    s.last_error.reset();
    s.dropped_invalid = 0;
    s.status = RdpListStatus::NotLoaded;
    // Counted up, not set back to 0, or an older snapshot could match again.
    ++s.generation;
  }
  // By now the state is already emptied, even though the files cannot be located.
  if (!dir) {
    rdp_log()->warn("[rdp] no cache dir to delete: {}", dir.error());
    return;
  }
  delete_rdp_cache(*dir);
}

}  // namespace pallacor::rdp
