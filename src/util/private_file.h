// Files only this user may read: the log (it holds the WAN address and the
// account's masked e-mail), the window state and the web view's data. Each
// lives in a folder of mode 0700 and is opened with mode 0600; a file or
// folder an earlier version left open is closed on the next open.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace pallacor::util {

// Creates the folder and any missing parent with mode 0700 and sets the
// folder itself to 0700. A link in the folder's place is refused, so is a
// folder of another user, and so is the whole path when a folder above it
// belongs to a user other than this one or root, or is open to writers
// outside its owner and group without the sticky bit: another user could
// replace the client's folder there.
Expected<void> make_private_folder(const std::filesystem::path& folder);

// The content of a small regular file, read without following a link at
// its name and without waiting on whatever else is there (a FIFO, a
// device). Refused: anything but a regular file, and one over `max_bytes`.
Expected<std::string> read_small_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Writes `bytes` as a file of mode 0600 at `path`, replacing whatever entry
// is there (a link there is replaced, not followed): the bytes go to a new
// temporary file beside it, which is then renamed to the name, so the name
// always holds either the old or the whole new file. Errors are the system's
// text alone ("No such file or directory"); no temporary file is left.
Expected<void> replace_file_privately(const std::filesystem::path& path, std::string_view bytes);

// Opens (creating when missing) a file of mode 0600 with `flags` (O_WRONLY,
// O_APPEND, O_TRUNC, ...), never through a link at its name. The caller
// closes the descriptor.
Expected<int> open_private_file(const std::filesystem::path& path, int flags);

}  // namespace pallacor::util
