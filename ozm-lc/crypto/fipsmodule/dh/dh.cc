// Finite-field Diffie-Hellman over a key's group: named groups, key
// generation, agreement and the parameter and public-value checks.

#include "ozm_lc/dh.h"

#include "fipsmodule/bn/internal.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

// A row pairs a nid with the words of the prime p and their count. q and g are not stored, because
// dh_from_static_prime halves p and uses 2, so a group must have p = 2q + 1 and generator 2 to
// fit.
struct DhGroupRow {
  int nid;
  const BN_ULONG *words;
  size_t count;
};

#include "dh_groups.inc"

// Failures inside the big-number routines are library 5, reason 3.
constexpr int kReasonBnLib = OZM_ERR_LIB_BN;
constexpr int kPrimeRounds = 64;

// Each call builds a new key, which the caller releases with dh_release. An unknown nid puts an
// error on the queue; a failed setup in dh_from_static_prime also gives null.
DhKey *named_group(int nid) {
  for (const DhGroupRow &row : kDhGroups) {
    if (row.nid == nid) return dh_from_static_prime(row.words, row.count);
  }
  OZM_PUT_ERROR(DH, OZM_DH_R_INVALID_NID);
  return nullptr;
}

// The field takes ownership of the new value. A null value keeps the current one, which lets the
// setters update just some fields.
void replace(BigNum **field, BigNum *value) {
  if (value == nullptr) return;
  bn_release(*field);
  *field = value;
}

// 1 when |w| passes 64 rounds, 0 when composite, -1 when the test failed.
int probable_prime(const BigNum *w, BnScratchPool *pool) {
  int is_prime = 0;
  if (!bn_primality_test(&is_prime, w, kPrimeRounds, pool, 1, nullptr)) return -1;
  return is_prime;
}

}  // namespace

// The memory must be zeroed, because null pointers tell the other methods that p, g, the key pair
// or mont_p is not set yet. The caller holds the first reference.
DhKey *dh_alloc(void) {
  DhKey *dh = static_cast<DhKey *>(mem_zalloc(sizeof(DhKey)));
  if (dh == nullptr) return nullptr;
  thread_lock_init(&dh->lock);
  dh->ref_count = 1;
  return dh;
}

DhKey *dh_from_static_prime(const BN_ULONG *words, size_t count) {
  BigNum *p = bn_alloc(), *q = bn_alloc(), *g = bn_alloc();
  DhKey *dh = dh_alloc();
  if (p != nullptr && q != nullptr && g != nullptr && dh != nullptr) {
    bn_attach_static_words(p, words, count);
    // p is odd, so the shift gives (p - 1) / 2: 23 becomes 11. dh_set_params comes last because
    // success hands p, q and g to the key; it refuses before taking any of them, so the releases
    // below cannot free one twice.
    if (bn_rshift1(q, p) && bn_set_word(g, 2) && dh_set_params(dh, p, q, g)) return dh;
  }
  bn_release(p);
  bn_release(q);
  bn_release(g);
  dh_release(dh);
  return nullptr;
}

DhKey *dh_new_by_nid(int nid) {
  return named_group(nid);
}
DhKey *dh_ffdhe2048(void) {
  return named_group(DH_NID_FFDHE2048);
}
DhKey *dh_ffdhe3072(void) {
  return named_group(DH_NID_FFDHE3072);
}
DhKey *dh_ffdhe4096(void) {
  return named_group(DH_NID_FFDHE4096);
}
DhKey *dh_ffdhe8192(void) {
  return named_group(DH_NID_FFDHE8192);
}

namespace {

// Fills out when it is given, otherwise a new number that the caller must release. On failure only
// a number allocated here is released.
BigNum *load_static(BigNum *out, const BN_ULONG *words, size_t count) {
  BigNum *bn = out != nullptr ? out : bn_alloc();
  if (bn == nullptr || !bn_set_words(bn, words, count)) {
    if (bn != out) bn_release(bn);
    return nullptr;
  }
  return bn;
}

}  // namespace

BigNum *bn_rfc3526_prime_1536(BigNum *out) {
  return load_static(out, kDhGroup_modp1536, 24);
}
BigNum *bn_rfc3526_prime_2048(BigNum *out) {
  return load_static(out, kDhGroup_modp2048, 32);
}
BigNum *bn_rfc3526_prime_3072(BigNum *out) {
  return load_static(out, kDhGroup_modp3072, 48);
}
BigNum *bn_rfc3526_prime_4096(BigNum *out) {
  return load_static(out, kDhGroup_modp4096, 64);
}
BigNum *bn_rfc3526_prime_6144(BigNum *out) {
  return load_static(out, kDhGroup_modp6144, 96);
}
BigNum *bn_rfc3526_prime_8192(BigNum *out) {
  return load_static(out, kDhGroup_modp8192, 128);
}

// q and g are stored for this group, since q has 4 words against the 32 of p and cannot be had by
// halving p.
DhKey *dh_rfc5114_2048_256(void) {
  DhKey *dh = dh_alloc();
  BigNum *p = load_static(nullptr, kDhGroup_rfc5114_2048_256, 32);
  BigNum *q = load_static(nullptr, kDhGroupQ_rfc5114_2048_256, 4);
  BigNum *g = load_static(nullptr, kDhGroupG_rfc5114_2048_256, 32);
  if (dh == nullptr || p == nullptr || q == nullptr || g == nullptr ||
      !dh_set_params(dh, p, q, g)) {
    bn_release(p);
    bn_release(q);
    bn_release(g);
    dh_release(dh);
    return nullptr;
  }
  return dh;
}

int dh_up_ref(DhKey *dh) {
  refcount_increment(&dh->ref_count);
  return 1;
}

void dh_release(DhKey *dh) {
  if (dh == nullptr || !refcount_decrement_is_zero(&dh->ref_count)) return;
  bn_mont_ctx_release(dh->mont_p);
  bn_release(dh->p);
  bn_release(dh->g);
  bn_release(dh->q);
  bn_release(dh->pub_value);
  bn_release_secret(dh->priv_value);
  thread_lock_cleanup(&dh->lock);
  mem_free(dh);
}

unsigned dh_prime_bits(const DhKey *dh) {
  return BN_num_bits(dh->p);
}
unsigned dh_bits(const DhKey *dh) {
  return BN_num_bits(dh->p);
}
int(DH_size)(const DhKey *dh) {
  return static_cast<int>(BN_num_bytes(dh->p));
}
// This and the getters below lend the key's own pointers, null when unset; the caller must not
// release them.
const BigNum *dh_get_p(const DhKey *dh) {
  return dh->p;
}
const BigNum *dh_get_g(const DhKey *dh) {
  return dh->g;
}
const BigNum *dh_get_q(const DhKey *dh) {
  return dh->q;
}
const BigNum *dh_get_public(const DhKey *dh) {
  return dh->pub_value;
}
const BigNum *dh_get_private(const DhKey *dh) {
  return dh->priv_value;
}

void dh_get0_key(const DhKey *dh, const BigNum **pub, const BigNum **priv) {
  if (pub != nullptr) *pub = dh->pub_value;
  if (priv != nullptr) *priv = dh->priv_value;
}

void dh_get0_pqg(const DhKey *dh, const BigNum **p, const BigNum **q, const BigNum **g) {
  if (p != nullptr) *p = dh->p;
  if (q != nullptr) *q = dh->q;
  if (g != nullptr) *g = dh->g;
}

int dh_set_keys(DhKey *dh, BigNum *pub, BigNum *priv) {
  replace(&dh->pub_value, pub);
  replace(&dh->priv_value, priv);
  return 1;
}

// A refusal comes before any change, so after a 0 the caller still owns p, q and g; after a 1 the
// key does. A null q leaves the earlier q in place.
int dh_set_params(DhKey *dh, BigNum *p, BigNum *q, BigNum *g) {
  if ((dh->p == nullptr && p == nullptr) || (dh->g == nullptr && g == nullptr)) return 0;
  replace(&dh->p, p);
  replace(&dh->q, q);
  replace(&dh->g, g);
  // mont_p belongs to the old modulus. Clearing it makes the next key generation or agreement
  // build one for the current p.
  bn_mont_ctx_release(dh->mont_p);
  dh->mont_p = nullptr;
  return 1;
}

// dh_generate_key reads this length only when the key has no q and no private value yet.
int dh_set_private_length(DhKey *dh, uint32_t bits) {
  dh->priv_length = bits;
  return 1;
}

void dh_flags_noop(DhKey *, int) {}

// Range checks without a primality test: q may be absent or at most p, and g lies between 1 and p
// - 1. With p = 23, g = 2 passes and g = 23 fails.
int dh_check_params_basic(const DhKey *dh) {
  bool ok = dh->p != nullptr && dh->g != nullptr && !dh->p->neg && BN_is_odd(dh->p) &&
            BN_num_bits(dh->p) <= DH_MAX_MODULUS_BITS &&
            (dh->q == nullptr || (!dh->q->neg && BN_ucmp(dh->q, dh->p) <= 0)) && !dh->g->neg &&
            !BN_is_zero(dh->g) && BN_ucmp(dh->g, dh->p) < 0;
  if (!ok) OZM_PUT_ERROR(DH, OZM_DH_R_INVALID_PARAMETERS);
  return ok;
}

// Computes g^priv mod p. A private value already in the key is kept, and the public value is then
// recomputed from it.
int dh_generate_key(DhKey *dh) {
  if (!dh_check_params_basic(dh)) return 0;
  BnScratchPool *pool = bn_ctx_alloc();
  BigNum *priv = dh->priv_value != nullptr ? dh->priv_value : bn_alloc();
  BigNum *pub = dh->pub_value != nullptr ? dh->pub_value : bn_alloc();
  int ok = 0;
  if (pool != nullptr && priv != nullptr && pub != nullptr &&
      bn_mont_ctx_get_or_create(&dh->mont_p, &dh->lock, dh->p, pool)) {
    ok = 1;
    if (dh->priv_value == nullptr) {
      if (dh->q != nullptr) {
        ok = bn_rand_range_min(priv, 1, dh->q);
      } else {
        BigNum bound;
        bn_init_record(&bound);
        const unsigned p_bits = BN_num_bits(dh->p);
        // Without q, the bound is 2^priv_length if that length is set and below p_bits - 1, else
        // half of p. For a 2048-bit p, 256 gives 2^256, while 0 or 2047 gives p >> 1.
        if (dh->priv_length != 0 && dh->priv_length < p_bits - 1) {
          ok = bn_set_bit(&bound, static_cast<int>(dh->priv_length));
        } else {
          ok = bn_rshift1(&bound, dh->p);
        }
        ok = ok && bn_rand_range_min(priv, 1, &bound);
        bn_release(&bound);
      }
    }
    if (ok) bn_noop_hint(priv);
    ok = ok && bn_mod_exp_mont_secret(pub, dh->g, priv, dh->p, pool, dh->mont_p);
  }
  if (ok) {
    dh->priv_value = priv;
    dh->pub_value = pub;
  } else {
    OZM_PUT_ERROR(DH, kReasonBnLib);
    // Numbers allocated in this call are not in the key yet, so they are released here; those the
    // key already held stay with it.
    if (priv != dh->priv_value) bn_release_secret(priv);
    if (pub != dh->pub_value) bn_release(pub);
  }
  bn_ctx_release(pool);
  return ok;
}

// The return value says only whether the check could run. The verdict is in out_flags, where 0
// means accepted, so a caller must look at both.
int dh_check_public(const DhKey *dh, const BigNum *value, int *out_flags) {
  *out_flags = 0;
  if (!dh_check_params_basic(dh)) return 0;
  BnScratchPool *pool = bn_ctx_alloc();
  if (pool == nullptr) return 0;
  bn_ctx_open_frame(pool);
  BigNum *t = bn_ctx_take(pool);
  int ok = t != nullptr;
  if (ok) {
    if (BN_cmp(value, bn_constant_one()) <= 0) *out_flags |= DH_PUB_TOO_SMALL;
    // t becomes p - 1. Both 1 and p - 1 are refused, so accepted values run from 2 to p - 2.
    ok = bn_copy_value(t, dh->p) != nullptr && bn_sub_word(t, 1);
    if (ok && BN_cmp(value, t) >= 0) *out_flags |= DH_PUB_TOO_LARGE;
  }
  if (ok && dh->q != nullptr) {
    // Reduced first: the exponentiation takes only inputs below p.
    ok = bn_nnmod(t, value, dh->p, pool) && bn_mod_exp(t, t, dh->q, dh->p, pool);
    // Members of the subgroup of order q give 1. With p = 23 and q = 11, 2^11 mod 23 is 1 and
    // passes; 5^11 mod 23 is 22 and is flagged.
    if (ok && !bn_is_one(t)) *out_flags |= DH_PUB_WRONG_ORDER;
  }
  bn_ctx_close_frame(pool);
  bn_ctx_release(pool);
  return ok;
}

// Leaves peer^priv mod p in out. The frame on the caller's pool is opened after the checks, so the
// early returns have none to close.
int dh_compute_shared(DhKey *dh, BigNum *out, const BigNum *peer, BnScratchPool *pool) {
  if (!dh_check_params_basic(dh)) return 0;
  if (dh->priv_value == nullptr) {
    OZM_PUT_ERROR(DH, OZM_DH_R_NO_PRIVATE_VALUE);
    return 0;
  }
  int flags;
  if (!dh_check_public(dh, peer, &flags) || flags != 0) {
    OZM_PUT_ERROR(DH, OZM_DH_R_INVALID_PUBKEY);
    return 0;
  }
  bn_ctx_open_frame(pool);
  BigNum *pm1 = bn_ctx_take(pool);
  int ok = pm1 != nullptr && bn_mont_ctx_get_or_create(&dh->mont_p, &dh->lock, dh->p, pool) &&
           bn_mod_exp_mont_secret(out, peer, dh->priv_value, dh->p, pool, dh->mont_p) &&
           bn_copy_value(pm1, dh->p) != nullptr && bn_sub_word(pm1, 1);
  int bad = 0;
  if (!ok) {
    OZM_PUT_ERROR(DH, kReasonBnLib);
  } else {
    // z is secret: all three comparisons run, and only their union is let out.
    BigNum zero;
    bn_init_record(&zero);
    bad = bn_equal_consttime(out, &zero) | bn_equal_consttime(out, bn_constant_one()) |
          bn_equal_consttime(out, pm1);
  }
  if (ok && constant_time_declassify_int(bad)) {
    OZM_PUT_ERROR(DH, OZM_DH_R_INVALID_PUBKEY);
    ok = 0;
  }
  bn_ctx_close_frame(pool);
  return ok;
}

// Leading zero bytes are dropped, so the length varies: with a 256-byte p, a z below 2^2040 gives
// at most 255 bytes. out still needs room for DH_size(dh). Failure gives -1.
int dh_compute_key(uint8_t *out, const BigNum *peer, DhKey *dh) {
  BnScratchPool *pool = bn_ctx_alloc();
  if (pool == nullptr) return -1;
  bn_ctx_open_frame(pool);
  BigNum *z = bn_ctx_take(pool);
  int ret = -1;
  if (z != nullptr && dh_compute_shared(dh, z, peer, pool)) {
    ret = static_cast<int>(bn_to_be_bytes_min(z, out));
  }
  bn_ctx_close_frame(pool);
  bn_ctx_release(pool);
  return ret;
}

// Writes DH_size(dh) bytes, with zeros in front of a short z, so the length does not depend on the
// secret. Failure gives -1.
int dh_compute_key_padded(uint8_t *out, const BigNum *peer, DhKey *dh) {
  BnScratchPool *pool = bn_ctx_alloc();
  if (pool == nullptr) return -1;
  bn_ctx_open_frame(pool);
  BigNum *z = bn_ctx_take(pool);
  int ret = -1;
  const int size = DH_size(dh);
  if (z != nullptr && dh_compute_shared(dh, z, peer, pool) &&
      bn_to_be_bytes_padded(out, static_cast<size_t>(size), z)) {
    ret = size;
  }
  bn_ctx_close_frame(pool);
  bn_ctx_release(pool);
  return ret;
}

int dh_compute_key_padded_service(uint8_t *out, const BigNum *peer, DhKey *dh) {
  return dh_compute_key_padded(out, peer, dh);
}

// Hashes the padded form, so leading zero bytes of z count in the digest. out_len stays at the
// largest size_t unless every step succeeds.
int dh_compute_key_hashed(DhKey *dh, uint8_t *out, size_t *out_len, size_t capacity,
                          const BigNum *peer, const DigestMethod *md) {
  *out_len = static_cast<size_t>(-1);
  const size_t md_size = md->md_size;
  // digest_oneshot is not told the capacity, so it must be checked here: SHA-256 needs 32 bytes.
  if (capacity < md_size) return 0;
  const int size = DH_size(dh);
  uint8_t *shared = static_cast<uint8_t *>(mem_alloc(size > 0 ? static_cast<size_t>(size) : 1));
  if (shared == nullptr) return 0;
  unsigned len = 0;
  int ok = dh_compute_key_padded(shared, peer, dh) == size &&
           digest_oneshot(shared, static_cast<size_t>(size), out, &len, md, nullptr) &&
           len == md_size;
  if (ok) *out_len = md_size;
  mem_free(shared);
  return ok;
}

int dh_check(const DhKey *dh, int *out_flags) {
  *out_flags = 0;
  if (!dh_check_params_basic(dh)) return 0;
  BnScratchPool *pool = bn_ctx_alloc();
  if (pool == nullptr) return 0;
  bn_ctx_open_frame(pool);
  BigNum *t1 = bn_ctx_take(pool);
  BigNum *t2 = bn_ctx_take(pool);
  int ok = t2 != nullptr;
  if (ok && dh->q != nullptr) {
    if (BN_ucmp(dh->p, dh->q) <= 0) {
      *out_flags |= DH_Q_INVALID;
    } else {
      if (BN_cmp(dh->g, bn_constant_one()) <= 0 || BN_cmp(dh->g, dh->p) >= 0) {
        *out_flags |= DH_G_UNSUITABLE;
      } else {
        ok = bn_mod_exp(t1, dh->g, dh->q, dh->p, pool);
        if (ok && !bn_is_one(t1)) *out_flags |= DH_G_UNSUITABLE;
      }
      int r = ok ? probable_prime(dh->q, pool) : -1;
      ok = r >= 0;
      if (r == 0) *out_flags |= DH_Q_NOT_PRIME;
      // Splits p into t1 * q + t2. q divides p - 1 when the remainder is 1, as in 23 = 2 * 11 + 1.
      ok = ok && bn_div(t1, t2, dh->p, dh->q, pool);
      if (ok && !bn_is_one(t2)) *out_flags |= DH_Q_INVALID;
    }
  }
  if (ok) {
    int r = probable_prime(dh->p, pool);
    ok = r >= 0;
    if (r == 0) {
      *out_flags |= DH_P_NOT_PRIME;
    } else if (r == 1 && dh->q == nullptr) {
      // With no q to test, p has to be a safe prime, so (p - 1) / 2 must be prime too. 23 gives 11
      // and passes; 13 gives 6 and is flagged.
      ok = bn_rshift1(t1, dh->p);
      int s = ok ? probable_prime(t1, pool) : -1;
      ok = s >= 0;
      if (s == 0) *out_flags |= DH_P_NOT_SAFE_PRIME;
    }
  }
  bn_ctx_close_frame(pool);
  bn_ctx_release(pool);
  return ok;
}

}  // namespace ozm_lc
