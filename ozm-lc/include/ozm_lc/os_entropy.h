// The operating system's random source, which seeds the random generator.
//
//   uint8_t seed[48];
//   ozm_lc::rand_os_entropy(seed, sizeof(seed));   // always fills all of it
//
// There is no partial result and no fallback: if the source fails, the
// process stops.
#ifndef OZM_LC_OS_ENTROPY_H
#define OZM_LC_OS_ENTROPY_H

#include "ozm_lc/base.h"

namespace ozm_lc {

void rand_os_entropy(uint8_t *out, size_t len) OZM_LC_SYMBOL(rand_os_entropy);
// The same, under the name the generator's seeding uses.
void rand_os_entropy_wrap(uint8_t *out, size_t len) OZM_LC_SYMBOL(rand_os_entropy_wrap);
// No virtual-machine snapshot detection here: always 0.
uint32_t rand_snapshot_generation(void) OZM_LC_SYMBOL(rand_snapshot_generation);

}  // namespace ozm_lc

#endif  // OZM_LC_OS_ENTROPY_H
