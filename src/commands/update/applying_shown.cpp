/*
 * Keeps a single one-shot sender in waiting_ under the mutex: expect swaps in a new one,
 * acknowledge takes it out and sends after the lock is released, so a second acknowledge finds
 * nothing to answer.
 */
#include "commands/update/applying_shown.h"

namespace pallacor::commands::update {

runtime::OneshotReceiver<bool> ApplyingShown::expect() {
  auto [sender, receiver] = runtime::oneshot<bool>();
  std::optional<runtime::OneshotSender<bool>> earlier;  // closed outside the lock
  {
    std::lock_guard lock(mutex_);
    earlier = std::exchange(waiting_, std::move(sender));
  }
  return std::move(receiver);
}

void ApplyingShown::acknowledge() {
  std::optional<runtime::OneshotSender<bool>> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting = std::exchange(waiting_, std::nullopt);
  }
  if (waiting) waiting->send(true);
}

}  // namespace pallacor::commands::update
