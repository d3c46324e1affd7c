/*
 * Wraps the always-inlined update and final bodies in ordinary functions, for callers that pass
 * the block function and block size at run time.
 */
#include "fipsmodule/digest/md32_common.h"

#include <assert.h>
#include <string.h>

#include "ozm_lc/constant_time.h"

namespace ozm_lc {

void md32_update(Md32BlockFunc block_func, uint32_t *h, uint8_t *data, size_t block_size,
                 uint32_t *num, uint32_t *Nh, uint32_t *Nl, const uint8_t *in, size_t len) {
  md32_update_body(block_func, h, data, block_size, num, Nh, Nl, in, len);
}

void md32_final(Md32BlockFunc block_func, uint32_t *h, uint8_t *data, size_t block_size,
                uint32_t *num, uint32_t Nh, uint32_t Nl, int big_endian) {
  // Update compresses a block once it is full, so fewer than block_size bytes wait here.
  assert(*num < block_size && "n < block_size");
  md32_final_body(block_func, h, data, block_size, num, Nh, Nl, big_endian);
}

}  // namespace ozm_lc
