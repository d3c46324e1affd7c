/*
 * Checks how the start-up locale is chosen and how interface texts are looked up and filled. The
 * first two tests change the shared current locale through init_locale and
 * supported_locale_or_default, then read it back with current_locale, so each assertion belongs to
 * the call just before it. The later tests pass a locale to translate by hand, and fill works on
 * the text that comes back.
 */
#include "localization.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using testsupport::ScopedEnv;

TEST(Localization, InitLocaleTable) {
  // The setting column is the preferred value when it is supported and "default" otherwise;
  // fallback comes from the system locale alone. With "ja" preferred on "de-DE", the current
  // locale is ja while the fallback stays de. Matching of a preferred value is strict: "pt-br" in
  // lower case is dropped and de is used.
  struct Case {
    std::optional<std::string> preferred, system;
    const char* current;
    const char* setting;
    const char* fallback;
  } cases[] = {
      {std::nullopt, "fr-CA", "fr", "default", "fr"},
      {std::nullopt, "nl-NL", "en", "default", "en"},
      {"ja", "de-DE", "ja", "ja", "de"},
      {"pt-br", "de-DE", "de", "default", "de"},
      {"default", "es-MX", "es", "default", "es"},
      {std::nullopt, std::nullopt, "en", "default", "en"},
      {std::nullopt, "", "en", "default", "en"},
      {std::nullopt, "de", "de", "default", "de"},
      {std::nullopt, "en-GB", "en", "default", "en"},
      {std::nullopt, "zh-Hant-TW", "zh-TW", "default", "zh-TW"},
      {std::nullopt, "zh-TW", "zh-TW", "default", "zh-TW"},
      {std::nullopt, "zh-HK", "zh-CN", "default", "zh-CN"},
      {std::nullopt, "pt-PT", "pt-BR", "default", "pt-BR"},
      {std::nullopt, "x", "en", "default", "en"},
  };
  for (const auto& c : cases) {
    auto r = vorn::init_locale(c.preferred, c.system, "linux");
    EXPECT_EQ(vorn::current_locale(), c.current) << c.system.value_or("<none>");
    EXPECT_EQ(r.setting, c.setting);
    EXPECT_EQ(r.default_locale, c.fallback);
  }
}

TEST(Localization, SupportedLocaleOrDefault) {
  EXPECT_EQ(vorn::supported_locale_or_default("ko", "en"), "ko");
  EXPECT_EQ(vorn::current_locale(), "ko");
  // A bare "zh" is no valid setting, so the second argument becomes the current locale.
  EXPECT_EQ(vorn::supported_locale_or_default("zh", "fr"), "default");
  EXPECT_EQ(vorn::current_locale(), "fr");
  EXPECT_EQ(vorn::supported_locale_or_default(std::nullopt, "en"), "default");
  EXPECT_EQ(vorn::current_locale(), "en");
}

TEST(Localization, TableCoverageAndMissingKeys) {
  EXPECT_EQ(vorn::translation_table_size(), 416u);
  for (auto locale : vorn::SUPPORTED_LOCALES) {
    for (const char* key : {"about", "quit.title", "connected.win-title",
                            "updater.update_available-message", "webview-unsupported"}) {
      auto text = vorn::translate(locale, key);
      // translate returns "locale.key" for an entry it lacks, so any other text proves the entry
      // exists.
      EXPECT_NE(text, std::string(locale) + "." + key) << locale << " " << key;
    }
  }
  // Turkish lacks this key and Korean has it; the lookup does not fall back to English.
  EXPECT_EQ(vorn::translate("tr", "pyside-install.title"), "tr.pyside-install.title");
  EXPECT_EQ(vorn::translate("ko", "pyside-install.title") == "ko.pyside-install.title", false);
  EXPECT_EQ(vorn::translate("xx", "about"), "xx.about");
  EXPECT_EQ(vorn::translate("en", "about"), "About Morvane Cloud monitor");
}

TEST(Localization, MarkersAreFilledEverywhere) {
  auto text = vorn::translate("en", "updater.update_available-message");
  EXPECT_EQ(text,
            "%{app_name} %{latest_version} is now available. You have %{app_name} "
            "%{current_version} installed."
            "\n\nWould you like to install the latest version now?");
  // A marker without a value stays in the text, as current_version does here, while app_name is
  // replaced both times.
  auto filled = vorn::fill(text, {{"app_name", "Monitor"}, {"latest_version", "2.0.0"}});
  EXPECT_EQ(filled,
            "Monitor 2.0.0 is now available. You have Monitor %{current_version} installed."
            "\n\nWould you like to install the latest version now?");
  // A value that contains its own marker is not filled again.
  EXPECT_EQ(vorn::fill("%{a}-%{a}", {{"a", "%{a}"}}), "%{a}-%{a}");
}
