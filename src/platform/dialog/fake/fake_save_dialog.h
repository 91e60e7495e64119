// A save dialog for tests: answers as told and keeps every request.
#pragma once

#include <mutex>
#include <vector>

#include "platform/dialog/save_dialog.h"

namespace pallacor::platform::dialog::fake {

// Gives the same preset answer from show() until a test sets another. One mutex covers the answer
// and the request list, as show() may run on another thread.
class FakeSaveDialog final : public SaveDialog {
 public:
  void answer(Expected<SaveChoice> choice) {
    std::lock_guard lock(mu_);
    answer_ = std::move(choice);
  }
  Expected<SaveChoice> show(const SaveDialogRequest& request) override {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    return answer_;
  }
  std::vector<SaveDialogRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  // Without a call to answer(), show() reports a cancelled dialog.
  Expected<SaveChoice> answer_ = SaveChoice{};
  std::vector<SaveDialogRequest> requests_;
};

}  // namespace pallacor::platform::dialog::fake
