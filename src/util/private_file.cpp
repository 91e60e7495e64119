#include "util/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "util/hex.h"
#include "util/random.h"

namespace pallacor::util {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

std::string failure(const std::string& what, const std::filesystem::path& path, int error) {
  return what + " " + path.string() + ": " + std::strerror(error);
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Whoever owns a folder, or may write to it without the sticky bit, can
// rename what lies in it and put a folder of their own in its place. So
// every folder on the way down must be this user's or root's, and closed to
// writers from outside unless sticky (as /tmp is). Group write is left
// alone: with a group of one's own (the usual Linux set-up) it is no other
// user's.
Expected<void> check_folder_owner(const std::filesystem::path& folder, const struct stat& st) {
  const bool owner_ok = st.st_uid == ::geteuid() || st.st_uid == 0;
  const bool open_to_others = (st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0;
  if (owner_ok && !open_to_others) return {};
  return unexpected("folder " + folder.string() + " can be changed by another user (owner " +
                    std::to_string(st.st_uid) + ", mode " + octal(st.st_mode) + ")");
}

}  // namespace

Expected<void> make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path absolute = folder.is_absolute() ? folder : std::filesystem::absolute(folder, ec);
  if (ec) return unexpected("cannot resolve folder " + folder.string() + ": " + ec.message());
  std::filesystem::path current;
  for (const auto& part : absolute) {
    current /= part;
    if (::mkdir(current.c_str(), kFolderMode) != 0 && errno != EEXIST)
      return unexpected(failure("cannot create folder", current, errno));
    if (current == absolute) break;
    struct stat above {};
    if (::stat(current.c_str(), &above) != 0) return unexpected(failure("cannot read folder", current, errno));
    if (auto checked = check_folder_owner(current, above); !checked) return checked;
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return unexpected(failure("cannot read folder", folder, errno));
  if (!S_ISDIR(st.st_mode)) return unexpected(failure("not a folder:", folder, ENOTDIR));
  if (st.st_uid != ::geteuid())
    return unexpected("folder " + folder.string() + " belongs to another user (owner " + std::to_string(st.st_uid) + ")");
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

Expected<std::string> read_small_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return unexpected(failure("cannot open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected(failure("not a regular file:", path, EINVAL));
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return unexpected(failure("file too large:", path, EFBIG));
  }
  std::string bytes(max_bytes + 1, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return unexpected(failure("cannot read", path, error));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // The file may have grown since fstat.
  if (done > max_bytes) return unexpected(failure("file too large:", path, EFBIG));
  bytes.resize(done);
  return bytes;
}

Expected<void> replace_file_privately(const std::filesystem::path& path, std::string_view bytes) {
  const auto error_text = [](int error) { return std::string(std::strerror(error)); };
  auto random = random_bytes(8);
  if (!random) return unexpected(std::move(random).error());
  std::filesystem::path temporary = path;
  temporary += "." + hex_lower(*random) + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return unexpected(error_text(errno));
  const auto fail = [&](int error) -> Expected<void> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return unexpected(error_text(error));
  };
  // A strict umask may have taken the owner's own bits away.
  if (::fchmod(fd, kFileMode) != 0) return fail(errno);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return fail(errno);
  const int closed = ::close(fd);
  const int close_error = errno;
  if (closed != 0) {
    ::unlink(temporary.c_str());
    return unexpected(error_text(close_error));
  }
  // rename() replaces the entry at the name itself; a link there is not followed.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return unexpected(error_text(error));
  }
  return {};
}

}  // namespace pallacor::util
