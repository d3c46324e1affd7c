// Constant-time harness of the digests, HMAC and the key-derivation cores,
// run under valgrind memcheck: keys and secret inputs are marked undefined,
// so a branch or memory index that depends on them fails the run. Results
// are marked public only where a caller would look at them. With --leaky it
// compares a secret key with an early exit, which must be caught.

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "fipsmodule/sha/internal.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/ct_check.h"
#include "ozm_lc/digest.h"
#include "ozm_lc/evp.h"
#include "ozm_lc/hkdf.h"
#include "ozm_lc/hmac.h"
#include "ozm_lc/kdf.h"
#include "ozm_lc/sha.h"
#include "ozm_lc/sha3.h"

using namespace ozm_lc;

namespace {

// The entries are getter functions, so the pass calls one to obtain its method table. MD4,
// RIPEMD-160 and the joined MD5-SHA1 digest appear in kAllDigests but not here.
const DigestMethod *(*const kHmacDigests[])(void) = {
    digest_sha256,   digest_sha1,     digest_sha384,     digest_sha512,
    digest_md5,      digest_sha224,   digest_sha512_224, digest_sha512_256,
    digest_sha3_224, digest_sha3_256, digest_sha3_384,   digest_sha3_512};

// digests_of_secret_data gives these a 64-byte output buffer, which a SHA-512 result fills
// exactly. A digest added here must not be longer than that.
const DigestMethod *(*const kAllDigests[])(void) = {
    digest_md4,      digest_md5,      digest_ripemd160, digest_sha1,       digest_sha224,
    digest_sha256,   digest_sha384,   digest_sha512,    digest_sha512_224, digest_sha512_256,
    digest_sha3_224, digest_sha3_256, digest_sha3_384,  digest_sha3_512,   digest_md5_sha1};

// Writes a repeatable pattern in which byte i is seed + 31 * i modulo 256. With seed 200 it starts
// 200, 231, 6, because 262 wraps in the cast.
void fill(uint8_t *p, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(seed + 31 * i);
}

// The loop leaves at the first differing byte, so its branches depend on the contents of both
// buffers. The noinline attribute keeps the comparison a function of its own instead of letting it
// merge into main.
__attribute__((noinline)) int leaky_equal(const uint8_t *a, const uint8_t *b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (a[i] != b[i]) return 0;
  }
  return 1;
}

// Shared by the passes, which count a failed operation and carry on. main turns a nonzero count
// into exit status 1.
int failures = 0;

void hmac_with_secret_keys() {
  for (auto md_of : kHmacDigests) {
    const DigestMethod *md = md_of();
    // HMAC pads a key up to the block size and hashes a longer one first. 16 bytes take the
    // padding path, 64 fill a SHA-256 block exactly but half a SHA-512 block, and 200 exceed the
    // block of every digest listed.
    for (size_t key_len : {size_t{16}, size_t{64}, size_t{200}}) {
      uint8_t key[200], data[300], tag[64], tag2[64];
      fill(key, sizeof(key), static_cast<uint8_t>(key_len));
      fill(data, sizeof(data), 7);
      ct_secret(key, key_len);
      unsigned n = 0, n2 = 0;
      if (hmac_oneshot(md, key, key_len, data, sizeof(data), tag, &n) == nullptr) failures++;
      // The tag depends on the key and so is undefined to memcheck. It has to be opened before the
      // memcmp below, which branches on it.
      ct_public(tag, n);
      // The precomputed-key road runs the chaining-state export and import.
      if (hmac_methods_find(md)->get_state != nullptr) {
        if (hmac_oneshot_via_precomputed_key(md, key, key_len, data, sizeof(data), tag2, &n2) ==
            nullptr) {
          failures++;
        }
        ct_public(tag2, n2);
        // The lengths are compared first, so memcmp runs only when both roads reported the same
        // size.
        if (n != n2 || memcmp(tag, tag2, n) != 0) failures++;
      }
      ct_public(key, key_len);
    }
  }
}

// HMAC through digest-and-sign (the digest context's HMAC mode) with a
// secret key: the whole-message and the update-and-final roads.
void hmac_mode_with_secret_keys() {
  uint8_t key[48], data[200], tag[32], tag2[32], want[32];
  fill(key, sizeof(key), 41);
  fill(data, sizeof(data), 42);
  ct_secret(key, sizeof(key));
  EVP_PKEY *pkey = evp_pkey_new_mac_key(PKEY_TYPE_HMAC, nullptr, key, sizeof(key));
  DigestCtx *ctx = digest_ctx_new();
  size_t len = sizeof(tag), len2 = sizeof(tag2);
  if (pkey == nullptr || ctx == nullptr ||
      evp_digest_sign_init(ctx, nullptr, digest_sha256(), nullptr, pkey) != 1 ||
      evp_digest_sign(ctx, tag, &len, data, sizeof(data)) != 1) {
    failures++;
  }
  digest_ctx_free(ctx);
  // The second road starts from a fresh context, so nothing left by the one-call signature can
  // influence it.
  ctx = digest_ctx_new();
  if (evp_digest_sign_init(ctx, nullptr, digest_sha256(), nullptr, pkey) != 1 ||
      evp_digest_sign_update(ctx, data, 77) != 1 ||
      evp_digest_sign_update(ctx, data + 77, sizeof(data) - 77) != 1 ||
      evp_digest_sign_final(ctx, tag2, &len2) != 1) {
    failures++;
  }
  ct_public(tag, sizeof(tag));
  ct_public(tag2, sizeof(tag2));
  unsigned n = 0;
  // The one-shot HMAC is the reference for both roads. The key is still marked secret while it
  // runs.
  if (hmac_oneshot(digest_sha256(), key, sizeof(key), data, sizeof(data), want, &n) == nullptr) {
    failures++;
  }
  ct_public(want, sizeof(want));
  if (len != 32 || len2 != 32 || memcmp(tag, want, 32) != 0 || memcmp(tag2, want, 32) != 0) {
    failures++;
  }
  digest_ctx_free(ctx);
  evp_pkey_release(pkey);
}

void digests_of_secret_data() {
  for (auto md_of : kAllDigests) {
    // 333 bytes are a multiple of neither 64 nor 128 (5 * 64 + 13, 2 * 128 + 77), so secret bytes
    // also pass through the handling of the last partial block.
    uint8_t data[333], out[64];
    fill(data, sizeof(data), 3);
    ct_secret(data, sizeof(data));
    unsigned n = 0;
    if (!digest_oneshot(data, sizeof(data), out, &n, md_of(), nullptr)) failures++;
    ct_public(out, n);
  }
  uint8_t data[300], out[100];
  fill(data, sizeof(data), 9);
  ct_secret(data, sizeof(data));
  // The second call overwrites the output of the first. Neither value is compared, as these calls
  // are made for memcheck to watch.
  shake128_oneshot(data, sizeof(data), out, sizeof(out));
  shake256_oneshot(data, sizeof(data), out, sizeof(out));
  ct_public(out, sizeof(out));
}

// Every SHA block kernel this processor runs, over secret blocks and a
// secret chaining state.
void sha_kernels_of_secret_data() {
  // The capability words decide which kernels may be called, since running one on a processor
  // without its instructions would stop the harness with an illegal instruction.
  const uint32_t *w = cpu_capabilities();
  const bool ssse3 = cpu_cap_word1_bit9_in(w), avx = cpu_has_avx_in(w) && ssse3;
  const bool avx2 = cpu_has_avx2_in(w) && cpu_has_bmi1_in(w) && cpu_has_bmi2_in(w) && ssse3;
  // A row sets exactly one of the two pointers: k32 for the kernels with 32-bit state words, k64
  // for those with 64-bit ones.
  const struct {
    bool usable;
    void (*k32)(uint32_t *, const uint8_t *, size_t);
    void (*k64)(uint64_t *, const uint8_t *, size_t);
  } kernels[] = {{true, sha1_block_generic, nullptr},   {ssse3, sha1_block_ssse3, nullptr},
                 {avx, sha1_block_avx, nullptr},        {avx2, sha1_block_avx2, nullptr},
                 {true, sha256_block_generic, nullptr}, {ssse3, sha256_block_ssse3, nullptr},
                 {avx, sha256_block_avx, nullptr},      {true, nullptr, sha512_block_generic},
                 {avx, nullptr, sha512_block_avx}};
  for (const auto &k : kernels) {
    if (!k.usable) continue;
    // The kernels take a count of blocks. Three SHA-512 blocks fill the buffer, while SHA-1 and
    // SHA-256 read its first 192 bytes.
    uint8_t data[3 * 128];
    fill(data, sizeof(data), 5);
    ct_secret(data, sizeof(data));
    uint32_t s32[8];
    uint64_t s64[8];
    fill(reinterpret_cast<uint8_t *>(s32), sizeof(s32), 6);
    fill(reinterpret_cast<uint8_t *>(s64), sizeof(s64), 7);
    ct_secret(s32, sizeof(s32));
    ct_secret(s64, sizeof(s64));
    if (k.k32 != nullptr) k.k32(s32, data, 3);
    if (k.k64 != nullptr) k.k64(s64, data, 3);
    ct_public(s32, sizeof(s32));
    ct_public(s64, sizeof(s64));
  }
}

void kdfs_with_secrets() {
  uint8_t secret[48], label[13], seed[64], out[100];
  fill(secret, sizeof(secret), 1);
  fill(label, sizeof(label), 2);
  fill(seed, sizeof(seed), 3);
  ct_secret(secret, sizeof(secret));
  memset(out, 0, sizeof(out));
  if (!tls1_p_hash(out, sizeof(out), digest_sha256(), secret, sizeof(secret), label, sizeof(label),
                   seed, 32, seed + 32, 32)) {
    failures++;
  }
  ct_public(out, sizeof(out));

  // The same pointer serves both variants in turn, so the HMAC state is freed before the digest
  // state is created.
  SskdfState *st = nullptr;
  if (!sskdf_hmac_ctx_new(&st, digest_sha384(), seed, sizeof(seed)) ||
      !sskdf_compute(sskdf_hmac_variant(), &st, out, sizeof(out), secret, sizeof(secret), label,
                     sizeof(label))) {
    failures++;
  }
  sskdf_hmac_ctx_free(&st);
  if (!sskdf_digest_ctx_new(&st, digest_sha256()) ||
      !sskdf_compute(sskdf_digest_variant(), &st, out, sizeof(out), secret, sizeof(secret), label,
                     sizeof(label))) {
    failures++;
  }
  sskdf_digest_ctx_free(&st);
  ct_public(out, sizeof(out));

  if (!sshkdf(digest_sha256(), secret, sizeof(secret), seed, 32, seed + 32, 32, 'C', out,
              sizeof(out))) {
    failures++;
  }
  ct_public(out, sizeof(out));

  // HKDF, the TLS PRF of both generations, KBKDF and PBKDF2 over the secret.
  if (!hkdf(out, sizeof(out), digest_sha256(), secret, sizeof(secret), seed, 16, label,
            sizeof(label)) ||
      !tls_prf(digest_md5_sha1(), out, sizeof(out), secret, 47, label, sizeof(label), seed, 32,
               nullptr, 0) ||
      !kbkdf_counter_hmac(out, sizeof(out), digest_sha384(), secret, sizeof(secret), label,
                          sizeof(label)) ||
      !pbkdf2_hmac(reinterpret_cast<const char *>(secret), sizeof(secret), seed, 16, 3,
                   digest_sha256(), sizeof(out), out)) {
    // The chain stops at the first function that fails, so the later ones are then not run and the
    // whole chain counts as one failure.
    failures++;
  }
  ct_public(out, sizeof(out));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--leaky") == 0) {
    uint8_t key[32], guess[32];
    fill(key, sizeof(key), 1);
    fill(guess, sizeof(guess), 1);
    // The buffers differ in their last byte alone, so the loop makes all 32 comparisons on secret
    // bytes before it returns 0.
    guess[31] ^= 1;
    ct_secret(key, sizeof(key));
    int equal = leaky_equal(key, guess, sizeof(key));
    // Opening the result keeps printf from adding reports of its own, which leaves the comparison
    // as the thing that is caught.
    ct_public(&equal, sizeof(equal));
    printf("leaky comparison: %d\n", equal);
    // This mode exits with 0 by itself, so the failure has to come from valgrind's own error
    // status.
    return 0;
  }
  hmac_with_secret_keys();
  hmac_mode_with_secret_keys();
  digests_of_secret_data();
  sha_kernels_of_secret_data();
  kdfs_with_secrets();
  if (failures != 0) {
    fprintf(stderr, "%d operations failed\n", failures);
    return 1;
  }
  printf("ok\n");
  return 0;
}
