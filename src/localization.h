// Native texts (menus, tray, dialogs) in twelve languages.
//
//   auto title = vorn::translate(vorn::current_locale(), "quit.title");
//   vorn::fill(title, {{"short_name", name}});     // replaces %{short_name}
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

inline constexpr std::array<std::string_view, 12> SUPPORTED_LOCALES = {
    "de", "en", "es", "fr", "id", "it", "ja", "ko", "pt-BR", "tr", "zh-CN", "zh-TW"};

bool is_supported_locale(std::string_view locale);

std::string current_locale();
void set_current_locale(std::string locale);

// The table's text for "<locale>.<key>", else that composite key itself.
std::string translate(std::string_view locale, std::string_view key);
std::size_t translation_table_size();

// Replaces every "%{name}" of each pair, one name after the other.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

struct LocaleChoice {
  std::string setting;         // the preferred locale, or "default"
  std::string default_locale;  // what the system locale gives
};

// `system_locale` is a BCP 47 tag ("en-US", "zh-Hant-TW") on every platform;
// see platform::preferred_language.
LocaleChoice init_locale(const std::optional<std::string>& preferred,
                         const std::optional<std::string>& system_locale, std::string_view os_name);
std::string supported_locale_or_default(const std::optional<std::string>& preferred,
                                        const std::string& fallback);

}  // namespace vorn
