// Little-endian bit fields, least significant bit first, as the lattice
// schemes' encodings lay them out (not installed).
//
//   uint32_t v[256];
//   bitpack_le(out, v, 256, 10);     // 256 values of 10 bits: 320 bytes
//   bitunpack_le(v, out, 256, 10);   // each masked to its 10 bits
//
// Values must fit their width; both run in time that depends only on the
// counts.
#ifndef OZM_LC_FIPSMODULE_BITPACK_H
#define OZM_LC_FIPSMODULE_BITPACK_H

#include <stddef.h>
#include <stdint.h>

namespace ozm_lc {

static inline void bitpack_le(uint8_t *out, const uint32_t *v, int count, int bits) {
  uint64_t acc = 0;
  int have = 0;
  size_t o = 0;
  for (int i = 0; i < count; i++) {
    acc |= static_cast<uint64_t>(v[i]) << have;
    have += bits;
    while (have >= 8) {
      out[o++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      have -= 8;
    }
  }
}

static inline void bitunpack_le(uint32_t *v, const uint8_t *in, int count, int bits) {
  uint64_t acc = 0;
  int have = 0;
  size_t o = 0;
  for (int i = 0; i < count; i++) {
    while (have < bits) {
      acc |= static_cast<uint64_t>(in[o++]) << have;
      have += 8;
    }
    v[i] = static_cast<uint32_t>(acc & ((1u << bits) - 1));
    acc >>= bits;
    have -= bits;
  }
}

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_BITPACK_H
