#include "update/update_cleanup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "lib/log.h"
#include "update/download_folder.h"
#include "update/updater_log.h"

namespace pallacor::update {

namespace fs = std::filesystem;

void remove_folder(const fs::path& folder, std::error_code& ec) { fs::remove_all(folder, ec); }

std::size_t cleanup_old_update_downloads(const fs::path& root, const RemoveFolder& remove) {
  // A root that is not our own folder is not ours to empty.
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return 0;
  std::error_code ec;
  std::vector<fs::path> candidates;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    // symlink_status: a link named like a download folder is not followed
    // into whatever it points at.
    std::error_code type_ec;
    if (name.starts_with(kDownloadFolderPrefix) && fs::is_directory(it->symlink_status(type_ec)))
      candidates.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const auto& path : candidates) {
    std::error_code remove_ec;
    remove(path, remove_ec);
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
  auto root = default_download_root();
  if (!root) return;
  cleanup_old_update_downloads(*root);
}

}  // namespace pallacor::update
