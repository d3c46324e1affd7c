// What the self-test tests may reach: every stored value whose corruption
// one step of selftest_run_all must report, in the order the steps run.
#ifndef OZM_LC_SELF_CHECK_INTERNAL_H
#define OZM_LC_SELF_CHECK_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "ozm_lc/base.h"

namespace ozm_lc {

struct SelftestStoredValue {
  // The label of the mismatch report (|compared| set, the dump is |len|
  // bytes long) or the whole failure text the step reports.
  const char *report;
  const uint8_t *bytes;
  size_t len;
  int compared;
};

const SelftestStoredValue *selftest_stored_values(size_t *count)
    OZM_LC_SYMBOL(selftest_stored_values);

}  // namespace ozm_lc

#endif  // OZM_LC_SELF_CHECK_INTERNAL_H
