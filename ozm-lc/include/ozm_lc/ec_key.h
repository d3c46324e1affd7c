// EC keys: a group with an optional public point and private scalar, the
// key checks, generation and the key method whose hooks may take over
// signing.
//
//   EcKey *key = ec_key_alloc();
//   if (!ec_key_set_group(key, ec_group_by_curve_id(415)) ||
//       !ec_key_generate(key)) { ... }
//   ec_key_release(key);
//
// Results are 1 or 0 with a reason of library 15 queued on failure.
#ifndef OZM_LC_EC_KEY_H
#define OZM_LC_EC_KEY_H

#include "ozm_lc/ec.h"
#include "ozm_lc/engine.h"
#include "ozm_lc/ex_data.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

// The hooks below take EcKey pointers before the struct is defined, and EcdsaSignature is used
// here just through pointers, so declarations are enough.
struct EcKey;
struct EcdsaSignature;

// The private scalar, readable both as a scalar and as a big number over
// the same words.
struct EcWrappedScalar {
  // Because this view refers to the words in value, the struct must stay where it is. A copy by
  // assignment would leave the new view pointing at the old object's words, and releasing the view
  // must not release those words.
  BigNum bn_view;
  EcScalar value;
};

// Lets another implementation take over signing while callers keep using an ordinary EcKey. That
// allows keys whose private scalar is not present in the struct.
struct EcKeyMethod {
  int (*init_hook)(EcKey *key);
  void (*finish_hook)(EcKey *key);
  int (*sign_der_hook)(int type, const uint8_t *digest, uint32_t digest_len, uint8_t *sig,
                       uint32_t *sig_len, const BigNum *reserved1, const BigNum *reserved2,
                       EcKey *key);
  // Returns an object instead of writing DER, so failure shows as null rather than 0.
  EcdsaSignature *(*sign_sig_hook)(const uint8_t *digest, uint32_t digest_len,
                                   const BigNum *reserved1, const BigNum *reserved2, EcKey *key);
  int method_flags;  // 1: opaque keys
};

enum : int { EC_KEY_METHOD_OPAQUE = 1 };

// The group comes first: both the point and the scalar mean something only relative to it. The
// public and private parts may each be null, as in a verification key that has no private scalar.
struct EcKey {
  EcGroup *group;
  EcPoint *pub_key;
  EcWrappedScalar *priv_key;
  // Bits from the EC_ENCODE_ constants: 1 leaves out the parameters, 2 the public key, and 3 both.
  int encode_flags;
  int point_form;
  CryptoRefcount ref_count;
  // A borrowed-looking const pointer: a method it refers to has to outlive the key, so
  // ec_key_method_free must wait until no key uses the method.
  const EcKeyMethod *key_method;
  ExData extra_data;
};

EcKey *ec_key_new_method(const Engine *engine) OZM_LC_SYMBOL(ec_key_new_method);
EcKey *ec_key_alloc(void) OZM_LC_SYMBOL(ec_key_alloc);
EcKey *ec_key_new_by_nid(int curve_id) OZM_LC_SYMBOL(ec_key_new_by_nid);
// Each reference taken here needs its own ec_key_release.
int ec_key_up_ref(EcKey *key) OZM_LC_SYMBOL(ec_key_up_ref);
void ec_key_release(EcKey *key) OZM_LC_SYMBOL(ec_key_release);
EcKey *ec_key_dup(const EcKey *key) OZM_LC_SYMBOL(ec_key_dup);

const EcGroup *ec_key_get_group(const EcKey *key) OZM_LC_SYMBOL(ec_key_get_group);
int ec_key_set_group(EcKey *key, const EcGroup *group) OZM_LC_SYMBOL(ec_key_set_group);
const BigNum *ec_key_get_private(const EcKey *key) OZM_LC_SYMBOL(ec_key_get_private);
// The key stores its scalar as an EcWrappedScalar, so the caller's number is converted rather than
// adopted, and the caller keeps it. A usable private value lies in 1 to n - 1.
int ec_key_set_private(EcKey *key, const BigNum *priv) OZM_LC_SYMBOL(ec_key_set_private);
const EcPoint *ec_key_get_public(const EcKey *key) OZM_LC_SYMBOL(ec_key_get_public);
int ec_key_set_public(EcKey *key, const EcPoint *pub) OZM_LC_SYMBOL(ec_key_set_public);
int ec_key_get_enc_flags(const EcKey *key) OZM_LC_SYMBOL(ec_key_get_enc_flags);
void ec_key_set_enc_flags(EcKey *key, int flags) OZM_LC_SYMBOL(ec_key_set_enc_flags);
int ec_key_get_conv_form(const EcKey *key) OZM_LC_SYMBOL(ec_key_get_conv_form);
void ec_key_set_conv_form(EcKey *key, int form) OZM_LC_SYMBOL(ec_key_set_conv_form);
int ec_key_is_opaque(const EcKey *key) OZM_LC_SYMBOL(ec_key_is_opaque);

int ec_key_check(const EcKey *key) OZM_LC_SYMBOL(ec_key_check);
int ec_key_check_fips(const EcKey *key) OZM_LC_SYMBOL(ec_key_check_fips);
int ec_key_pairwise_check(const EcKey *key) OZM_LC_SYMBOL(ec_key_pairwise_check);
int ec_key_set_public_affine(EcKey *key, const BigNum *x, const BigNum *y)
    OZM_LC_SYMBOL(ec_key_set_public_affine);
// A new buffer, released with mem_free; 0 when there is nothing to encode.
size_t ec_key_public_to_octets(const EcKey *key, int form, uint8_t **out, BnScratchPool *pool)
    OZM_LC_SYMBOL(ec_key_public_to_octets);
// The public point is the private scalar times the generator, so the group must be set and must
// have an order before this call.
int ec_key_generate(EcKey *key) OZM_LC_SYMBOL(ec_key_generate);
int ec_key_generate_fips(EcKey *key) OZM_LC_SYMBOL(ec_key_generate_fips);

// The index returned here is what ec_key_ex_set and ec_key_ex_get expect, so register once before
// using either.
int ec_key_ex_new_index(long argl, void *argp, void *unused_new, void *unused_dup,
                        CRYPTO_EX_free *free_func) OZM_LC_SYMBOL(ec_key_ex_new_index);
int ec_key_ex_set(EcKey *key, int index, void *value) OZM_LC_SYMBOL(ec_key_ex_set);
void *ec_key_ex_get(const EcKey *key, int index) OZM_LC_SYMBOL(ec_key_ex_get);
ExDataClass *ec_key_ex_class(void) OZM_LC_SYMBOL(ec_key_ex_class);

const EcKeyMethod *ec_key_default_method(void) OZM_LC_SYMBOL(ec_key_default_method);
EcKeyMethod *ec_key_method_new(const EcKeyMethod *templ) OZM_LC_SYMBOL(ec_key_method_new);
void ec_key_method_free(EcKeyMethod *method) OZM_LC_SYMBOL(ec_key_method_free);
int ec_key_set_method(EcKey *key, const EcKeyMethod *method) OZM_LC_SYMBOL(ec_key_set_method);
const EcKeyMethod *ec_key_get_method(const EcKey *key) OZM_LC_SYMBOL(ec_key_get_method);
// Taking the parameter types from the struct with decltype keeps this setter in step if a hook's
// signature changes.
int ec_key_method_set_sign(EcKeyMethod *method, decltype(EcKeyMethod::sign_der_hook) sign_der,
                           decltype(EcKeyMethod::sign_sig_hook) sign_sig)
    OZM_LC_SYMBOL(ec_key_method_set_sign);
int ec_key_method_set_init(EcKeyMethod *method, decltype(EcKeyMethod::init_hook) init,
                           decltype(EcKeyMethod::finish_hook) finish)
    OZM_LC_SYMBOL(ec_key_method_set_init);
int ec_key_method_set_flags(EcKeyMethod *method, int flags) OZM_LC_SYMBOL(ec_key_method_set_flags);

// The group is needed because the width of the big number view follows the order: 4 words of 64
// bits for P-256, 9 for P-521.
EcWrappedScalar *ec_wrapped_scalar_new(const EcGroup *group) OZM_LC_SYMBOL(ec_wrapped_scalar_new);
void ec_wrapped_scalar_free(EcWrappedScalar *scalar) OZM_LC_SYMBOL(ec_wrapped_scalar_free);

}  // namespace ozm_lc

#endif  // OZM_LC_EC_KEY_H
