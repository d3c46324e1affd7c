// Run by the cipher tests under a given OPENSSL_ia32cap: prints the
// capability words and what each cipher dispatch point chose, then checks
// every AES mode and GCM against OpenSSL and draws from the random
// generator; exits 1 on the first mismatch.
//
// Output: "<w0> <w1> <w2> <w3> aes=<name> keys=<alt|standard> ghash=<name>
//          stitched=<0|1> ok"

#include <stdio.h>
#include <string.h>

#include <random>
#include <string>

#include "cipher_oracle.h"
#include "fipsmodule/aes/internal.h"
#include "fipsmodule/modes/gcm.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/rand.h"

int main() {
  const uint32_t *w = ozm_lc::cpu_capabilities();
  uint8_t key[16] = {1};
  ozm_lc::AesKey aes;
  ozm_lc::GcmKey gcm;
  ozm_lc::aes_ctr_set_key(&aes, &gcm, nullptr, key, sizeof(key));
  const char *keys =
      ozm_lc::aes_hw_capable() && ozm_lc::aes_hw_alt_key_expansion() ? "alt" : "standard";
  printf("%08x %08x %08x %08x aes=%s keys=%s ghash=%s stitched=%u", w[0], w[1], w[2], w[3],
         ozm_lc::aes_impl_name(), keys, ozm_lc::ghash_impl().name, gcm.flags & GCM_USE_HW_CRYPT);
  std::mt19937_64 gen(2024);
  std::string why;
  bool ok = ozm_lc_test::aes_modes_agree(gen, 6, &why) && ozm_lc_test::gcm_agrees(gen, 12, &why);
  uint8_t a[64] = {0}, b[64] = {0};
  ozm_lc::rand_fill_bytes(a, sizeof(a));
  ozm_lc::rand_fill_bytes(b, sizeof(b));
  if (ok && memcmp(a, b, sizeof(a)) == 0) {
    ok = false;
    why = "the generator repeated itself";
  }
  if (!ok) fprintf(stderr, "%s\n", why.c_str());
  printf(" %s\n", ok ? "ok" : "mismatch");
  return ok ? 0 : 1;
}
