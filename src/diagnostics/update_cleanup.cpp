/*
 * Deletes leftover update folders in two passes: it first lists the matching directories, then
 * removes them one by one. Failures are kept in error codes, so one stubborn folder is logged and
 * the rest still go. The overload without arguments only looks up the system's temporary folder
 * and hands it on.
 */
#include "diagnostics/update_cleanup.h"

#include <system_error>
#include <vector>

#include "lib/log.h"

namespace pallacor::diagnostics {

namespace fs = std::filesystem;

namespace {
const std::shared_ptr<spdlog::logger>& updater_log() {
  static const auto logger = log::target("zelvo_gateway_lib::updater");
  return logger;
}
}  // namespace

std::size_t cleanup_old_update_downloads(const fs::path& temp_dir) {
  std::error_code ec;
  std::vector<fs::path> candidates;
  for (fs::directory_iterator it(temp_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    // symlink_status: a link named like a download folder is not followed
    // into whatever it points at.
    std::error_code type_ec;
    // The status has its own error code, since an error in `ec` would end the loop. An entry whose
    // type can't be read doesn't count as a directory and is skipped.
    if (name.starts_with(kUpdateFolderPrefix) && fs::is_directory(it->symlink_status(type_ec)))
      candidates.push_back(it->path());
  }
  std::size_t removed = 0;
  // Removal waits until the listing is done, so the directory doesn't change under its iterator.
  for (const auto& path : candidates) {
    std::error_code remove_ec;
    fs::remove_all(path, remove_ec);
    if (remove_ec) {
      updater_log()->warn("[updater] could not remove {}: {}", path.string(), remove_ec.message());
      continue;
    }
    ++removed;
  }
  if (removed > 0) updater_log()->info("[updater] removed {} download folder(s) of earlier updates", removed);
  return removed;
}

void cleanup_old_update_downloads() {
  std::error_code ec;
  const auto temp = fs::temp_directory_path(ec);
  if (ec) {
    updater_log()->warn("[updater] could not remove download folders: no temporary folder: {}", ec.message());
    return;
  }
  cleanup_old_update_downloads(temp);
}

}  // namespace pallacor::diagnostics
