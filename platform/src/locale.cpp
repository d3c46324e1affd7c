/*
 * Picks a language tag from the environment: the entries of LANGUAGE are tried in turn, then the
 * first non-empty variable of a fixed sequence decides.
 */
#include "platform/locale.h"

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace {

// "pt_BR.UTF-8@euro" -> "pt-BR"; "C", "POSIX" and "" -> none.
std::optional<std::string> posix_to_tag(std::string value) {
  if (auto at = value.find('@'); at != std::string::npos) value.erase(at);
  if (auto dot = value.find('.'); dot != std::string::npos) value.erase(dot);
  if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
  std::replace(value.begin(), value.end(), '_', '-');
  return value;
}

}  // namespace

std::optional<std::string> preferred_language() {
  if (const char* language = std::getenv("LANGUAGE"); language != nullptr && *language) {
    std::string list = language;
    size_t start = 0;
    // Empty pieces are legal and yield none: ":de_DE" gives "" first, then "de-DE".
    while (start <= list.size()) {
      size_t colon = list.find(':', start);
      if (auto tag = posix_to_tag(
              list.substr(start, colon == std::string::npos ? std::string::npos : colon - start)))
        return tag;
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') continue;
    // This ends the search even when the value yields none, so LC_ALL=C with LANG=de_DE reports no
    // language.
    return posix_to_tag(v);
  }
  return std::nullopt;
}

}  // namespace platform
