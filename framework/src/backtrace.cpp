/*
 * Renders the current call stack as text, dropping skip_frames plus one innermost frames, with no
 * depth limit.
 */
#define BOOST_STACKTRACE_USE_BACKTRACE
#include "framework/backtrace.h"

#include <boost/stacktrace.hpp>

namespace framework {

std::string backtrace_text(int skip_frames) {
  return boost::stacktrace::to_string(boost::stacktrace::stacktrace(
      static_cast<std::size_t>(skip_frames) + 1, static_cast<std::size_t>(-1)));
}

}  // namespace framework
