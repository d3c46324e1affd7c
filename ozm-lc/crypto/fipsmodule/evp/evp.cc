// The key envelope: typing, typed adoption and access, raw keys,
// comparison, parameters, sizes and references.
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/dh.h"
#include "ozm_lc/dsa.h"
#include "ozm_lc/ec.h"
#include "ozm_lc/ec_key.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/obj.h"
#include "ozm_lc/rsa.h"

// Manages a reference-counted envelope that pairs an untyped key pointer with the method table for
// its type. evp_pkey_set_method installs type and method together and first frees what the old
// method owned; the typed accessors check the type before they cast the pointer. Many other
// operations go through a slot of the method table, and a null slot means that the type does not
// support them. Raw keys, MAC keys and TLS points are built on these same steps, and the last
// functions look up the methods for key operations.
#define EVP_ERR(reason) OZM_PUT_ERROR(EVP, reason)

namespace ozm_lc {

// The new envelope has no method, and the caller holds its single reference.
EVP_PKEY *evp_pkey_create(void) {
  EVP_PKEY *key = static_cast<EVP_PKEY *>(mem_zalloc(sizeof(EVP_PKEY)));
  if (key == nullptr) return nullptr;
  key->references = 1;
  key->type = PKEY_TYPE_NONE;
  return key;
}

int evp_pkey_add_ref(EVP_PKEY *key) {
  refcount_increment(&key->references);
  return 1;
}

// Without a method or a free_key slot this changes nothing, key pointer and type included.
// Otherwise the key is released and the type reset, while the method pointer stays in place.
void evp_pkey_free_contents(EVP_PKEY *key) {
  if (key->method == nullptr || key->method->free_key == nullptr) return;
  key->method->free_key(key);
  key->key = nullptr;
  key->type = PKEY_TYPE_NONE;
}

void evp_pkey_release(EVP_PKEY *key) {
  // Only the holder that drops the last reference goes on to free the contents and the envelope.
  if (key == nullptr || !refcount_decrement_is_zero(&key->references)) return;
  evp_pkey_free_contents(key);
  mem_free(key);
}

// The old contents have to go first, because only the old method knows how to free them. The
// method must not be null.
void evp_pkey_set_method(EVP_PKEY *key, const EvpPkeyAsn1Method *method) {
  evp_pkey_free_contents(key);
  key->method = method;
  key->type = method->type;
}

const EvpPkeyAsn1Method *evp_pkey_find_asn1_method(int type) {
  const EvpPkeyAsn1Method *const *table = evp_pkey_asn1_methods();
  for (size_t i = 0; i < EVP_PKEY_ASN1_METHOD_COUNT; i++) {
    if (table[i]->type == type) return table[i];
  }
  return nullptr;
}

const EvpPkeyAsn1Method *evp_pkey_find_asn1_method_by_name(const char *name, long len) {
  if (name == nullptr || len < 0) return nullptr;
  // The name ends at its first NUL within |len|.
  len = static_cast<long>(strnlen(name, static_cast<size_t>(len)));
  const EvpPkeyAsn1Method *const *table = evp_pkey_asn1_methods();
  for (size_t i = 0; i < EVP_PKEY_ASN1_METHOD_COUNT; i++) {
    const char *pem = table[i]->pem_name;
    // The terminating position takes part, so a prefix does not match.
    size_t pem_len = strnlen(pem, 10);
    // Equal lengths are required before the bytes are compared, so "RS" cannot match "RSA" and the
    // loop stays inside both strings. Letter case is ignored.
    if (static_cast<size_t>(len) != pem_len) continue;
    bool equal = true;
    for (size_t j = 0; j < pem_len && equal; j++) {
      equal = mem_tolower(static_cast<unsigned char>(name[j])) ==
              mem_tolower(static_cast<unsigned char>(pem[j]));
    }
    if (equal) return table[i];
  }
  return nullptr;
}

// A null key only asks whether the type or name is known. A non-null name takes precedence over
// the type.
static int set_type_internal(EVP_PKEY *key, int type, const char *name, long len) {
  // This happens before the lookup, so an envelope does not get its old key back when the new type
  // turns out to be unknown.
  if (key != nullptr && key->key != nullptr) evp_pkey_free_contents(key);
  const EvpPkeyAsn1Method *method = name != nullptr ? evp_pkey_find_asn1_method_by_name(name, len)
                                                    : evp_pkey_find_asn1_method(type);
  if (method == nullptr) {
    EVP_ERR(OZM_EVP_R_UNSUPPORTED_ALGORITHM);
    err_add_error_text_format("algorithm %d", name != nullptr ? 0 : type);
    return 0;
  }
  if (key != nullptr) evp_pkey_set_method(key, method);
  return 1;
}

int evp_pkey_set_type(EVP_PKEY *key, int type) {
  return set_type_internal(key, type, nullptr, 0);
}

int evp_pkey_set_type_by_name(EVP_PKEY *key, const char *name, long len) {
  // A null name finds nothing, like a negative length.
  return set_type_internal(key, PKEY_TYPE_NONE, name == nullptr ? "" : name,
                           name == nullptr ? -1 : len);
}

// Returns the type as given, so an unknown type passes through without an error.
int evp_key_type_canonical(int type) {
  return type;
}

// ---- Typed adoption and access ----

// What differs between the typed families: the method a key brings, how a
// reference is taken and which envelope types hold it.
template <typename Key>
struct Typed;
template <>
struct Typed<RsaKey> {
  static const EvpPkeyAsn1Method *method() { return &rsa_asn1_method; }
  static void up_ref(RsaKey *rsa) { rsa_up_ref(rsa); }
  // A PSS envelope also holds an RsaKey, so both types may hand one out, although method()
  // installs the plain RSA method.
  static bool holds(int type) { return type == PKEY_TYPE_RSA || type == PKEY_TYPE_RSA_PSS; }
  static constexpr int kWrongType = OZM_EVP_R_EXPECTING_AN_RSA_KEY;
};
template <>
struct Typed<DsaKey> {
  static const EvpPkeyAsn1Method *method() { return &dsa_asn1_method; }
  static void up_ref(DsaKey *dsa) { dsa_add_ref(dsa); }
  static bool holds(int type) { return type == PKEY_TYPE_DSA; }
  static constexpr int kWrongType = OZM_EVP_R_EXPECTING_A_DSA_KEY;
};
template <>
struct Typed<EcKey> {
  static const EvpPkeyAsn1Method *method() { return &ec_asn1_method; }
  static void up_ref(EcKey *ec) { ec_key_up_ref(ec); }
  static bool holds(int type) { return type == PKEY_TYPE_EC; }
  static constexpr int kWrongType = OZM_EVP_R_EXPECTING_AN_EC_KEY_KEY;
};
template <>
struct Typed<DhKey> {
  static const EvpPkeyAsn1Method *method() { return &dh_asn1_method; }
  static void up_ref(DhKey *dh) { dh_up_ref(dh); }
  static bool holds(int type) { return type == PKEY_TYPE_DH; }
  static constexpr int kWrongType = OZM_EVP_R_EXPECTING_A_DH_KEY;
};

// The method stays installed even when |typed| is null.
template <typename Key>
static int adopt(EVP_PKEY *key, Key *typed) {
  // The envelope's old key is freed before the new one is stored, so typed must not depend on the
  // reference that the envelope is about to drop.
  evp_pkey_set_method(key, Typed<Key>::method());
  key->key = typed;
  // A null key reports failure, but the envelope has changed type by then and its former contents
  // are gone.
  return typed != nullptr;
}

// Like adopt, but the envelope takes a reference of its own and the caller keeps theirs. That
// reference is taken after the old contents are freed, so the caller must really hold one during
// the call.
template <typename Key>
static int share(EVP_PKEY *key, Key *typed) {
  if (!adopt(key, typed)) return 0;
  Typed<Key>::up_ref(typed);
  return 1;
}

// Returns a borrowed pointer that lives no longer than the envelope's reference. A wrong type
// queues the family's error, whereas a matching envelope with no key gives null without one.
template <typename Key>
static Key *peek(const EVP_PKEY *key) {
  if (!Typed<Key>::holds(key->type)) {
    EVP_ERR(Typed<Key>::kWrongType);
    return nullptr;
  }
  return static_cast<Key *>(key->key);
}

// Gives the caller a reference of their own, which they must release.
template <typename Key>
static Key *ref(const EVP_PKEY *key) {
  Key *typed = peek<Key>(key);
  if (typed != nullptr) Typed<Key>::up_ref(typed);
  return typed;
}

// The four public entries of each family.
#define OZM_EVP_TYPED_FAMILY(Key, adopt_name, share_name, peek_name, ref_name) \
  int adopt_name(EVP_PKEY *key, Key *typed) {                                  \
    return adopt(key, typed);                                                  \
  }                                                                            \
  int share_name(EVP_PKEY *key, Key *typed) {                                  \
    return share(key, typed);                                                  \
  }                                                                            \
  Key *peek_name(const EVP_PKEY *key) {                                        \
    return peek<Key>(key);                                                     \
  }                                                                            \
  Key *ref_name(const EVP_PKEY *key) {                                         \
    return ref<Key>(key);                                                      \
  }

// The position in the list decides what an entry does, in the order adopt, share, peek, ref.
// evp_pkey_set1_rsa therefore takes an extra reference, and evp_pkey_get0_dh only lends the key.
OZM_EVP_TYPED_FAMILY(RsaKey, evp_pkey_adopt_rsa, evp_pkey_set1_rsa, evp_pkey_peek_rsa,
                     evp_pkey_ref_rsa)
OZM_EVP_TYPED_FAMILY(DsaKey, evp_pkey_adopt_dsa, evp_pkey_share_dsa, evp_pkey_peek_dsa,
                     evp_pkey_ref_dsa)
OZM_EVP_TYPED_FAMILY(EcKey, evp_pkey_adopt_ec_key, evp_pkey_share_ec_key, evp_pkey_peek_ec_key,
                     evp_pkey_ref_ec_key)
OZM_EVP_TYPED_FAMILY(DhKey, evp_pkey_adopt_dh, evp_pkey_set1_dh, evp_pkey_get0_dh, evp_pkey_get1_dh)

#undef OZM_EVP_TYPED_FAMILY

int evp_pkey_adopt_by_type(EVP_PKEY *key, int type, void *typed) {
  switch (type) {
    case PKEY_TYPE_RSA:
      return evp_pkey_adopt_rsa(key, static_cast<RsaKey *>(typed));
    case PKEY_TYPE_DH:
      return evp_pkey_adopt_dh(key, static_cast<DhKey *>(typed));
    case PKEY_TYPE_DSA:
      return evp_pkey_adopt_dsa(key, static_cast<DsaKey *>(typed));
    case PKEY_TYPE_EC:
      return evp_pkey_adopt_ec_key(key, static_cast<EcKey *>(typed));
    default:
      // Types outside the four families, such as HMAC and RSA-PSS, get their own method by lookup.
      // If that fails, typed has not been stored and still belongs to the caller.
      if (!evp_pkey_set_type(key, type)) return 0;
      key->key = typed;
      return typed != nullptr;
  }
}

// Lends the key pointer only for the types listed. Other types give null without an error, even
// when the envelope holds a key.
void *evp_pkey_peek_key(const EVP_PKEY *key) {
  if (key == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  switch (key->type) {
    case PKEY_TYPE_RSA:
    case PKEY_TYPE_DH:
    case PKEY_TYPE_DSA:
    case PKEY_TYPE_EC:
    case PKEY_TYPE_RSA_PSS:
      return key->key;
    default:
      return nullptr;
  }
}

int evp_pkey_type(const EVP_PKEY *key) {
  return key->type;
}

int evp_pkey_type_alias(const EVP_PKEY *key) {
  return evp_pkey_type(key);
}

// ---- Measurements ----

#define EVP_MEASURE(name, slot)                                                     \
  int name(const EVP_PKEY *key) {                                                   \
    if (key == nullptr || key->method == nullptr || key->method->slot == nullptr) { \
      return 0;                                                                     \
    }                                                                               \
    return key->method->slot(key);                                                  \
  }

// These return 0 for a null envelope, a missing method or an empty slot. Zero can therefore mean
// "not supported" as well as a real answer, and for evp_pkey_missing_parameters it reads as
// nothing missing.
EVP_MEASURE(evp_pkey_size, max_output_size)
EVP_MEASURE(evp_pkey_key_bits, key_bits)
EVP_MEASURE(evp_pkey_missing_parameters, parameters_missing)
EVP_MEASURE(evp_pkey_is_opaque, is_opaque)

// ---- Comparison and parameters ----

int evp_pkey_compare_parameters(const EVP_PKEY *a, const EVP_PKEY *b) {
  // The type check gives -1 and an absent method or slot gives -2, so callers must test for 1 and
  // not merely for a nonzero result. Two empty envelopes have equal types but no method, which
  // gives -2.
  if (a->type != b->type) return -1;
  if (a->method == nullptr || a->method->compare_parameters == nullptr) return -2;
  return a->method->compare_parameters(a, b);
}

int evp_pkey_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  if (a->type != b->type) return -1;
  if (a->method == nullptr) return -2;
  // Parameters are compared first, and a result of 0 or less is final. Types without that slot go
  // straight to the public keys.
  if (a->method->compare_parameters != nullptr) {
    int params = a->method->compare_parameters(a, b);
    if (params <= 0) return params;
  }
  if (a->method->compare_public == nullptr) return -2;
  return a->method->compare_public(a, b);
}

// Gives the target the source's parameters, or confirms that it already has the same ones. The
// source needs a method when the target is empty.
int evp_pkey_copy_parameters(EVP_PKEY *to, const EVP_PKEY *from) {
  if (to->type == PKEY_TYPE_NONE) {
    // An empty target takes the source's type at this point and keeps it even if a later step
    // fails.
    evp_pkey_set_method(to, from->method);
  } else if (to->type != from->type) {
    EVP_ERR(OZM_EVP_R_DIFFERENT_KEY_TYPES);
    return 0;
  }
  if (evp_pkey_missing_parameters(from)) {
    EVP_ERR(OZM_EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  if (evp_pkey_missing_parameters(to)) {
    if (to->method->copy_parameters == nullptr) return 0;
    return to->method->copy_parameters(to, from);
  }
  // Both sides are complete here, so nothing is copied. A result other than 1 is an error,
  // including -2 for a type that cannot compare parameters.
  if (evp_pkey_compare_parameters(to, from) == 1) return 1;
  EVP_ERR(OZM_EVP_R_DIFFERENT_PARAMETERS);
  return 0;
}

// ---- Raw keys ----

static EVP_PKEY *new_raw_key(int type, const uint8_t *in, size_t len, bool is_private) {
  // HMAC is accepted only as a private key, since it has no public half.
  bool accepted = type == PKEY_TYPE_X25519 || type == PKEY_TYPE_ED25519 ||
                  type == PKEY_TYPE_ED25519PH || (is_private && type == PKEY_TYPE_HMAC);
  if (!accepted) {
    EVP_ERR(OZM_EVP_R_UNSUPPORTED_ALGORITHM);
    return nullptr;
  }
  EVP_PKEY *key = evp_pkey_create();
  if (key == nullptr) return nullptr;
  // Neither the lookup result nor the raw-key slots are checked, so each type accepted above must
  // be in the method table with the slots it needs.
  evp_pkey_set_method(key, evp_pkey_find_asn1_method(type));
  int ok = is_private ? key->method->set_raw_private(key, in, len, nullptr, 0)
                      : key->method->set_raw_public(key, in, len);
  if (!ok) {
    evp_pkey_release(key);
    return nullptr;
  }
  return key;
}

EVP_PKEY *evp_pkey_set_raw_private(int type, const void *engine, const uint8_t *in, size_t len) {
  (void)engine;
  return new_raw_key(type, in, len, true);
}

EVP_PKEY *evp_pkey_set_raw_public(int type, const void *engine, const uint8_t *in, size_t len) {
  (void)engine;
  return new_raw_key(type, in, len, false);
}

// The envelope only checks that the slot exists; the meaning of out and out_len is left to the key
// method.
int evp_pkey_get_raw_private(const EVP_PKEY *key, uint8_t *out, size_t *out_len) {
  if (key == nullptr || key->method == nullptr || key->method->get_raw_private == nullptr) {
    EVP_ERR(OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return key->method->get_raw_private(key, out, out_len);
}

int evp_pkey_get_raw_public(const EVP_PKEY *key, uint8_t *out, size_t *out_len) {
  if (key == nullptr || key->method == nullptr || key->method->get_raw_public == nullptr) {
    EVP_ERR(OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return key->method->get_raw_public(key, out, out_len);
}

// Replaces the holder's key with a private copy. A null key or a zero length clears it, which
// counts as success.
int hmac_key_set(HmacKey *holder, const uint8_t *key, size_t len) {
  if (holder == nullptr) return 0;
  if (key != nullptr && len != 0) {
    uint8_t *copy = static_cast<uint8_t *>(mem_alloc(len));
    if (copy == nullptr) return 0;
    // Copying before freeing leaves the old key in place when the allocation fails, and lets the
    // input point into the old key.
    memcpy(copy, key, len);
    mem_free(holder->key);
    holder->key = copy;
    holder->key_len = len;
    return 1;
  }
  mem_free(holder->key);
  holder->key = nullptr;
  holder->key_len = 0;
  return 1;
}

int hmac_key_copy(HmacKey *holder, const PkeyBytes *source) {
  if (holder == nullptr || source == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return hmac_key_set(holder, source->data, source->len);
}

EVP_PKEY *evp_pkey_new_mac_key(int type, const void *engine, const uint8_t *key, size_t len) {
  (void)engine;
  if (type != PKEY_TYPE_HMAC) {
    EVP_ERR(OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return nullptr;
  }
  // A null key is accepted only with length 0, which makes an empty MAC key.
  if (key == nullptr && len != 0) return nullptr;
  EVP_PKEY *envelope = evp_pkey_create();
  if (envelope == nullptr) {
    EVP_ERR(OZM_EVP_R_OWN_LIBRARY);
    return nullptr;
  }
  // The holder must start zeroed, because hmac_key_set frees the key pointer it finds there.
  HmacKey *holder = static_cast<HmacKey *>(mem_zalloc(sizeof(HmacKey)));
  if (holder == nullptr || !hmac_key_set(holder, key, len) ||
      !evp_pkey_adopt_by_type(envelope, PKEY_TYPE_HMAC, holder)) {
    // The holder is freed by hand only while the envelope has not taken it. Once the envelope owns
    // it, freeing it here as well would release it twice.
    if (holder != nullptr && envelope->key != holder) {
      mem_free(holder->key);
      mem_free(holder);
    }
    EVP_ERR(OZM_EVP_R_OWN_LIBRARY);
    evp_pkey_release(envelope);
    return nullptr;
  }
  return envelope;
}

// ---- TLS encoded points ----

int evp_ec_key_check_tls_curve(const EcKey *ec) {
  if (ec == nullptr) {
    EVP_ERR(OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const EcGroup *group = ec_key_get_group(ec);
  if (group == nullptr) {
    EVP_ERR(OZM_EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  // Only these four curves pass. Callers queue a further error on top of the one raised here.
  switch (ec_group_get_nid(group)) {
    case OZM_NID_prime256v1:
    case OZM_NID_secp224r1:
    case OZM_NID_secp384r1:
    case OZM_NID_secp521r1:
      return 1;
    default:
      EVP_ERR(OZM_EVP_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
      return 0;
  }
}

// The envelope must already hold an EC key with its curve, because the point bytes do not say
// which curve they belong to. On P-256, for example, the input is 65 bytes: the leading 4 and two
// coordinates of 32 bytes each.
static int ec_set_tls_point(EVP_PKEY *key, const uint8_t *in, size_t len) {
  if (in == nullptr) {
    EVP_ERR(OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (len == 0) {
    EVP_ERR(OZM_EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  // Only the uncompressed form is allowed in TLS key shares.
  if (in[0] != 4) {
    EVP_ERR(OZM_EVP_R_OWN_LIBRARY);
    return 0;
  }
  EcKey *ec = static_cast<EcKey *>(key->key);
  if (ec == nullptr) {
    EVP_ERR(OZM_EVP_R_NO_KEY_SET);
    return 0;
  }
  if (!evp_ec_key_check_tls_curve(ec)) {
    EVP_ERR(OZM_EVP_R_OWN_LIBRARY);
    return 0;
  }
  const EcGroup *group = ec_key_get_group(ec);
  EcPoint *point = ec_point_new(group);
  int ok = point != nullptr && ec_point_from_octets(group, point, in, len, nullptr) &&
           ec_key_set_public(ec, point);
  // The point is freed on success too, so ec_key_set_public must not keep this pointer.
  ec_point_free(point);
  if (!ok) EVP_ERR(OZM_EVP_R_OWN_LIBRARY);
  return ok;
}

// Only null and empty input are refused here; a wrong length is left for the raw-key slot to
// reject.
static int x25519_set_tls_point(EVP_PKEY *key, const uint8_t *in, size_t len) {
  if (in == nullptr) {
    EVP_ERR(OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (len == 0) {
    EVP_ERR(OZM_EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  if (key->method == nullptr || key->method->set_raw_public == nullptr) {
    EVP_ERR(OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  if (!key->method->set_raw_public(key, in, len)) {
    EVP_ERR(OZM_EVP_R_OWN_LIBRARY);
    return 0;
  }
  return 1;
}

// The type decides how the bytes are read, so it has to be set before the peer's share arrives.
int evp_pkey_set_tls_point(EVP_PKEY *key, const uint8_t *in, size_t len) {
  if (key == nullptr) {
    EVP_ERR(OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  switch (key->type) {
    case PKEY_TYPE_EC:
      return ec_set_tls_point(key, in, len);
    case PKEY_TYPE_X25519:
      return x25519_set_tls_point(key, in, len);
    default:
      EVP_ERR(OZM_EVP_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
      return 0;
  }
}

static size_t ec_get_tls_point(const EVP_PKEY *key, uint8_t **out) {
  const EcKey *ec = static_cast<const EcKey *>(key->key);
  if (ec == nullptr) {
    EVP_ERR(OZM_EVP_R_NO_KEY_SET);
    return 0;
  }
  // The key's own conversion form has to be uncompressed as well; a key set to another form is
  // refused and not converted.
  if (!evp_ec_key_check_tls_curve(ec) || ec_key_get_conv_form(ec) != POINT_FORM_UNCOMPRESSED) {
    EVP_ERR(OZM_EVP_R_OWN_LIBRARY);
    return 0;
  }
  size_t len = ec_key_public_to_octets(ec, POINT_FORM_UNCOMPRESSED, out, nullptr);
  if (len == 0) EVP_ERR(OZM_EVP_R_OWN_LIBRARY);
  return len;
}

static size_t x25519_get_tls_point(const EVP_PKEY *key, uint8_t **out) {
  if (key->method == nullptr || key->method->get_raw_public == nullptr) {
    EVP_ERR(OZM_EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  uint8_t *buf = static_cast<uint8_t *>(mem_alloc(32));
  // Passes the capacity in and receives the written length, which must again be 32.
  size_t len = 32;
  if (buf == nullptr || !key->method->get_raw_public(key, buf, &len) || len != 32) {
    EVP_ERR(OZM_EVP_R_OWN_LIBRARY);
    mem_free(buf);
    *out = nullptr;
    return 0;
  }
  *out = buf;
  return 32;
}

// Returns the length of the encoding, with 0 as the failure value. For X25519 the buffer passes to
// the caller, who must free it.
size_t evp_pkey_get_tls_point(const EVP_PKEY *key, uint8_t **out) {
  if (key == nullptr || out == nullptr) {
    EVP_ERR(OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  switch (key->type) {
    case PKEY_TYPE_EC:
      return ec_get_tls_point(key, out);
    case PKEY_TYPE_X25519:
      return x25519_get_tls_point(key, out);
    default:
      EVP_ERR(OZM_EVP_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
      return 0;
  }
}

const char *evp_md_short_name(const DigestMethod *md) {
  if (md == nullptr) return nullptr;
  return obj_nid_to_short_name(static_cast<int>(md->type));
}

const char *evp_md_short_name_alias(const DigestMethod *md) {
  return evp_md_short_name(md);
}

// ---- Key-operation method lookup ----

const EvpPkeyMethod *const *evp_pkey_module_methods(void) {
  // Filled once on first use and read-only afterwards. The array must have room for each index
  // assigned below, so adding a method means raising EVP_PKEY_MODULE_METHOD_COUNT too.
  static const EvpPkeyMethod *list[EVP_PKEY_MODULE_METHOD_COUNT];
  static CryptoOnce once = CRYPTO_ONCE_INIT;
  struct Init {
    static void run(void) {
      list[0] = evp_pkey_rsa_method();
      list[1] = evp_pkey_rsa_pss_method();
      list[2] = evp_pkey_ec_method();
      list[3] = evp_pkey_hkdf_method();
      list[4] = evp_pkey_hmac_method();
      list[5] = evp_pkey_ed25519_method();
      list[6] = evp_pkey_kem_method();
      list[7] = evp_pkey_pqdsa_method();
      list[8] = evp_pkey_ed25519ph_method();
    }
  };
  thread_run_once(&once, Init::run);
  return list;
}

// The module's list is searched before the extra one, so its entry wins if a type is in both. Null
// entries are skipped, and an unknown type gives null without an error.
const EvpPkeyMethod *evp_pkey_method_find(int type) {
  const EvpPkeyMethod *const *module = evp_pkey_module_methods();
  for (size_t i = 0; i < EVP_PKEY_MODULE_METHOD_COUNT; i++) {
    if (module[i] != nullptr && module[i]->type == type) return module[i];
  }
  const EvpPkeyMethod *const *extra = evp_pkey_extra_methods();
  for (size_t i = 0; i < EVP_PKEY_EXTRA_METHOD_COUNT; i++) {
    if (extra[i] != nullptr && extra[i]->type == type) return extra[i];
  }
  return nullptr;
}

}  // namespace ozm_lc
