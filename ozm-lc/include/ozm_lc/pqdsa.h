// Post-quantum signature keys through the key envelope: one key type (993)
// and a descriptor per ML-DSA parameter set.
//
//   EvpPkeyCtx *ctx = evp_pkey_ctx_create_for_type(PKEY_TYPE_PQDSA, nullptr);
//   evp_pkey_keygen_init(ctx);
//   evp_pkey_ctx_set_pqdsa_params(ctx, OZM_NID_MLDSA65);
//   EVP_PKEY *key = nullptr;
//   evp_pkey_keygen(ctx, &key);
//   ...
//   EVP_PKEY *peer = evp_pkey_pqdsa_new_raw_public_key(OZM_NID_MLDSA65, pk, 1952);
//
// Results are 1 or 0 (null for pointers), with library 6 recorded.
#ifndef OZM_LC_PQDSA_H
#define OZM_LC_PQDSA_H

#include "ozm_lc/base.h"
#include "ozm_lc/evp.h"
#include "ozm_lc/nid.h"

namespace ozm_lc {

struct CBS;

// One ML-DSA set's operations; each returns 1 on success, 0 on failure.
struct PqdsaMethod {
  int (*keygen)(uint8_t *pk, uint8_t *sk, uint8_t *seed);
  int (*keygen_from_seed)(uint8_t *pk, uint8_t *sk, const uint8_t *seed);
  int (*sign)(const uint8_t *sk, uint8_t *sig, size_t *sig_len, const uint8_t *msg, size_t msg_len,
              const uint8_t *ctx, size_t ctx_len);
  int (*sign_mu)(const uint8_t *sk, uint8_t *sig, size_t *sig_len, const uint8_t *mu,
                 size_t mu_len);
  int (*verify)(const uint8_t *pk, const uint8_t *sig, size_t sig_len, const uint8_t *msg,
                size_t msg_len, const uint8_t *ctx, size_t ctx_len);
  int (*verify_mu)(const uint8_t *pk, const uint8_t *sig, size_t sig_len, const uint8_t *mu,
                   size_t mu_len);
  int (*public_from_private)(uint8_t *pk, const uint8_t *sk);
};

struct PqdsaDescriptor {
  int nid;
  const uint8_t *oid;
  uint8_t oid_len;
  const char *comment;
  size_t public_key_len;
  size_t private_key_len;
  size_t signature_len;
  size_t keygen_seed_len;
  size_t sign_seed_len;
  const PqdsaMethod *method;
};

// The typed key of a type-993 envelope; the buffers have the descriptor's
// sizes, and the seed is there when the key was made from one.
struct PqdsaKey {
  const PqdsaDescriptor *params;
  uint8_t *public_key;
  uint8_t *private_key;
  uint8_t *seed;
};

const PqdsaDescriptor *mldsa44_method(void) OZM_LC_SYMBOL(mldsa44_method);
const PqdsaDescriptor *mldsa65_method(void) OZM_LC_SYMBOL(mldsa65_method);
const PqdsaDescriptor *mldsa87_method(void) OZM_LC_SYMBOL(mldsa87_method);
const PqdsaMethod *mldsa44_pqdsa_method(void) OZM_LC_SYMBOL(mldsa44_pqdsa_method);
const PqdsaMethod *mldsa65_pqdsa_method(void) OZM_LC_SYMBOL(mldsa65_pqdsa_method);
const PqdsaMethod *mldsa87_pqdsa_method(void) OZM_LC_SYMBOL(mldsa87_pqdsa_method);
// Null, without an error, for any other number.
const PqdsaDescriptor *pqdsa_find_by_nid(int nid) OZM_LC_SYMBOL(pqdsa_find_by_nid);
const EvpPkeyAsn1Method *pqdsa_asn1_method_for_nid(int nid)
    OZM_LC_SYMBOL(pqdsa_asn1_method_for_nid);

PqdsaKey *pqdsa_key_alloc(void) OZM_LC_SYMBOL(pqdsa_key_alloc);
int pqdsa_key_init(PqdsaKey *key, const PqdsaDescriptor *params) OZM_LC_SYMBOL(pqdsa_key_init);
void pqdsa_key_free_buffers(PqdsaKey *key) OZM_LC_SYMBOL(pqdsa_key_free_buffers);
void pqdsa_key_free(PqdsaKey *key) OZM_LC_SYMBOL(pqdsa_key_free);
const PqdsaDescriptor *pqdsa_key_get_params(const PqdsaKey *key)
    OZM_LC_SYMBOL(pqdsa_key_get_params);
// Setters of a bound key that holds no buffers yet.
int pqdsa_key_set_raw_public(PqdsaKey *key, CBS *in) OZM_LC_SYMBOL(pqdsa_key_set_raw_public);
// The expanded private key; the public key is derived from it.
int pqdsa_key_set_raw_private(PqdsaKey *key, CBS *in) OZM_LC_SYMBOL(pqdsa_key_set_raw_private);
// A seed: the pair is generated from it and the seed kept.
int pqdsa_key_set_public_cbs(PqdsaKey *key, CBS *seed) OZM_LC_SYMBOL(pqdsa_key_set_public_cbs);
// A seed and the expanded key it must give.
int pqdsa_key_set_private_cbs(PqdsaKey *key, CBS *seed, CBS *priv)
    OZM_LC_SYMBOL(pqdsa_key_set_private_cbs);

int evp_pkey_pqdsa_set_params(EVP_PKEY *key, int nid) OZM_LC_SYMBOL(evp_pkey_pqdsa_set_params);
EVP_PKEY *evp_pkey_pqdsa_new_with_params(int nid) OZM_LC_SYMBOL(evp_pkey_pqdsa_new_with_params);

// Chooses the parameter set of a post-quantum signature context that has
// no key yet.
int evp_pkey_ctx_set_pqdsa_params(EvpPkeyCtx *ctx, int nid)
    OZM_LC_SYMBOL(evp_pkey_ctx_set_pqdsa_params);
EVP_PKEY *evp_pkey_pqdsa_new_raw_public_key(int nid, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(evp_pkey_pqdsa_new_raw_public_key);
// |len| the expanded private-key length imports it; the seed length
// generates the pair from the seed.
EVP_PKEY *evp_pkey_pqdsa_new_raw_private_key(int nid, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(evp_pkey_pqdsa_new_raw_private_key);

}  // namespace ozm_lc

#endif  // OZM_LC_PQDSA_H
