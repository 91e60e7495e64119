/*
 * Opens the root and then the release's folder below it, checking each through its open
 * descriptor, and keeps the second descriptor for writing files. A DownloadFolder is the sole
 * owner of that descriptor; -1 marks an object that was moved from and has nothing to close.
 */
#include "update/download_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "lib/app_identity.h"
#include "platform/folders/folders.h"
#include "util/private_file.h"

namespace pallacor::update {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::strerror(err); }

// Makes `name` below the open folder `parent_fd` (or the path when
// parent_fd is AT_FDCWD) if missing and opens it; refuses a link, a
// non-folder, a folder of another user and one that others may enter.
Expected<int> open_private_dir(int parent_fd, const char* name) {
  // A folder that already exists is no error here; it goes through the same checks below as one
  // just made.
  if (::mkdirat(parent_fd, name, 0700) != 0 && errno != EEXIST) return unexpected(errno_text(errno));
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return unexpected("not a folder (a link or a file is in the way)");
    return unexpected(errno_text(errno));
  }
  // Asks the descriptor, not the path, so the folder checked is the one that was opened even if
  // the name is changed meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return unexpected(errno_text(err));
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    return unexpected("folder is owned by another user");
  }
  // 077 covers all group and other bits: 0700 passes, while 0750 leaves 050 and is refused.
  if ((st.st_mode & 077) != 0) {
    ::close(fd);
    return unexpected("folder is open to other users");
  }
  return fd;
}

}  // namespace

Expected<fs::path> default_download_root() {
  if (auto runtime = platform::folders::user_runtime_dir()) return *runtime / lib::kAppIdentifier / "updates";
  auto data = platform::folders::app_local_data_dir(lib::kAppIdentifier);
  if (!data) return unexpected(data.error());
  return *data / "updates";
}

DownloadFolder::DownloadFolder(DownloadFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

DownloadFolder& DownloadFolder::operator=(DownloadFolder&& other) noexcept {
  // Without this test a self-move would close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

DownloadFolder::~DownloadFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<DownloadFolder> DownloadFolder::open(const fs::path& root, std::string_view version) {
  // The application's folder above the root is as private as the root.
  const fs::path parent = root.parent_path();
  if (!parent.empty()) {
    if (auto made = util::make_private_folder(parent); !made) return unexpected(std::move(made).error());
  }
  auto root_fd = open_private_dir(AT_FDCWD, root.c_str());
  if (!root_fd) return unexpected(std::move(root_fd).error());
  const std::string name = std::string(kDownloadFolderPrefix) + std::string(version);
  // Resolved against the open root, not its path, so the folder lands in the root that was just
  // checked. The root's descriptor can be closed right after, on success or failure, because the
  // new one does not depend on it.
  auto fd = open_private_dir(*root_fd, name.c_str());
  ::close(*root_fd);
  if (!fd) return unexpected(std::move(fd).error());
  return DownloadFolder(*fd, root / name);
}

Expected<void> DownloadFolder::write_file(std::string_view name, std::string_view bytes) const {
  const std::string file(name);
  const int fd = ::openat(fd_, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(errno_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // One write may take only part: if 4,096 of 10,000 bytes go through, the next starts at offset
    // 4,096 with 5,904 left. An interrupted call wrote nothing and is repeated. After any other
    // error the bytes already written stay in the file.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return unexpected(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so success is not claimed before it.
  if (::close(fd) != 0) return unexpected(errno_text(errno));
  return {};
}

}  // namespace pallacor::update
