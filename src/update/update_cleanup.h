// Removes the download folders that earlier updates left behind
// ("zelvo-update-..." in the private download root). Every install leaves
// one, since the client ends right after the VPN service takes the
// installer. Run once at start on a thread of its own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <system_error>

namespace pallacor::update {

// Removes a folder with everything in it (std::filesystem::remove_all).
using RemoveFolder = std::function<void(const std::filesystem::path&, std::error_code&)>;
void remove_folder(const std::filesystem::path& folder, std::error_code& ec);

// Removes every real folder in `root` whose name begins with the prefix
// (byte for byte); files, links and other names stay. A folder that cannot
// be removed is logged and skipped. A root that is missing, a link, or not
// this user's is left alone. Returns how many were removed.
std::size_t cleanup_old_update_downloads(const std::filesystem::path& root, const RemoveFolder& remove = remove_folder);

// The same in this user's download root.
void cleanup_old_update_downloads();

}  // namespace pallacor::update
