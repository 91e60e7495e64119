// The per-user folders the client keeps its files in (on Windows the known
// folders; on Linux the XDG base directories). Not created here.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/expected.h"

namespace pallacor::platform::folders {

// The user's home folder: $HOME when it is absolute, else the one the
// password database names for this user (a service or a cron job may run
// without HOME). There is no shared fallback such as a folder under /tmp:
// another local user could create that first and read or plant our files.
Expected<std::filesystem::path> home_dir();
// The rule of home_dir() on given values (an empty text for one not there).
Expected<std::filesystem::path> choose_home(std::string_view env_home, std::string_view password_home);

// The user's local application data ($XDG_DATA_HOME, else ~/.local/share).
Expected<std::filesystem::path> user_data_dir();

// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
Expected<std::filesystem::path> user_config_dir();

// The user's cache folder ($XDG_CACHE_HOME, else ~/.cache).
Expected<std::filesystem::path> user_cache_dir();

// The application's own folders: the identifier below each of the above.
Expected<std::filesystem::path> app_local_data_dir(std::string_view identifier);
Expected<std::filesystem::path> app_config_dir(std::string_view identifier);
Expected<std::filesystem::path> app_cache_dir(std::string_view identifier);

}  // namespace pallacor::platform::folders
