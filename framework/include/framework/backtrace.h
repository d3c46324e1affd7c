// The calling thread's stack as text, one frame a line with its source file
// and line where the binary's debug information knows them.
//
//   log(framework::backtrace_text());
#pragma once

#include <string>

namespace framework {

std::string backtrace_text(int skip_frames = 0);

}  // namespace framework
