/*
 * Looks up native texts in one table keyed by locale and text key, and holds the process-wide
 * current locale. init_locale and supported_locale_or_default choose a locale and store it;
 * translate does not read it, so the caller passes the locale in. A mutex guards the stored
 * locale, while the table is built once on first use and only read afterwards, so lookups take no
 * lock.
 */
#include "localization.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "localization_table.h"
#include "logging.h"

namespace vorn {
namespace {

std::mutex& locale_mutex() {
  static std::mutex m;
  return m;
}
std::string& locale_value() {
  static std::string v = "en";
  return v;
}

const std::unordered_map<std::string, std::string>& table() {
  static const auto t = [] {
    std::unordered_map<std::string, std::string> m;
    m.reserve(kNativeTextCount);
    // emplace keeps the first text when a key occurs twice.
    for (std::size_t i = 0; i < kNativeTextCount; ++i)
      m.emplace(kNativeTexts[i].key, kNativeTexts[i].text);
    return m;
  }();
  return t;
}

std::string candidate_from(const std::string& language, const std::string& region) {
  // Portuguese and Chinese are listed only with a region, so they are mapped before the cut to two
  // letters: "pt-PT" gives "pt-BR", "zh-Hant-TW" gives "zh-TW", and "en-US" falls through to "en".
  if (language.rfind("pt", 0) == 0) return "pt-BR";
  if (language.rfind("zh", 0) == 0) return region == "TW" ? "zh-TW" : "zh-CN";
  // A tag too short, or not ASCII at its start, gives no language part; it
  // stays as it is and is not supported.
  if (language.size() < 2 || static_cast<unsigned char>(language[0]) >= 0x80 ||
      static_cast<unsigned char>(language[1]) >= 0x80)
    return language;
  return language.substr(0, 2);
}

}  // namespace

bool is_supported_locale(std::string_view locale) {
  return std::find(SUPPORTED_LOCALES.begin(), SUPPORTED_LOCALES.end(), locale) !=
         SUPPORTED_LOCALES.end();
}

std::string current_locale() {
  std::lock_guard lock(locale_mutex());
  return locale_value();
}

void set_current_locale(std::string locale) {
  std::lock_guard lock(locale_mutex());
  locale_value() = std::move(locale);
}

std::string translate(std::string_view locale, std::string_view key) {
  std::string composite;
  composite.reserve(locale.size() + 1 + key.size());
  composite.append(locale).append(".").append(key);
  const auto& t = table();
  if (auto it = t.find(composite); it != t.end()) return it->second;
  return composite;
}

std::size_t translation_table_size() {
  return table().size();
}

std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string marker = "%{" + name + "}";
    // The search resumes behind the inserted value, so a value that contains its own marker cannot
    // loop. A later pair's marker inside it is still replaced.
    for (size_t pos = text.find(marker); pos != std::string::npos;
         pos = text.find(marker, pos + value.size()))
      text.replace(pos, marker.size(), value);
  }
  return text;
}

LocaleChoice init_locale(const std::optional<std::string>& preferred,
                         const std::optional<std::string>& system_locale,
                         std::string_view /*os_name*/) {
  std::string sys = system_locale.value_or("en");
  if (sys.empty()) sys = "en";
  auto dash = sys.rfind('-');
  std::string region = dash == std::string::npos ? sys : sys.substr(dash + 1);
  std::string candidate = candidate_from(sys, region);

  // The candidate is returned here without a support check: preferred "fr" with system "sv-SE"
  // gives {"fr", "sv"}.
  if (preferred && is_supported_locale(*preferred)) {
    set_current_locale(*preferred);
    return {*preferred, candidate};
  }
  if (is_supported_locale(candidate)) {
    set_current_locale(candidate);
    return {"default", candidate};
  }
  log::info("vorn::localization", "Locale {} not supported. Falling back to {}", candidate, "en");
  set_current_locale("en");
  return {"default", "en"};
}

// `fallback` is stored as given, without a check against the supported list; the return value is
// the setting, not the locale in use.
std::string supported_locale_or_default(const std::optional<std::string>& preferred,
                                        const std::string& fallback) {
  if (preferred && is_supported_locale(*preferred)) {
    set_current_locale(*preferred);
    return *preferred;
  }
  set_current_locale(fallback);
  return "default";
}

}  // namespace vorn
