/*
 * Works out the per-user folders from environment variables, falling back to the home folder where
 * a variable holds no absolute path. An application folder call asks the matching user folder
 * function, which goes through xdg_dir() to home_dir() and from there, only without a usable HOME,
 * to the password database; below() then appends the identifier. Errors come back up the same way.
 * Nothing is cached.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/folders/folders.h"

namespace pallacor::platform::folders {

namespace {

// The home folder the password database names for this user; empty when
// there is no entry or it names no absolute folder.
std::string password_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf() gives -1 when it knows no limit, and 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A user without an entry gives 0 with `found` null, so both are checked. pw_dir points into the
  // buffer and is copied into the returned string before the buffer goes.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return {};
  return found->pw_dir;
}

// A relative value is ignored, as the XDG base directory rules say: it would
// put the client's files wherever the process happens to run.
Expected<std::filesystem::path> xdg_dir(const char* variable, const char* under_home) {
  // With XDG_CACHE_HOME=/c the result is /c; with it unset and HOME=/home/u it is /home/u/.cache.
  if (const char* v = std::getenv(variable); v != nullptr && *v == '/') return std::filesystem::path(v);
  auto home = home_dir();
  if (!home) return unexpected(std::string(variable) + " is not set and " + home.error());
  return *home / under_home;
}

Expected<std::filesystem::path> below(Expected<std::filesystem::path> base, std::string_view identifier) {
  if (!base) return base;
  // The identifier must be relative: the path operator drops the base when its right side is
  // absolute.
  return *base / identifier;
}

}  // namespace

Expected<std::filesystem::path> choose_home(std::string_view env_home, std::string_view password_home) {
  if (env_home.starts_with('/')) return std::filesystem::path(env_home);
  if (password_home.starts_with('/')) return std::filesystem::path(password_home);
  return unexpected(
      std::string("no home folder: HOME is not an absolute path and the password database names none "
                  "for this user"));
}

Expected<std::filesystem::path> home_dir() {
  const char* env_home = std::getenv("HOME");
  // Tested before choose_home() so that the password database is read only when HOME is of no use.
  if (env_home != nullptr && *env_home == '/') return std::filesystem::path(env_home);
  return choose_home(env_home ? env_home : "", password_database_home());
}

Expected<std::filesystem::path> user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
Expected<std::filesystem::path> user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
Expected<std::filesystem::path> user_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

// Has no fallback below the home folder, so callers must expect the error.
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

Expected<std::filesystem::path> app_cache_dir(std::string_view identifier) {
  return below(user_cache_dir(), identifier);
}

}  // namespace pallacor::platform::folders
