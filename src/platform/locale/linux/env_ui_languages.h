// Linux: the preferred languages come from the environment as gettext reads
// them: every non-empty name of the colon-separated list LANGUAGE, then the
// effective message locale, the first non-empty of LC_ALL, LC_MESSAGES and
// LANG.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/locale/ui_languages.h"

namespace pallacor::platform::locale {

class EnvUiLanguages final : public UiLanguageSource {
 public:
  using Getenv = std::function<std::optional<std::string>(const char* name)>;
  // `getenv` reads one variable; tests hand in a table.
  explicit EnvUiLanguages(Getenv getenv);
  std::optional<std::vector<std::string>> preferred_ui_languages() const override;

 private:
  Getenv getenv_;
};

}  // namespace pallacor::platform::locale
