// Files that hold key material: readable by their owner alone, in a folder
// that only the owner may enter, replaced whole or not at all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/keystore/key_storage.h"

namespace pallacor::platform::keystore::linux_store {

// Every operation refuses a key folder or file that is not this user's own:
// another owner, any access for group or others, a link in the folder's place.

// Creates the folder (and missing parents) with mode 0700, writes the bytes
// to a temporary file of mode 0600 beside the target and renames it over the
// target, so a reader never sees a half-written key and a crash leaves the
// old one in place.
Expected<void, SystemError> write_private_file(const std::filesystem::path& folder, std::string_view file_name,
                                               std::string_view bytes);

// Reads a regular file without following a symbolic link at its name, so a
// link planted there cannot redirect the key to another file. Missing: the
// errno code ENOENT.
Expected<std::string, SystemError> read_private_file(const std::filesystem::path& path);

// Removes the file; a file that is already gone counts as removed.
Expected<void, SystemError> remove_private_file(const std::filesystem::path& path);

// Key names become file names: only letters, digits, '-' and '_' are taken.
bool is_safe_key_name(std::string_view name);

}  // namespace pallacor::platform::keystore::linux_store
