// Tests that need an outside tool, oracle or vector set. Under CI (.ci/run
// sets CI) scripts/setup has installed every one, so a missing one fails
// the test there instead of skipping it.
#ifndef OZM_LC_MISSING_TOOL_H
#define OZM_LC_MISSING_TOOL_H

#include <stdlib.h>

namespace ozm_lc_test {

inline bool under_ci() {
  const char *ci = getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace ozm_lc_test

// Skips the test for |why|, a missing tool, oracle or vector set; fails it
// under CI.
#define OZM_LC_MISSING_TOOL(why)                                                      \
  do {                                                                                \
    if (ozm_lc_test::under_ci()) {                                                    \
      GTEST_FAIL() << (why) << " (under CI every tool must be there: scripts/setup)"; \
    }                                                                                 \
    GTEST_SKIP() << (why);                                                            \
  } while (0)

#endif  // OZM_LC_MISSING_TOOL_H
