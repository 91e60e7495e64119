// The process language (German or English) of the texts the core produces
// itself: tray menu, loopback result pages, file dialogs, `get_locale`. It is
// computed once, on first use, from the user's preferred languages, and never
// changes while the process runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/locale/ui_languages.h"

namespace pallacor::lib {

enum class UiLanguage { De, En };

std::string_view ui_language_code(UiLanguage language);  // "de" / "en"

// The first name whose primary part (before the first '-', '_', '.' or '@')
// is "de" or "en", ignoring ASCII case, decides; none, or a failed query,
// gives German.
UiLanguage choose_ui_language(const std::optional<std::vector<std::string>>& preferred);

// The process language, computed from `source` by the first caller (the
// platform's source by default); concurrent first callers wait for it.
UiLanguage detect_ui_language(
    const platform::locale::UiLanguageSource& source = platform::locale::system_ui_languages());

}  // namespace pallacor::lib
