/*
 * Fixed answers to the module's status queries: the mode, flag and self-test queries return 0, so
 * fips_mode_set returns 1 only for mode 0.
 */
#include "ozm_lc/crypto.h"
#include "ozm_lc/self_check.h"

namespace ozm_lc {

int fips_mode_query(void) {
  return 0;
}

int fips_flag_query_a(void) {
  return 0;
}

int fips_flag_query_b(void) {
  return 0;
}

int fips_mode_set(int mode) {
  return mode == fips_mode_query();
}

const char *crypto_version_string(void) {
  return crypto_version_text(0);
}

int selftest_break_requested(const char *) {
  return 0;
}

}  // namespace ozm_lc
