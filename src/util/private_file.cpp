#include "util/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pallacor::util {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

std::string failure(const std::string& what, const std::filesystem::path& path, int error) {
  return what + " " + path.string() + ": " + std::strerror(error);
}

}  // namespace

Expected<void> make_private_folder(const std::filesystem::path& folder) {
  std::filesystem::path current;
  for (const auto& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), kFolderMode) != 0 && errno != EEXIST)
      return unexpected(failure("cannot create folder", current, errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return unexpected(failure("cannot read folder", folder, errno));
  if (!S_ISDIR(st.st_mode)) return unexpected(failure("not a folder:", folder, ENOTDIR));
  if ((st.st_mode & 07777) != kFolderMode && ::chmod(folder.c_str(), kFolderMode) != 0)
    return unexpected(failure("cannot make private the folder", folder, errno));
  return {};
}

Expected<int> open_private_file(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return unexpected(failure("cannot open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected(failure("not a regular file:", path, EINVAL));
  }
  if ((st.st_mode & 07777) != kFileMode && ::fchmod(fd, kFileMode) != 0) {
    const int error = errno;
    ::close(fd);
    return unexpected(failure("cannot make private the file", path, error));
  }
  return fd;
}

}  // namespace pallacor::util
