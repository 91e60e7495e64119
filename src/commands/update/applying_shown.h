// The page's word that the window shows the update flow's applying state
// ("installing, the app will restart"). Once the VPN service has taken the
// installer the client ends at once; without this word the window's last
// frame would still show the download's progress. The install waits for
// the word, a short while at most, before it asks for the exit.
#pragma once

#include <mutex>
#include <optional>

#include "runtime/oneshot.h"

namespace pallacor::commands::update {

class ApplyingShown {
 public:
  // A new wait, taken before the flow turns to applying, so that only a
  // word given after that ends it. A wait taken earlier ends unanswered.
  runtime::OneshotReceiver<bool> expect();

  // The page has drawn the applying state: the wait taken last ends. With
  // none taken (or the install already gone), nothing happens.
  void acknowledge();

 private:
  std::mutex mutex_;
  std::optional<runtime::OneshotSender<bool>> waiting_;
};

}  // namespace pallacor::commands::update
