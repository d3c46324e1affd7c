// The user's preferred language as a BCP 47 tag, from LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG, as the desktop reads them.
//
//   auto tag = platform::preferred_language();   // "pt-BR" for LANG=pt_BR.UTF-8
//
// LANGUAGE is a colon-separated list: its first usable entry wins. Else the
// first of LC_ALL, LC_MESSAGES and LANG that is set decides, even when it
// says C or POSIX, which give none (as does nothing set).
#pragma once

#include <optional>
#include <string>

namespace platform {

std::optional<std::string> preferred_language();

}  // namespace platform
