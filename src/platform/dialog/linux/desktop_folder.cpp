/*
 * Locates the user's desktop folder and turns a local file URL into a path. The two functions are
 * independent, and neither checks that the resulting path exists.
 */
#include <cstdlib>
#include <fstream>

#include "platform/dialog/save_dialog.h"
#include "util/percent.h"

namespace pallacor::platform::dialog {

namespace fs = std::filesystem;

std::optional<fs::path> desktop_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const fs::path dirs_file =
      (config != nullptr && *config == '/' ? fs::path(config) : fs::path(home) / ".config") / "user-dirs.dirs";
  std::ifstream in(dirs_file);
  // A missing file simply yields no lines, which leads to the ~/Desktop fallback.
  for (std::string line; std::getline(in, line);) {
    // XDG_DESKTOP_DIR="$HOME/Desktop"
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR=\"";
    if (!line.starts_with(kKey) || !line.ends_with('"')) continue;
    // Cuts off the key and the closing quote: the sample line has 31 characters, so this is
    // substr(17, 13), "$HOME/Desktop".
    std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    if (value.starts_with("$HOME")) value = std::string(home) + value.substr(5);
    if (!value.empty() && value.front() == '/') return fs::path(value);
  }
  return fs::path(home) / "Desktop";
}

std::optional<fs::path> file_url_to_path(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return std::nullopt;
  }
  std::string_view rest = url.substr(kScheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string host(rest.substr(0, slash));
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view path = rest.substr(slash);
  // Cut before decoding, so that an escaped %3F or %23 stays part of the file name.
  path = path.substr(0, path.find_first_of("?#"));
  const std::string decoded = util::percent_decode(path);
  // A decoded %00 would end the path early in system calls that take a C string.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(decoded);
}

}  // namespace pallacor::platform::dialog
