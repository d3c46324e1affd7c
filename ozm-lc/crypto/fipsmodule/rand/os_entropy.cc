#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>

#include "ozm_lc/os_entropy.h"

namespace ozm_lc {

void rand_os_entropy(uint8_t *out, size_t len) {
  while (len > 0) {
    ssize_t n = getrandom(out, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without an entropy source the library must not run at all.
      fprintf(stderr, "getrandom failed: errno %d\n", errno);
      abort();
    }
    out += n;
    len -= static_cast<size_t>(n);
  }
}

void rand_os_entropy_wrap(uint8_t *out, size_t len) {
  rand_os_entropy(out, len);
}

uint32_t rand_snapshot_generation(void) {
  return 0;
}

}  // namespace ozm_lc
