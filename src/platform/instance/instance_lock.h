// One client per user: a lock that the running client holds for its whole
// life and that a second one finds taken. Where it lives decides what "one
// user" means: the caller passes the application's data folder, so clients
// with different data folders (another HOME or XDG_DATA_HOME) never meet.
#pragma once

#include <filesystem>
#include <memory>

#include "util/expected.h"

namespace pallacor::platform::instance {

// The name of the lock file inside the folder.
inline constexpr const char* kInstanceLockFile = "instance.lock";

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;  // gives the lock back
};

enum class LockOutcome { taken, held_elsewhere };

struct LockAttempt {
  LockOutcome outcome = LockOutcome::held_elsewhere;
  std::unique_ptr<InstanceLock> lock;  // with `taken`
};

// Takes the lock in `folder` (created when missing) without waiting. The
// lock ends with the holder's process, however it ends. An error when the
// folder or the file cannot be made or locked for another reason.
Expected<LockAttempt> try_instance_lock(const std::filesystem::path& folder);

// Whether another open of the lock in `folder` holds it, asked without
// making anything: a start that may only hand over to a running client must
// leave no folder or file behind when none runs. No folder or no file: no
// client has run there, so none holds it.
bool instance_lock_held(const std::filesystem::path& folder);

}  // namespace pallacor::platform::instance
