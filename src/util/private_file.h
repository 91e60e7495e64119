// Files only this user may read: the log (it holds the WAN address and the
// account's masked e-mail), the window state and the web view's data. Each
// lives in a folder of mode 0700 and is opened with mode 0600; a file or
// folder an earlier version left open is closed on the next open.
#pragma once

#include <filesystem>

#include "util/expected.h"

namespace pallacor::util {

// Creates the folder and any missing parent with mode 0700 and sets the
// folder itself to 0700. A link in the folder's place is refused.
Expected<void> make_private_folder(const std::filesystem::path& folder);

// Opens (creating when missing) a file of mode 0600 with `flags` (O_WRONLY,
// O_APPEND, O_TRUNC, ...), never through a link at its name. The caller
// closes the descriptor.
Expected<int> open_private_file(const std::filesystem::path& path, int flags);

}  // namespace pallacor::util
