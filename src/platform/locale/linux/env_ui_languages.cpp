/*
 * Builds the ordered list of language names from environment variables, read through a function
 * given at construction, so a table can stand in for the process environment. With nothing set the
 * list is empty, not nullopt.
 */
#include "platform/locale/linux/env_ui_languages.h"

#include <algorithm>
#include <cstdlib>

namespace pallacor::platform::locale {

EnvUiLanguages::EnvUiLanguages(Getenv getenv) : getenv_(std::move(getenv)) {}

std::optional<std::vector<std::string>> EnvUiLanguages::preferred_ui_languages() const {
  std::vector<std::string> names;
  if (auto list = getenv_("LANGUAGE")) {
    std::size_t start = 0;
    while (start <= list->size()) {
      // A missing colon is capped to the size. "de::fr" gives de and fr: the middle piece has end
      // == start.
      const auto end = std::min(list->find(':', start), list->size());
      if (end > start) names.push_back(list->substr(start, end - start));
      start = end + 1;
    }
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = getenv_(var); value && !value->empty()) {
      names.push_back(*value);
      break;
    }
  }
  return names;
}

const UiLanguageSource& system_ui_languages() {
  static const EnvUiLanguages source([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  });
  return source;
}

}  // namespace pallacor::platform::locale
