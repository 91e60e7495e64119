// The workplace file cache: {cache folder}/{tenant}/{file}, each file
// holding exactly the bytes the gateway sent, checked against the listing's
// SHA-256 on every use. Names from the gateway reach a path only after the
// name rules and the two-level check; links are never followed nor written
// through, so nothing lands outside the cache folder.
//
// Everything here is blocking file-system work: call it on the blocking pool.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "rdp/listing_validation.h"
#include "util/expected.h"

namespace pallacor::rdp {

// {cache}/{tenant}/{file}, or "rdp.invalid_name".
Expected<std::filesystem::path> cache_path(const std::filesystem::path& cache_dir, std::string_view tenant,
                                           std::string_view file);

// The content of a regular file (not a link, not a folder) of at most
// kRdpFileMaxBytes whose SHA-256 equals `expected_sha256` (ASCII case
// ignored); none otherwise. Logs nothing.
std::optional<std::string> read_cached_if_valid(const std::filesystem::path& path, std::string_view expected_sha256);

// The last check before a cached copy is handed to the system: when the
// file is no longer valid it is removed (a failure of that is ignored), a
// warning logged, and the answer is "rdp.hash_mismatch".
Expected<void> recheck_before_opening(const std::filesystem::path& path, std::string_view expected_sha256);

// Checks a download against the answer's "x-content-sha256" (when sent) and
// then the listing's hash; "rdp.hash_mismatch" with a warning otherwise.
Expected<void> verify_download(std::string_view bytes, const std::optional<std::string>& header_sha256,
                               std::string_view listed_sha256);

// Writes `bytes` to `path` (two levels below `cache_dir`) through a
// temporary file in the tenant folder, flushed and renamed over the target.
// Refuses ("rdp.invalid_name", warning logged) a cache or tenant folder that
// is a link or whose resolved tenant folder is not directly inside the
// resolved cache folder. Other failures: "rdp.cache_failed: <reason>".
Expected<void> write_cache_file(const std::filesystem::path& cache_dir, const std::filesystem::path& path,
                                std::string_view bytes);

// Creates or truncates `temporary` (never through a link), writes, flushes
// to disk, closes and renames it onto `target`. The system's error text on
// failure; the handle is closed in every case.
Expected<void> write_temp_and_rename(const std::filesystem::path& temporary, const std::filesystem::path& target,
                                     std::string_view bytes);

// Removes every entry of the cache folder that `listing` does not name
// (other tenants' folders, unlisted files, sub-folders, loose files, links;
// links are removed, never followed) and returns how many removals were
// attempted. A cache folder that cannot be listed gives 0.
std::size_t remove_stale_cache_entries(const std::filesystem::path& cache_dir, const ValidatedListing& listing);

// Removes one cache entry: a real folder with its content, anything else as
// a file or else as an empty folder (a link to a folder goes, not its
// target). A failure is logged.
void remove_cache_entry(const std::filesystem::path& path, bool is_real_folder);

}  // namespace pallacor::rdp
