// The user's preferred user-interface languages, as the operating system
// names them ("en-US", "de_DE.UTF-8", "fr"), most preferred first.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pallacor::platform::locale {

class UiLanguageSource {
 public:
  virtual ~UiLanguageSource() = default;
  // The names in order of preference; nullopt when the query failed.
  virtual std::optional<std::vector<std::string>> preferred_ui_languages() const = 0;
};

// The source of this platform (on Linux: the process environment).
const UiLanguageSource& system_ui_languages();

}  // namespace pallacor::platform::locale
