// Module status queries. The library never runs in an approved-only mode:
// the mode and flag queries answer 0, that mode cannot be switched on, and
// the consistency checks of key generation are never asked to break.
//
//   if (!ozm_lc::fips_mode_query()) { /* the normal case */ }
#ifndef OZM_LC_SELF_CHECK_H
#define OZM_LC_SELF_CHECK_H

#include "ozm_lc/base.h"

namespace ozm_lc {

int fips_mode_query(void) OZM_LC_SYMBOL(fips_mode_query);
int fips_flag_query_a(void) OZM_LC_SYMBOL(fips_flag_query_a);
int fips_flag_query_b(void) OZM_LC_SYMBOL(fips_flag_query_b);
// 1 when |mode| is the current mode (0), else 0.
int fips_mode_set(int mode) OZM_LC_SYMBOL(fips_mode_set);
const char *crypto_version_string(void) OZM_LC_SYMBOL(crypto_version_string);
// Whether the named self-check ("EC_PWCT", "RSA_PWCT") should corrupt
// itself to simulate a failure: never.
int selftest_break_requested(const char *test_name) OZM_LC_SYMBOL(selftest_break_requested);

}  // namespace ozm_lc

#endif  // OZM_LC_SELF_CHECK_H
