// Declarations shared by the library's own sources (not installed).
#ifndef OZM_LC_CRYPTO_INTERNAL_H
#define OZM_LC_CRYPTO_INTERNAL_H

#include "ozm_lc/base.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/thread.h"

#endif  // OZM_LC_CRYPTO_INTERNAL_H
