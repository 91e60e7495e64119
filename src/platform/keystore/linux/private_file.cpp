/*
 * Writes, reads and removes small files meant for the current user alone. A write prepares and
 * checks the folder, fills a temporary file and renames it over the target; a read checks the
 * folder, then the opened file, before taking its bytes. Failures carry the errno value as their
 * code, which lets the key provider recognise ENOENT as "no such key". No state is kept between
 * calls.
 */
#include "platform/keystore/linux/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace pallacor::platform::keystore::linux_store {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Whether a key file or folder is one this user made for itself: owned by
// the user and closed to everyone else. Another local user who created the
// folder first could swap keys in it at will; a key file that others own or
// can read may be a planted key or one already copied.
Expected<void, SystemError> check_private(const struct stat& st, std::string_view what,
                                          const std::filesystem::path& path) {
  // 077 covers the group and other bits: 0600 & 077 is 0 and passes, 0640 & 077 is 040 and gives
  // EACCES.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return unexpected(SystemError{std::string(what) + " is not private to this user (owner " +
                                      std::to_string(st.st_uid) + ", mode " + octal_mode(st.st_mode) +
                                      "): " + path.string(),
                                  static_cast<std::uint32_t>(EACCES)});
  }
  return {};
}

// The key folder itself must be a real folder (no link to somewhere else)
// that is private to this user.
Expected<void, SystemError> check_key_folder(const std::filesystem::path& folder) {
  struct stat st {};
  // lstat does not follow a link, so a link to a folder is seen as a link and gives ENOTDIR.
  if (::lstat(folder.c_str(), &st) != 0) return unexpected(errno_error(errno));
  if (!S_ISDIR(st.st_mode)) return unexpected(errno_error(ENOTDIR));
  return check_private(st, "key folder", folder);
}

Expected<void, SystemError> make_folders(const std::filesystem::path& folder) {
  std::filesystem::path current;
  for (const auto& part : folder) {
    current /= part;
    // EEXIST is normal for parts already there, starting with "/". Their modes stay as they are;
    // only the last folder is checked for privacy below.
    if (::mkdir(current.c_str(), kFolderMode) != 0 && errno != EEXIST) return unexpected(errno_error(errno));
  }
  return check_key_folder(folder);
}

Expected<void, SystemError> write_all(int fd, std::string_view bytes) {
  // write may take fewer bytes than asked, so each round drops what was written and goes on with
  // the rest.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(errno_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

bool is_safe_key_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // No dot or slash gets through, so a name cannot lead out of the key folder.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Expected<void, SystemError> write_private_file(const std::filesystem::path& folder, std::string_view file_name,
                                               std::string_view bytes) {
  if (auto made = make_folders(folder); !made) return made;
  // The temporary file lies in the target's own folder, so the rename below stays on one file
  // system and replaces an old key in one step.
  std::string temp_path = (folder / (std::string(file_name) + ".tmp-XXXXXX")).string();
  std::vector<char> temp_buffer(temp_path.begin(), temp_path.end());
  temp_buffer.push_back('\0');
  // mkostemp creates the file with mode 0600 and O_EXCL.
  Fd fd(::mkostemp(temp_buffer.data(), O_CLOEXEC));
  if (fd.get() < 0) return unexpected(errno_error(errno));
  temp_path.assign(temp_buffer.data());
  // The SystemError is built before the call, so errno is read before unlink can change it.
  auto fail = [&temp_path](SystemError e) -> Expected<void, SystemError> {
    ::unlink(temp_path.c_str());
    return unexpected(std::move(e));
  };
  if (::fchmod(fd.get(), kFileMode) != 0) return fail(errno_error(errno));
  if (auto written = write_all(fd.get(), bytes); !written) return fail(written.error());
  // The contents must reach the disk before the rename; otherwise a crash could leave an empty
  // file under the key's name.
  if (::fsync(fd.get()) != 0) return fail(errno_error(errno));
  // release comes first so that the destructor does not close the same descriptor again, even when
  // close fails.
  if (::close(fd.release()) != 0) return fail(errno_error(errno));
  const std::filesystem::path target = folder / std::string(file_name);
  if (::rename(temp_path.c_str(), target.c_str()) != 0) return fail(errno_error(errno));
  // Make the rename itself durable.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

Expected<std::string, SystemError> read_private_file(const std::filesystem::path& path) {
  if (auto folder = check_key_folder(path.parent_path()); !folder) {
    // No folder at all: no key either.
    if (folder.error().code == ENOENT) return unexpected(errno_error(ENOENT));
    return unexpected(folder.error());
  }
  // O_NOFOLLOW refuses a link in the last part of the path. O_NONBLOCK keeps a FIFO from blocking
  // the open, so the type check can reject it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return unexpected(errno_error(errno));
  struct stat st {};
  // The open descriptor is examined, not the path, so the checks apply to the very file that is
  // read.
  if (::fstat(fd.get(), &st) != 0) return unexpected(errno_error(errno));
  if (!S_ISREG(st.st_mode)) return unexpected(errno_error(EINVAL));
  if (auto mine = check_private(st, "key file", path); !mine) return unexpected(mine.error());
  // 65536 bytes still pass; 65537 give EFBIG before the buffer is allocated.
  if (static_cast<std::size_t>(st.st_size) > kMaxKeyFileBytes) return unexpected(errno_error(EFBIG));
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(errno_error(errno));
    }
    // The file shrank after fstat; the result is cut to what was read.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

Expected<void, SystemError> remove_private_file(const std::filesystem::path& path) {
  // A file already gone counts as removed, so a second removal succeeds too.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return unexpected(errno_error(errno));
  return {};
}

}  // namespace pallacor::platform::keystore::linux_store
