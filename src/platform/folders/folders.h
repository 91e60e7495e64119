// The per-user folders the client keeps its files in (on Windows the known
// folders; on Linux the XDG base directories). Not created here.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/expected.h"

namespace pallacor::platform::folders {

// The user's local application data ($XDG_DATA_HOME, else ~/.local/share).
Expected<std::filesystem::path> user_data_dir();

// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
Expected<std::filesystem::path> user_config_dir();

// The user's private runtime folder ($XDG_RUNTIME_DIR, absolute only); an
// error when the session has none.
Expected<std::filesystem::path> user_runtime_dir();

// The application's own folders: the identifier below each of the above.
Expected<std::filesystem::path> app_local_data_dir(std::string_view identifier);
Expected<std::filesystem::path> app_config_dir(std::string_view identifier);

}  // namespace pallacor::platform::folders
