// A language source that answers what the test set, or fails.
#pragma once

#include "platform/locale/ui_languages.h"

namespace pallacor::platform::locale {

class FakeUiLanguages final : public UiLanguageSource {
 public:
  // nullopt: the query fails.
  explicit FakeUiLanguages(std::optional<std::vector<std::string>> names) : names_(std::move(names)) {}
  std::optional<std::vector<std::string>> preferred_ui_languages() const override { return names_; }

 private:
  std::optional<std::vector<std::string>> names_;
};

}  // namespace pallacor::platform::locale
