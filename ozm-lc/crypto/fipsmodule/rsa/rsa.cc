// The RSA key record, its method, flags, extra data and the public-part rule.

#include <string.h>

#include <initializer_list>

#include "fipsmodule/rsa/internal.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/rsa_asn1.h"

namespace ozm_lc {

namespace {

// RSA keys are reference-counted records that own their numbers, a set of values cached from them
// and a pointer to a method table of hooks. Creation takes the table from the engine or falls back
// to a shared default, copies its flags into the key and runs its init hook; the last release runs
// finish and frees what the key owns. The setters replace numbers and then discard the cache, so
// stale derived values are not used. The rest reads fields, classifies keys by which numbers are
// present and validates the public part.
RsaMethod g_default_method;
CryptoOnce g_default_method_once = CRYPTO_ONCE_INIT;
ExDataClass g_rsa_ex_data = EX_DATA_CLASS_INIT;

void build_default_method(void) {
  // All hooks null and all flags clear, which users of the table, such as rsa_size, take as "use
  // the built-in behaviour".
  memset(&g_default_method, 0, sizeof(g_default_method));
}

}  // namespace

const RsaMethod *rsa_default_method(void) {
  thread_run_once(&g_default_method_once, build_default_method);
  return &g_default_method;
}

RsaKey *rsa_new_method(const Engine *engine) {
  RsaKey *key = static_cast<RsaKey *>(mem_zalloc(sizeof(RsaKey)));
  if (key == nullptr) return nullptr;
  if (engine != nullptr) key->method = engine_get_rsa_method(engine);
  // Covers both a missing engine and an engine that supplies no RSA method, so key->method is
  // non-null from here on.
  if (key->method == nullptr) key->method = rsa_default_method();
  key->ref_count = 1;
  key->flags = key->method->flags;
  thread_lock_init(&key->lock);
  ex_data_init(&key->extra_data);
  // The hook sees a key whose lock, count and extra data are ready. If it fails, finish is not
  // called, so init must undo its own work before returning 0.
  if (key->method->init != nullptr && !key->method->init(key)) {
    ex_data_free_all(&g_rsa_ex_data, key, &key->extra_data);
    thread_lock_cleanup(&key->lock);
    mem_free(key);
    return nullptr;
  }
  return key;
}

// Without e the key cannot be blinded; the flag says so before anything
// reads the key.
RsaKey *rsa_new_method_no_e(const Engine *engine, const BigNum *n) {
  RsaKey *key = rsa_new_method(engine);
  if (key == nullptr) return nullptr;
  key->flags |= RSA_KEY_NO_PUBLIC_EXPONENT;
  // The number is cloned, so the caller keeps n. On failure rsa_release also runs the method's
  // finish hook, since init has already succeeded.
  if (!rsa_set_bn_dup(&key->n, n)) {
    rsa_release(key);
    return nullptr;
  }
  return key;
}

int rsa_blinding_on(const RsaKey *key) {
  return key != nullptr && (key->flags & RSA_KEY_SKIP_BLINDING) == 0;
}

void rsa_blinding_off(RsaKey *key) {
  if (key != nullptr) key->flags |= RSA_KEY_SKIP_BLINDING;
}

RsaKey *rsa_alloc(void) {
  return rsa_new_method(nullptr);
}

int rsa_up_ref(RsaKey *key) {
  refcount_increment(&key->ref_count);
  return 1;
}

void rsa_release(RsaKey *key) {
  // Every holder calls this once; all but the last only lower the count.
  if (key == nullptr || !refcount_decrement_is_zero(&key->ref_count)) return;
  // The hook and the extra-data callbacks run before the numbers are released, so they can still
  // read them through the key.
  if (key->method->finish != nullptr) key->method->finish(key);
  ex_data_free_all(&g_rsa_ex_data, key, &key->extra_data);
  for (BigNum **field :
       {&key->n, &key->e, &key->d, &key->p, &key->q, &key->dmp1, &key->dmq1, &key->iqmp}) {
    bn_release(*field);
    *field = nullptr;
  }
  // The parameter record holds allocations of its own.
  rsa_pss_params_free(static_cast<RsaPssParams *>(key->pss_params));
  key->pss_params = nullptr;
  // The cached Montgomery contexts, padded numbers and blindings are owned by the key too; this
  // frees them before the lock and the record go.
  rsa_clear_cached_private(key);
  thread_lock_cleanup(&key->lock);
  mem_free(key);
}

unsigned rsa_bits(const RsaKey *key) {
  return BN_num_bits(key->n);
}

size_t rsa_size_from_modulus(const RsaKey *key) {
  return BN_num_bytes(key->n);
}

unsigned rsa_size(const RsaKey *key) {
  // A method may hold the key elsewhere and report its own size; without the hook the modulus must
  // be present to be measured.
  size_t size = key->method->size != nullptr ? key->method->size(key) : rsa_size_from_modulus(key);
  BN_CHECK(size < 0xFFFFFFFFu);
  return static_cast<unsigned>(size);
}

const BigNum *rsa_get_n(const RsaKey *key) {
  return key->n;
}
const BigNum *rsa_get_e(const RsaKey *key) {
  return key->e;
}
const BigNum *rsa_get_d(const RsaKey *key) {
  return key->d;
}
const BigNum *rsa_get_p(const RsaKey *key) {
  return key->p;
}
const BigNum *rsa_get_q(const RsaKey *key) {
  return key->q;
}
const BigNum *rsa_get_dmp1(const RsaKey *key) {
  return key->dmp1;
}
const BigNum *rsa_get_dmq1(const RsaKey *key) {
  return key->dmq1;
}
const BigNum *rsa_get_iqmp(const RsaKey *key) {
  return key->iqmp;
}

// Any output pointer may be null to skip that value. The numbers stay owned by the key and last
// until they are replaced or the key is released.
void rsa_get0_key(const RsaKey *key, const BigNum **n, const BigNum **e, const BigNum **d) {
  if (n != nullptr) *n = key->n;
  if (e != nullptr) *e = key->e;
  if (d != nullptr) *d = key->d;
}

void rsa_get0_factors(const RsaKey *key, const BigNum **p, const BigNum **q) {
  if (p != nullptr) *p = key->p;
  if (q != nullptr) *q = key->q;
}

void rsa_get0_crt_params(const RsaKey *key, const BigNum **dmp1, const BigNum **dmq1,
                         const BigNum **iqmp) {
  if (dmp1 != nullptr) *dmp1 = key->dmp1;
  if (dmq1 != nullptr) *dmq1 = key->dmq1;
  if (iqmp != nullptr) *iqmp = key->iqmp;
}

namespace {

void replace(BigNum **field, BigNum *value) {
  // Null means "keep the current value". Otherwise the key takes ownership of value and releases
  // the old number.
  if (value == nullptr) return;
  bn_release(*field);
  *field = value;
}

}  // namespace

int rsa_set0_key(RsaKey *key, BigNum *n, BigNum *e, BigNum *d) {
  // All conditions are tested before anything is replaced, so on a 0 return the key is unchanged
  // and the caller still owns its arguments. n must end up present, along with at least one of e
  // and d.
  if ((key->n == nullptr && n == nullptr) ||
      (key->e == nullptr && e == nullptr && key->d == nullptr && d == nullptr)) {
    return 0;
  }
  replace(&key->n, n);
  replace(&key->e, e);
  replace(&key->d, d);
  // Cached values are derived from the old numbers and must go. No lock is taken, so no other
  // thread may be using the key during a set.
  rsa_clear_cached_private(key);
  return 1;
}

int rsa_set0_factors(RsaKey *key, BigNum *p, BigNum *q) {
  // Both factors must be present afterwards, each either already stored or passed now. As with
  // rsa_set0_key, failure transfers nothing.
  if ((key->p == nullptr && p == nullptr) || (key->q == nullptr && q == nullptr)) return 0;
  replace(&key->p, p);
  replace(&key->q, q);
  rsa_clear_cached_private(key);
  return 1;
}

int rsa_set0_crt_params(RsaKey *key, BigNum *dmp1, BigNum *dmq1, BigNum *iqmp) {
  if ((key->dmp1 == nullptr && dmp1 == nullptr) || (key->dmq1 == nullptr && dmq1 == nullptr) ||
      (key->iqmp == nullptr && iqmp == nullptr)) {
    return 0;
  }
  replace(&key->dmp1, dmp1);
  replace(&key->dmq1, dmq1);
  replace(&key->iqmp, iqmp);
  rsa_clear_cached_private(key);
  return 1;
}

int rsa_set_bn_dup(BigNum **field, const BigNum *value) {
  if (value == nullptr) {
    RSA_ERROR(OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The old number is released before the copy is made, so a failed copy leaves the field null and
  // not at its former value.
  bn_release(*field);
  *field = bn_clone(value);
  return *field != nullptr;
}

// Only the listed combinations count; anything partial is invalid. For example, p without q, or p
// and q with only dmp1 set, matches no case, because crt is true while all_crt is false.
int rsa_key_kind(const RsaKey *key) {
  if (key->n == nullptr) return RSA_KIND_INVALID;
  const bool e = key->e != nullptr, d = key->d != nullptr, p = key->p != nullptr,
             q = key->q != nullptr,
             crt = key->dmp1 != nullptr || key->dmq1 != nullptr || key->iqmp != nullptr,
             all_crt = key->dmp1 != nullptr && key->dmq1 != nullptr && key->iqmp != nullptr;
  if (e && !d && !p && !q && !crt) return RSA_KIND_PUBLIC;
  if (e && d && !p && !q && !crt) return RSA_KIND_PRIVATE_NO_FACTORS;
  if (e && d && p && q && !crt) return RSA_KIND_PRIVATE_NO_CRT;
  if (e && d && p && q && all_crt) return RSA_KIND_PRIVATE_CRT;
  if (!e && d && !p && !q && !crt) return RSA_KIND_PRIVATE_NO_E;
  return RSA_KIND_INVALID;
}

int rsa_check_public_key(const RsaKey *key) {
  if (key->n == nullptr) {
    RSA_ERROR(OZM_RSA_R_VALUE_MISSING);
    return 0;
  }
  // The size limit comes first, so an oversized modulus is refused before the other tests.
  if (BN_num_bits(key->n) > RSA_MAX_MODULUS_BITS) {
    RSA_ERROR(OZM_RSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  if (!BN_is_odd(key->n) || key->n->neg) {
    RSA_ERROR(OZM_RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (key->e == nullptr) {
    // A missing e passes only when the key was explicitly marked, as rsa_new_method_no_e does.
    if (key->flags & RSA_KEY_NO_PUBLIC_EXPONENT) return 1;
    RSA_ERROR(OZM_RSA_R_VALUE_MISSING);
    return 0;
  }
  // Requiring two bits rules out an exponent of 1, so the smallest value accepted is 3.
  if (!BN_is_odd(key->e) || key->e->neg || BN_num_bits(key->e) < 2) {
    RSA_ERROR(OZM_RSA_R_BAD_E_VALUE);
    return 0;
  }
  // The flag trades the fixed bit limit on e for the looser rule that e is smaller than n.
  if (key->flags & RSA_KEY_LARGE_PUBLIC_EXPONENT) {
    if (BN_ucmp(key->e, key->n) >= 0) {
      RSA_ERROR(OZM_RSA_R_BAD_E_VALUE);
      return 0;
    }
  } else if (BN_num_bits(key->e) > RSA_SMALL_E_MAX_BITS) {
    RSA_ERROR(OZM_RSA_R_BAD_E_VALUE);
    return 0;
  }
  return 1;
}

void rsa_clear_cached_private(RsaKey *key) {
  // Every pointer and count is reset as it is freed, so calling this again, or on a key that never
  // filled its cache, does nothing more.
  key->cache_ready = 0;
  key->crt_consistent = 0;
  for (MontgomeryContext **mont : {&key->mont_n, &key->mont_p, &key->mont_q}) {
    bn_mont_ctx_release(*mont);
    *mont = nullptr;
  }
  for (BigNum **field :
       {&key->d_padded, &key->dmp1_padded, &key->dmq1_padded, &key->iqmp_in_mont}) {
    bn_release(*field);
    *field = nullptr;
  }
  // The blindings are freed one by one before the array that points to them, and num_blindings
  // must still hold the old count here.
  for (size_t i = 0; i < key->num_blindings; i++) blinding_free(key->blinding_slots[i]);
  mem_free(key->blinding_slots);
  mem_free(key->blindings_inuse);
  key->blinding_slots = nullptr;
  key->blindings_inuse = nullptr;
  key->num_blindings = 0;
  key->blinding_generation = 0;
}

int rsa_get_flags(const RsaKey *key) {
  if (key == nullptr) {
    RSA_ERROR(OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return key->flags;
}

void rsa_set_flags(RsaKey *key, int mask) {
  if (key == nullptr) {
    RSA_ERROR(OZM_ERR_R_PASSED_NULL_PARAMETER);
    return;
  }
  // Only adds bits; bits already set remain.
  key->flags |= mask;
}

int rsa_test_flags(const RsaKey *key, int mask) {
  if (key == nullptr) {
    RSA_ERROR(OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // Returns the matching bits themselves, so a non-zero result need not be 1.
  return key->flags & mask;
}

int rsa_meth_is_opaque(const RsaKey *key) {
  return key->method != nullptr && (key->method->flags & RSA_METHOD_OPAQUE_KEY) != 0;
}

int rsa_set_method(RsaKey *key, const RsaMethod *method) {
  if (key == nullptr || method == nullptr) {
    RSA_ERROR(OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // Only the pointer changes: neither finish of the old method nor init of the new one runs, and
  // key->flags keeps what it had. The key does not free the table, which must outlive it, and the
  // last release calls finish from the new one.
  key->method = method;
  return 1;
}

const RsaMethod *rsa_get_method(const RsaKey *key) {
  if (key == nullptr) {
    RSA_ERROR(OZM_ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  return key->method;
}

RsaMethod *rsa_meth_new(const char *, int flags) {
  RsaMethod *method = static_cast<RsaMethod *>(mem_zalloc(sizeof(RsaMethod)));
  if (method == nullptr) return nullptr;
  // Only this exact value is kept. Any other flags, including this one combined with more bits,
  // leave the method with none.
  if (flags == RSA_METHOD_OPAQUE_KEY) method->flags = flags;
  return method;
}

void rsa_meth_free(RsaMethod *method) {
  mem_free(method);
}

namespace {

// Shared body of the setters below. T is deduced from both the member and the value, so a hook
// with the wrong signature fails to compile. A null value is allowed and clears the hook.
template <typename T>
int set_field(RsaMethod *method, T RsaMethod::*field, T value) {
  if (method == nullptr) {
    RSA_ERROR(OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  method->*field = value;
  return 1;
}

}  // namespace

int rsa_meth_set_app_data(RsaMethod *method, void *app_data) {
  return set_field(method, &RsaMethod::app_data, app_data);
}
int rsa_meth_set_init(RsaMethod *method, int (*init)(RsaKey *)) {
  return set_field(method, &RsaMethod::init, init);
}
int rsa_meth_set_finish(RsaMethod *method, int (*finish)(RsaKey *)) {
  return set_field(method, &RsaMethod::finish, finish);
}
int rsa_meth_set_sign(RsaMethod *method, int (*sign)(int, const uint8_t *, unsigned, uint8_t *,
                                                     unsigned *, const RsaKey *)) {
  return set_field(method, &RsaMethod::sign, sign);
}
int rsa_meth_set_sign_raw(RsaMethod *method, RsaRawHook hook) {
  return set_field(method, &RsaMethod::sign_raw, hook);
}
int rsa_meth_set_verify_raw(RsaMethod *method, RsaRawHook hook) {
  return set_field(method, &RsaMethod::verify_raw, hook);
}
int rsa_meth_set_decrypt(RsaMethod *method, RsaRawHook hook) {
  return set_field(method, &RsaMethod::decrypt, hook);
}
int rsa_meth_set_encrypt(RsaMethod *method, RsaRawHook hook) {
  return set_field(method, &RsaMethod::encrypt, hook);
}

// The index is valid for every RSA key, since all of them share one class. Failure is -1 because
// the return value also carries the index.
int rsa_ex_new_index(long argl, void *argp, void *, void *, CRYPTO_EX_free *free_func) {
  int index;
  if (!ex_data_new_index(&g_rsa_ex_data, &index, argl, argp, free_func)) return -1;
  return index;
}

int rsa_ex_set(RsaKey *key, int index, void *value) {
  return ex_data_set(&key->extra_data, index, value);
}

void *rsa_ex_get(const RsaKey *key, int index) {
  return ex_data_get(&key->extra_data, index);
}

ExDataClass *rsa_ex_data_class(void) {
  return &g_rsa_ex_data;
}

}  // namespace ozm_lc
