// KEM descriptors, KEM key records and the key-operation method of type
// 970, shared by ML-KEM and the Kyber round-3 sets.
#include "fipsmodule/evp/internal.h"
#include "kyber/internal.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/kem.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/mlkem.h"

namespace ozm_lc {

namespace {

// The schemes return 0 for success; the table speaks 1/0.
#define OZM_KEM_ADAPTERS(set, call_keypair_derand, call_keypair, call_enc_derand, call_enc,        \
                         call_dec)                                                                 \
  int set##_kem_keypair_derand(uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len,           \
                               const uint8_t *seed) {                                              \
    (void)pk_len, (void)sk_len;                                                                    \
    return call_keypair_derand == 0;                                                               \
  }                                                                                                \
  int set##_kem_keypair(uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len) {                \
    (void)pk_len, (void)sk_len;                                                                    \
    return call_keypair == 0;                                                                      \
  }                                                                                                \
  int set##_kem_enc_derand(uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len,               \
                           const uint8_t *pk, const uint8_t *seed) {                               \
    (void)ct_len, (void)ss_len;                                                                    \
    return call_enc_derand == 0;                                                                   \
  }                                                                                                \
  int set##_kem_enc(uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len, const uint8_t *pk) { \
    (void)ct_len, (void)ss_len;                                                                    \
    return call_enc == 0;                                                                          \
  }                                                                                                \
  int set##_kem_dec(uint8_t *ss, size_t *ss_len, const uint8_t *ct, const uint8_t *sk) {           \
    (void)ss_len;                                                                                  \
    return call_dec == 0;                                                                          \
  }                                                                                                \
  const KemMethod set##_kem_method = {set##_kem_keypair_derand, set##_kem_keypair,                 \
                                      set##_kem_enc_derand, set##_kem_enc, set##_kem_dec};

// Kyber writes exactly the descriptor's sizes and takes no lengths.
#define OZM_KYBER_ADAPTERS(set)                                                          \
  OZM_KEM_ADAPTERS(set, set##_r3_keypair_derand(pk, sk, seed), set##_r3_keypair(pk, sk), \
                   set##_r3_enc_derand(ct, ss, pk, seed), set##_r3_enc(ct, ss, pk),      \
                   set##_r3_dec(ss, ct, sk))
// ML-KEM checks the buffers itself and stores the lengths.
#define OZM_MLKEM_ADAPTERS(set)                                                   \
  OZM_KEM_ADAPTERS(set, set##_entry_keypair_derand(pk, pk_len, sk, sk_len, seed), \
                   set##_entry_keypair(pk, pk_len, sk, sk_len),                   \
                   set##_entry_encaps_derand(ct, ct_len, ss, ss_len, pk, seed),   \
                   set##_entry_encaps(ct, ct_len, ss, ss_len, pk),                \
                   set##_entry_decaps(ss, ss_len, ct, sk))

// Offers six KEM parameter sets through one key-operation method. These lines generate adapters
// and a KemMethod table per set, and a static KemDescriptor joins that table to the set's sizes.
// An operation takes its set from the context's method data, chosen by nid, or else from the
// KemKey in the context, then checks buffers against the descriptor and calls through the table. A
// KemKey owns two heap buffers, may hold just one half, and needs its descriptor before raw bytes
// can be stored. Further functions build keys from raw bytes and test that two halves match.
OZM_KYBER_ADAPTERS(kyber512)
OZM_KYBER_ADAPTERS(kyber768)
OZM_KYBER_ADAPTERS(kyber1024)
OZM_MLKEM_ADAPTERS(mlkem512)
OZM_MLKEM_ADAPTERS(mlkem768)
OZM_MLKEM_ADAPTERS(mlkem1024)

#undef OZM_MLKEM_ADAPTERS
#undef OZM_KYBER_ADAPTERS
#undef OZM_KEM_ADAPTERS

// The round-3 sets have no object identifier.
const uint8_t kNoOid[] = {0xff, 0xff, 0xff, 0xff};
const uint8_t kMlkem512Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x01};
const uint8_t kMlkem768Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x02};
const uint8_t kMlkem1024Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x03};

// After the name come the lengths of public key, secret key, ciphertext, shared secret, key
// generation seed and encapsulation seed. The number after the identifier is its length in bytes,
// so it must follow the array: 4 for kNoOid, 9 for the ML-KEM ones. The buffer checks and
// allocations below rely on these lengths, and the Kyber adapters pass none on, so a wrong number
// here would mean an overrun.
const KemDescriptor kKyber512 = {
    OZM_NID_KYBER512_R3, kNoOid, 4, "Kyber512 Round-3", 800, 1632, 768, 32, 64, 32,
    &kyber512_kem_method};
const KemDescriptor kKyber768 = {
    OZM_NID_KYBER768_R3, kNoOid, 4, "Kyber768 Round-3", 1184, 2400, 1088, 32, 64, 32,
    &kyber768_kem_method};
// Public key and ciphertext are both 1568 bytes in this set, so swapping the two would go
// unnoticed here but not in the smaller sets.
const KemDescriptor kKyber1024 = {
    OZM_NID_KYBER1024_R3, kNoOid, 4, "Kyber1024 Round-3", 1568, 3168, 1568, 32, 64, 32,
    &kyber1024_kem_method};
// The sizes equal those of kKyber512, so length checks cannot tell the two schemes apart; the nid
// and the method table do.
const KemDescriptor kMlkem512 = {
    OZM_NID_MLKEM512,    kMlkem512Oid, 9, "MLKEM512 ", 800, 1632, 768, 32, 64, 32,
    &mlkem512_kem_method};
const KemDescriptor kMlkem768 = {
    OZM_NID_MLKEM768,    kMlkem768Oid, 9, "MLKEM768 ", 1184, 2400, 1088, 32, 64, 32,
    &mlkem768_kem_method};
const KemDescriptor kMlkem1024 = {
    OZM_NID_MLKEM1024,    kMlkem1024Oid, 9, "MLKEM1024 ", 1568, 3168, 1568, 32, 64, 32,
    &mlkem1024_kem_method};

// Holds a borrowed pointer to one of the static descriptors, so cleanup frees the record and
// nothing behind it. It stays null until evp_pkey_ctx_set_kem_params is called.
struct KemPkeyCtx {
  const KemDescriptor *kem;
};

// Returns a heap copy that the caller must free, or null if allocation fails. The source must have
// len readable bytes.
uint8_t *dup_bytes(const uint8_t *in, size_t len) {
  uint8_t *out = static_cast<uint8_t *>(mem_alloc(len));
  if (out != nullptr) memcpy(out, in, len);
  return out;
}

// The method data's set, else the set of the key the context holds.
const KemDescriptor *ctx_kem(const EvpPkeyCtx *ctx) {
  const KemPkeyCtx *data = static_cast<const KemPkeyCtx *>(ctx->data);
  // An explicit choice in the method data wins over the key's own set.
  if (data != nullptr && data->kem != nullptr) return data->kem;
  // The type is tested before the cast, because the key pointer of another type does not lead to a
  // KemKey.
  if (ctx->key != nullptr && ctx->key->type == PKEY_TYPE_KEM && ctx->key->key != nullptr) {
    const KemDescriptor *kem = static_cast<const KemKey *>(ctx->key->key)->kem;
    if (kem != nullptr) return kem;
  }
  OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_PARAMETERS_SET);
  return nullptr;
}

// Proves that the context holds a KEM record, not that either half is present; ctx_key_holding
// adds that test.
const KemKey *ctx_key(const EvpPkeyCtx *ctx) {
  if (ctx->key == nullptr || ctx->key->key == nullptr || ctx->key->type != PKEY_TYPE_KEM) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_OPERATON_NOT_INITIALIZED);
    return nullptr;
  }
  return static_cast<const KemKey *>(ctx->key->key);
}

// The context's key when it holds the half the operation needs.
const KemKey *ctx_key_holding(const EvpPkeyCtx *ctx, bool secret_half) {
  const KemKey *key = ctx_key(ctx);
  if (key == nullptr) return nullptr;
  // A key imported from one raw half leaves the other pointer null. Such a key can still
  // encapsulate with its public half or decapsulate with its secret half.
  if ((secret_half ? key->secret_key : key->public_key) == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_KEY_SET);
    return nullptr;
  }
  return key;
}

// The set of a context with its method data, for the calls that make keys
// or take a seed.
const KemDescriptor *ready_kem(const EvpPkeyCtx *ctx) {
  // Tested here because ctx_kem reads through ctx at once and would accept a context without
  // method data.
  if (ctx == nullptr || ctx->data == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  return ctx_kem(ctx);
}

// Both encapsulation outputs given, each with room for the set's length.
int encapsulation_outputs_fit(const KemDescriptor *kem, const uint8_t *ct, const size_t *ct_len,
                              const uint8_t *ss, const size_t *ss_len) {
  // Reached with one output null when the caller passed the other, which is neither a size query
  // nor a usable call.
  if (ct == nullptr || ss == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  // Larger buffers are fine. For Kyber768, ct needs at least 1088 bytes and ss at least 32.
  if (*ct_len < kem->ciphertext_len || *ss_len < kem->shared_secret_len) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  return 1;
}

int kem_pkey_init(EvpPkeyCtx *ctx) {
  ctx->data = mem_zalloc(sizeof(KemPkeyCtx));
  return ctx->data != nullptr;
}

void kem_pkey_cleanup(EvpPkeyCtx *ctx) {
  mem_free(ctx->data);
  ctx->data = nullptr;
}

// Builds the key in a separate record and attaches it to out as the last step, so a failure on the
// way frees the record without out pointing at it.
int kem_pkey_generate_key(EvpPkeyCtx *ctx, EVP_PKEY *out) {
  const KemDescriptor *kem = ready_kem(ctx);
  if (kem == nullptr) return 0;
  KemKey *key = kem_key_new();
  // Passed as capacities and possibly overwritten by the ML-KEM calls, hence locals and not the
  // shared descriptor's fields.
  size_t pk_len = kem->public_key_len, sk_len = kem->secret_key_len;
  // The order matters: kem_key_init allocates the buffers that generate_key fills, and out gets
  // its type before the key is stored in it.
  if (key == nullptr || !kem_key_init(key, kem) ||
      !kem->method->generate_key(key->public_key, &pk_len, key->secret_key, &sk_len) ||
      !evp_pkey_set_type(out, PKEY_TYPE_KEM)) {
    kem_key_free(key);
    return 0;
  }
  out->key = key;
  return 1;
}

// Works in two steps: a null seed reports the needed length in *seed_len, and a second call with a
// seed of that length makes the key. The same seed and set give the same key pair.
int kem_pkey_generate_key_from_seed(EvpPkeyCtx *ctx, EVP_PKEY *out, const uint8_t *seed,
                                    size_t *seed_len) {
  const KemDescriptor *kem = ready_kem(ctx);
  if (kem == nullptr) return 0;
  if (seed_len == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (seed == nullptr) {
    *seed_len = kem->keygen_seed_len;
    return 1;
  }
  // An exact match is required, since the method gets no seed length: 64 bytes for the sets
  // defined above.
  if (*seed_len != kem->keygen_seed_len) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  KemKey *key = kem_key_new();
  size_t pk_len = kem->public_key_len, sk_len = kem->secret_key_len;
  // Adoption stands last in the chain, so a failure anywhere in it leaves the record owned here
  // and kem_key_free releases it.
  if (key == nullptr || !kem_key_init(key, kem) ||
      !kem->method->generate_key_from_seed(key->public_key, &pk_len, key->secret_key, &sk_len,
                                           seed) ||
      !evp_pkey_adopt_by_type(out, PKEY_TYPE_KEM, key)) {
    kem_key_free(key);
    return 0;
  }
  return 1;
}

// The deterministic form of encapsulation: the caller supplies the randomness, so one seed and
// public key always give the same ciphertext and secret.
int kem_pkey_encapsulate_with_seed(EvpPkeyCtx *ctx, uint8_t *ct, size_t *ct_len, uint8_t *ss,
                                   size_t *ss_len, const uint8_t *seed, size_t *seed_len) {
  const KemDescriptor *kem = ready_kem(ctx);
  if (kem == nullptr) return 0;
  if (ct_len == nullptr || ss_len == nullptr || seed_len == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // A size query needs all three pointers null. For ML-KEM-768 it reports 1088, 32 and 32.
  if (ct == nullptr && ss == nullptr && seed == nullptr) {
    *ct_len = kem->ciphertext_len;
    *ss_len = kem->shared_secret_len;
    *seed_len = kem->encaps_seed_len;
    return 1;
  }
  if (seed == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  if (!encapsulation_outputs_fit(kem, ct, ct_len, ss, ss_len)) return 0;
  if (*seed_len != kem->encaps_seed_len) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  const KemKey *key = ctx_key_holding(ctx, false);
  if (key == nullptr) return 0;
  // The method may write to the lengths it is given. Working on copies keeps the caller's
  // capacities intact if it fails.
  size_t c = *ct_len, s = *ss_len;
  if (!kem->method->encapsulate_with_seed(ct, &c, ss, &s, key->public_key, seed)) return 0;
  *ct_len = kem->ciphertext_len;
  *ss_len = kem->shared_secret_len;
  return 1;
}

// With both outputs null this reports the sizes without needing a public key, though a parameter
// set must be known. With at least one output given, both must be present and large enough.
int kem_pkey_encapsulate(EvpPkeyCtx *ctx, uint8_t *ct, size_t *ct_len, uint8_t *ss,
                         size_t *ss_len) {
  const KemDescriptor *kem = ctx_kem(ctx);
  if (kem == nullptr) return 0;
  if (ct_len == nullptr || ss_len == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (ct != nullptr || ss != nullptr) {
    if (!encapsulation_outputs_fit(kem, ct, ct_len, ss, ss_len)) return 0;
    const KemKey *key = ctx_key_holding(ctx, false);
    if (key == nullptr) return 0;
    // Copies again, so a failed call leaves the caller's lengths alone. On success the lengths
    // come from the descriptor, because the Kyber adapters store none.
    size_t c = *ct_len, s = *ss_len;
    if (!kem->method->encapsulate(ct, &c, ss, &s, key->public_key)) return 0;
  }
  *ct_len = kem->ciphertext_len;
  *ss_len = kem->shared_secret_len;
  return 1;
}

// Needs the secret half alone. A null ss is a size query and returns before ct or ct_len is looked
// at.
int kem_pkey_decapsulate(EvpPkeyCtx *ctx, uint8_t *ss, size_t *ss_len, const uint8_t *ct,
                         size_t ct_len) {
  const KemDescriptor *kem = ctx_kem(ctx);
  if (kem == nullptr) return 0;
  if (ss_len == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (ss == nullptr) {
    *ss_len = kem->shared_secret_len;
    return 1;
  }
  // The ciphertext must have exactly the set's length, as the method is not told it, whereas the
  // secret's buffer may be larger than needed.
  if (ct_len != kem->ciphertext_len || *ss_len < kem->shared_secret_len) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  const KemKey *key = ctx_key_holding(ctx, true);
  if (key == nullptr) return 0;
  size_t s = *ss_len;
  if (!kem->method->decapsulate(ss, &s, ct, key->secret_key)) return 0;
  *ss_len = kem->shared_secret_len;
  return 1;
}

void kem_pkey_method_init(EvpPkeyMethod *m) {
  m->type = PKEY_TYPE_KEM;
  m->init = kem_pkey_init;
  m->cleanup = kem_pkey_cleanup;
  m->generate_key = kem_pkey_generate_key;
  m->generate_key_from_seed = kem_pkey_generate_key_from_seed;
  m->encapsulate_with_seed = kem_pkey_encapsulate_with_seed;
  m->encapsulate = kem_pkey_encapsulate;
  m->decapsulate = kem_pkey_decapsulate;
}

}  // namespace

OZM_EVP_ONCE_METHOD(evp_pkey_kem_method, kem_pkey_method_init)

const KemDescriptor *kyber512_r3_kem(void) {
  return &kKyber512;
}
const KemDescriptor *kyber768_r3_kem(void) {
  return &kKyber768;
}
const KemDescriptor *kyber1024_r3_kem(void) {
  return &kKyber1024;
}
const KemDescriptor *mlkem_512_method(void) {
  return &kMlkem512;
}
const KemDescriptor *mlkem_768_method(void) {
  return &kMlkem768;
}
const KemDescriptor *mlkem_1024_method(void) {
  return &kMlkem1024;
}

// Returns null for an unknown nid without raising an error; the callers here raise the
// unsupported-algorithm error themselves. A new set needs a case here to be reachable by nid.
const KemDescriptor *kem_find_by_nid(int nid) {
  switch (nid) {
    case OZM_NID_KYBER512_R3:
      return kyber512_r3_kem();
    case OZM_NID_KYBER768_R3:
      return kyber768_r3_kem();
    case OZM_NID_KYBER1024_R3:
      return kyber1024_r3_kem();
    case OZM_NID_MLKEM512:
      return mlkem_512_method();
    case OZM_NID_MLKEM768:
      return mlkem_768_method();
    case OZM_NID_MLKEM1024:
      return mlkem_1024_method();
    default:
      return nullptr;
  }
}

// The zero fill matters: kem_key_clear frees both pointers, so a record must start with them null.
KemKey *kem_key_new(void) {
  return static_cast<KemKey *>(mem_zalloc(sizeof(KemKey)));
}

// Prepares a record for key generation by allocating both halves. The contents are not yet a key,
// so the record must not be handed out until the method has filled them.
int kem_key_init(KemKey *key, const KemDescriptor *kem) {
  if (key == nullptr || kem == nullptr) return 0;
  // Releases halves from an earlier use. It also nulls kem, so the descriptor has to be assigned
  // after this call.
  kem_key_clear(key);
  key->kem = kem;
  key->public_key = static_cast<uint8_t *>(mem_alloc(kem->public_key_len));
  key->secret_key = static_cast<uint8_t *>(mem_alloc(kem->secret_key_len));
  if (key->public_key == nullptr || key->secret_key == nullptr) {
    // One of the two allocations may have succeeded; clearing frees it and leaves an empty record.
    kem_key_clear(key);
    return 0;
  }
  return 1;
}

// Empties the record but keeps the struct itself, so it can be initialised again. Nulling the
// pointers makes a repeated call harmless.
void kem_key_clear(KemKey *key) {
  key->kem = nullptr;
  mem_free(key->public_key);
  mem_free(key->secret_key);
  key->public_key = nullptr;
  key->secret_key = nullptr;
}

void kem_key_free(KemKey *key) {
  if (key == nullptr) return;
  kem_key_clear(key);
  mem_free(key);
}

const KemDescriptor *kem_key_get_kem(const KemKey *key) {
  return key->kem;
}

// Takes no length: in must hold the public key length of the record's set, which kem_new_raw
// checks beforehand. A half that is already present is refused, since overwriting its pointer
// would leak the old buffer.
int kem_key_set_raw_public(KemKey *key, const uint8_t *in) {
  if (key->kem == nullptr || key->public_key != nullptr) return 0;
  key->public_key = dup_bytes(in, key->kem->public_key_len);
  return key->public_key != nullptr;
}

// Follows the same rules as the public half: a set must be known, no secret may be present, and in
// must have the set's secret key length.
int kem_key_set_raw_secret(KemKey *key, const uint8_t *in) {
  if (key->kem == nullptr || key->secret_key != nullptr) return 0;
  key->secret_key = dup_bytes(in, key->kem->secret_key_len);
  return key->secret_key != nullptr;
}

int kem_key_set_raw_keys(KemKey *key, const uint8_t *pub, const uint8_t *secret) {
  // A failure on either half empties the whole record, descriptor included, so it needs a set
  // again before another attempt.
  if (!kem_key_set_raw_public(key, pub) || !kem_key_set_raw_secret(key, secret)) {
    kem_key_clear(key);
    return 0;
  }
  return 1;
}

// Gives pkey a record that names the set but has both halves null, ready for the raw setters. The
// nid is resolved first, so an unknown one leaves pkey as it was.
int evp_pkey_kem_set_params(EVP_PKEY *pkey, int nid) {
  const KemDescriptor *kem = kem_find_by_nid(nid);
  if (kem == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  evp_pkey_set_method(pkey, &kem_asn1_method);
  KemKey *key = kem_key_new();
  if (key == nullptr) return 0;
  key->kem = kem;
  pkey->key = key;
  return 1;
}

EVP_PKEY *evp_pkey_kem_new_with_params(int nid) {
  EVP_PKEY *pkey = evp_pkey_create();
  if (pkey == nullptr || !evp_pkey_kem_set_params(pkey, nid)) {
    evp_pkey_release(pkey);
    return nullptr;
  }
  return pkey;
}

// Chooses the set for a context that has no key yet, which is how key generation learns what to
// make.
int evp_pkey_ctx_set_kem_params(EvpPkeyCtx *ctx, int nid) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The method data of another type is not a KEM record: never write there.
  if (ctx->key != nullptr || ctx->method == nullptr || ctx->method->type != PKEY_TYPE_KEM) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_OPERATION);
    return 0;
  }
  const KemDescriptor *kem = kem_find_by_nid(nid);
  if (kem == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  // Stores a pointer to a static descriptor, so calling again with another nid simply replaces the
  // choice.
  static_cast<KemPkeyCtx *>(ctx->data)->kem = kem;
  return 1;
}

namespace {

// Bit flags: both halves together give 1 | 2 = 3.
enum KeyHalves { kPublicHalf = 1, kSecretHalf = 2 };

// Common path for the three raw constructors: checks pointers, creates an envelope for the nid,
// checks lengths, then copies the halves in. The returned envelope is the caller's to release, and
// null means failure.
EVP_PKEY *kem_new_raw(int nid, const uint8_t *pub, size_t pub_len, const uint8_t *secret,
                      size_t secret_len, int halves) {
  if (((halves & kPublicHalf) && pub == nullptr) || ((halves & kSecretHalf) && secret == nullptr)) {
    OZM_PUT_ERROR(EVP, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  EVP_PKEY *pkey = evp_pkey_kem_new_with_params(nid);
  if (pkey == nullptr) return nullptr;
  KemKey *key = static_cast<KemKey *>(pkey->key);
  // The expected lengths are known once the nid has led to a descriptor, so this check has to
  // follow the envelope's creation. For kyber512, pub_len must be 800 and secret_len 1632.
  if (((halves & kPublicHalf) && pub_len != key->kem->public_key_len) ||
      ((halves & kSecretHalf) && secret_len != key->kem->secret_key_len)) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_BUFFER_SIZE);
    evp_pkey_release(pkey);
    return nullptr;
  }
  // Exactly one setter runs. A half that was not asked for stays null, and later operations report
  // it as not set.
  int ok = halves == (kPublicHalf | kSecretHalf) ? kem_key_set_raw_keys(key, pub, secret)
           : halves == kPublicHalf               ? kem_key_set_raw_public(key, pub)
                                                 : kem_key_set_raw_secret(key, secret);
  if (!ok) {
    evp_pkey_release(pkey);
    return nullptr;
  }
  return pkey;
}

}  // namespace

EVP_PKEY *evp_pkey_kem_new_raw_public_key(int nid, const uint8_t *in, size_t len) {
  return kem_new_raw(nid, in, len, nullptr, 0, kPublicHalf);
}

EVP_PKEY *evp_pkey_kem_new_raw_secret_key(int nid, const uint8_t *in, size_t len) {
  return kem_new_raw(nid, nullptr, 0, in, len, kSecretHalf);
}

EVP_PKEY *evp_pkey_kem_new_raw_key(int nid, const uint8_t *pub, size_t pub_len,
                                   const uint8_t *secret, size_t secret_len) {
  return kem_new_raw(nid, pub, pub_len, secret, secret_len, kPublicHalf | kSecretHalf);
}

// Encapsulates to the public half, decapsulates with the secret half and returns 1 if both shared
// secrets agree. It needs both halves, so a key made from one raw half fails at once.
int evp_pkey_kem_pairwise_check(EVP_PKEY *pkey) {
  const KemKey *key = pkey == nullptr ? nullptr : static_cast<const KemKey *>(pkey->key);
  if (key == nullptr || pkey->type != PKEY_TYPE_KEM || key->public_key == nullptr ||
      key->secret_key == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  int result = 0;
  // These start null because the code at done frees them on every path, including the jump taken
  // before they are allocated.
  uint8_t *ct = nullptr, *ss_dec = nullptr, *ss_enc = nullptr;
  size_t ct_len = 0, ss_len = 0, dec_len = 0;
  EvpPkeyCtx *ctx = evp_pkey_ctx_create_for_key(pkey, nullptr);
  // The first call passes null outputs to learn both sizes for the key's set.
  if (ctx == nullptr || !evp_pkey_encapsulate(ctx, nullptr, &ct_len, nullptr, &ss_len)) {
    OZM_PUT_ERROR(EVP, OZM_ERR_R_INTERNAL_ERROR);
    goto done;
  }
  ct = static_cast<uint8_t *>(mem_alloc(ct_len));
  ss_dec = static_cast<uint8_t *>(mem_alloc(ss_len));
  ss_enc = static_cast<uint8_t *>(mem_alloc(ss_len));
  // Decapsulation gets its own length variable, because ss_len is in use as the encapsulation's
  // output length.
  dec_len = ss_len;
  // Success of both calls is not proof of a match: ML-KEM decapsulation answers an unsuitable
  // ciphertext with a different secret, not an error. The comparison below decides.
  if (ct == nullptr || ss_dec == nullptr || ss_enc == nullptr ||
      !evp_pkey_encapsulate(ctx, ct, &ct_len, ss_enc, &ss_len) ||
      !evp_pkey_decapsulate(ctx, ss_dec, &dec_len, ct, ct_len)) {
    OZM_PUT_ERROR(EVP, OZM_ERR_R_INTERNAL_ERROR);
    goto done;
  }
  {
    // The inner block keeps diff out of the goto's way, as C++ forbids jumping past an initialised
    // variable that is still in scope.
    uint8_t diff = 0;
    // Collects differences without stopping early, so timing does not show where the secrets part.
    // Bytes 0x01 and 0x03 give 0x02, and once a bit is set in diff it stays set.
    for (size_t i = 0; i < ss_len; i++) diff = static_cast<uint8_t>(diff | (ss_dec[i] ^ ss_enc[i]));
    // A diff of 0 gives an all-ones mask, which & 1 turns into 1; any other value gives 0. Just
    // this final verdict is declassified, not the secrets.
    result = constant_time_declassify_int(static_cast<int>(constant_time_is_zero_w(diff) & 1));
  }
done:
  mem_free(ct);
  mem_free(ss_dec);
  mem_free(ss_enc);
  evp_pkey_ctx_free(ctx);
  return result;
}

}  // namespace ozm_lc
