// RSA keys, signature padding, the public and private operations, key
// checks and key generation.
//
//   RsaKey *key = rsa_new_private_key_crt(n, e, d, p, q, dmp1, dmq1, iqmp);
//   uint8_t sig[512];
//   unsigned sig_len;
//   int type = digest_md_type(digest_sha256());
//   if (!rsa_sign_pkcs1(type, digest, 32, sig, &sig_len, key)) { ... }
//   rsa_verify_pkcs1(type, digest, 32, sig, sig_len, key);
//   rsa_release(key);
//
// Operations return 1 or 0 (pointers: null on failure) and queue a reason of
// library 4 on failure unless stated otherwise. A key owns every number it
// points to. Private values never take a branch or memory index that depends
// on them; only pass or fail outcomes are made public.
#ifndef OZM_LC_RSA_H
#define OZM_LC_RSA_H

#include "ozm_lc/bn.h"
#include "ozm_lc/digest.h"
#include "ozm_lc/engine.h"
#include "ozm_lc/ex_data.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

// A key record joins the RSA numbers, a table of replaceable operations and a lock-guarded cache
// of values derived from those numbers. Signing pads a digest to the length of the modulus, then
// raises it to the private exponent, blinded and by way of the two primes where the key allows;
// verification applies the public exponent and checks the padding. The cache has to be ready
// before the CRT and blinding helpers can work, and it fits only the numbers it was built from.
struct RsaKey;
struct RsaBlinding;

enum : int {
  // Key flags are separate bits held together in one int: 0x08 and 0x40 set together read 0x48.
  RSA_KEY_SKIP_BLINDING = 0x08,
  RSA_KEY_NO_PUBLIC_EXPONENT = 0x40,
  RSA_KEY_LARGE_PUBLIC_EXPONENT = 0x80,
  // Belongs in a method table's flags, not in a key's, so it doesn't collide with the bits above.
  RSA_METHOD_OPAQUE_KEY = 1,

  // Kinds tell which numbers a key carries, since that decides which private path can run: without
  // factors only the full-length power by d is possible, and the CRT path also needs dmp1, dmq1
  // and iqmp.
  RSA_KIND_PUBLIC = 0,
  RSA_KIND_PRIVATE_NO_FACTORS = 1,
  RSA_KIND_PRIVATE_NO_CRT = 2,
  RSA_KIND_PRIVATE_CRT = 3,
  RSA_KIND_PRIVATE_NO_E = 4,
  RSA_KIND_INVALID = 5,

  RSA_PAD_PKCS1 = 1,
  RSA_PAD_NONE = 3,

  // Negative salt lengths are selectors, not sizes. With SHA-256, -1 means 32 bytes; -2 means the
  // longest salt that fits when signing, which for a 2,048-bit key is 256 - 32 - 2 = 222 bytes,
  // and whatever length the block reveals when verifying.
  PSS_SALT_LEN_HASH = -1,
  PSS_SALT_LEN_MAX_OR_FOUND = -2,

  RSA_MAX_MODULUS_BITS = 16384,
  // The usual exponent 65,537 takes 17 bits and so lies well within this bound.
  RSA_SMALL_E_MAX_BITS = 33,
  MAX_BLINDINGS_PER_RSA = 1024,
  // A 16-byte MD5 digest followed by a 20-byte SHA-1 digest, the form TLS signed with RSA before
  // version 1.2.
  SSL_SIG_LENGTH = 36,
  RSA_MD5_SHA1_TYPE = 114,
};

// Keys hold only a pointer to their table, so the table has to outlive every key that uses it.
struct RsaMethod {
  void *app_data;
  int (*init)(RsaKey *key);
  int (*finish)(RsaKey *key);
  size_t (*size)(const RsaKey *key);
  // Gets the bare digest and its type, so the hook itself has to add the DigestInfo prefix and
  // padding. No capacity is passed: |out| must have room for a full signature.
  int (*sign)(int type, const uint8_t *digest, unsigned digest_len, uint8_t *out, unsigned *out_len,
              const RsaKey *key);
  // (output capacity, input, output, key, padding) -> output length or < 0.
  int (*sign_raw)(int capacity, const uint8_t *in, uint8_t *out, RsaKey *key, int padding);
  int (*verify_raw)(int capacity, const uint8_t *in, uint8_t *out, RsaKey *key, int padding);
  int (*decrypt)(int capacity, const uint8_t *in, uint8_t *out, RsaKey *key, int padding);
  int (*encrypt)(int capacity, const uint8_t *in, uint8_t *out, RsaKey *key, int padding);
  // Works on whole blocks without padding: |in| and |out| are both |len| bytes.
  int (*private_transform)(RsaKey *key, uint8_t *out, const uint8_t *in, size_t len);
  int flags;
};

struct RsaKey {
  const RsaMethod *method;
  BigNum *n;
  BigNum *e;
  BigNum *d;
  BigNum *p;
  BigNum *q;
  // CRT exponents are d reduced by p - 1 and by q - 1, and iqmp is the inverse of q modulo p. With
  // p = 11, q = 3, e = 3 and d = 7 they are 7, 1 and 4, since 3 * 4 = 12 leaves 1 modulo 11.
  BigNum *dmp1;
  BigNum *dmq1;
  BigNum *iqmp;
  void *pss_params;
  ExData extra_data;
  // Owners share one record through this count: rsa_up_ref adds an owner and rsa_release drops
  // one, so each added reference needs its own release.
  CryptoRefcount ref_count;
  int flags;
  CryptoMutex lock;
  // Cache, guarded by |lock|.
  MontgomeryContext *mont_n;
  MontgomeryContext *mont_p;
  MontgomeryContext *mont_q;
  // Copies of the private exponents at a fixed width. Leading zero words are kept, because
  // trimming them would let the running time show how large the secret is.
  BigNum *d_padded;
  BigNum *dmp1_padded;
  BigNum *dmq1_padded;
  // Kept in Montgomery form so that one Montgomery multiplication by an ordinary value cancels the
  // extra R and gives a plain product modulo p.
  BigNum *iqmp_in_mont;
  size_t num_blindings;
  // Runs parallel to |blindings_inuse|: entry i there tells whether slot i is lent out, and both
  // arrays have |num_blindings| entries.
  RsaBlinding **blinding_slots;
  uint8_t *blindings_inuse;
  // Ties the slots to a fork generation. After a fork, parent and child hold the same blinding
  // pairs, and using them in both would repeat supposedly random factors.
  uint64_t blinding_generation;
  unsigned cache_ready : 1;
  // p * q == n, found while the cache was built; the CRT path needs it.
  unsigned crt_consistent : 1;
};

// Hides the input of a private operation. Leaving out R, take n = 33, e = 3, d = 7, r = 2: the
// factors are 8 and 17. Input 5 becomes 5 * 8 = 7 modulo 33, 7^7 gives 28, and 28 * 17 gives 14,
// which is 5^7 modulo 33. The exponentiation never sees the 5.
struct RsaBlinding {
  BigNum *blind_factor;    // r^e * R mod n
  BigNum *unblind_factor;  // r^-1 * R mod n
  // Counts uses since the last random draw, which tells when cheap updates must give way to a new
  // draw.
  uint32_t uses;
};

// ---- Key record and method ----
RsaKey *rsa_new_method(const Engine *engine) OZM_LC_SYMBOL(rsa_new_method);
RsaKey *rsa_alloc(void) OZM_LC_SYMBOL(rsa_alloc);
// A copy of the modulus alone, flagged as having no public exponent.
RsaKey *rsa_new_method_no_e(const Engine *engine, const BigNum *n)
    OZM_LC_SYMBOL(rsa_new_method_no_e);
// 1 unless blinding was switched off (or the key is null).
int rsa_blinding_on(const RsaKey *key) OZM_LC_SYMBOL(rsa_blinding_on);
void rsa_blinding_off(RsaKey *key) OZM_LC_SYMBOL(rsa_blinding_off);
int rsa_up_ref(RsaKey *key) OZM_LC_SYMBOL(rsa_up_ref);
void rsa_release(RsaKey *key) OZM_LC_SYMBOL(rsa_release);
const RsaMethod *rsa_default_method(void) OZM_LC_SYMBOL(rsa_default_method);

unsigned rsa_bits(const RsaKey *key) OZM_LC_SYMBOL(rsa_bits);
// Bytes needed for the modulus, rounded up, and so the length of a signature: 2,048 bits give 256,
// 2,049 give 257.
unsigned rsa_size(const RsaKey *key) OZM_LC_SYMBOL(rsa_size);
// The modulus's byte length, what the size query falls back on.
size_t rsa_size_from_modulus(const RsaKey *key) OZM_LC_SYMBOL(rsa_size_from_modulus);
// The getters lend the key's own pointer: the caller must not free it, nor use it once the key is
// released or the number replaced. A number the key lacks comes back null.
const BigNum *rsa_get_n(const RsaKey *key) OZM_LC_SYMBOL(rsa_get_n);
const BigNum *rsa_get_e(const RsaKey *key) OZM_LC_SYMBOL(rsa_get_e);
const BigNum *rsa_get_d(const RsaKey *key) OZM_LC_SYMBOL(rsa_get_d);
const BigNum *rsa_get_p(const RsaKey *key) OZM_LC_SYMBOL(rsa_get_p);
const BigNum *rsa_get_q(const RsaKey *key) OZM_LC_SYMBOL(rsa_get_q);
const BigNum *rsa_get_dmp1(const RsaKey *key) OZM_LC_SYMBOL(rsa_get_dmp1);
const BigNum *rsa_get_dmq1(const RsaKey *key) OZM_LC_SYMBOL(rsa_get_dmq1);
const BigNum *rsa_get_iqmp(const RsaKey *key) OZM_LC_SYMBOL(rsa_get_iqmp);
void rsa_get0_key(const RsaKey *key, const BigNum **n, const BigNum **e, const BigNum **d)
    OZM_LC_SYMBOL(rsa_get0_key);
void rsa_get0_factors(const RsaKey *key, const BigNum **p, const BigNum **q)
    OZM_LC_SYMBOL(rsa_get0_factors);
void rsa_get0_crt_params(const RsaKey *key, const BigNum **dmp1, const BigNum **dmq1,
                         const BigNum **iqmp) OZM_LC_SYMBOL(rsa_get0_crt_params);
// The set0 functions hand the numbers themselves to the key instead of copying them, so after
// success the caller must not free them.
int rsa_set0_key(RsaKey *key, BigNum *n, BigNum *e, BigNum *d) OZM_LC_SYMBOL(rsa_set0_key);
int rsa_set0_factors(RsaKey *key, BigNum *p, BigNum *q) OZM_LC_SYMBOL(rsa_set0_factors);
int rsa_set0_crt_params(RsaKey *key, BigNum *dmp1, BigNum *dmq1, BigNum *iqmp)
    OZM_LC_SYMBOL(rsa_set0_crt_params);
// Stores a copy, unlike the set0 functions, so |value| stays the caller's.
int rsa_set_bn_dup(BigNum **field, const BigNum *value) OZM_LC_SYMBOL(rsa_set_bn_dup);
int rsa_key_kind(const RsaKey *key) OZM_LC_SYMBOL(rsa_key_kind);
int rsa_check_public_key(const RsaKey *key) OZM_LC_SYMBOL(rsa_check_public_key);
// Needed when the key's numbers change, since contexts, padded exponents and blindings made from
// the old ones would give wrong results. rsa_ensure_cached builds them again.
void rsa_clear_cached_private(RsaKey *key) OZM_LC_SYMBOL(rsa_clear_cached_private);

int rsa_get_flags(const RsaKey *key) OZM_LC_SYMBOL(rsa_get_flags);
void rsa_set_flags(RsaKey *key, int mask) OZM_LC_SYMBOL(rsa_set_flags);
int rsa_test_flags(const RsaKey *key, int mask) OZM_LC_SYMBOL(rsa_test_flags);
int rsa_meth_is_opaque(const RsaKey *key) OZM_LC_SYMBOL(rsa_meth_is_opaque);
int rsa_set_method(RsaKey *key, const RsaMethod *method) OZM_LC_SYMBOL(rsa_set_method);
const RsaMethod *rsa_get_method(const RsaKey *key) OZM_LC_SYMBOL(rsa_get_method);
RsaMethod *rsa_meth_new(const char *name, int flags) OZM_LC_SYMBOL(rsa_meth_new);
void rsa_meth_free(RsaMethod *method) OZM_LC_SYMBOL(rsa_meth_free);
int rsa_meth_set_app_data(RsaMethod *method, void *app_data) OZM_LC_SYMBOL(rsa_meth_set_app_data);
int rsa_meth_set_init(RsaMethod *method, int (*init)(RsaKey *)) OZM_LC_SYMBOL(rsa_meth_set_init);
int rsa_meth_set_finish(RsaMethod *method, int (*finish)(RsaKey *))
    OZM_LC_SYMBOL(rsa_meth_set_finish);
int rsa_meth_set_sign(RsaMethod *method, int (*sign)(int, const uint8_t *, unsigned, uint8_t *,
                                                     unsigned *, const RsaKey *))
    OZM_LC_SYMBOL(rsa_meth_set_sign);
// Four hooks share this one type, so the compiler cannot notice a hook installed in the wrong
// slot.
typedef int (*RsaRawHook)(int capacity, const uint8_t *in, uint8_t *out, RsaKey *key, int padding);
int rsa_meth_set_sign_raw(RsaMethod *method, RsaRawHook hook) OZM_LC_SYMBOL(rsa_meth_set_sign_raw);
int rsa_meth_set_verify_raw(RsaMethod *method, RsaRawHook hook)
    OZM_LC_SYMBOL(rsa_meth_set_verify_raw);
int rsa_meth_set_decrypt(RsaMethod *method, RsaRawHook hook) OZM_LC_SYMBOL(rsa_meth_set_decrypt);
int rsa_meth_set_encrypt(RsaMethod *method, RsaRawHook hook) OZM_LC_SYMBOL(rsa_meth_set_encrypt);

int rsa_ex_new_index(long argl, void *argp, void *unused1, void *unused2, CRYPTO_EX_free *free_func)
    OZM_LC_SYMBOL(rsa_ex_new_index);
int rsa_ex_set(RsaKey *key, int index, void *value) OZM_LC_SYMBOL(rsa_ex_set);
void *rsa_ex_get(const RsaKey *key, int index) OZM_LC_SYMBOL(rsa_ex_get);
ExDataClass *rsa_ex_data_class(void) OZM_LC_SYMBOL(rsa_ex_data_class);

// ---- Signature padding and MGF1 ----
int rsa_pkcs1_type1_pad(uint8_t *out, size_t k, const uint8_t *msg, size_t msg_len)
    OZM_LC_SYMBOL(rsa_pkcs1_type1_pad);
// Expects 00 01, at least eight FF bytes, a 00 and then the message. That costs 11 bytes, so a
// 256-byte block carries at most 245.
int rsa_pkcs1_type1_check(uint8_t *out, size_t *out_len, size_t capacity, const uint8_t *block,
                          size_t block_len) OZM_LC_SYMBOL(rsa_pkcs1_type1_check);
int rsa_no_padding_copy(uint8_t *out, size_t block_len, const uint8_t *in, size_t in_len)
    OZM_LC_SYMBOL(rsa_no_padding_copy);
// |m_hash| is the finished message hash, with its length given by |md|; |out| takes a block as
// long as the modulus.
int rsa_pss_add_padding(const RsaKey *key, uint8_t *out, const uint8_t *m_hash,
                        const DigestMethod *md, const DigestMethod *mgf1_md, int salt_len)
    OZM_LC_SYMBOL(rsa_pss_add_padding);
int rsa_pss_verify_padding(const RsaKey *key, const uint8_t *m_hash, const DigestMethod *md,
                           const DigestMethod *mgf1_md, const uint8_t *block, int salt_len)
    OZM_LC_SYMBOL(rsa_pss_verify_padding);
// Hashes the seed followed by a four-byte counter from 0 upwards and joins the digests, cutting
// the last one short. With SHA-256, 100 bytes take four hashes, of which the last gives 4 bytes.
int rsa_mgf1_mask(uint8_t *out, size_t len, const uint8_t *seed, size_t seed_len,
                  const DigestMethod *md) OZM_LC_SYMBOL(rsa_mgf1_mask);

// ---- Public operation and signatures ----
int rsa_verify_raw(RsaKey *key, size_t *out_len, uint8_t *out, size_t capacity, const uint8_t *in,
                   size_t in_len, int padding) OZM_LC_SYMBOL(rsa_verify_raw);
int rsa_verify_raw_service(RsaKey *key, size_t *out_len, uint8_t *out, size_t capacity,
                           const uint8_t *in, size_t in_len, int padding)
    OZM_LC_SYMBOL(rsa_verify_raw_service);
int rsa_sign_raw_core(RsaKey *key, size_t *out_len, uint8_t *out, size_t capacity,
                      const uint8_t *in, size_t in_len, int padding)
    OZM_LC_SYMBOL(rsa_sign_raw_core);
int rsa_sign_raw_dispatch(RsaKey *key, size_t *out_len, uint8_t *out, size_t capacity,
                          const uint8_t *in, size_t in_len, int padding)
    OZM_LC_SYMBOL(rsa_sign_raw_dispatch);
int rsa_sign_raw_service(RsaKey *key, size_t *out_len, uint8_t *out, size_t capacity,
                         const uint8_t *in, size_t in_len, int padding)
    OZM_LC_SYMBOL(rsa_sign_raw_service);
// Ties the length to the type, 32 for SHA-256 and 36 for RSA_MD5_SHA1_TYPE, so that a truncated
// digest is not signed under the full digest's name.
int rsa_check_digest_length(int type, size_t digest_len) OZM_LC_SYMBOL(rsa_check_digest_length);
// Puts the DER prefix naming the hash before the digest: 19 + 32 = 51 bytes for SHA-256. The MD5
// and SHA-1 pair has no prefix, so |*out| can be the caller's own digest; |*is_alloced| tells
// whether there is a buffer to free.
int rsa_add_digest_info(uint8_t **out, size_t *out_len, int *is_alloced, int type,
                        const uint8_t *digest, size_t digest_len)
    OZM_LC_SYMBOL(rsa_add_digest_info);
// No capacity is passed, so |out| must hold rsa_size(key) bytes; a 512-byte buffer is enough for
// keys up to 4,096 bits.
int rsa_sign_pkcs1(int type, const uint8_t *digest, size_t digest_len, uint8_t *out,
                   unsigned *out_len, RsaKey *key) OZM_LC_SYMBOL(rsa_sign_pkcs1);
int rsa_sign_pkcs1_service(int type, const uint8_t *digest, size_t digest_len, uint8_t *out,
                           unsigned *out_len, RsaKey *key) OZM_LC_SYMBOL(rsa_sign_pkcs1_service);
int rsa_verify_pkcs1(int type, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
                     size_t sig_len, RsaKey *key) OZM_LC_SYMBOL(rsa_verify_pkcs1);
int rsa_verify_pkcs1_service(int type, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
                             size_t sig_len, RsaKey *key) OZM_LC_SYMBOL(rsa_verify_pkcs1_service);
int rsa_sign_pss(RsaKey *key, size_t *out_len, uint8_t *out, size_t capacity, const uint8_t *digest,
                 size_t digest_len, const DigestMethod *md, const DigestMethod *mgf1_md,
                 int salt_len) OZM_LC_SYMBOL(rsa_sign_pss);
int rsa_verify_pss(RsaKey *key, const uint8_t *digest, size_t digest_len, const DigestMethod *md,
                   const DigestMethod *mgf1_md, int salt_len, const uint8_t *sig, size_t sig_len)
    OZM_LC_SYMBOL(rsa_verify_pss);
int rsa_sign_message_pkcs1(const DigestMethod *md, const uint8_t *msg, size_t msg_len, uint8_t *out,
                           unsigned *out_len, RsaKey *key) OZM_LC_SYMBOL(rsa_sign_message_pkcs1);
int rsa_verify_message_pkcs1(const DigestMethod *md, const uint8_t *msg, size_t msg_len,
                             const uint8_t *sig, size_t sig_len, RsaKey *key)
    OZM_LC_SYMBOL(rsa_verify_message_pkcs1);

// ---- Key checks and checked constructors ----
int rsa_check_key(const RsaKey *key) OZM_LC_SYMBOL(rsa_check_key);
int rsa_check_fips(RsaKey *key) OZM_LC_SYMBOL(rsa_check_fips);
int rsa_pairwise_test(RsaKey *key) OZM_LC_SYMBOL(rsa_pairwise_test);
const BigNum *rsa_gcd_check_constant(void) OZM_LC_SYMBOL(rsa_gcd_check_constant);
// Constructors take const numbers and the key owns copies, so the caller still frees its own.
RsaKey *rsa_new_public_key(const BigNum *n, const BigNum *e) OZM_LC_SYMBOL(rsa_new_public_key);
RsaKey *rsa_new_private_key(const BigNum *n, const BigNum *e, const BigNum *d)
    OZM_LC_SYMBOL(rsa_new_private_key);
RsaKey *rsa_new_private_key_crt(const BigNum *n, const BigNum *e, const BigNum *d, const BigNum *p,
                                const BigNum *q, const BigNum *dmp1, const BigNum *dmq1,
                                const BigNum *iqmp) OZM_LC_SYMBOL(rsa_new_private_key_crt);
// Without the public exponent r^e cannot be computed, so such a key can neither be blinded this
// way nor have its results checked by the public operation.
RsaKey *rsa_new_private_key_no_e(const BigNum *n, const BigNum *d)
    OZM_LC_SYMBOL(rsa_new_private_key_no_e);
RsaKey *rsa_new_public_key_large_e(const BigNum *n, const BigNum *e)
    OZM_LC_SYMBOL(rsa_new_public_key_large_e);
RsaKey *rsa_new_private_key_large_e(const BigNum *n, const BigNum *e, const BigNum *d,
                                    const BigNum *p, const BigNum *q, const BigNum *dmp1,
                                    const BigNum *dmq1, const BigNum *iqmp)
    OZM_LC_SYMBOL(rsa_new_private_key_large_e);

// ---- Private operation, blinding and CRT ----
int rsa_private_transform(RsaKey *key, uint8_t *out, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(rsa_private_transform);
int rsa_private_transform_service(RsaKey *key, uint8_t *out, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(rsa_private_transform_service);
int rsa_private_transform_default(RsaKey *key, uint8_t *out, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(rsa_private_transform_default);
// Has to succeed before the Montgomery contexts, padded exponents or |crt_consistent| are read;
// the fields are guarded by the key's lock because several threads may reach a new key at once.
int rsa_ensure_cached(RsaKey *key, BnScratchPool *pool) OZM_LC_SYMBOL(rsa_ensure_cached);
int rsa_fixed_width_copy(BigNum **field, const BigNum *value, int width)
    OZM_LC_SYMBOL(rsa_fixed_width_copy);
// Computes one power per prime and joins them. For input 5 with p = 11, q = 3: 5^7 modulo 11 is 3,
// 5^1 modulo 3 is 2, iqmp * (3 - 2) is 4, and 2 + 4 * 3 = 14, the same as 5^7 modulo 33. A fault
// in just one half can expose a factor of n, hence the check on the result.
int rsa_private_crt(BigNum *r0, const BigNum *in, RsaKey *key, BnScratchPool *pool)
    OZM_LC_SYMBOL(rsa_private_crt);
// Reduces by Montgomery steps instead of a division, whose timing could depend on the secret
// prime. The method needs |in| below prime * R, which holds when |in| is below p * q and
// |other_prime| is below R.
int rsa_mod_montgomery(BigNum *r, const BigNum *in, const MontgomeryContext *mont,
                       const BigNum *other_prime, BnScratchPool *pool)
    OZM_LC_SYMBOL(rsa_mod_montgomery);
// Lends one pair to one caller at a time. |*out_index| has to go back unchanged to
// rsa_blinding_release, or the wrong slot is marked free.
RsaBlinding *rsa_blinding_acquire(RsaKey *key, size_t *out_index, BnScratchPool *pool)
    OZM_LC_SYMBOL(rsa_blinding_acquire);
void rsa_blinding_release(RsaKey *key, RsaBlinding *blinding, size_t index)
    OZM_LC_SYMBOL(rsa_blinding_release);
RsaBlinding *blinding_alloc(void) OZM_LC_SYMBOL(blinding_alloc);
void blinding_free(RsaBlinding *blinding) OZM_LC_SYMBOL(blinding_free);
// Makes the pair due for a fresh random draw before it is used again.
void blinding_invalidate(RsaBlinding *blinding) OZM_LC_SYMBOL(blinding_invalidate);
// Squaring both factors keeps them matched without a new inversion: 8 and 17 modulo 33 become 31
// and 25, the pair for r = 4.
int rsa_blinding_update(RsaBlinding *b, const BigNum *e, const MontgomeryContext *mont,
                        BnScratchPool *pool) OZM_LC_SYMBOL(rsa_blinding_update);
// Draws a new r, which needs an inverse modulo n; a value sharing a factor with n has none.
int rsa_blinding_refresh(RsaBlinding *b, const BigNum *e, const MontgomeryContext *mont,
                         BnScratchPool *pool) OZM_LC_SYMBOL(rsa_blinding_refresh);
// Can move the pair on before multiplying, which is why |b| is not const here.
int rsa_blinding_convert(BigNum *value, RsaBlinding *b, const BigNum *e,
                         const MontgomeryContext *mont, BnScratchPool *pool)
    OZM_LC_SYMBOL(rsa_blinding_convert);
// Must use the very pair that blinded this value, before any further update, or the factors no
// longer cancel.
int rsa_blinding_invert(BigNum *value, const RsaBlinding *b, const MontgomeryContext *mont,
                        BnScratchPool *pool) OZM_LC_SYMBOL(rsa_blinding_invert);

// Test seam: when set, sees the CRT result before it is checked, so a test
// can inject a computation fault. Null in normal use.
extern void (*rsa_crt_fault_hook)(BigNum *result) OZM_LC_SYMBOL(rsa_crt_fault_hook);
// Counts fresh blinding draws in this process, for tests of the reuse rule.
uint64_t rsa_blinding_draw_count(void) OZM_LC_SYMBOL(rsa_blinding_draw_count);

// ---- Key generation ----
int rsa_generate_key(RsaKey *key, int bits, const BigNum *e, BnProgressCallback *cb)
    OZM_LC_SYMBOL(rsa_generate_key);
int rsa_generate_key_fips_65537(RsaKey *key, int bits, BnProgressCallback *cb)
    OZM_LC_SYMBOL(rsa_generate_key_fips_65537);
// Generation can fail by chance, so whole attempts are repeated up to a limit instead of failing
// the caller at once.
int rsa_generate_key_retry(RsaKey *key, int bits, const BigNum *e, BnProgressCallback *cb, int fips)
    OZM_LC_SYMBOL(rsa_generate_key_retry);
int rsa_generate_key_core(RsaKey *key, int bits, const BigNum *e, BnProgressCallback *cb)
    OZM_LC_SYMBOL(rsa_generate_key_core);
// Candidates below sqrt(2) * 2^(bits-1) are rejected: two 1,024-bit primes above it multiply to at
// least 2^2047, so n has its full 2,048 bits. The prime must also differ from |other| by more than
// 2^(bits-100), and prime - 1 must share no factor with e, or d would not exist.
int rsa_generate_prime(BigNum *out, int bits, const BigNum *e, const BigNum *other,
                       const BigNum *sqrt2, const BigNum *pow2_bits_100, BnScratchPool *pool,
                       BnProgressCallback *cb) OZM_LC_SYMBOL(rsa_generate_prime);
int rsa_bn_ensure(BigNum **field) OZM_LC_SYMBOL(rsa_bn_ensure);
// Frees the old |*dst| and moves |*src| into it, leaving |*src| null so that later cleanup does
// not free the number twice.
void rsa_replace_bn(BigNum **dst, BigNum **src) OZM_LC_SYMBOL(rsa_replace_bn);
void rsa_replace_mont(MontgomeryContext **dst, MontgomeryContext **src)
    OZM_LC_SYMBOL(rsa_replace_mont);

}  // namespace ozm_lc

#endif  // OZM_LC_RSA_H
