#include <cstdlib>
#include <string>

#include "platform/folders/folders.h"

namespace pallacor::platform::folders {

namespace {

// A relative value is ignored, as the XDG base directory rules say: it would
// put the client's files wherever the process happens to run.
Expected<std::filesystem::path> xdg_dir(const char* variable, const char* under_home) {
  if (const char* v = std::getenv(variable); v != nullptr && *v == '/') return std::filesystem::path(v);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
    return std::filesystem::path(home) / under_home;
  return unexpected(std::string("neither ") + variable + " nor HOME is an absolute path");
}

Expected<std::filesystem::path> below(Expected<std::filesystem::path> base, std::string_view identifier) {
  if (!base) return base;
  return *base / identifier;
}

}  // namespace

Expected<std::filesystem::path> user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
Expected<std::filesystem::path> user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

Expected<std::filesystem::path> user_runtime_dir() {
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v != nullptr && *v == '/') return std::filesystem::path(v);
  return unexpected("XDG_RUNTIME_DIR is not an absolute path");
}

Expected<std::filesystem::path> app_local_data_dir(std::string_view identifier) {
  return below(user_data_dir(), identifier);
}

Expected<std::filesystem::path> app_config_dir(std::string_view identifier) {
  return below(user_config_dir(), identifier);
}

}  // namespace pallacor::platform::folders
