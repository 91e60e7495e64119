// A verified local copy of one listed workplace file: a valid cached copy,
// or a download checked against the answer's and the listing's SHA-256 and
// written into the cache. All cache work of the process is serialised by
// the cache lock; a sign-out during the download makes it fail instead of
// writing the old user's file.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/app_handle.h"
#include "rdp/rdp_state.h"
#include "rdp/wire_file.h"
#include "util/expected.h"

namespace pallacor::rdp {

struct CachedWorkplace {
  WireFile entry;
  std::filesystem::path path;
  std::string bytes;  // verified
};

// One downloaded workplace file and the answer's "x-content-sha256".
struct FetchedFile {
  std::string bytes;
  std::optional<std::string> sha256;
};

// The gateway download of (tenant, file), token refresh included; its error
// texts are passed on unchanged.
using FetchFile = std::function<boost::asio::awaitable<Expected<FetchedFile>>(std::string tenant, std::string file)>;

// Errors: "rdp.unknown_file" (not in the listing, exact match),
// "rdp.cache_failed: ...", "rdp.invalid_name", the download's errors,
// "rdp.hash_mismatch", "auth.not_authenticated" (signed out meanwhile).
boost::asio::awaitable<Expected<CachedWorkplace>> ensure_cached(std::shared_ptr<lib::AppHandle> app,
                                                                std::shared_ptr<RdpShared> shared, std::string tenant,
                                                                std::string file, FetchFile fetch);

}  // namespace pallacor::rdp
