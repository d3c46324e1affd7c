// Constant-time checking: secret bytes marked for valgrind's memcheck.
//
//   ct_secret(key, sizeof(key));            // key is secret from here on
//   crypto_word_t eq = constant_time_eq_w(a, b);
//   ct_public(&eq, sizeof(eq));             // the result may be looked at
//
// In a build with OZM_LC_CONSTANT_TIME_CHECK defined (the test harness only)
// secret bytes read as undefined to memcheck, so any branch or memory index
// that depends on them is reported. Everywhere else both calls compile to
// nothing, so the shipped library carries no trace of them.
#ifndef OZM_LC_CT_CHECK_H
#define OZM_LC_CT_CHECK_H

#include "ozm_lc/base.h"

#if defined(OZM_LC_CONSTANT_TIME_CHECK)
#include <valgrind/memcheck.h>
#endif

namespace ozm_lc {

static inline void ct_secret(const void *p, size_t n) {
#if defined(OZM_LC_CONSTANT_TIME_CHECK)
  VALGRIND_MAKE_MEM_UNDEFINED(p, n);
#else
  (void)p;
  (void)n;
#endif
}

static inline void ct_public(const void *p, size_t n) {
#if defined(OZM_LC_CONSTANT_TIME_CHECK)
  VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace ozm_lc

#endif  // OZM_LC_CT_CHECK_H
