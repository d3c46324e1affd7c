// The P-384 field kernels: six little-endian 64-bit words, which are the
// same bytes as the method's twelve 32-bit limbs. Montgomery form with
// R = 2^384; inputs below p, results below p, res may alias an input.
#ifndef OZM_LC_FIPSMODULE_EC_P384_INTERNAL_H
#define OZM_LC_FIPSMODULE_EC_P384_INTERNAL_H

#include <stdint.h>

#include "ozm_lc/base.h"

namespace ozm_lc {

void p384_field_mul_mont(uint64_t res[6], const uint64_t a[6], const uint64_t b[6])
    OZM_LC_SYMBOL(p384_field_mul_mont);
void p384_field_sqr_mont(uint64_t res[6], const uint64_t a[6]) OZM_LC_SYMBOL(p384_field_sqr_mont);
void p384_field_add(uint64_t res[6], const uint64_t a[6], const uint64_t b[6])
    OZM_LC_SYMBOL(p384_field_add);
void p384_field_sub(uint64_t res[6], const uint64_t a[6], const uint64_t b[6])
    OZM_LC_SYMBOL(p384_field_sub);

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_EC_P384_INTERNAL_H
