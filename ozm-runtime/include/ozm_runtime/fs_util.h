// The user's home folder, as the profile files and the token cache find it.
//
//   std::optional<std::string> home = ozm_runtime::fs_util::home_dir(env);
//
// `HOME` counts only when it is an absolute path; otherwise the home is the
// user's entry in the password database (the real environment only), the
// same folder the program writes the shared files into. With neither there
// is no home, and nothing is looked for relative to the working folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ozm_types/env.h"

namespace ozm_runtime::fs_util {

inline constexpr std::string_view kTarget = "ozm_runtime::fs_util";

std::optional<std::string> home_dir(const ozm_types::Env& env);
// The same home as a value of the environment: the text when there is a
// home, NotPresent when there is none. A caller that only reads the home
// takes it from there and copies nothing.
ozm_types::EnvValue home_dir_value(const ozm_types::Env& env);

}  // namespace ozm_runtime::fs_util
