#include "rdp/ensure_cached.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation as mismatched
// with its allocation; both come from asio's own frame allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <mutex>

#include "lib/coded_error.h"
#include "lib/log.h"
#include "rdp/workplace_cache.h"
#include "runtime/spawn_blocking.h"

namespace pallacor::rdp {
namespace fs = std::filesystem;

namespace {
auto logger() { return log::target("zelvo_gateway_lib::rdp"); }
}  // namespace

boost::asio::awaitable<Expected<CachedWorkplace>> ensure_cached(std::shared_ptr<lib::AppHandle> app,
                                                                std::shared_ptr<RdpShared> shared, std::string tenant,
                                                                std::string file, FetchFile fetch) {
  std::optional<WireFile> found;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(shared->mutex);
    for (const auto& f : shared->state.files) {
      if (f.tenant == tenant && f.file == file) {
        found = f;
        break;
      }
    }
    generation = shared->state.generation;
  }
  if (!found) co_return unexpected("rdp.unknown_file");
  WireFile entry = std::move(*found);

  auto cache_dir = rdp_cache_dir(*app);
  if (!cache_dir) co_return unexpected(std::move(cache_dir).error());
  auto path = cache_path(*cache_dir, entry.tenant, entry.file);
  if (!path) co_return unexpected(std::move(path).error());

  auto cache_guard = co_await shared->cache_lock.lock();

  auto read = [p = *path, sha = entry.sha256] { return read_cached_if_valid(p, sha); };
  auto cached = co_await runtime::spawn_blocking(std::move(read));
  if (!cached) co_return unexpected(lib::coded_error("rdp.cache_failed", cached.error()));
  if (*cached) co_return CachedWorkplace{std::move(entry), std::move(*path), std::move(**cached)};

  auto fetched = co_await fetch(entry.tenant, entry.file);
  if (!fetched) co_return unexpected(std::move(fetched).error());
  if (auto verified = verify_download(fetched->bytes, fetched->sha256, entry.sha256); !verified)
    co_return unexpected(std::move(verified).error());

  // The generation test and the write happen under one hold of the state
  // lock, which a reset also takes to delete the cache: a reset comes wholly
  // before the test (which then fails) or wholly after the write (which it
  // then deletes). On the blocking pool, so no runtime thread waits on disk.
  auto write = [shared, generation, dir = *cache_dir, p = *path, bytes = fetched->bytes]() -> Expected<void> {
    std::lock_guard lock(shared->mutex);
    if (shared->state.generation != generation) return unexpected("auth.not_authenticated");
    return write_cache_file(dir, p, bytes);
  };
  auto written = co_await runtime::spawn_blocking(std::move(write));
  if (!written) co_return unexpected(lib::coded_error("rdp.cache_failed", written.error()));
  if (!*written) co_return unexpected(std::move(*written).error());

  logger()->info("[rdp] file of tenant {} downloaded and cached", entry.tenant);
  co_return CachedWorkplace{std::move(entry), std::move(*path), std::move(fetched->bytes)};
}

}  // namespace pallacor::rdp
