/*
 * Checks how four locale variables are ranked and how a value such as pt_BR.UTF-8 becomes the tag
 * pt-BR.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include "../../tests/support/temp_dir.h"

using testsupport::ScopedEnv;

TEST(Locale, PreferredLanguageFromTheEnvironment) {
  struct Case {
    // C in LC_ALL ends the search: no tag, though LANG says ja_JP. In LANGUAGE, C: is passed over
    // instead and LC_ALL's de_DE counts.
    std::optional<std::string> language, lc_all, lc_messages, lang;
    std::optional<std::string> tag;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "pt_BR.UTF-8", "pt-BR"},
      {std::nullopt, std::nullopt, std::nullopt, "de_DE.UTF-8@euro", "de-DE"},
      {"fr_CA:en", "de_DE.UTF-8", std::nullopt, "ja_JP", "fr-CA"},
      {"C:", "de_DE.UTF-8", std::nullopt, std::nullopt, "de-DE"},
      {std::nullopt, std::nullopt, "es_MX", "ja_JP", "es-MX"},
      {std::nullopt, "C", std::nullopt, "ja_JP", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, "POSIX", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // All four are set for each case, so the caller's own locale cannot decide the result.
    ScopedEnv a("LANGUAGE", c.language), b("LC_ALL", c.lc_all), d("LC_MESSAGES", c.lc_messages),
        e("LANG", c.lang);
    EXPECT_EQ(platform::preferred_language(), c.tag) << c.lang.value_or("");
  }
}
