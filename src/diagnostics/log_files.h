// The log texts of the bundle: the client's current log file, the earlier
// one the log writer set aside, and the installer's log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace pallacor::diagnostics {

// The folder the client's log writer fills (the "logs" folder of the
// application's local data folder); none when that cannot be resolved.
std::optional<std::filesystem::path> app_log_folder();

// "<log folder>/<product>.log", or "unknown" when the folder is not known.
std::string current_log_path(const std::optional<std::filesystem::path>& log_folder, std::string_view product);

// The installer's log: /var/log/<product>/install.log.
std::string install_log_path(std::string_view product);

// None when the file's metadata cannot be read (it is not there); the whole
// content with invalid UTF-8 replaced by U+FFFD; or "read <path>: <error>"
// when it exists but cannot be read. Never cut, whatever its size.
Expected<std::optional<std::string>> read_log_file(const std::string& path);

// Among the files of the current log's folder named "<stem>_*.log", the
// greatest by name; none when there is none or the folder cannot be listed.
std::optional<std::filesystem::path> find_previous_log(const std::filesystem::path& current);

}  // namespace pallacor::diagnostics
