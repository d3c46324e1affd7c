// Shared pieces of the RSA sources (not installed).
#ifndef OZM_LC_FIPSMODULE_RSA_INTERNAL_H
#define OZM_LC_FIPSMODULE_RSA_INTERNAL_H

#include "fipsmodule/bn/internal.h"
#include "ozm_lc/err.h"
#include "ozm_lc/rsa.h"

namespace ozm_lc {

// Reasons below 34 print the text of the library of that number: failures
// inside the big-number routines are reported as library 4, reason 3.
inline constexpr int RSA_REASON_BN_LIB = OZM_ERR_LIB_BN;

#define RSA_ERROR(reason) OZM_PUT_ERROR(RSA, (reason))

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_RSA_INTERNAL_H
