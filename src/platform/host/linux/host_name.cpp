/*
 * Reads the host name into a zeroed buffer one byte longer than the call may fill, so it stays
 * terminated.
 */
#include "platform/host/host_name.h"

#include <limits.h>
#include <unistd.h>

#include "util/utf8.h"

namespace pallacor::platform::host {

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  std::string text(name);
  if (!util::is_valid_utf8(text)) return "unknown";
  return text;
}

}  // namespace pallacor::platform::host
