/*
 * Covers three stages of picking the interface language: choosing from a list of names, building
 * that list from Linux environment variables, and keeping one choice for the whole process. The
 * first two work on values made in the test, while the last relies on state that outlives a single
 * test.
 */
#include "lib/ui_language.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/locale/fake/fake_ui_languages.h"
#include "platform/locale/linux/env_ui_languages.h"

namespace pallacor::lib {
namespace {

using Names = std::vector<std::string>;

TEST(UiLanguage, FirstGermanOrEnglishNameDecides) {
  struct Case {
    std::optional<Names> preferred;
    UiLanguage want;
  };
  // A name counts by its whole language part: en_US.UTF-8 and de@collation match, english and deu
  // do not. So {english, en} gives En through its second name, and a list without a match gives
  // De.
  const Case cases[] = {
      {Names{"fr-FR", "en-US", "de-DE"}, UiLanguage::En},
      {Names{"fr", "en"}, UiLanguage::En},
      {Names{"EN-gb"}, UiLanguage::En},
      {Names{"en_US.UTF-8"}, UiLanguage::En},
      {Names{"de@collation", "en"}, UiLanguage::De},
      {Names{"fr-FR", "it-IT"}, UiLanguage::De},
      {Names{"C"}, UiLanguage::De},
      {Names{"POSIX"}, UiLanguage::De},
      {Names{"english", "deu"}, UiLanguage::De},
      {Names{"english", "en"}, UiLanguage::En},
      {Names{}, UiLanguage::De},
      {std::nullopt, UiLanguage::De},  // the query failed
  };
  for (const auto& c : cases) EXPECT_EQ(choose_ui_language(c.preferred), c.want);
}

TEST(UiLanguage, LinuxEnvironmentOrder) {
  using Env = std::map<std::string, std::string>;
  auto names = [](Env env) {
    platform::locale::EnvUiLanguages source([env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
    return source.preferred_ui_languages().value();
  };
  // LANGUAGE is split at colons, its empty entry is dropped and LANG comes last.
  EXPECT_EQ(names({{"LANGUAGE", "fr:en::de"}, {"LANG", "C.UTF-8"}}), (Names{"fr", "en", "de", "C.UTF-8"}));
  // An empty LC_ALL counts as unset, so LC_MESSAGES answers and LANG is not added.
  EXPECT_EQ(names({{"LC_ALL", ""}, {"LC_MESSAGES", "en_GB.UTF-8"}, {"LANG", "de_DE"}}), (Names{"en_GB.UTF-8"}));
  EXPECT_EQ(names({{"LC_ALL", "de_AT"}, {"LC_MESSAGES", "en_GB"}}), (Names{"de_AT"}));
  EXPECT_EQ(names({{"LANG", "C"}}), (Names{"C"}));
  EXPECT_EQ(names({}), Names{});
}

TEST(UiLanguage, ComputedOnceForTheProcess) {
  const platform::locale::FakeUiLanguages english(Names{"en-US"});
  const platform::locale::FakeUiLanguages german(Names{"de-DE"});
  // Whichever source came first in this process decided; later ones are not asked.
  const auto first = detect_ui_language(english);
  EXPECT_EQ(detect_ui_language(german), first);
  EXPECT_EQ(detect_ui_language(english), first);
}

}  // namespace
}  // namespace pallacor::lib
