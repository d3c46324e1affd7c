// EC keys: life, setters with their checks, the two key checks, generation
// and the key-method records.
#include <string.h>

#include "internal.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/ec_key.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Self-tests are never forced to fail in this library.
static int selftest_break_requested(const char *) {
  return 0;
}

// Extra-data indices are registered against this one class, and keys are also torn down through
// it, so registration and cleanup must keep using the same object.
static ExDataClass g_ec_key_ex_class = EX_DATA_CLASS_INIT;

ExDataClass *ec_key_ex_class(void) {
  return &g_ec_key_ex_class;
}

static EcKeyMethod *ec_key_default_method_storage(void) {
  // Static storage starts out zeroed and lives for the whole program, so keys can hold a pointer
  // to it without owning it.
  static EcKeyMethod storage;
  return &storage;
}

static CryptoOnce *ec_key_default_method_once(void) {
  static CryptoOnce once = CRYPTO_ONCE_INIT;
  return &once;
}

static void ec_key_default_method_clear(EcKeyMethod *m) {
  memset(m, 0, sizeof(*m));
}

static void ec_key_default_method_init(void) {
  // An all-zero record has null hooks and no flags. ec_key_new_method and ec_key_release test each
  // hook for null, so a key with this method simply skips them.
  ec_key_default_method_clear(ec_key_default_method_storage());
}

static const EcKeyMethod *ec_key_default_method_getter(void) {
  // The once guard makes the clearing happen a single time even when several threads create their
  // first key together. Each caller must pass through here before using the storage.
  thread_run_once(ec_key_default_method_once(), ec_key_default_method_init);
  return ec_key_default_method_storage();
}

const EcKeyMethod *ec_key_default_method(void) {
  return ec_key_default_method_getter();
}

// Allocates a scalar together with a BigNum view of the same words, so the private key can be read
// as either type without a copy. The value starts at zero; the caller must fill it in.
EcWrappedScalar *ec_wrapped_scalar_new(const EcGroup *group) {
  EcWrappedScalar *s = static_cast<EcWrappedScalar *>(mem_zalloc(sizeof(EcWrappedScalar)));
  if (s == nullptr) return nullptr;
  // The view points into its own allocation. Copying the struct by value would leave the copy's
  // view aimed at the old object, so pass it around by pointer.
  s->bn_view.d = s->value.words;
  s->bn_view.width = group->order.N.width;
  s->bn_view.dmax = group->order.N.width;
  s->bn_view.neg = 0;
  // Marks the words as not owned by the BigNum, so bignum code does not try to free or grow memory
  // that belongs to this struct.
  s->bn_view.flags = BN_FLAG_STATIC_DATA;
  return s;
}

void ec_wrapped_scalar_free(EcWrappedScalar *scalar) {
  mem_free(scalar);
}

// Picks the engine's EC method if there is one, otherwise the default. The method, point form,
// reference count and extra data are set before init_hook runs, because the hook receives the key
// and may use them.
EcKey *ec_key_new_method(const Engine *engine) {
  EcKey *key = static_cast<EcKey *>(mem_zalloc(sizeof(EcKey)));
  if (key == nullptr) return nullptr;
  const EcKeyMethod *method = engine != nullptr ? engine_get_ec_method(engine) : nullptr;
  key->key_method = method != nullptr ? method : ec_key_default_method();
  key->point_form = POINT_FORM_UNCOMPRESSED;
  key->ref_count = 1;
  ex_data_init(&key->extra_data);
  if (key->key_method->init_hook != nullptr && !key->key_method->init_hook(key)) {
    // Unwinds by hand instead of calling ec_key_release, which would run finish_hook on a key
    // whose init_hook had failed. Group, point and scalar are still null here, so nothing else
    // needs freeing.
    ex_data_free_all(ec_key_ex_class(), key, &key->extra_data);
    mem_free(key);
    return nullptr;
  }
  return key;
}

EcKey *ec_key_alloc(void) {
  return ec_key_new_method(nullptr);
}

EcKey *ec_key_new_by_nid(int curve_id) {
  EcKey *key = ec_key_alloc();
  if (key == nullptr) return nullptr;
  // The cast is needed only because the field is non-const. The key later hands this pointer to
  // ec_group_free like any other group.
  key->group = const_cast<EcGroup *>(ec_group_by_curve_id(curve_id));
  if (key->group == nullptr) {
    ec_key_release(key);
    return nullptr;
  }
  return key;
}

int ec_key_up_ref(EcKey *key) {
  refcount_increment(&key->ref_count);
  return 1;
}

void ec_key_release(EcKey *key) {
  // Each ec_key_up_ref needs one matching release; only the call that takes the count to zero goes
  // on to destroy the key.
  if (key == nullptr || !refcount_decrement_is_zero(&key->ref_count)) return;
  if (key->key_method != nullptr && key->key_method->finish_hook != nullptr) {
    // finish_hook runs first, while the extra data, group and key material are still in place for
    // it to look at.
    key->key_method->finish_hook(key);
  }
  ex_data_free_all(ec_key_ex_class(), key, &key->extra_data);
  // A partly built key reaches this point with null fields, for example when ec_key_new_by_nid
  // finds no curve, so these free functions have to accept null.
  ec_group_free(key->group);
  ec_point_free(key->pub_key);
  ec_wrapped_scalar_free(key->priv_key);
  mem_free(key);
}

EcKey *ec_key_dup(const EcKey *key) {
  if (key == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  EcKey *copy = ec_key_alloc();
  // The group must be copied first, since both key setters refuse a key without one. Parts missing
  // from the source are skipped, so a public-only key yields a public-only copy. The copy keeps
  // the default method and gets no extra data from the source.
  if (copy == nullptr || (key->group != nullptr && !ec_key_set_group(copy, key->group)) ||
      (key->pub_key != nullptr && !ec_key_set_public(copy, key->pub_key)) ||
      (key->priv_key != nullptr && !ec_key_set_private(copy, &key->priv_key->bn_view))) {
    ec_key_release(copy);
    return nullptr;
  }
  copy->encode_flags = key->encode_flags;
  copy->point_form = key->point_form;
  return copy;
}

const EcGroup *ec_key_get_group(const EcKey *key) {
  return key->group;
}

// A key's group can be set only once. Setting an equal group again succeeds and changes nothing,
// while a different one fails, so existing key material can't end up on another curve.
int ec_key_set_group(EcKey *key, const EcGroup *group) {
  if (key->group != nullptr) {
    if (ec_group_cmp(key->group, group, nullptr) != 0) {
      OZM_PUT_ERROR(EC, OZM_EC_R_GROUP_MISMATCH);
      return 0;
    }
    return 1;
  }
  // Holds because the key setters and ec_key_generate all demand a group before they store
  // anything.
  EC_ASSERT(key->priv_key == nullptr && key->pub_key == nullptr);
  key->group = ec_group_dup(group);
  return key->group != nullptr;
}

const BigNum *ec_key_get_private(const EcKey *key) {
  // The returned BigNum is borrowed from the key. It stops being valid when the private key is
  // replaced or the key is destroyed.
  return key->priv_key != nullptr ? &key->priv_key->bn_view : nullptr;
}

// Builds and checks a new scalar before touching the key, so a rejected value leaves the old
// private key in place. It does not compare the scalar with the public point; ec_key_check does
// that.
int ec_key_set_private(EcKey *key, const BigNum *priv) {
  if (key->group == nullptr) {
    OZM_PUT_ERROR(EC, OZM_EC_R_MISSING_PARAMETERS);
    return 0;
  }
  EcWrappedScalar *scalar = ec_wrapped_scalar_new(key->group);
  if (scalar == nullptr) return 0;
  if (!ec_scalar_from_bn(key->group, &scalar->value, priv) ||
      constant_time_declassify_int(ec_scalar_is_zero(key->group, &scalar->value))) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_PRIVATE_KEY);
    ec_wrapped_scalar_free(scalar);
    return 0;
  }
  ec_wrapped_scalar_free(key->priv_key);
  key->priv_key = scalar;
  return 1;
}

const EcPoint *ec_key_get_public(const EcKey *key) {
  return key->pub_key;
}

int ec_key_set_public(EcKey *key, const EcPoint *pub) {
  if (key->group == nullptr) {
    OZM_PUT_ERROR(EC, OZM_EC_R_MISSING_PARAMETERS);
    return 0;
  }
  // ec_group_cmp gives zero for equal groups. Only the group is compared here; the infinity and
  // on-curve tests are made by ec_key_check.
  if (pub != nullptr && ec_group_cmp(key->group, pub->group, nullptr) != 0) {
    OZM_PUT_ERROR(EC, OZM_EC_R_GROUP_MISMATCH);
    return 0;
  }
  ec_point_free(key->pub_key);
  key->pub_key = ec_point_dup(pub, key->group);
  return key->pub_key != nullptr;
}

int ec_key_get_enc_flags(const EcKey *key) {
  return key->encode_flags;
}

void ec_key_set_enc_flags(EcKey *key, int flags) {
  key->encode_flags = flags;
}

int ec_key_get_conv_form(const EcKey *key) {
  return key->point_form;
}

void ec_key_set_conv_form(EcKey *key, int form) {
  if (key == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return;
  }
  key->point_form = form;
  // The form is kept in two places, so the group is updated along with the key to keep them in
  // step.
  if (key->group != nullptr) ec_group_set_conv_form(key->group, form);
}

int ec_key_is_opaque(const EcKey *key) {
  // The result is the masked flag bit, so test it for non-zero rather than comparing it with 1.
  return key->key_method != nullptr && (key->key_method->method_flags & EC_KEY_METHOD_OPAQUE);
}

// Recomputes the public point as private scalar times generator and compares it with the stored
// one. A key without a private half passes, as there is nothing to compare. With a private half,
// the caller must make sure pub_key is set, as ec_key_check does.
int ec_key_pairwise_check(const EcKey *key) {
  if (key->priv_key == nullptr) return 1;
  const EcGroup *group = key->group;
  const EcScalar *d = &key->priv_key->value;
  EcScalar broken;
  if (selftest_break_requested("EC_PWCT")) {
    broken = *d;
    broken.words[0] ^= 1;
    d = &broken;
  }
  EcJacobianPoint point;
  int ok = 0;
  if (!ec_point_mul_scalar_base(group, &point, d)) {
    OZM_PUT_ERROR(EC, OZM_ERR_LIB_EC);
  } else if (!constant_time_declassify_int(
                 ec_jacobian_equal(group, &point, &key->pub_key->jacobian))) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_PRIVATE_KEY);
  } else {
    ok = 1;
  }
  return ok;
}

// The tests run from cheap to costly: required parts, infinity, curve equation, then the pairwise
// multiplication, which relies on pub_key having been found non-null.
int ec_key_check(const EcKey *key) {
  if (key == nullptr || key->group == nullptr || key->pub_key == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (ec_point_is_at_infinity(key->group, key->pub_key)) {
    OZM_PUT_ERROR(EC, OZM_EC_R_POINT_AT_INFINITY);
    return 0;
  }
  if (!ec_point_is_on_curve(key->group, key->pub_key, nullptr)) {
    OZM_PUT_ERROR(EC, OZM_EC_R_POINT_IS_NOT_ON_CURVE);
    return 0;
  }
  return ec_key_pairwise_check(key);
}

int ec_key_check_fips(const EcKey *key) {
  // ec_key_generate_fips calls this function with the indicator already locked, so locks have to
  // nest. Each path after this must go through done to balance it.
  fips_indicator_lock();
  int ok = 0;
  // Declared before the first goto because C++ forbids jumping past an initialisation, and done
  // releases both whatever happened.
  BigNum *x = nullptr, *y = nullptr;
  if (ec_key_is_opaque(key)) {
    OZM_PUT_ERROR(EC, OZM_EC_R_PUBLIC_KEY_VALIDATION_FAILED);
    goto done;
  }
  if (!ec_key_check(key)) goto done;
  // When Z matches the generator's Z, X and Y are taken as the affine coordinates themselves and
  // can be range-checked. For any other Z they are scaled values, so the check is skipped.
  if (ec_felem_equal(key->group, &key->pub_key->jacobian.Z,
                     ec_group_generator_z(key->pub_key->group))) {
    x = bn_alloc();
    y = bn_alloc();
    if (x == nullptr || y == nullptr) goto done;
    if (key->group->method->field_to_bytes == nullptr) {
      OZM_PUT_ERROR(EC, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
      goto done;
    }
    if (!ec_felem_to_bn(key->group, x, &key->pub_key->jacobian.X) ||
        !ec_felem_to_bn(key->group, y, &key->pub_key->jacobian.Y)) {
      goto done;
    }
    // Coordinates must lie in 0 to p - 1. With p = 23, 22 passes and 23 is refused.
    if (BN_is_negative(x) || BN_is_negative(y) || BN_cmp(x, &key->group->field.N) >= 0 ||
        BN_cmp(y, &key->group->field.N) >= 0) {
      OZM_PUT_ERROR(EC, OZM_EC_R_COORDINATES_OUT_OF_RANGE);
      goto done;
    }
  }
  ok = 1;
done:
  bn_release(x);
  bn_release(y);
  fips_indicator_unlock();
  if (ok) fips_indicator_ec_key_noop(key);
  return ok;
}

int ec_key_set_public_affine(EcKey *key, const BigNum *x, const BigNum *y) {
  if (key == nullptr || key->group == nullptr || x == nullptr || y == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  EcPoint *point = ec_point_new(key->group);
  // The steps stop at the first failure. ec_key_set_public stores its own duplicate, so the local
  // point is freed on success and failure alike. If a private key is present, ec_key_check also
  // requires it to match.
  int ok = point != nullptr && ec_point_set_affine(key->group, point, x, y, nullptr) &&
           ec_key_set_public(key, point) && ec_key_check(key);
  ec_point_free(point);
  return ok;
}

size_t ec_key_public_to_octets(const EcKey *key, int form, uint8_t **out, BnScratchPool *) {
  if (key == nullptr || key->pub_key == nullptr || key->group == nullptr) return 0;
  // The first call, with no buffer, only measures. An uncompressed point on a 256-bit curve needs
  // 1 + 32 + 32 = 65 bytes. The second call must write exactly that many. On success the caller
  // owns the buffer; on failure *out is left untouched.
  size_t len = ec_point_to_octets(key->group, key->pub_key, form, nullptr, 0);
  if (len == 0) return 0;
  uint8_t *buf = static_cast<uint8_t *>(mem_alloc(len));
  if (buf == nullptr) return 0;
  if (ec_point_to_octets(key->group, key->pub_key, form, buf, len) != len) {
    mem_free(buf);
    return 0;
  }
  *out = buf;
  return len;
}

int ec_key_generate(EcKey *key) {
  static const uint8_t kNoAdditional[32] = {0};
  if (key == nullptr || key->group == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // A 159-bit order is refused and a 160-bit one accepted.
  if (ec_group_order_bits(key->group) < 160) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_GROUP_ORDER);
    return 0;
  }
  EcWrappedScalar *priv = ec_wrapped_scalar_new(key->group);
  EcPoint *pub = ec_point_new(key->group);
  // Both halves are made in fresh objects, so any failure up to here leaves the key's existing
  // pair unchanged.
  if (priv == nullptr || pub == nullptr ||
      !ec_random_nonzero_scalar(key->group, &priv->value, kNoAdditional) ||
      !ec_point_mul_scalar_base(key->group, &pub->jacobian, &priv->value)) {
    ec_point_free(pub);
    ec_wrapped_scalar_free(priv);
    return 0;
  }
  // Nothing can fail from here on, so the private and public halves are replaced together and stay
  // matched.
  ec_wrapped_scalar_free(key->priv_key);
  key->priv_key = priv;
  ec_point_free(key->pub_key);
  key->pub_key = pub;
  return 1;
}

int ec_key_generate_fips(EcKey *key) {
  fips_indicator_lock();
  // The check runs only if generation succeeded. The indicator is updated once, after the unlock,
  // for the operation as a whole.
  int ok = ec_key_generate(key) && ec_key_check_fips(key);
  fips_indicator_unlock();
  if (ok) {
    fips_indicator_ec_key_noop(key);
    return 1;
  }
  // Both halves are dropped, so a pair that failed its check can't be used afterwards. The null
  // test is needed because ec_key_generate also fails for a null key.
  if (key != nullptr) {
    ec_point_free(key->pub_key);
    key->pub_key = nullptr;
    ec_wrapped_scalar_free(key->priv_key);
    key->priv_key = nullptr;
  }
  return 0;
}

int ec_key_ex_new_index(long argl, void *argp, void *, void *, CRYPTO_EX_free *free_func) {
  int index;
  // Failure is reported as -1, and the two unnamed arguments are ignored.
  if (!ex_data_new_index(ec_key_ex_class(), &index, argl, argp, free_func)) return -1;
  return index;
}

int ec_key_ex_set(EcKey *key, int index, void *value) {
  return ex_data_set(&key->extra_data, index, value);
}

void *ec_key_ex_get(const EcKey *key, int index) {
  return ex_data_get(&key->extra_data, index);
}

EcKeyMethod *ec_key_method_new(const EcKeyMethod *templ) {
  EcKeyMethod *m = static_cast<EcKeyMethod *>(mem_zalloc(sizeof(EcKeyMethod)));
  // A shallow copy: hooks and flags come from the template, and later changes to either record
  // don't affect the other. Without a template all hooks stay null.
  if (m != nullptr && templ != nullptr) *m = *templ;
  return m;
}

void ec_key_method_free(EcKeyMethod *method) {
  mem_free(method);
}

int ec_key_set_method(EcKey *key, const EcKeyMethod *method) {
  if (key == nullptr || method == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // Only the pointer is stored, so the method must outlive the key; ec_key_release still reads
  // finish_hook from it.
  key->key_method = method;
  return 1;
}

const EcKeyMethod *ec_key_get_method(const EcKey *key) {
  if (key == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  return key->key_method;
}

int ec_key_method_set_sign(EcKeyMethod *method, decltype(EcKeyMethod::sign_der_hook) sign_der,
                           decltype(EcKeyMethod::sign_sig_hook) sign_sig) {
  if (method == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // Both hooks are overwritten, so passing null for one clears it.
  method->sign_der_hook = sign_der;
  method->sign_sig_hook = sign_sig;
  return 1;
}

int ec_key_method_set_init(EcKeyMethod *method, decltype(EcKeyMethod::init_hook) init,
                           decltype(EcKeyMethod::finish_hook) finish) {
  if (method == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  method->init_hook = init;
  method->finish_hook = finish;
  return 1;
}

int ec_key_method_set_flags(EcKeyMethod *method, int flags) {
  // Only exactly EC_KEY_METHOD_OPAQUE is accepted. The bit is OR-ed in, so a second call has no
  // further effect, and nothing here clears it.
  if (method == nullptr || flags != EC_KEY_METHOD_OPAQUE) return 0;
  method->method_flags |= flags;
  return 1;
}

}  // namespace ozm_lc
