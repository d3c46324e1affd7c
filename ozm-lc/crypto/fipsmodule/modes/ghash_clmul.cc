// GHASH with the carry-less multiply instruction, in SSE and in VEX
// encoding; the AVX form is the one the stitched AES-GCM kernel pairs with.

#include <string.h>

#include <immintrin.h>

#include "fipsmodule/modes/gcm.h"

namespace ozm_lc {

namespace {

namespace sse {
#define GHASH_TARGET __attribute__((target("pclmul,sse4.1,ssse3")))
#include "fipsmodule/modes/ghash_clmul_body.inc"
#undef GHASH_TARGET
}  // namespace sse

}  // namespace
void ghash_init_clmul(uint8_t htable[16][16], const uint8_t h[16]) {
  sse::init(htable, h);
}
void gcm_gmult_clmul(uint8_t xi[16], const uint8_t htable[16][16]) {
  sse::gmult(xi, htable);
}
void gcm_ghash_clmul(uint8_t xi[16], const uint8_t htable[16][16], const uint8_t *in, size_t len) {
  sse::ghash(xi, htable, in, len);
}

}  // namespace ozm_lc
