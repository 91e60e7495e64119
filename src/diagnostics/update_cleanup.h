// Removes the download folders that earlier updates left in the temporary
// folder ("zelvo-update-..."). Run once at start on a thread of its own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace pallacor::diagnostics {

inline constexpr std::string_view kUpdateFolderPrefix = "zelvo-update-";

// Removes every folder in `temp_dir` whose name begins with the prefix; a
// folder that cannot be removed is logged and skipped. Returns how many
// were removed.
std::size_t cleanup_old_update_downloads(const std::filesystem::path& temp_dir);

// The same in the system's temporary folder.
void cleanup_old_update_downloads();

}  // namespace pallacor::diagnostics
