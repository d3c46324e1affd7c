// ML-DSA parameter-set descriptors and the post-quantum signature key
// record with its setters.
#include "ozm_lc/pqdsa.h"

#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/bytestring.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/mldsa.h"

namespace ozm_lc {

namespace {

// Builds one table of function pointers per parameter set by pasting the set name into the names.
// The initialiser is positional, so the order must match the fields of PqdsaMethod.
#define OZM_PQDSA_METHOD(set)                                         \
  const PqdsaMethod k_##set##_method = {set##_api_keypair,            \
                                        set##_api_keypair_from_seed,  \
                                        set##_api_sign,               \
                                        set##_api_sign_external_mu,   \
                                        set##_api_verify,             \
                                        set##_api_verify_external_mu, \
                                        set##_api_public_from_private};
OZM_PQDSA_METHOD(mldsa44)
OZM_PQDSA_METHOD(mldsa65)
OZM_PQDSA_METHOD(mldsa87)
#undef OZM_PQDSA_METHOD

const uint8_t kMldsa44Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x11};
const uint8_t kMldsa65Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x12};
const uint8_t kMldsa87Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x13};

// Also positional: the 9 is the length of the OID array, followed after the name by the public
// key, private key and signature sizes in bytes. The setters below check their input against these
// sizes, so they must agree with what the method table reads and writes.
const PqdsaDescriptor kMldsa44 = {
    OZM_NID_MLDSA44, kMldsa44Oid, 9, "MLDSA44", 1312, 2560, 2420, 32, 32, &k_mldsa44_method};
const PqdsaDescriptor kMldsa65 = {
    OZM_NID_MLDSA65, kMldsa65Oid, 9, "MLDSA65", 1952, 4032, 3309, 32, 32, &k_mldsa65_method};
const PqdsaDescriptor kMldsa87 = {
    OZM_NID_MLDSA87, kMldsa87Oid, 9, "MLDSA87", 2592, 4896, 4627, 32, 32, &k_mldsa87_method};

// The setters fill a bound key once.
bool settable(const PqdsaKey *key) {
  return key->params != nullptr && key->public_key == nullptr && key->private_key == nullptr &&
         key->seed == nullptr;
}

uint8_t *dup_bytes(const uint8_t *in, size_t len) {
  uint8_t *out = static_cast<uint8_t *>(mem_alloc(len));
  if (out != nullptr) memcpy(out, in, len);
  return out;
}

}  // namespace

const PqdsaDescriptor *mldsa44_method(void) {
  return &kMldsa44;
}
const PqdsaDescriptor *mldsa65_method(void) {
  return &kMldsa65;
}
const PqdsaDescriptor *mldsa87_method(void) {
  return &kMldsa87;
}
const PqdsaMethod *mldsa44_pqdsa_method(void) {
  return &k_mldsa44_method;
}
const PqdsaMethod *mldsa65_pqdsa_method(void) {
  return &k_mldsa65_method;
}
const PqdsaMethod *mldsa87_pqdsa_method(void) {
  return &k_mldsa87_method;
}

// Returns a pointer to a static descriptor that callers must not free, or null for an unknown nid
// without recording an error.
const PqdsaDescriptor *pqdsa_find_by_nid(int nid) {
  switch (nid) {
    case OZM_NID_MLDSA44:
      return mldsa44_method();
    case OZM_NID_MLDSA65:
      return mldsa65_method();
    case OZM_NID_MLDSA87:
      return mldsa87_method();
    default:
      return nullptr;
  }
}

const EvpPkeyAsn1Method *pqdsa_asn1_method_for_nid(int nid) {
  return pqdsa_find_by_nid(nid) == nullptr ? nullptr : &pqdsa_asn1_method;
}

// The record must start zeroed, because pqdsa_key_free_buffers and settable read its pointers
// before anything else has set them.
PqdsaKey *pqdsa_key_alloc(void) {
  return static_cast<PqdsaKey *>(mem_zalloc(sizeof(PqdsaKey)));
}

// Allocates all three buffers for a caller that will fill them directly, unlike the setters, which
// attach their own. Earlier buffers are released first, so key must come from pqdsa_key_alloc or
// be otherwise initialised. If an allocation fails the key ends up unbound, with params null
// again.
int pqdsa_key_init(PqdsaKey *key, const PqdsaDescriptor *params) {
  if (key == nullptr || params == nullptr) return 0;
  pqdsa_key_free_buffers(key);
  key->params = params;
  key->public_key = static_cast<uint8_t *>(mem_alloc(params->public_key_len));
  key->private_key = static_cast<uint8_t *>(mem_alloc(params->private_key_len));
  key->seed = static_cast<uint8_t *>(mem_alloc(params->keygen_seed_len));
  if (key->public_key == nullptr || key->private_key == nullptr || key->seed == nullptr) {
    pqdsa_key_free_buffers(key);
    return 0;
  }
  return 1;
}

// Also drops params, so the key has to be bound again before a setter accepts it. Clearing the
// pointers makes a second call harmless to the record.
void pqdsa_key_free_buffers(PqdsaKey *key) {
  key->params = nullptr;
  mem_free(key->public_key);
  mem_free(key->private_key);
  mem_free(key->seed);
  key->public_key = nullptr;
  key->private_key = nullptr;
  key->seed = nullptr;
}

void pqdsa_key_free(PqdsaKey *key) {
  if (key == nullptr) return;
  pqdsa_key_free_buffers(key);
  mem_free(key);
}

const PqdsaDescriptor *pqdsa_key_get_params(const PqdsaKey *key) {
  return key->params;
}

// The input must have exactly the length of the bound parameter set. The key takes its own copy,
// and private_key and seed stay null, giving a key that can only verify.
int pqdsa_key_set_raw_public(PqdsaKey *key, CBS *in) {
  if (!settable(key)) return 0;
  if (cbs_length(in) != key->params->public_key_len) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  key->public_key = dup_bytes(CBS_data(in), cbs_length(in));
  return key->public_key != nullptr;
}

int pqdsa_key_set_raw_private(PqdsaKey *key, CBS *in) {
  if (!settable(key)) return 0;
  const PqdsaDescriptor *params = key->params;
  if (cbs_length(in) != params->private_key_len) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  key->private_key = dup_bytes(CBS_data(in), cbs_length(in));
  if (key->private_key == nullptr) return 0;
  uint8_t *pub = static_cast<uint8_t *>(mem_alloc(params->public_key_len));
  if (pub == nullptr) return 0;
  // The public half is computed from the private key, so the caller does not have to supply it.
  // The seed cannot be recovered this way and stays null.
  if (!params->method->public_from_private(pub, key->private_key)) {
    mem_free(pub);
    OZM_PUT_ERROR(EVP, OZM_EVP_R_DECODE_ERROR);
    return 0;
  }
  key->public_key = pub;
  return 1;
}

// Takes the key generation seed, despite its name, and expands it into the full key pair. The
// results are built in local buffers and attached only after every step has succeeded, so a
// failure leaves the key as it was.
int pqdsa_key_set_public_cbs(PqdsaKey *key, CBS *seed) {
  if (!settable(key)) return 0;
  const PqdsaDescriptor *params = key->params;
  if (cbs_length(seed) != params->keygen_seed_len) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  uint8_t *pub = static_cast<uint8_t *>(mem_alloc(params->public_key_len));
  uint8_t *priv = static_cast<uint8_t *>(mem_alloc(params->private_key_len));
  uint8_t *copy = static_cast<uint8_t *>(mem_alloc(params->keygen_seed_len));
  if (pub == nullptr || priv == nullptr || copy == nullptr ||
      !params->method->keygen_from_seed(pub, priv, CBS_data(seed))) {
    // A decode error is recorded only if keygen itself failed. When an allocation failed, the
    // short-circuit above kept keygen from running at all.
    if (pub != nullptr && priv != nullptr && copy != nullptr) {
      OZM_PUT_ERROR(EVP, OZM_EVP_R_DECODE_ERROR);
    }
    mem_free(pub);
    mem_free(priv);
    mem_free(copy);
    return 0;
  }
  memcpy(copy, CBS_data(seed), params->keygen_seed_len);
  key->public_key = pub;
  key->private_key = priv;
  key->seed = copy;
  return 1;
}

// Accepts a seed together with an expanded private key and makes sure they belong together. Each
// yields a public key, one by key generation and one by derivation, and the two must be equal.
int pqdsa_key_set_private_cbs(PqdsaKey *key, CBS *seed, CBS *priv_in) {
  if (!settable(key)) return 0;
  const PqdsaDescriptor *params = key->params;
  if (cbs_length(seed) != params->keygen_seed_len ||
      cbs_length(priv_in) != params->private_key_len) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  int ok = 0;
  // All pointers are declared before the first goto, as C++ does not allow a jump past an
  // initialisation, and the cleanup can then free each of them on every path.
  uint8_t *gen_pub = static_cast<uint8_t *>(mem_alloc(params->public_key_len));
  uint8_t *gen_priv = static_cast<uint8_t *>(mem_alloc(params->private_key_len));
  uint8_t *derived = static_cast<uint8_t *>(mem_alloc(params->public_key_len));
  if (gen_pub == nullptr || gen_priv == nullptr || derived == nullptr) goto done;
  if (!params->method->keygen_from_seed(gen_pub, gen_priv, CBS_data(seed)) ||
      !params->method->public_from_private(derived, CBS_data(priv_in)) ||
      mem_const_time_compare(gen_pub, derived, params->public_key_len) != 0) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_DECODE_ERROR);
    goto done;
  }
  key->private_key = dup_bytes(CBS_data(priv_in), params->private_key_len);
  key->seed = dup_bytes(CBS_data(seed), params->keygen_seed_len);
  // If only one copy succeeded it is released again, so the key never keeps half of the pair and
  // remains settable.
  if (key->private_key == nullptr || key->seed == nullptr) {
    mem_free(key->private_key);
    mem_free(key->seed);
    key->private_key = nullptr;
    key->seed = nullptr;
    goto done;
  }
  key->public_key = derived;
  // The key owns this buffer now; clearing the local keeps the cleanup below from freeing it.
  derived = nullptr;
  ok = 1;
done:
  mem_free(gen_pub);
  mem_free(gen_priv);
  mem_free(derived);
  return ok;
}

// The nid is resolved first, so an unknown one leaves pkey untouched. Only params is set on the
// new record and the buffers stay null, which is the state the setters require; calling
// pqdsa_key_init here would make them refuse the key.
int evp_pkey_pqdsa_set_params(EVP_PKEY *pkey, int nid) {
  const PqdsaDescriptor *params = pqdsa_find_by_nid(nid);
  if (params == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  evp_pkey_set_method(pkey, &pqdsa_asn1_method);
  PqdsaKey *key = pqdsa_key_alloc();
  if (key == nullptr) return 0;
  key->params = params;
  pkey->key = key;
  return 1;
}

// Returns a key that is bound to its parameter set but holds no key material yet. The caller owns
// it.
EVP_PKEY *evp_pkey_pqdsa_new_with_params(int nid) {
  EVP_PKEY *pkey = evp_pkey_create();
  if (pkey == nullptr || !evp_pkey_pqdsa_set_params(pkey, nid)) {
    evp_pkey_release(pkey);
    return nullptr;
  }
  return pkey;
}

EVP_PKEY *evp_pkey_pqdsa_new_raw_public_key(int nid, const uint8_t *in, size_t len) {
  if (in == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  // From here on pkey owns the PqdsaKey, so releasing pkey is the only cleanup needed when the
  // setter refuses the input.
  EVP_PKEY *pkey = evp_pkey_pqdsa_new_with_params(nid);
  if (pkey == nullptr) return nullptr;
  CBS cbs;
  cbs_init(&cbs, in, len);
  if (!pqdsa_key_set_raw_public(static_cast<PqdsaKey *>(pkey->key), &cbs)) {
    evp_pkey_release(pkey);
    return nullptr;
  }
  return pkey;
}

EVP_PKEY *evp_pkey_pqdsa_new_raw_private_key(int nid, const uint8_t *in, size_t len) {
  if (in == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  EVP_PKEY *pkey = evp_pkey_pqdsa_new_with_params(nid);
  if (pkey == nullptr) return nullptr;
  PqdsaKey *key = static_cast<PqdsaKey *>(pkey->key);
  CBS cbs;
  cbs_init(&cbs, in, len);
  int ok = 0;
  // The length alone selects the format. For MLDSA44, 2560 bytes are an expanded private key and
  // 32 bytes a seed; the two sizes differ in every set, so the choice is unambiguous. Only the
  // seed form leaves a key that also stores its seed.
  if (len == key->params->private_key_len) {
    ok = pqdsa_key_set_raw_private(key, &cbs);
  } else if (len == key->params->keygen_seed_len) {
    ok = pqdsa_key_set_public_cbs(key, &cbs);
  } else {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_BUFFER_SIZE);
  }
  if (!ok) {
    evp_pkey_release(pkey);
    return nullptr;
  }
  return pkey;
}

}  // namespace ozm_lc
