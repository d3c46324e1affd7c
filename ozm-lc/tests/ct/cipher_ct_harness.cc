// Constant-time harness of AES (every implementation this processor runs),
// GHASH, GCM seal and open, the random generator, the PKCS#7 check, key
// unwrapping, the ChaCha20 kernels, ChaCha20-Poly1305 on both paths, CMAC,
// AES-CCM and AES-GCM-SIV, run under valgrind
// memcheck: keys, plaintexts and the generator's state are marked
// undefined, so a branch or memory index that depends on them fails the
// run. Results are marked public only where a caller would look at them.
// With --leaky it picks an S-box entry by comparing with a secret byte,
// which must be caught.

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "fipsmodule/aes/internal.h"
#include "fipsmodule/modes/gcm.h"
#include "fipsmodule/modes/internal.h"
#include "chacha/internal.h"
#include "cipher_extra/internal.h"
#include "ozm_lc/aead.h"
#include "ozm_lc/cipher.h"
#include "ozm_lc/cmac.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/ct_check.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/rand.h"

using namespace ozm_lc;

namespace {

int failures = 0;

void fill(uint8_t *p, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(seed + 29 * i);
}

struct Impl {
  int available;
  int (*set_enc)(const uint8_t *, unsigned, AesKey *);
  int (*set_dec)(const uint8_t *, unsigned, AesKey *);
  BlockFunction enc, dec;
  Ctr32Function ctr32;
  void (*cbc)(const uint8_t *, uint8_t *, size_t, const AesKey *, uint8_t *, int);
};

int vpaes_set_enc(const uint8_t *key, unsigned bits, AesKey *out) {
  return vpaes_expand_encrypt_key(key, static_cast<int>(bits), out);
}
int vpaes_set_dec(const uint8_t *key, unsigned bits, AesKey *out) {
  return vpaes_expand_decrypt_key(key, static_cast<int>(bits), out);
}

void aes_with_secret_keys() {
  const Impl impls[] = {
      {1, aes_nohw_set_encrypt_key, aes_nohw_set_decrypt_key, aes_nohw_encrypt, aes_nohw_decrypt,
       aes_nohw_ctr32_encrypt_blocks, aes_nohw_cbc_encrypt},
      {aes_hw_capable(), aes_hw_set_encrypt_key, aes_hw_set_decrypt_key, aes_hw_encrypt_block,
       aes_hw_decrypt_block, aes_hw_ctr32_blocks, aes_hw_cbc_crypt},
      {cpu_has_ssse3(), vpaes_set_enc, vpaes_set_dec, vpaes_encrypt_block, vpaes_decrypt_block,
       vpaes_ctr32_blocks, vpaes_cbc_crypt},
  };
  for (const Impl &impl : impls) {
    if (!impl.available) continue;
    for (unsigned bits : {128u, 192u, 256u}) {
      uint8_t key[32], data[16 * 9], out[16 * 9], iv[16];
      fill(key, sizeof(key), static_cast<uint8_t>(bits));
      fill(data, sizeof(data), 3);
      fill(iv, sizeof(iv), 5);
      ct_secret(key, sizeof(key));
      ct_secret(data, sizeof(data));
      AesKey enc, dec;
      if (impl.set_enc(key, bits, &enc) != 0 || impl.set_dec(key, bits, &dec) != 0) failures++;
      impl.enc(data, out, &enc);
      impl.dec(out, out, &dec);
      // Bulk and the few-block form's four, two and one.
      impl.ctr32(data, out, 9, &enc, iv);
      impl.ctr32(data, out, 7, &enc, iv);
      impl.cbc(data, out, sizeof(data), &enc, iv, 1);
      impl.cbc(out, out, sizeof(out), &dec, iv, 0);
      XtsContext xts = {&enc, &enc, impl.enc, impl.enc};
      xts128_crypt(&xts, iv, data, out, 16 * 2 + 5, 1);
      ct_public(out, sizeof(out));
    }
  }
}

void ghash_with_secret_keys() {
  struct G {
    int available;
    void (*init)(uint8_t[16][16], const uint8_t[16]);
    GmultFunction gmult;
    GhashFunction ghash;
  };
  int clmul = cpu_has_pclmulqdq() && cpu_has_fxsr();
  const G gs[] = {
      {1, gcm_init_nohw, gcm_gmult_nohw, gcm_ghash_nohw},
      {clmul, ghash_init_clmul, gcm_gmult_clmul, gcm_ghash_clmul},
      {clmul && cpu_has_avx(), ghash_init_clmul_avx, gcm_gmult_clmul, gcm_ghash_avx},
      {cpu_has_ssse3(), gcm_init_ssse3, ghash_gmult_ssse3, ghash_blocks_ssse3},
  };
  for (const G &g : gs) {
    if (!g.available) continue;
    uint8_t h[16], xi[16], data[16 * 11];
    uint8_t table[16][16];
    fill(h, sizeof(h), 9);
    fill(xi, sizeof(xi), 10);
    fill(data, sizeof(data), 11);
    ct_secret(h, sizeof(h));
    ct_secret(data, sizeof(data));
    g.init(table, h);
    g.gmult(xi, table);
    g.ghash(xi, table, data, sizeof(data));
    ct_public(xi, sizeof(xi));
  }
  PolyvalContext pv;
  uint8_t key[16], data[64], out[16];
  fill(key, sizeof(key), 12);
  fill(data, sizeof(data), 13);
  ct_secret(key, sizeof(key));
  polyval_init(&pv, key);
  polyval_update_blocks(&pv, data, sizeof(data));
  polyval_finish(&pv, out);
}

// A 300-byte record (stitched kernel and tail) and a 16-byte one (the
// AEAD's message over the stored key and the few-block counter form).
void gcm_seal_and_open() {
  for (const AeadMethod *m : {aead_aes_128_gcm(), aead_aes_256_gcm(), aead_aes_256_gcm_tls13()}) {
    for (size_t len : {size_t{300}, size_t{16}}) {
      uint8_t key[32], nonce[12], ad[13], msg[300], sealed[316], opened[300];
      fill(key, sizeof(key), 14);
      fill(nonce, sizeof(nonce), 15);
      fill(ad, sizeof(ad), 16);
      fill(msg, sizeof(msg), 17);
      ct_secret(key, sizeof(key));
      ct_secret(msg, sizeof(msg));
      AeadCtx ctx;
      aead_ctx_zero(&ctx);
      size_t n;
      if (!EVP_AEAD_CTX_init(&ctx, m, key, m->key_len, 0, nullptr) ||
          !EVP_AEAD_CTX_seal(&ctx, sealed, &n, sizeof(sealed), nonce, 12, msg, len, ad,
                             sizeof(ad))) {
        failures++;
      }
      // The record goes on the wire.
      ct_public(sealed, sizeof(sealed));
      // Opening under the secret key, through the AEAD and through the core
      // up to the tag: the library's one branch on it, whether the tag
      // matched, is its declassification point, which only this harness can
      // mark.
      int ok = EVP_AEAD_CTX_open(&ctx, opened, &n, sizeof(opened), nonce, 12, sealed, len + 16, ad,
                                 sizeof(ad));
      ct_public(&ok, sizeof(ok));
      if (!ok) failures++;
      AesKey aes;
      GcmContext gcm;
      memset(&gcm, 0, sizeof(gcm));
      Ctr32Function ctr = aes_ctr_set_key(&aes, &gcm.key, nullptr, key, m->key_len);
      ct_public(&gcm.key.gmult, sizeof(gcm.key.gmult));
      ct_public(&gcm.key.ghash, sizeof(gcm.key.ghash));
      ct_public(&gcm.key.flags, sizeof(gcm.key.flags));
      uint8_t tag[16];
      gcm_setiv(&gcm, &aes, nonce, sizeof(nonce));
      if (!gcm_aad(&gcm, ad, sizeof(ad)) ||
          !gcm_decrypt_ctr32(&gcm, &aes, sealed, opened, len, ctr)) {
        failures++;
      }
      gcm_tag(&gcm, tag, sizeof(tag));
      if (constant_time_declassify_int(mem_const_time_compare(tag, sealed + len, 16)) != 0) {
        failures++;
      }
      aead_ctx_cleanup(&ctx);
    }
  }
}

// The padding check of a CBC decryption over a secret last block, good and
// bad: only whether it held is public.
void pkcs7_check_with_secret_plaintext() {
  uint8_t key[16], iv[16];
  fill(key, sizeof(key), 21);
  fill(iv, sizeof(iv), 22);
  for (uint8_t pad : {1, 7, 16, 0, 17}) {
    uint8_t plain[32], ct[32], out[64];
    fill(plain, sizeof(plain), 23);
    memset(plain + 32 - (pad == 0 ? 1 : pad > 16 ? 1 : pad), pad, pad == 0 || pad > 16 ? 1 : pad);
    CipherCtx ctx;
    evp_cipher_ctx_init(&ctx);
    int n = 0, fin = 0;
    evp_encrypt_init_ex(&ctx, evp_cipher_aes_128_cbc(), nullptr, key, iv);
    evp_cipher_ctx_set_padding(&ctx, 0);
    if (!evp_encrypt_update(&ctx, ct, &n, plain, sizeof(plain))) failures++;
    evp_decrypt_init_ex(&ctx, evp_cipher_aes_128_cbc(), nullptr, key, iv);
    if (!evp_decrypt_update(&ctx, out, &n, ct, sizeof(ct))) failures++;
    ct_secret(ctx.final, sizeof(ctx.final));
    int ok = evp_decrypt_final_ex(&ctx, out + n, &fin);
    ct_public(&ok, sizeof(ok));
    ct_public(&fin, sizeof(fin));
    if (ok != (pad >= 1 && pad <= 16)) failures++;
    evp_cipher_ctx_cleanup(&ctx);
  }
}

// Unwrapping under a secret key, with and without padding, good and
// forged: the verdict and the recorded length are public.
void key_unwrap_with_secret_key() {
  uint8_t kek[32], data[40], wrapped[48], out[48];
  fill(kek, sizeof(kek), 24);
  fill(data, sizeof(data), 25);
  for (int forged = 0; forged < 2; forged++) {
    AesKey enc, dec;
    AES_set_encrypt_key(kek, 256, &enc);
    if (aes_key_wrap(&enc, nullptr, wrapped, data, 32) != 40) failures++;
    size_t wrapped_len = 0;
    uint8_t padded[48];
    if (!aes_key_wrap_padded(&enc, padded, &wrapped_len, sizeof(padded), data, 21)) failures++;
    wrapped[3] ^= static_cast<uint8_t>(forged);
    padded[9] ^= static_cast<uint8_t>(forged);
    ct_secret(kek, sizeof(kek));
    AES_set_decrypt_key(kek, 256, &dec);
    int r = aes_key_unwrap(&dec, nullptr, out, wrapped, 40);
    ct_public(&r, sizeof(r));
    size_t got = 0;
    int ok = aes_key_unwrap_padded(&dec, out, &got, sizeof(out), padded, wrapped_len);
    ct_public(&ok, sizeof(ok));
    ct_public(&got, sizeof(got));
    if ((r == 32) == (forged != 0) || ok == forged) failures++;
    ct_public(kek, sizeof(kek));
  }
}

// Every ChaCha20 kernel this processor runs, over a secret key and text.
void chacha20_kernels_with_secret_keys() {
  const uint32_t *w = cpu_capabilities();
  struct K {
    int runs;
    ChachaKernel k;
  } kernels[] = {{1, chacha20_ctr32_generic},
                 {cpu_cap_word1_bit9_in(w), chacha20_ctr32_ssse3},
                 {cpu_cap_word1_bit9_in(w), chacha20_ctr32_ssse3_4x},
                 {cpu_has_avx2_in(w), chacha20_ctr32_avx2}};
  for (const K &k : kernels) {
    if (!k.runs) continue;
    uint32_t key[8], block[4] = {7, 1, 2, 3};
    uint8_t in[1100], out[1100];
    fill(reinterpret_cast<uint8_t *>(key), sizeof(key), 26);
    fill(in, sizeof(in), 27);
    ct_secret(key, sizeof(key));
    ct_secret(in, sizeof(in));
    k.k(out, in, sizeof(in), key, block);
    ct_public(key, sizeof(key));
  }
}

// ChaCha20-Poly1305 seal and open, the fused path and the portable one,
// under a secret key and plaintexts long enough for every batch of the
// vector path, ending in a partial batch and in the two-block tail; only
// the record and the verdict are public.
void chacha20_poly1305_with_secret_keys() {
  for (int fused = 0; fused < 4; fused++) {
    chacha20_poly1305_set_fused_allowed(fused % 2);
    const size_t len = fused < 2 ? 1700 : 1024;
    uint8_t key[32], nonce[12], ad[13], msg[1700], sealed[1716], opened[1700];
    fill(key, sizeof(key), 28);
    fill(nonce, sizeof(nonce), 29);
    fill(ad, sizeof(ad), 30);
    fill(msg, sizeof(msg), 31);
    ct_secret(key, sizeof(key));
    ct_secret(msg, sizeof(msg));
    AeadCtx ctx;
    aead_ctx_zero(&ctx);
    size_t n = 0;
    if (!EVP_AEAD_CTX_init(&ctx, aead_chacha20_poly1305_descriptor(), key, 32, 0, nullptr) ||
        !EVP_AEAD_CTX_seal(&ctx, sealed, &n, sizeof(sealed), nonce, 12, msg, len, ad, sizeof(ad))) {
      failures++;
    }
    ct_public(sealed, sizeof(sealed));
    for (int forged = 0; forged < 2; forged++) {
      sealed[5] ^= static_cast<uint8_t>(forged);
      int ok = EVP_AEAD_CTX_open(&ctx, opened, &n, sizeof(opened), nonce, 12, sealed, len + 16, ad,
                                 sizeof(ad));
      ct_public(&ok, sizeof(ok));
      if (ok == forged) failures++;
    }
    aead_ctx_cleanup(&ctx);
  }
  chacha20_poly1305_set_fused_allowed(1);
}

// CMAC under a secret key over a secret message; the MAC is public.
void cmac_with_secret_key() {
  uint8_t key[32], msg[100], mac[16];
  fill(key, sizeof(key), 32);
  fill(msg, sizeof(msg), 33);
  ct_secret(key, sizeof(key));
  ct_secret(msg, sizeof(msg));
  for (size_t key_len : {16, 32}) {
    if (!aes_cmac_oneshot(mac, key, key_len, msg, sizeof(msg))) failures++;
  }
  ct_public(mac, sizeof(mac));
}

// AES-CCM and AES-GCM-SIV seal and open under a secret key and plaintext,
// good and forged; the records and verdicts are public.
void ccm_and_gcm_siv_with_secret_keys() {
  for (const AeadMethod *m : {aead_aes_128_ccm_m16(), aead_aes_128_ccm_m4(), aead_aes_128_gcm_siv(),
                              aead_aes_256_gcm_siv()}) {
    uint8_t key[32], nonce[13], ad[20], msg[100], sealed[116], opened[100];
    fill(key, sizeof(key), 34);
    fill(nonce, sizeof(nonce), 35);
    fill(ad, sizeof(ad), 36);
    fill(msg, sizeof(msg), 37);
    ct_secret(key, sizeof(key));
    ct_secret(msg, sizeof(msg));
    AeadCtx ctx;
    aead_ctx_zero(&ctx);
    size_t n = 0;
    if (!EVP_AEAD_CTX_init(&ctx, m, key, m->key_len, 0, nullptr) ||
        !EVP_AEAD_CTX_seal(&ctx, sealed, &n, sizeof(sealed), nonce, m->nonce_len, msg, sizeof(msg),
                           ad, sizeof(ad))) {
      failures++;
    }
    ct_public(sealed, sizeof(sealed));
    for (int forged = 0; forged < 2; forged++) {
      sealed[3] ^= static_cast<uint8_t>(forged);
      size_t got = 0;
      int ok = EVP_AEAD_CTX_open(&ctx, opened, &got, sizeof(opened), nonce, m->nonce_len, sealed, n,
                                 ad, sizeof(ad));
      ct_public(&ok, sizeof(ok));
      if (ok == forged) failures++;
    }
    aead_ctx_cleanup(&ctx);
  }
}

void generator_with_secret_state() {
  uint8_t entropy[48], extra[32], out[1000];
  fill(entropy, sizeof(entropy), 18);
  fill(extra, sizeof(extra), 19);
  ct_secret(entropy, sizeof(entropy));
  CtrDrbgState drbg;
  if (!ctr_drbg_instantiate(&drbg, entropy, nullptr, 0)) failures++;
  ct_secret(&drbg, sizeof(drbg));
  // The pointers and the counter of the record are not secret.
  ct_public(&drbg.block, sizeof(drbg.block));
  ct_public(&drbg.ctr32, sizeof(drbg.ctr32));
  ct_public(&drbg.reseed_counter, sizeof(drbg.reseed_counter));
  ct_public(&drbg.ks.rounds, sizeof(drbg.ks.rounds));
  if (!ctr_drbg_generate(&drbg, out, 17, extra, sizeof(extra)) ||
      !ctr_drbg_reseed(&drbg, entropy, extra, 20) ||
      !ctr_drbg_generate(&drbg, out, sizeof(out), nullptr, 0)) {
    failures++;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--leaky") == 0) {
    // A lookup-table S-box: which entry it takes depends on the key.
    static const uint8_t kTable[4] = {0x63, 0x7c, 0x77, 0x7b};
    uint8_t secret = 3, v = 0;
    ct_secret(&secret, 1);
    for (uint8_t i = 0; i < 4; i++) {
      if (i == secret) v = kTable[i];
    }
    ct_public(&v, 1);
    printf("leaky lookup: %d\n", v);
    return 0;
  }
  aes_with_secret_keys();
  ghash_with_secret_keys();
  gcm_seal_and_open();
  generator_with_secret_state();
  pkcs7_check_with_secret_plaintext();
  key_unwrap_with_secret_key();
  chacha20_kernels_with_secret_keys();
  chacha20_poly1305_with_secret_keys();
  cmac_with_secret_key();
  ccm_and_gcm_siv_with_secret_keys();
  if (failures != 0) {
    fprintf(stderr, "%d operations failed\n", failures);
    return 1;
  }
  // Which paths the dispatch took, for the runs under OPENSSL_ia32cap.
  printf("ok aes=%s ghash=%s chacha20_poly1305=%s\n", aes_impl_name(), ghash_impl().name,
         chacha20_poly1305_fused_path());
  return 0;
}
