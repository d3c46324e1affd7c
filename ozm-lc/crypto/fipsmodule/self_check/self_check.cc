// Known-answer self-tests. Every test builds what it needs, runs one
// operation on stored inputs and compares the result with a stored answer;
// the answers were made once by independent implementations (see
// tools/gen_selftest_vectors.py).
#include <stdio.h>
#include <string.h>

#include "fipsmodule/self_check/internal.h"
#include "ozm_lc/aead.h"
#include "ozm_lc/aes.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/curve25519.h"
#include "ozm_lc/ec.h"
#include "ozm_lc/ecdsa.h"
#include "ozm_lc/hkdf.h"
#include "ozm_lc/hmac.h"
#include "ozm_lc/kdf.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/mldsa.h"
#include "ozm_lc/mlkem.h"
#include "ozm_lc/rand.h"
#include "ozm_lc/self_check.h"
#include "ozm_lc/sha.h"
#include "ozm_lc/sha3.h"

namespace ozm_lc {

namespace {

#include "fipsmodule/self_check/vectors.inc"

// ML-DSA's domain prefix for an empty context: the pure form, 0 then the
// context length.
const uint8_t kMldsaEmptyContext[2] = {0, 0};

// Writes the text as given, without the FIPS heading that selftest_report_failure adds, so callers
// supply the newline. It serves mostly setup failures, where there is no stored answer to show.
void plain_report(const char *text) {
  fputs(text, stderr);
  fflush(stderr);
}

// Frees a number, key or record on every exit of a test.
template <typename T, void (*Release)(T *)>
struct Owned {
  // May be null: a default-made holder starts empty, and a builder sets it back to null when it
  // hands the object to its caller.
  T *p = nullptr;
  Owned() = default;
  explicit Owned(T *value) : p(value) {}
  // A copy would release the same object twice.
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  // Runs for a null p too, so Release has to accept null.
  ~Owned() { Release(p); }
};
using OwnedBn = Owned<BigNum, bn_release>;
using OwnedRsa = Owned<RsaKey, rsa_release>;
using OwnedDh = Owned<DhKey, dh_release>;
using OwnedEcKey = Owned<EcKey, ec_key_release>;
using OwnedEcPoint = Owned<EcPoint, ec_point_free>;
using OwnedSig = Owned<EcdsaSignature, ecdsa_sig_free>;

}  // namespace

// Rows with compared set to 1 hold expected answers; rows with 0 hold inputs to an open or verify
// step, where damage makes the operation itself fail. A new step in selftest_run_all needs its row
// at the matching place. The SHA-256 and HMAC answers are absent because selftest_run_all does not
// run those two tests. The array is static, so the caller must not free it.
const SelftestStoredValue *selftest_stored_values(size_t *count) {
  static const SelftestStoredValue kValues[] = {
      {"AES-CBC-encrypt KAT", kAesCbcCiphertext, sizeof(kAesCbcCiphertext), 1},
      {"AES-CBC-decrypt KAT", kAesCbcDecryptPlaintext, sizeof(kAesCbcDecryptPlaintext), 1},
      {"AES-GCM-encrypt KAT", kAesGcmSealed, sizeof(kAesGcmSealed), 1},
      {"AES-GCM-decrypt KAT failed because EVP_AEAD_CTX_open failed", kAesGcmOpenSealed,
       sizeof(kAesGcmOpenSealed), 0},
      {"AES-GCM-decrypt KAT", kAesGcmOpenPlaintext, sizeof(kAesGcmOpenPlaintext), 1},
      {"SHA-1 KAT", kSha1Digest, sizeof(kSha1Digest), 1},
      {"SHA-512 KAT", kSha512Digest, sizeof(kSha512Digest), 1},
      {"SHA3-256 KAT", kSha3_256Digest, sizeof(kSha3_256Digest), 1},
      {"HKDF-SHA-256 KAT", kHkdfOutput, sizeof(kHkdfOutput), 1},
      {"DRBG Generate KAT", kDrbgOutput, sizeof(kDrbgOutput), 1},
      {"DRBG-reseed KAT", kDrbgReseedOutput, sizeof(kDrbgReseedOutput), 1},
      {"TLS-KDF KAT", kTlsOutput, sizeof(kTlsOutput), 1},
      {"PBKDF2 KAT", kPbkdf2Output, sizeof(kPbkdf2Output), 1},
      {"SSKDF_digest KAT", kSskdfOutput, sizeof(kSskdfOutput), 1},
      {"KBKDF-CTR-HMAC-SHA-256 KAT", kKbkdfOutput, sizeof(kKbkdfOutput), 1},
      {"RSA-sign KAT", kRsaSignature, sizeof(kRsaSignature), 1},
      {"RSA-verify KAT failed", kRsaVerifySignature, sizeof(kRsaVerifySignature), 0},
      {"ECDSA-sign signature", kEcdsaSignature, sizeof(kEcdsaSignature), 1},
      {"ECDSA-verify KAT failed", kEcdsaVerifySignature, sizeof(kEcdsaVerifySignature), 0},
      {"Z-computation", kEcdhZ, sizeof(kEcdhZ), 1},
      {"FFC DH", kFfdheShared, sizeof(kFfdheShared), 1},
      {"FFC DH FB", kFbShared, sizeof(kFbShared), 1},
      {"ML-KEM-keyGen-encaps", kMlkemKeygenPublic, sizeof(kMlkemKeygenPublic), 1},
      {"ML-KEM-keyGen-decaps", kMlkemKeygenSecret, sizeof(kMlkemKeygenSecret), 1},
      {"ML-KEM-encapsulate-ciphertext", kMlkemEncapsCiphertext, sizeof(kMlkemEncapsCiphertext), 1},
      {"ML-KEM-encapsulate-shared-secret", kMlkemEncapsShared, sizeof(kMlkemEncapsShared), 1},
      {"ML-KEM decapsulate non-rejection", kMlkemDecapsShared, sizeof(kMlkemDecapsShared), 1},
      {"ML-KEM decapsulate implicit rejection", kMlkemRejectShared, sizeof(kMlkemRejectShared), 1},
      {"ML-DSA-keyGen", kMldsaPublic, sizeof(kMldsaPublic), 1},
      {"ML-DSA-keyGen", kMldsaSecret, sizeof(kMldsaSecret), 1},
      {"ML-DSA-sign", kMldsaSignature, sizeof(kMldsaSignature), 1},
      {"ML-DSA-verify failed", kMldsaVerifySignature, sizeof(kMldsaVerifySignature), 0},
      {"ED25519-sign", kEd25519Signature, sizeof(kEd25519Signature), 1},
      {"ED25519-verify failed", kEd25519VerifySignature, sizeof(kEd25519VerifySignature), 0},
      {"ED25519ph-sign", kEd25519phSignature, sizeof(kEd25519phSignature), 1},
      {"ED25519ph-verify failed", kEd25519phVerifySignature, sizeof(kEd25519phVerifySignature), 0},
  };
  *count = sizeof(kValues) / sizeof(kValues[0]);
  return kValues;
}

// ---- Support ----

void selftest_hexdump(char *out, const uint8_t *in, size_t in_len) {
  static const char kHex[] = "0123456789abcdef";
  // Subtracting one before halving reserves the terminator, and the division rounds an odd
  // remainder down so that a byte is never split.
  const size_t n = in_len < (MAX_HEXDUMP_SIZE - 1) / 2 ? in_len : (MAX_HEXDUMP_SIZE - 1) / 2;
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = kHex[in[i] >> 4];
    out[2 * i + 1] = kHex[in[i] & 15];
  }
  out[2 * n] = '\0';
}

// Prints and returns; stopping the module or the process is left to the caller, which sees the 0
// returned by the test.
void selftest_report_failure(const char *message) {
  fprintf(stderr, "OZM-LC FIPS failure caused by:\n%s\n", message);
  fflush(stderr);
}

// Kept out of line: the stored answers are read through the pointer at run
// time, never folded into the caller.
__attribute__((noinline)) int selftest_check(const uint8_t *expected, const uint8_t *calculated,
                                             size_t len, const char *name, int report) {
  // Equal bytes end the check here, so the dump memory is needed only for a mismatch.
  if (memcmp_safe(expected, calculated, len) == 0) return 1;
  // Room for two full dumps and the text around them. The fixed words and newlines take 35
  // characters, which leaves about 40 for the name; snprintf cuts anything longer.
  const size_t message_size = 2 * MAX_HEXDUMP_SIZE + 75;
  // The message is an object of its own: written from the dumps in the
  // same object, the compiler could not tell the two apart.
  char *buffers = static_cast<char *>(mem_alloc(2 * MAX_HEXDUMP_SIZE));
  char *message = static_cast<char *>(mem_alloc(message_size));
  // Both allocations are tried before either is tested, so one may have succeeded while the other
  // failed; both pointers are released.
  if (buffers == nullptr || message == nullptr) {
    mem_free(buffers);
    mem_free(message);
    // Too little memory for the dump: the label alone.
    if (report) selftest_report_failure(name);
    return 0;
  }
  memset(buffers, 0, 2 * MAX_HEXDUMP_SIZE);
  memset(message, 0, message_size);
  // One allocation holds both dumps, each in its own half of MAX_HEXDUMP_SIZE bytes.
  char *expected_hex = buffers;
  char *calculated_hex = buffers + MAX_HEXDUMP_SIZE;
  selftest_hexdump(expected_hex, expected, len);
  selftest_hexdump(calculated_hex, calculated, len);
  snprintf(message, message_size, "%s failed.\nExpected:   %s\nCalculated: %s\n", name,
           expected_hex, calculated_hex);
  // With report at 0 the same text goes out without the FIPS heading. Either way the result is 0.
  if (report) {
    selftest_report_failure(message);
  } else {
    fputs(message, stderr);
    fputs("\n", stderr);
    fflush(stderr);
  }
  mem_free(message);
  mem_free(buffers);
  return 0;
}

int selftest_check_test(const uint8_t *expected, const uint8_t *calculated, size_t len,
                        const char *name) {
  return selftest_check(expected, calculated, len, name, 1);
}

// Always makes a new number, which the caller must release. *out is overwritten even on failure,
// with null, so it must not already own something.
int selftest_set_bignum(BigNum **out, const uint8_t *in, size_t len) {
  *out = bn_from_be_bytes(in, len, nullptr);
  return *out != nullptr;
}

// Writes r and s as two big-endian halves of fixed width: with len 64, r takes bytes 0 to 31 and s
// bytes 32 to 63. The padding keeps short values in place, so the result can be compared byte for
// byte. An odd len cannot be split and fails.
int selftest_ecdsa_sig_to_bytes(uint8_t *out, size_t len, const EcdsaSignature *sig) {
  if (len % 2 != 0) return 0;
  const size_t half = len / 2;
  return bn_to_be_bytes_padded(out, half, sig->r) &&
         bn_to_be_bytes_padded(out + half, half, sig->s);
}

// The reverse of selftest_ecdsa_sig_to_bytes. The halves are read into the numbers the new record
// already holds, so freeing the record is enough on failure. The caller owns the result; null
// means an odd len or a failed step.
EcdsaSignature *selftest_ecdsa_sig_from_bytes(const uint8_t *in, size_t len) {
  if (len % 2 != 0) return nullptr;
  EcdsaSignature *sig = ecdsa_sig_new();
  if (sig == nullptr) return nullptr;
  const size_t half = len / 2;
  if (bn_from_be_bytes(in, half, sig->r) == nullptr ||
      bn_from_be_bytes(in + half, half, sig->s) == nullptr) {
    ecdsa_sig_free(sig);
    return nullptr;
  }
  return sig;
}

// Loads the stored key with its CRT values. The eight numbers remain owned here and are released
// on return, on success too; the caller owns only the returned key.
RsaKey *selftest_rsa_key(void) {
  OwnedBn n, e, d, p, q, dmp1, dmq1, iqmp;
  if (!selftest_set_bignum(&n.p, kRsaN, sizeof(kRsaN)) ||
      !selftest_set_bignum(&e.p, kRsaE, sizeof(kRsaE)) ||
      !selftest_set_bignum(&d.p, kRsaD, sizeof(kRsaD)) ||
      !selftest_set_bignum(&p.p, kRsaP, sizeof(kRsaP)) ||
      !selftest_set_bignum(&q.p, kRsaQ, sizeof(kRsaQ)) ||
      !selftest_set_bignum(&dmp1.p, kRsaDmp1, sizeof(kRsaDmp1)) ||
      !selftest_set_bignum(&dmq1.p, kRsaDmq1, sizeof(kRsaDmq1)) ||
      !selftest_set_bignum(&iqmp.p, kRsaIqmp, sizeof(kRsaIqmp))) {
    return nullptr;
  }
  return rsa_new_private_key_crt(n.p, e.p, d.p, p.p, q.p, dmp1.p, dmq1.p, iqmp.p);
}

// Builds a key from big-endian parameters. The numbers are raw pointers instead of OwnedBn because
// the key takes them over in two stages, and each failure path must release just those it has not
// yet taken.
DhKey *selftest_dh_from_params(const uint8_t *p, size_t p_len, const uint8_t *q, size_t q_len,
                               const uint8_t *g, size_t g_len, const uint8_t *priv, size_t priv_len,
                               const uint8_t *pub, size_t pub_len) {
  OwnedDh dh(dh_alloc());
  // All start as null because the || chain stops at the first failure, and the cleanup below
  // releases the ones never reached as well.
  BigNum *bp = nullptr, *bq = nullptr, *bg = nullptr, *bpriv = nullptr, *bpub = nullptr;
  if (dh.p == nullptr || !selftest_set_bignum(&bp, p, p_len) ||
      !selftest_set_bignum(&bq, q, q_len) || !selftest_set_bignum(&bg, g, g_len) ||
      !selftest_set_bignum(&bpriv, priv, priv_len) || !selftest_set_bignum(&bpub, pub, pub_len) ||
      !dh_set_params(dh.p, bp, bq, bg)) {
    bn_release(bp);
    bn_release(bq);
    bn_release(bg);
    bn_release(bpriv);
    bn_release(bpub);
    return nullptr;
  }
  // From here p, q and g belong to dh and go with it. Releasing them here as well would free them
  // twice, so only the key pair is released.
  if (!dh_set_keys(dh.p, bpub, bpriv)) {
    bn_release(bpriv);
    bn_release(bpub);
    return nullptr;
  }
  DhKey *out = dh.p;
  // Clearing the holder stops its destructor from releasing the key that is being returned.
  dh.p = nullptr;
  return out;
}

DhKey *selftest_ffdh_fb_group(void) {
  return selftest_dh_from_params(kFbP, sizeof(kFbP), kFbQ, sizeof(kFbQ), kFbG, sizeof(kFbG),
                                 kFbPrivate, sizeof(kFbPrivate), kFbPublic, sizeof(kFbPublic));
}

// Takes the group from dh_ffdhe2048 and adds only a private value; the public one is passed as
// null. The caller owns the result.
DhKey *selftest_ffdhe2048_key(void) {
  OwnedDh dh(dh_ffdhe2048());
  BigNum *priv = bn_alloc();
  if (dh.p == nullptr || priv == nullptr) {
    bn_release(priv);
    return nullptr;
  }
  // The number refers to the stored words, 4 being a count of words and not of bytes.
  bn_attach_static_words(priv, kFfdhePrivateWords, 4);
  // On success the key owns priv, so it is released here only when the call fails.
  if (!dh_set_keys(dh.p, nullptr, priv)) {
    bn_release(priv);
    return nullptr;
  }
  DhKey *out = dh.p;
  dh.p = nullptr;
  return out;
}

// Sets the group first, since the coordinates and the private scalar only have meaning on a curve.
// The numbers x, y and d are released on return, and the key passes to the caller.
EcKey *selftest_ecdsa_p256_key(void) {
  OwnedEcKey key(ec_key_alloc());
  OwnedBn x, y, d;
  if (key.p == nullptr || !ec_key_set_group(key.p, ec_group_prime256v1()) ||
      !selftest_set_bignum(&x.p, kEcPublicX, sizeof(kEcPublicX)) ||
      !selftest_set_bignum(&y.p, kEcPublicY, sizeof(kEcPublicY)) ||
      !selftest_set_bignum(&d.p, kEcPrivate, sizeof(kEcPrivate)) ||
      !ec_key_set_public_affine(key.p, x.p, y.p) || !ec_key_set_private(key.p, d.p)) {
    return nullptr;
  }
  EcKey *out = key.p;
  key.p = nullptr;
  return out;
}

// ---- The fast tests ----

namespace {

// Checks CBC in both directions on two blocks, 32 bytes. Decryption starts from its own stored
// ciphertext and not from the output of the encryption step, so each direction is judged alone.
int aes_kats(void) {
  AesKey key;
  uint8_t iv[16], out[32];
  memcpy(iv, kAesIv, sizeof(iv));
  if (AES_set_encrypt_key(kAesKey, 128, &key) != 0) {
    plain_report("AES_set_encrypt_key failed.\n");
    return 0;
  }
  aes_cbc_encrypt(kAesCbcPlaintext, out, sizeof(out), &key, iv, 1);
  if (!selftest_check_test(kAesCbcCiphertext, out, sizeof(out), "AES-CBC-encrypt KAT")) return 0;

  // The first call has advanced iv to the last ciphertext block, so the stored IV must be loaded
  // again. Decryption also needs its own key schedule.
  memcpy(iv, kAesIv, sizeof(iv));
  if (AES_set_decrypt_key(kAesKey, 128, &key) != 0) {
    plain_report("AES_set_decrypt_key failed.\n");
    return 0;
  }
  aes_cbc_encrypt(kAesCbcDecryptCiphertext, out, sizeof(out), &key, iv, 0);
  return selftest_check_test(kAesCbcDecryptPlaintext, out, sizeof(out), "AES-CBC-decrypt KAT");
}

// Seals and then opens with one context and an all-zero nonce, which is acceptable only because
// key and data are fixed test values. Once the context is initialised, each branch falls through
// to the cleanup at the end.
int aes_gcm_kats(void) {
  AeadCtx ctx;
  aead_ctx_zero(&ctx);
  if (!EVP_AEAD_CTX_init(&ctx, aead_aes_128_gcm(), kAesKey, sizeof(kAesKey), 0, nullptr)) {
    plain_report("EVP_AEAD_CTX_init for AES-128-GCM failed.\n");
    return 0;
  }
  uint8_t nonce[12] = {0};
  const size_t nonce_len = EVP_AEAD_nonce_length(aead_aes_128_gcm());
  uint8_t out[256];
  size_t out_len = 0;
  int ok = 0;
  // The sealed bytes carry the authentication tag after the ciphertext, so this one comparison
  // covers both. The stored length decides how much is compared.
  if (!EVP_AEAD_CTX_seal(&ctx, out, &out_len, sizeof(out), nonce, nonce_len, kAesGcmPlaintext,
                         sizeof(kAesGcmPlaintext), nullptr, 0) ||
      !selftest_check_test(kAesGcmSealed, out, sizeof(kAesGcmSealed), "AES-GCM-encrypt KAT")) {
    plain_report("EVP_AEAD_CTX_seal for AES-128-GCM failed.\n");
  } else if (!EVP_AEAD_CTX_open(&ctx, out, &out_len, sizeof(out), nonce, nonce_len,
                                kAesGcmOpenSealed, sizeof(kAesGcmOpenSealed), nullptr, 0)) {
    selftest_report_failure("AES-GCM-decrypt KAT failed because EVP_AEAD_CTX_open failed");
  } else if (!selftest_check_test(kAesGcmOpenPlaintext, out, sizeof(kAesGcmOpenPlaintext),
                                  "AES-GCM-decrypt KAT")) {
    selftest_report_failure("AES-GCM-decrypt KAT failed because EVP_AEAD_CTX_open failed");
  } else {
    ok = 1;
  }
  aead_ctx_cleanup(&ctx);
  return ok;
}

// Walks one generator through instantiate, generate, reseed and generate. The order matters: each
// output depends on the state left by the steps before it, so the second answer holds only after
// the first generate has run. The && chain stops at the first failure.
int drbg_kats(void) {
  CtrDrbgState drbg;
  uint8_t out[64];
  int ok = ctr_drbg_instantiate(&drbg, kDrbgEntropy, kDrbgPersonalization,
                                sizeof(kDrbgPersonalization)) &&
           ctr_drbg_generate(&drbg, out, sizeof(out), kDrbgAdditional, sizeof(kDrbgAdditional)) &&
           selftest_check_test(kDrbgOutput, out, sizeof(out), "DRBG Generate KAT") &&
           ctr_drbg_reseed(&drbg, kDrbgReseedEntropy, kDrbgAdditional, sizeof(kDrbgAdditional)) &&
           ctr_drbg_generate(&drbg, out, sizeof(out), kDrbgAdditional, sizeof(kDrbgAdditional)) &&
           selftest_check_test(kDrbgReseedOutput, out, sizeof(out), "DRBG-reseed KAT");
  if (!ok) {
    ctr_drbg_wipe(&drbg);
    selftest_report_failure("CTR-DRBG failed");
    return 0;
  }
  // The wipe is itself under test: the whole state is compared with a zeroed one, so a field added
  // to the state and not cleared by ctr_drbg_wipe would fail here.
  ctr_drbg_wipe(&drbg);
  CtrDrbgState zero;
  memset(&zero, 0, sizeof(zero));
  return selftest_check_test(reinterpret_cast<const uint8_t *>(&zero),
                             reinterpret_cast<const uint8_t *>(&drbg), sizeof(drbg),
                             "DRBG Clear KAT");
}

// Runs four key derivations in turn, all over SHA-256, and stops at the first that fails. A
// mismatch is reported by the comparison; of the derivation calls themselves, only a failing
// SSKDF_digest prints a line of its own.
int kdf_kats(void) {
  uint8_t tls[32];
  if (!tls_prf(digest_sha256(), tls, sizeof(tls), kTlsSecret, sizeof(kTlsSecret), kTlsLabel,
               sizeof(kTlsLabel), kTlsSeed1, sizeof(kTlsSeed1), kTlsSeed2, sizeof(kTlsSeed2)) ||
      !selftest_check_test(kTlsOutput, tls, sizeof(tls), "TLS-KDF KAT")) {
    return 0;
  }
  // 25 bytes is less than one 32-byte SHA-256 block, so this also covers cutting a block short.
  // The 2 in the call is the iteration count.
  uint8_t pbkdf2[25];
  if (!pbkdf2_hmac(reinterpret_cast<const char *>(kPbkdf2Password), sizeof(kPbkdf2Password),
                   kPbkdf2Salt, sizeof(kPbkdf2Salt), 2, digest_sha256(), sizeof(pbkdf2), pbkdf2) ||
      !selftest_check_test(kPbkdf2Output, pbkdf2, sizeof(pbkdf2), "PBKDF2 KAT")) {
    return 0;
  }
  // 256 bytes take eight SHA-256 blocks, so the counter has to advance correctly for the answer to
  // match.
  uint8_t sskdf[256];
  if (!SSKDF_digest(sskdf, sizeof(sskdf), digest_sha256(), kSskdfSecret, sizeof(kSskdfSecret),
                    kSskdfInfo, sizeof(kSskdfInfo))) {
    plain_report("SSKDF_digest failed.\n");
    return 0;
  }
  if (!selftest_check_test(kSskdfOutput, sskdf, sizeof(sskdf), "SSKDF_digest KAT")) return 0;
  uint8_t kbkdf[16];
  return kbkdf_counter_hmac(kbkdf, sizeof(kbkdf), digest_sha256(), kKbkdfSecret,
                            sizeof(kKbkdfSecret), kKbkdfInfo, sizeof(kKbkdfInfo)) &&
         selftest_check_test(kKbkdfOutput, kbkdf, sizeof(kbkdf), "KBKDF-CTR-HMAC-SHA-256 KAT");
}

}  // namespace

// Not part of selftest_fast_kats or selftest_run_all, so a caller that wants it has to call it
// directly. The same holds for selftest_hmac_sha256_kat.
int selftest_sha256_kat(void) {
  uint8_t out[32];
  sha256_oneshot(kDigestInput, sizeof(kDigestInput), out);
  return selftest_check_test(kSha256Digest, out, sizeof(out), "SHA-256 KAT");
}

int selftest_sha512_kat(void) {
  uint8_t out[64];
  sha512_oneshot(kDigestInput, sizeof(kDigestInput), out);
  return selftest_check_test(kSha512Digest, out, sizeof(out), "SHA-512 KAT");
}

int selftest_sha3_256_kat(void) {
  uint8_t out[32];
  sha3_256_oneshot(kDigestInput, sizeof(kDigestInput), out);
  return selftest_check_test(kSha3_256Digest, out, sizeof(out), "SHA3-256 KAT");
}

int selftest_hkdf_sha256_kat(void) {
  // 42 bytes need two expand blocks, 32 + 10, so the chaining between blocks and the cut at the
  // end are both exercised.
  uint8_t out[42];
  hkdf(out, sizeof(out), digest_sha256(), kHkdfSecret, sizeof(kHkdfSecret), kHkdfSalt,
       sizeof(kHkdfSalt), kHkdfInfo, sizeof(kHkdfInfo));
  return selftest_check_test(kHkdfOutput, out, sizeof(out), "HKDF-SHA-256 KAT");
}

// Uses the stored digest input as both key and message. The tag must be exactly 32 bytes long
// before it is compared; a failed call or another length returns 0 without a report.
int selftest_hmac_sha256_kat(void) {
  uint8_t out[64];
  unsigned out_len = 0;
  if (hmac_oneshot(digest_sha256(), kDigestInput, sizeof(kDigestInput), kDigestInput,
                   sizeof(kDigestInput), out, &out_len) == nullptr ||
      out_len != 32) {
    return 0;
  }
  return selftest_check_test(kHmacSha256Tag, out, 32, "HMAC-SHA-256 KAT");
}

// Runs the symmetric, hash, generator and derivation tests in the order of their rows in
// selftest_stored_values. The comma expression computes SHA-1 first and then yields the comparison
// result, which lets it sit inside the && chain.
int selftest_fast_kats(void) {
  uint8_t sha1[20];
  return aes_kats() && aes_gcm_kats() &&
         (sha1_oneshot(kDigestInput, sizeof(kDigestInput), sha1),
          selftest_check_test(kSha1Digest, sha1, sizeof(sha1), "SHA-1 KAT")) &&
         selftest_sha512_kat() && selftest_sha3_256_kat() && selftest_hkdf_sha256_kat() &&
         drbg_kats() && kdf_kats();
}

// ---- The public-key tests ----

int selftest_rsa_kats(void) {
  OwnedRsa key(selftest_rsa_key());
  if (key.p == nullptr) {
    plain_report("RSA key construction failed\n");
    return 0;
  }
  // Signing draws no random numbers without blinding.
  rsa_set_flags(key.p, RSA_KEY_SKIP_BLINDING);
  // The signing call takes no capacity and may write rsa_size(key) bytes, so the stored modulus
  // must not be longer than 256 bytes.
  uint8_t sig[256];
  unsigned sig_len = 0;
  // PKCS #1 v1.5 signatures are deterministic, so the result can be compared with a stored one.
  // The length is tested first, so a short signature is not compared together with unwritten
  // bytes.
  if (!rsa_sign_message_pkcs1(digest_sha256(), kRsaMessage, sizeof(kRsaMessage), sig, &sig_len,
                              key.p) ||
      sig_len != sizeof(sig) ||
      !selftest_check_test(kRsaSignature, sig, sizeof(sig), "RSA-sign KAT")) {
    return 0;
  }
  // Verifies a stored signature and not the one just made, so that matching errors in signing and
  // verifying cannot cancel out.
  if (!rsa_verify_message_pkcs1(digest_sha256(), kRsaVerifyMessage, sizeof(kRsaVerifyMessage),
                                kRsaVerifySignature, sizeof(kRsaVerifySignature), key.p)) {
    selftest_report_failure("RSA-verify KAT failed");
    return 0;
  }
  return 1;
}

// Tests ECDSA signing, ECDSA verification and a P-256 shared point, the first two with the same
// key. The inner blocks release each signature before the next step begins.
int selftest_ecdsa_ecdh_kats(void) {
  OwnedEcKey key(selftest_ecdsa_p256_key());
  if (key.p == nullptr) {
    plain_report("ECDSA KeyGen failed\n");
    return 0;
  }
  {
    // ECDSA normally draws a fresh nonce, which would change the signature on each run; the stored
    // nonce makes it repeatable.
    OwnedSig sig(ecdsa_sign_message_fixed_nonce(digest_sha256(), kEcdsaMessage,
                                                sizeof(kEcdsaMessage), key.p, kEcdsaNonce,
                                                sizeof(kEcdsaNonce)));
    uint8_t bytes[64];
    // A mismatch is reported twice: first with the dumps under "ECDSA-sign signature", then with
    // the general line below.
    if (sig.p == nullptr || !selftest_ecdsa_sig_to_bytes(bytes, sizeof(bytes), sig.p) ||
        !selftest_check_test(kEcdsaSignature, bytes, sizeof(bytes), "ECDSA-sign signature")) {
      selftest_report_failure("ECDSA-sign KAT failed");
      return 0;
    }
  }
  {
    OwnedSig sig(
        selftest_ecdsa_sig_from_bytes(kEcdsaVerifySignature, sizeof(kEcdsaVerifySignature)));
    if (sig.p == nullptr || !ecdsa_verify_message(digest_sha256(), kEcdsaVerifyMessage,
                                                  sizeof(kEcdsaVerifyMessage), sig.p, key.p)) {
      selftest_report_failure("ECDSA-verify KAT failed");
      return 0;
    }
  }
  const EcGroup *group = ec_group_prime256v1();
  OwnedEcPoint peer(ec_point_new(group)), product(ec_point_new(group));
  OwnedBn k;
  // Holds an uncompressed point: one form byte, 4, and two coordinates of 32 bytes, 1 + 32 + 32 =
  // 65. The whole encoding is compared, so y is checked along with x.
  uint8_t z[65];
  return peer.p != nullptr && product.p != nullptr &&
         ec_point_from_octets(group, peer.p, kEcdhPeer, sizeof(kEcdhPeer), nullptr) &&
         selftest_set_bignum(&k.p, kEcdhScalar, sizeof(kEcdhScalar)) &&
         ec_point_mul(group, product.p, nullptr, peer.p, k.p, nullptr) &&
         ec_point_to_octets(group, product.p, 4, z, sizeof(z)) == sizeof(z) &&
         selftest_check_test(kEcdhZ, z, sizeof(z), "Z-computation");
}

namespace {

// Accepts null for dh and peer and counts it as failure, so callers can pass the results of their
// builders unchecked. DH_size is tested before computing because the secret is written to a
// 256-byte buffer. The padded form keeps leading zeros, so a correct result is 256 bytes whatever
// its value.
int ffdh_check(DhKey *dh, const BigNum *peer, const uint8_t *expected, const char *name) {
  uint8_t shared[256];
  return dh != nullptr && peer != nullptr && DH_size(dh) == 256 &&
         dh_compute_key_padded(shared, peer, dh) == 256 &&
         selftest_check_test(expected, shared, sizeof(shared), name);
}

}  // namespace

int selftest_ffdh_kats(void) {
  {
    // This block covers the named group; its key and peer are released before the second group,
    // given by explicit parameters, is built.
    OwnedDh dh(selftest_ffdhe2048_key());
    OwnedBn peer(bn_alloc());
    // The guard is needed only for attaching the words; a null peer is turned into a failure by
    // ffdh_check.
    if (peer.p != nullptr) bn_attach_static_words(peer.p, kFfdhePeerWords, 32);
    if (!ffdh_check(dh.p, peer.p, kFfdheShared, "FFC DH")) return 0;
  }
  OwnedDh dh(selftest_ffdh_fb_group());
  OwnedBn peer(bn_from_be_bytes(kFbPeer, sizeof(kFbPeer), nullptr));
  return ffdh_check(dh.p, peer.p, kFbShared, "FFC DH FB");
}

// Chains the steps through ok instead of returning early, so that the secret key and shared secret
// are wiped at the end whatever fails. Key generation runs on two seeds: the first result is
// checked by its public key, the second by its secret key.
int selftest_mlkem_kats(void) {
  uint8_t ek[OZM_MLKEM512_EK_BYTES], dk[OZM_MLKEM512_DK_BYTES], c[OZM_MLKEM512_CT_BYTES];
  uint8_t k[OZM_MLKEM_SS_BYTES];
  size_t ek_len = sizeof(ek), dk_len = sizeof(dk), c_len = sizeof(c), k_len = sizeof(k);
  int ok = mlkem512_sized_keypair_derand(ek, &ek_len, dk, &dk_len, kMlkemKeygenSeed1) == 0 &&
           selftest_check_test(kMlkemKeygenPublic, ek, sizeof(ek), "ML-KEM-keyGen-encaps");
  // The lengths are passed by address and may be changed by the call, so each is set back to the
  // buffer size before it is used again.
  ek_len = sizeof(ek);
  dk_len = sizeof(dk);
  ok = ok && mlkem512_sized_keypair_derand(ek, &ek_len, dk, &dk_len, kMlkemKeygenSeed2) == 0 &&
       selftest_check_test(kMlkemKeygenSecret, dk, sizeof(dk), "ML-KEM-keyGen-decaps");
  ok = ok &&
       mlkem512_sized_encaps_derand(c, &c_len, k, &k_len, kMlkemEncapsPublic,
                                    kMlkemEncapsRandomness) == 0 &&
       selftest_check_test(kMlkemEncapsCiphertext, c, sizeof(c), "ML-KEM-encapsulate-ciphertext") &&
       selftest_check_test(kMlkemEncapsShared, k, sizeof(k), "ML-KEM-encapsulate-shared-secret");
  k_len = sizeof(k);
  ok = ok && mlkem512_sized_decaps(k, &k_len, kMlkemDecapsCiphertext, kMlkemDecapsSecret) == 0 &&
       selftest_check_test(kMlkemDecapsShared, k, sizeof(k), "ML-KEM decapsulate non-rejection");
  k_len = sizeof(k);
  // ML-KEM does not report a bad ciphertext: decapsulation still returns 0 and yields a secret
  // derived from the key and the ciphertext. The test therefore expects success together with that
  // particular secret.
  ok = ok && mlkem512_sized_decaps(k, &k_len, kMlkemRejectCiphertext, kMlkemDecapsSecret) == 0 &&
       selftest_check_test(kMlkemRejectShared, k, sizeof(k),
                           "ML-KEM decapsulate implicit rejection");
  mem_secure_zero(dk, sizeof(dk));
  mem_secure_zero(k, sizeof(k));
  return ok;
}

// Generates a key from a stored seed, signs with it and verifies a stored signature. Fixed
// randomness makes the signature repeatable. The later steps use the generated pk and sk, but only
// after both have matched their stored answers.
int selftest_mldsa_kats(void) {
  // One heap block holds the public key, the secret key and the signature back to back, so there
  // is one allocation to test and one to free.
  uint8_t *buffers = static_cast<uint8_t *>(
      mem_alloc(sizeof(kMldsaPublic) + sizeof(kMldsaSecret) + sizeof(kMldsaSignature)));
  if (buffers == nullptr) return 0;
  uint8_t *pk = buffers, *sk = pk + sizeof(kMldsaPublic), *sig = sk + sizeof(kMldsaSecret);
  size_t sig_len = sizeof(kMldsaSignature);
  int ok =
      mldsa44_keypair_internal(pk, sk, kMldsaSeed) &&
      selftest_check_test(kMldsaPublic, pk, sizeof(kMldsaPublic), "ML-DSA-keyGen") &&
      selftest_check_test(kMldsaSecret, sk, sizeof(kMldsaSecret), "ML-DSA-keyGen") &&
      mldsa44_sign_internal(sk, sig, &sig_len, kMldsaMessage, sizeof(kMldsaMessage),
                            kMldsaEmptyContext, sizeof(kMldsaEmptyContext), kMldsaRandomness) &&
      sig_len == sizeof(kMldsaSignature) &&
      selftest_check_test(kMldsaSignature, sig, sig_len, "ML-DSA-sign");
  // Skipped when an earlier step has failed, so the verify failure is not reported on top of it.
  if (ok && !mldsa44_verify_internal(pk, kMldsaVerifySignature, sizeof(kMldsaVerifySignature),
                                     kMldsaVerifyMessage, sizeof(kMldsaVerifyMessage),
                                     kMldsaEmptyContext, sizeof(kMldsaEmptyContext))) {
    selftest_report_failure("ML-DSA-verify failed");
    ok = 0;
  }
  // The secret key is wiped while the block is still owned, and this line is reached whether or
  // not the steps passed.
  mem_secure_zero(sk, sizeof(kMldsaSecret));
  mem_free(buffers);
  return ok;
}

// Ed25519 signing draws no randomness, so the signature can be compared directly. Verification
// uses a separate stored message and signature.
int selftest_ed25519_kats(void) {
  uint8_t sig[64];
  if (!ed25519_sign(sig, kEd25519Message, sizeof(kEd25519Message), kEd25519PrivateKey) ||
      !selftest_check_test(kEd25519Signature, sig, sizeof(sig), "ED25519-sign")) {
    selftest_report_failure("ED25519-sign failed");
    return 0;
  }
  // The 64-byte private key is the 32-byte seed followed by the public key, so + 32 points at the
  // public half.
  if (!ed25519_verify(kEd25519VerifyMessage, sizeof(kEd25519VerifyMessage), kEd25519VerifySignature,
                      kEd25519PrivateKey + 32)) {
    selftest_report_failure("ED25519-verify failed");
    return 0;
  }
  return 1;
}

// The prehashed variant: the message is hashed first and a context string is bound into the
// signature, so signing and verifying must be given the same context. The key is the one used by
// selftest_ed25519_kats.
int selftest_ed25519ph_kats(void) {
  uint8_t sig[64];
  if (!ed25519ph_sign(sig, kEd25519phMessage, sizeof(kEd25519phMessage), kEd25519PrivateKey,
                      kEd25519phContext, sizeof(kEd25519phContext)) ||
      !selftest_check_test(kEd25519phSignature, sig, sizeof(sig), "ED25519ph-sign")) {
    return 0;
  }
  if (!ed25519ph_verify(kEd25519phVerifyMessage, sizeof(kEd25519phVerifyMessage),
                        kEd25519phVerifySignature, kEd25519PrivateKey + 32, kEd25519phContext,
                        sizeof(kEd25519phContext))) {
    selftest_report_failure("ED25519ph-verify failed");
    return 0;
  }
  return 1;
}

// Returns 1 only if each group passes and stops at the first that fails, so later groups do not
// run after a failure. Keep this order in step with the rows of selftest_stored_values.
int selftest_run_all(void) {
  return selftest_fast_kats() && selftest_rsa_kats() && selftest_ecdsa_ecdh_kats() &&
         selftest_ffdh_kats() && selftest_mlkem_kats() && selftest_mldsa_kats() &&
         selftest_ed25519_kats() && selftest_ed25519ph_kats();
}

}  // namespace ozm_lc
