#include "fipsmodule/digest/md32_common.h"

#include <assert.h>
#include <string.h>

#include "ozm_lc/constant_time.h"

namespace ozm_lc {

void md32_update(Md32BlockFunc block_func, uint32_t *h, uint8_t *data, size_t block_size,
                 uint32_t *num, uint32_t *Nh, uint32_t *Nl, const uint8_t *in, size_t len) {
  if (len == 0) return;

  uint32_t l = *Nl + (static_cast<uint32_t>(len) << 3);
  if (l < *Nl) (*Nh)++;
  *Nh += static_cast<uint32_t>(static_cast<uint64_t>(len) >> 29);
  *Nl = l;

  size_t n = *num;
  if (n != 0) {
    if (len < block_size && n + len < block_size) {
      memcpy(data + n, in, len);
      *num += static_cast<uint32_t>(len);
      return;
    }
    memcpy(data + n, in, block_size - n);
    block_func(h, data, 1);
    in += block_size - n;
    len -= block_size - n;
    *num = 0;
    memset(data, 0, block_size);
  }

  n = len / block_size;
  if (n > 0) {
    block_func(h, in, n);
    in += n * block_size;
    len -= n * block_size;
  }

  if (len != 0) {
    *num = static_cast<uint32_t>(len);
    memcpy(data, in, len);
  }
}

void md32_final(Md32BlockFunc block_func, uint32_t *h, uint8_t *data, size_t block_size,
                uint32_t *num, uint32_t Nh, uint32_t Nl, int big_endian) {
  size_t n = *num;
  assert(n < block_size && "n < block_size");
  data[n] = 0x80;
  n++;

  if (n > block_size - 8) {
    memset(data + n, 0, block_size - n);
    block_func(h, data, 1);
    n = 0;
  }
  memset(data + n, 0, block_size - 8 - n);

  uint8_t *length = data + block_size - 8;
  if (big_endian) {
    store_u32_be(length, Nh);
    store_u32_be(length + 4, Nl);
  } else {
    store_u32_le(length, Nl);
    store_u32_le(length + 4, Nh);
  }
  block_func(h, data, 1);
  *num = 0;
  memset(data, 0, block_size);
}

}  // namespace ozm_lc
