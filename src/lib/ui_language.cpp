/*
 * Picks German or English from an ordered list of language names and keeps the answer for the life
 * of the process. The choice itself depends only on its argument; detection wraps it in a static
 * local, so a source passed after the first successful call is not queried.
 */
#include "lib/ui_language.h"

namespace pallacor::lib {

namespace {

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string_view ui_language_code(UiLanguage language) { return language == UiLanguage::En ? "en" : "de"; }

UiLanguage choose_ui_language(const std::optional<std::vector<std::string>>& preferred) {
  if (!preferred) return UiLanguage::De;
  for (const auto& name : *preferred) {
    // Without a separator find_first_of gives npos and the whole name is kept: "en-US" gives "en",
    // but "deu" stays "deu" and matches neither.
    const std::string_view primary = std::string_view(name).substr(0, name.find_first_of("-_.@"));
    if (equals_ascii_ci(primary, "de")) return UiLanguage::De;
    if (equals_ascii_ci(primary, "en")) return UiLanguage::En;
  }
  return UiLanguage::De;
}

UiLanguage detect_ui_language(const platform::locale::UiLanguageSource& source) {
  static const UiLanguage language = choose_ui_language(source.preferred_ui_languages());
  return language;
}

}  // namespace pallacor::lib
