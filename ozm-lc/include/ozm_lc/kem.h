// Key encapsulation through the key envelope: one key type (970) and a
// descriptor per parameter set, ML-KEM-512/768/1024 and the three Kyber
// round-3 sets.
//
//   EvpPkeyCtx *ctx = evp_pkey_ctx_create_for_type(PKEY_TYPE_KEM, nullptr);
//   evp_pkey_keygen_init(ctx);
//   evp_pkey_ctx_set_kem_params(ctx, OZM_NID_MLKEM768);
//   EVP_PKEY *key = nullptr;
//   evp_pkey_keygen(ctx, &key);
//   ...
//   EVP_PKEY *peer = evp_pkey_kem_new_raw_public_key(OZM_NID_MLKEM768, ek, 1184);
//
// Results are 1 or 0 (null for pointers), with library 6 recorded.
#ifndef OZM_LC_KEM_H
#define OZM_LC_KEM_H

#include "ozm_lc/base.h"
#include "ozm_lc/evp.h"
#include "ozm_lc/nid.h"

namespace ozm_lc {

// A scheme's five operations; each returns 1 on success, 0 on failure.
struct KemMethod {
  int (*generate_key_from_seed)(uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len,
                                const uint8_t *seed);
  int (*generate_key)(uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len);
  int (*encapsulate_with_seed)(uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len,
                               const uint8_t *pk, const uint8_t *seed);
  int (*encapsulate)(uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len, const uint8_t *pk);
  int (*decapsulate)(uint8_t *ss, size_t *ss_len, const uint8_t *ct, const uint8_t *sk);
};

struct KemDescriptor {
  int nid;
  const uint8_t *oid;
  uint8_t oid_len;
  const char *comment;
  size_t public_key_len;
  size_t secret_key_len;
  size_t ciphertext_len;
  size_t shared_secret_len;
  size_t keygen_seed_len;
  size_t encaps_seed_len;
  const KemMethod *method;
};

// The typed key of a type-970 envelope; the buffers have the descriptor's
// sizes.
struct KemKey {
  const KemDescriptor *kem;
  uint8_t *public_key;
  uint8_t *secret_key;
};

const KemDescriptor *kyber512_r3_kem(void) OZM_LC_SYMBOL(kyber512_r3_kem);
const KemDescriptor *kyber768_r3_kem(void) OZM_LC_SYMBOL(kyber768_r3_kem);
const KemDescriptor *kyber1024_r3_kem(void) OZM_LC_SYMBOL(kyber1024_r3_kem);
const KemDescriptor *mlkem_512_method(void) OZM_LC_SYMBOL(mlkem_512_method);
const KemDescriptor *mlkem_768_method(void) OZM_LC_SYMBOL(mlkem_768_method);
const KemDescriptor *mlkem_1024_method(void) OZM_LC_SYMBOL(mlkem_1024_method);
// Null, without an error, for any other number.
const KemDescriptor *kem_find_by_nid(int nid) OZM_LC_SYMBOL(kem_find_by_nid);

KemKey *kem_key_new(void) OZM_LC_SYMBOL(kem_key_new);
// Binds the key to |kem| with fresh buffers of its sizes.
int kem_key_init(KemKey *key, const KemDescriptor *kem) OZM_LC_SYMBOL(kem_key_init);
void kem_key_clear(KemKey *key) OZM_LC_SYMBOL(kem_key_clear);
void kem_key_free(KemKey *key) OZM_LC_SYMBOL(kem_key_free);
const KemDescriptor *kem_key_get_kem(const KemKey *key) OZM_LC_SYMBOL(kem_key_get_kem);
// On a key holding no buffers; the caller has checked the length.
int kem_key_set_raw_public(KemKey *key, const uint8_t *in) OZM_LC_SYMBOL(kem_key_set_raw_public);
int kem_key_set_raw_secret(KemKey *key, const uint8_t *in) OZM_LC_SYMBOL(kem_key_set_raw_secret);
int kem_key_set_raw_keys(KemKey *key, const uint8_t *pub, const uint8_t *secret)
    OZM_LC_SYMBOL(kem_key_set_raw_keys);

int evp_pkey_kem_set_params(EVP_PKEY *key, int nid) OZM_LC_SYMBOL(evp_pkey_kem_set_params);
EVP_PKEY *evp_pkey_kem_new_with_params(int nid) OZM_LC_SYMBOL(evp_pkey_kem_new_with_params);

// Chooses the parameter set of a KEM context that has no key yet.
int evp_pkey_ctx_set_kem_params(EvpPkeyCtx *ctx, int nid)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_kem_params);
EVP_PKEY *evp_pkey_kem_new_raw_public_key(int nid, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(evp_pkey_kem_new_raw_public_key);
EVP_PKEY *evp_pkey_kem_new_raw_secret_key(int nid, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(evp_pkey_kem_new_raw_secret_key);
EVP_PKEY *evp_pkey_kem_new_raw_key(int nid, const uint8_t *pub, size_t pub_len,
                                   const uint8_t *secret, size_t secret_len)
    OZM_LC_SYMBOL(evp_pkey_kem_new_raw_key);
// 1 when an encapsulation to the public half decapsulates with the secret
// half to the same secret.
int evp_pkey_kem_pairwise_check(EVP_PKEY *key) OZM_LC_SYMBOL(evp_pkey_kem_pairwise_check);

}  // namespace ozm_lc

#endif  // OZM_LC_KEM_H
