// Removes the download folders that earlier updates left behind
// ("zelvo-update-..." in the private download root). Every install leaves
// one, since the client ends right after the VPN service takes the
// installer. Run once at start on a thread of its own.
#pragma once

#include <cstddef>
#include <filesystem>

namespace pallacor::update {

// Removes every real folder in `root` whose name begins with the prefix
// (byte for byte); files, links and other names stay. A folder that cannot
// be removed is logged and skipped. A root that is missing, a link, or not
// this user's is left alone. Returns how many were removed.
std::size_t cleanup_old_update_downloads(const std::filesystem::path& root);

// The same in this user's download root.
void cleanup_old_update_downloads();

}  // namespace pallacor::update
