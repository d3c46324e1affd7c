// Showing a folder in the system's file manager (xdg-open, with an argument
// vector, never a shell), without waiting for it.
//
//   vorn::commands::open_folder({.path = "/home/u/Downloads"});
//
// A path that is not an existing folder, or a file manager that cannot be
// started, is passed over in silence.
#pragma once

#include <filesystem>

#include "commands/records.h"

namespace vorn::commands {

void open_folder(const OpenFolder& input);

}  // namespace vorn::commands
