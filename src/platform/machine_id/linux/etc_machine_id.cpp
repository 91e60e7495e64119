/*
 * Reads the identifier file into a bounded buffer and turns missing-file and permission errors
 * into the codes of the shared interface. One source serves the whole process, but each read opens
 * the file again, so no text is cached.
 */
#include "platform/machine_id/linux/etc_machine_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pallacor::platform::machine_id {

std::string_view platform_name() { return "linux"; }

namespace linux_id {

namespace {

std::uint32_t code_of_errno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    default:
      return static_cast<std::uint32_t>(e);
  }
}

}  // namespace

Expected<std::string, std::uint32_t> EtcMachineId::read() {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(code_of_errno(errno));
  // One byte above the limit, so that a file of 127 bytes or more can be told apart from one of
  // exactly 126.
  std::string text(kMaxMachineIdBytes + 1, '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close() may overwrite errno.
      const int e = errno;
      ::close(fd);
      return unexpected(code_of_errno(e));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done > kMaxMachineIdBytes) return unexpected(kErrorMoreData);
  text.resize(done);
  return text;
}

}  // namespace linux_id
}  // namespace pallacor::platform::machine_id

namespace pallacor::platform::machine_id {

MachineGuidSource& system_machine_guid() {
  static linux_id::EtcMachineId source;
  return source;
}

}  // namespace pallacor::platform::machine_id
