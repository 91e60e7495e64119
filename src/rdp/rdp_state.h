// The workplace list state: what the client knows of the user's RDP
// workplaces, and the reset that empties it and deletes the workplace file
// cache at start-up and before every sign-out, so that nothing of one user's
// workplaces survives into the next sign-in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"
#include "rdp/wire_file.h"
#include "runtime/async_mutex.h"
#include "util/expected.h"

namespace pallacor::rdp {

enum class RdpListStatus { NotLoaded, Ok, Unavailable, Error };
std::string_view rdp_list_status_label(RdpListStatus status);

struct RdpInner {
  std::vector<std::string> tenants;
  std::vector<WireFile> files;  // validated, in listing order
  bool available = false;
  std::optional<std::string> last_error;
  std::uint64_t dropped_invalid = 0;
  // Advanced by every reset; work in flight compares it to notice a sign-out.
  std::uint64_t generation = 0;
  RdpListStatus status = RdpListStatus::NotLoaded;
};

// Registered as the managed object "rdpState".
//
// Lock order: whoever needs both takes `cache_lock` first and `mutex` second;
// nothing takes `cache_lock` while holding `mutex`. `mutex` is never held
// across a wait for the network or another task.
struct RdpShared {
  std::mutex mutex;  // guards `state`
  RdpInner state;
  // Serialises all work on the workplace file cache: listings' clean-ups and
  // state updates, and every read, download and write of a cached file. Held
  // across waits, so it is a task lock.
  runtime::AsyncMutex cache_lock;

  static std::shared_ptr<RdpShared> create() { return std::make_shared<RdpShared>(); }
};

// {local data folder}/rdp, or "rdp.cache_failed: <reason>" when the shell
// cannot name the local data folder. Nothing is created.
Expected<std::filesystem::path> rdp_cache_dir(lib::AppHandle& app);

// Removes the folder with its content; a missing folder is no error. Never
// fails: other failures are logged.
void delete_rdp_cache(const std::filesystem::path& dir);

// Empties the registered state (when there is one), advances its generation
// and deletes the cache while the state lock is held, so no listing or
// download can see the emptied state before the cache is gone.
void reset_rdp_state(lib::AppHandle& app);

}  // namespace pallacor::rdp
