// Where downloaded installers wait for the VPN service: a per-user private
// folder ($XDG_RUNTIME_DIR/<identifier>/updates, or <local data>/updates
// when the session has no runtime folder), never the shared temporary
// folder. Another local user who could create or swap files there could
// have the service run an installer of their own after our signature check.
// Each release gets a folder "zelvo-update-<version>" inside.
//
// Folders are made 0700 and reused only when they are real directories (not
// links) owned by this user and closed to others; files are written through
// the folder's descriptor and never through a link.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace pallacor::update {

inline constexpr std::string_view kDownloadFolderPrefix = "zelvo-update-";
inline constexpr std::string_view kInstallerName = "setup.exe";
inline constexpr std::string_view kSignatureName = "setup.exe.sig";

// The download root for this user (not created here).
Expected<std::filesystem::path> default_download_root();

class DownloadFolder {
 public:
  DownloadFolder(DownloadFolder&& other) noexcept;
  DownloadFolder& operator=(DownloadFolder&& other) noexcept;
  DownloadFolder(const DownloadFolder&) = delete;
  DownloadFolder& operator=(const DownloadFolder&) = delete;
  ~DownloadFolder();

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` to the file `name` in the folder (mode 0600), replacing a
  // file of that name; a link of that name is refused. The error is the
  // system's text.
  Expected<void> write_file(std::string_view name, std::string_view bytes) const;

  // Creates `root` (0700; its parent folders as usual when missing) and
  // root/"zelvo-update-<version>" (0700), or reuses them when they are
  // private folders of this user. The error is the system's text or the
  // reason the existing folder is refused.
  static Expected<DownloadFolder> open(const std::filesystem::path& root, std::string_view version);

 private:
  DownloadFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace pallacor::update
