// The private-key operation: the per-key cache, blinding slots, the CRT
// exponentiation and the check with the public exponent.

#include <atomic>

#include "fipsmodule/rsa/internal.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/rand.h"

namespace ozm_lc {

// Turns input bytes into the RSA private-key result. The bytes become a number below n, which is
// multiplied by a blinding factor, raised to the private exponent by CRT or directly with d,
// checked by raising it back to e, unblinded and written out. Montgomery contexts and padded
// exponents are built once per key, and blinding pairs are kept in slots on the key; key->lock
// guards both. The cache must be ready before blinding starts, and the check must come before
// unblinding, because it compares against the blinded input.
void (*rsa_crt_fault_hook)(BigNum *result) = nullptr;

namespace {

// The value of uses that calls for a new random pair. A draw sets uses to 0, and the calls that
// find 0 to 30 square the pair, so one draw serves 32 operations.
constexpr uint32_t kBlindingFreshDraw = 31;
// A plain count that orders no other memory access, so relaxed atomics are enough.
std::atomic<uint64_t> g_blinding_draws{0};

// Public outcome of a comparison of secret values.
bool less_than(const BigNum *a, const BigNum *b) {
  return constant_time_declassify_int(BN_ucmp(a, b) < 0) != 0;
}

}  // namespace

uint64_t rsa_blinding_draw_count(void) {
  return g_blinding_draws.load(std::memory_order_relaxed);
}

// ---- Blinding pairs ----

RsaBlinding *blinding_alloc(void) {
  RsaBlinding *b = static_cast<RsaBlinding *>(mem_zalloc(sizeof(RsaBlinding)));
  if (b == nullptr) return nullptr;
  b->blind_factor = bn_alloc();
  b->unblind_factor = bn_alloc();
  if (b->blind_factor == nullptr || b->unblind_factor == nullptr) {
    blinding_free(b);
    return nullptr;
  }
  // The factors hold no usable pair yet, so the first update has to draw one instead of squaring
  // them.
  b->uses = kBlindingFreshDraw;
  return b;
}

void blinding_free(RsaBlinding *b) {
  if (b == nullptr) return;
  bn_release_secret(b->blind_factor);
  bn_release_secret(b->unblind_factor);
  mem_free(b);
}

// Leaves the old factors in place; it is the next rsa_blinding_update that replaces them.
void blinding_invalidate(RsaBlinding *b) {
  b->uses = kBlindingFreshDraw;
}

// Draws r in [1, N) and leaves r^e in blind_factor and r^-1 in unblind_factor, both in Montgomery
// form. This works because (x * r^e)^d = x^d * r. With N = 187, e = 3, d = 27 and r = 2, the input
// 5 becomes 40, 40^27 gives 39, and 39 times 94, the inverse of 2, gives 113 = 5^27 mod 187.
int rsa_blinding_refresh(RsaBlinding *b, const BigNum *e, const MontgomeryContext *mont,
                         BnScratchPool *pool) {
  // Counted before the draw, so a failed attempt is included.
  g_blinding_draws.fetch_add(1, std::memory_order_relaxed);
  int no_inverse;
  // r is kept in blind_factor for now. The inverse has to be taken from it before the
  // exponentiation overwrites it with r^e. An r without an inverse makes the whole refresh fail.
  int ok = bn_rand_range_min(b->blind_factor, 1, &mont->N);
  if (ok) bn_noop_hint(b->blind_factor);
  // r R^-1 inverted is r^-1 R: the inverse of r already in Montgomery form.
  ok = ok && bn_from_montgomery(b->unblind_factor, b->blind_factor, mont, pool) &&
       bn_mod_inverse_blinded(b->unblind_factor, &no_inverse, b->unblind_factor, mont, pool) &&
       bn_mod_exp_mont(b->blind_factor, b->blind_factor, e, &mont->N, pool, mont) &&
       bn_to_montgomery(b->blind_factor, b->blind_factor, mont, pool);
  if (!ok) RSA_ERROR(OZM_ERR_R_INTERNAL_ERROR);
  return ok;
}

int rsa_blinding_update(RsaBlinding *b, const BigNum *e, const MontgomeryContext *mont,
                        BnScratchPool *pool) {
  // The increment comes first and is overwritten by 0 after a successful draw. Starting from 31,
  // uses goes to 32, then 0, and the next call squares and leaves 1.
  const uint32_t uses = b->uses++;
  int ok;
  if (uses == kBlindingFreshDraw) {
    ok = rsa_blinding_refresh(b, e, mont, pool);
    if (ok) b->uses = 0;
  } else {
    // r becomes r^2: both factors square in Montgomery form.
    ok = bn_mont_mul_checked(b->blind_factor, b->blind_factor, b->blind_factor, mont, pool) &&
         bn_mont_mul_checked(b->unblind_factor, b->unblind_factor, b->unblind_factor, mont, pool);
  }
  // A failure may have changed one factor and not the other, so the pair is marked for a new draw
  // and is not squared further.
  if (!ok) b->uses = kBlindingFreshDraw;
  return ok;
}

// The pair is moved on before it is applied, so two successive inputs do not meet the same factor.
// A plain value times a factor in Montgomery form comes out plain, so no conversion is needed.
int rsa_blinding_convert(BigNum *value, RsaBlinding *b, const BigNum *e,
                         const MontgomeryContext *mont, BnScratchPool *pool) {
  return rsa_blinding_update(b, e, mont, pool) &&
         bn_mont_mul_checked(value, value, b->blind_factor, mont, pool);
}

int rsa_blinding_invert(BigNum *value, const RsaBlinding *b, const MontgomeryContext *mont,
                        BnScratchPool *pool) {
  return bn_mont_mul_checked(value, value, b->unblind_factor, mont, pool);
}

// Returns a pair that belongs to the caller until rsa_blinding_release, or null on failure. The
// lock covers the slot table alone: once a slot is marked in use, its pair can be worked on
// without the lock.
RsaBlinding *rsa_blinding_acquire(RsaKey *key, size_t *out_index, BnScratchPool *) {
  const uint64_t generation = rand_fork_generation();
  thread_lock_write(&key->lock);
  RsaBlinding *found = nullptr;
  // Done before a slot is picked, so a pair from before the fork cannot be handed out unmarked.
  if (generation != key->blinding_generation) {
    // A forked child must never replay its parent's pairs.
    for (size_t i = 0; i < key->num_blindings; i++) {
      BN_CHECK(key->blindings_inuse[i] == 0);
      blinding_invalidate(key->blinding_slots[i]);
    }
    key->blinding_generation = generation;
  }
  for (size_t i = 0; i < key->num_blindings; i++) {
    if (key->blindings_inuse[i] == 0) {
      key->blindings_inuse[i] = 1;
      *out_index = i;
      found = key->blinding_slots[i];
      goto done;
    }
  }
  if (key->num_blindings < MAX_BLINDINGS_PER_RSA) {
    size_t old = key->num_blindings;
    // The table grows 0, 1, 2, 4 and so on up to the maximum. As old is below the maximum here,
    // count is larger than old and slot old exists.
    size_t count = old * 2;
    if (count == 0) count = 1;
    if (count > MAX_BLINDINGS_PER_RSA) count = MAX_BLINDINGS_PER_RSA;
    // Both new arrays are completed before the key is touched, so a failed allocation leaves the
    // old table in use.
    RsaBlinding **slots = static_cast<RsaBlinding **>(mem_zalloc(count * sizeof(RsaBlinding *)));
    uint8_t *inuse = static_cast<uint8_t *>(mem_zalloc(count));
    bool ok = slots != nullptr && inuse != nullptr;
    if (ok) {
      for (size_t i = 0; i < old; i++) {
        slots[i] = key->blinding_slots[i];
        inuse[i] = key->blindings_inuse[i];
      }
      for (size_t i = old; i < count && ok; i++) {
        slots[i] = blinding_alloc();
        ok = slots[i] != nullptr;
      }
    }
    if (!ok) {
      if (slots != nullptr) {
        // Entries below old still belong to the key's own table, so only the pairs made here are
        // freed.
        for (size_t i = old; i < count; i++) blinding_free(slots[i]);
      }
      mem_free(slots);
      mem_free(inuse);
      goto done;
    }
    inuse[old] = 1;
    // Frees the arrays but not the pairs, whose pointers were copied into the new table.
    mem_free(key->blinding_slots);
    mem_free(key->blindings_inuse);
    key->blinding_slots = slots;
    key->blindings_inuse = inuse;
    key->num_blindings = count;
    *out_index = old;
    found = slots[old];
    goto done;
  }
  // All slots are taken and the table is full: the caller gets a pair of its own outside the
  // table. Real slots have smaller indexes, so this index tells rsa_blinding_release to free the
  // pair.
  found = blinding_alloc();
  *out_index = MAX_BLINDINGS_PER_RSA;
done:
  thread_unlock_write(&key->lock);
  return found;
}

void rsa_blinding_release(RsaKey *key, RsaBlinding *blinding, size_t index) {
  if (index == MAX_BLINDINGS_PER_RSA) {
    blinding_free(blinding);
    return;
  }
  // The pair stays in its slot with its use count, and the next holder carries on from there.
  thread_lock_write(&key->lock);
  key->blindings_inuse[index] = 0;
  thread_unlock_write(&key->lock);
}

// ---- The cache ----

int rsa_fixed_width_copy(BigNum **field, const BigNum *value, int width) {
  // A field already filled counts as success, which lets build_cache run again after it stopped
  // halfway.
  if (*field != nullptr) return 1;
  BigNum *copy = bn_clone(value);
  if (copy == nullptr) return 0;
  // The width comes from the modulus and not from the value, so leading zero words of a secret
  // exponent do not show in the work done on it.
  if (!bn_resize_words(copy, static_cast<size_t>(width))) {
    bn_release_secret(copy);
    return 0;
  }
  bn_noop_hint(copy);
  *field = copy;
  return 1;
}

namespace {

// Runs under the write lock held by rsa_ensure_cached. Finished parts are kept on failure and
// skipped on the next attempt.
int build_cache(RsaKey *key, BnScratchPool *pool) {
  if (key->mont_n == nullptr) {
    key->mont_n = bn_mont_ctx_for_modulus(key->n, pool);
    if (key->mont_n == nullptr) return 0;
  }
  const int n_width = key->mont_n->N.width;
  if (key->d != nullptr && !rsa_fixed_width_copy(&key->d_padded, key->d, n_width)) return 0;
  // Success, not failure: such a key works with d_padded and mont_n alone.
  if (key->e == nullptr || key->p == nullptr || key->q == nullptr) return 1;
  if (key->mont_p == nullptr) {
    key->mont_p = bn_mont_ctx_for_modulus_secret(key->p, pool);
    if (key->mont_p == nullptr) return 0;
  }
  if (key->mont_q == nullptr) {
    key->mont_q = bn_mont_ctx_for_modulus_secret(key->q, pool);
    if (key->mont_q == nullptr) return 0;
  }
  if (key->dmp1 == nullptr || key->dmq1 == nullptr) return 1;
  if (key->iqmp == nullptr) {
    BigNum *iqmp = bn_alloc();
    if (iqmp == nullptr) return 0;
    // q mod p first: the inverse wants a reduced input.
    if (!bn_nnmod(iqmp, key->q, key->p, pool) ||
        !bn_mod_inverse_prime_secret(iqmp, iqmp, key->p, pool, key->mont_p)) {
      bn_release_secret(iqmp);
      return 0;
    }
    key->iqmp = iqmp;
  }
  if (!rsa_fixed_width_copy(&key->dmp1_padded, key->dmp1, key->mont_p->N.width) ||
      !rsa_fixed_width_copy(&key->dmq1_padded, key->dmq1, key->mont_q->N.width)) {
    return 0;
  }
  if (key->iqmp_in_mont == nullptr) {
    BigNum *m = bn_alloc();
    if (m == nullptr) return 0;
    // The conversion wants a reduced value, so an iqmp not below p fails the build.
    if (less_than(key->iqmp, key->p) == false ||
        !bn_to_montgomery(m, key->iqmp, key->mont_p, pool)) {
      bn_release_secret(m);
      return 0;
    }
    key->iqmp_in_mont = m;
  }
  // A key put together without the check may have factors that do not make
  // n; the recombination would then give a value of no use, or above n.
  bn_ctx_open_frame(pool);
  BigNum *pq = bn_ctx_take(pool);
  int ok = pq != nullptr && bn_mul_fixed(pq, key->p, key->q, pool);
  // A mismatch is recorded and the build still succeeds; rsa_private_crt is where it is refused.
  if (ok) key->crt_consistent = constant_time_declassify_int(BN_ucmp(pq, key->n) == 0);
  bn_ctx_close_frame(pool);
  return ok;
}

}  // namespace

// Takes key->lock itself, so the caller must not hold it. A failed build leaves cache_ready unset,
// and a later call tries again.
int rsa_ensure_cached(RsaKey *key, BnScratchPool *pool) {
  thread_lock_read(&key->lock);
  int ready = key->cache_ready;
  thread_unlock_read(&key->lock);
  if (ready) return 1;
  thread_lock_write(&key->lock);
  int ok = 1;
  // Asked again because another thread may have built the cache between the two locks.
  if (!key->cache_ready) {
    ok = build_cache(key, pool);
    if (ok) key->cache_ready = 1;
  }
  thread_unlock_write(&key->lock);
  return ok;
}

// ---- CRT ----

int rsa_mod_montgomery(BigNum *r, const BigNum *in, const MontgomeryContext *mont,
                       const BigNum *other_prime, BnScratchPool *pool) {
  // The bound in the comment below rests on this test and on the caller passing a value below the
  // product of the two primes.
  if (!bn_below_mont_r(other_prime, mont)) {
    RSA_ERROR(OZM_ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // in < p * other < p * R, so one reduction out of Montgomery form and one
  // back in give in mod p.
  return bn_from_montgomery(r, in, mont, pool) && bn_to_montgomery(r, r, mont, pool);
}

int rsa_private_crt(BigNum *r0, const BigNum *in, RsaKey *key, BnScratchPool *pool) {
  BN_CHECK(pool != nullptr && key->n != nullptr && key->e != nullptr && key->d != nullptr &&
           key->p != nullptr && key->q != nullptr && key->dmp1 != nullptr && key->dmq1 != nullptr &&
           key->iqmp != nullptr);
  if (!rsa_ensure_cached(key, pool)) return 0;
  if (!key->crt_consistent) {
    RSA_ERROR(OZM_ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // in < n = p * q is the range rsa_mod_montgomery needs for both reductions.
  BN_CHECK(less_than(in, key->n));
  bn_ctx_open_frame(pool);
  BigNum *r1 = bn_ctx_take(pool);
  BigNum *m1 = bn_ctx_take(pool);
  BigNum *m = bn_ctx_take(pool);
  // Computes m = in^dmq1 mod q and r0 = in^dmp1 mod p, then h = (r0 - m) * iqmp mod p, and returns
  // h * q + m. For p = 11, q = 17, iqmp = 2 and input 5: r0 = 3, m = 11, h = (3 - 0) * 2 = 6, and
  // 6 * 17 + 11 = 113. Since h <= p - 1 and m <= q - 1, the sum stays below n.
  int ok = r1 != nullptr && m1 != nullptr && m != nullptr &&
           rsa_mod_montgomery(r1, in, key->mont_q, key->p, pool) &&
           rsa_mod_montgomery(m1, in, key->mont_p, key->q, pool) &&
           bn_mod_exp_mont_secret_x2(m, r1, key->dmq1_padded, key->q, key->mont_q, r0, m1,
                                     key->dmp1_padded, key->p, key->mont_p, pool) &&
           rsa_mod_montgomery(r1, m, key->mont_p, key->q, pool) &&
           bn_mod_sub_reduced_ctx(r0, r0, r1, key->p, pool) &&
           bn_mont_mul_checked(r0, r0, key->iqmp_in_mont, key->mont_p, pool) &&
           bn_mul_fixed(r0, r0, key->q, pool) && bn_add_magnitudes_fixed(r0, r0, m);
  // Placed after the recombination and ahead of the range test, so a changed result still passes
  // through both that test and the comparison with e in the caller.
  if (ok && rsa_crt_fault_hook != nullptr) rsa_crt_fault_hook(r0);
  if (ok && !less_than(r0, key->n)) {
    // Only a fault can get here; it is reported, never released.
    RSA_ERROR(OZM_ERR_R_INTERNAL_ERROR);
    ok = 0;
  }
  // r0 < n, so the words above n's width are zero: narrowing by the width
  // alone keeps their value out of any branch.
  const int n_width = key->mont_n->N.width;
  if (ok && r0->width > n_width) {
    r0->width = n_width;
  } else if (ok) {
    ok = bn_resize_words(r0, static_cast<size_t>(n_width));
  }
  bn_ctx_close_frame(pool);
  return ok;
}

// ---- The private operation ----

int rsa_private_transform_default(RsaKey *key, uint8_t *out, const uint8_t *in, size_t len) {
  if (key->n == nullptr || key->d == nullptr) {
    RSA_ERROR(OZM_RSA_R_VALUE_MISSING);
    return 0;
  }
  BN_CHECK(len == BN_num_bytes(key->n));
  BnScratchPool *pool = bn_ctx_alloc();
  if (pool == nullptr) return 0;
  bn_ctx_open_frame(pool);
  BigNum *f = bn_ctx_take(pool);
  BigNum *result = bn_ctx_take(pool);
  RsaBlinding *blinding = nullptr;
  size_t slot = 0;
  int ok = 0;
  // Blinding raises r to e, so a key flagged as having no e goes without it.
  const bool blind = (key->flags & (RSA_KEY_SKIP_BLINDING | RSA_KEY_NO_PUBLIC_EXPONENT)) == 0;
  if (f == nullptr || result == nullptr || bn_from_be_bytes(in, len, f) == nullptr) goto out;
  if (!less_than(f, key->n)) {
    RSA_ERROR(OZM_RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
    goto out;
  }
  if (!rsa_ensure_cached(key, pool)) {
    RSA_ERROR(OZM_ERR_R_INTERNAL_ERROR);
    goto out;
  }
  // A key that lacks e without carrying the flag is refused rather than run unblinded.
  if (blind && key->e == nullptr) {
    RSA_ERROR(OZM_RSA_R_NO_PUBLIC_EXPONENT);
    goto out;
  }
  if (blind) {
    blinding = rsa_blinding_acquire(key, &slot, pool);
    if (blinding == nullptr) {
      RSA_ERROR(OZM_ERR_R_INTERNAL_ERROR);
      goto out;
    }
    if (!rsa_blinding_convert(f, blinding, key->e, key->mont_n, pool)) goto out;
  }
  // Tested after the cache is built, because that step fills in mont_p, mont_q and a missing iqmp.
  // The two bounds are what rsa_mod_montgomery requires; primes of very different size miss them
  // and take the slower path with d.
  if (key->p != nullptr && key->q != nullptr && key->e != nullptr && key->dmp1 != nullptr &&
      key->dmq1 != nullptr && key->iqmp != nullptr && key->mont_p != nullptr &&
      key->mont_q != nullptr && bn_below_mont_r(key->q, key->mont_p) &&
      bn_below_mont_r(key->p, key->mont_q)) {
    if (!rsa_private_crt(result, f, key, pool)) goto out;
  } else if (!bn_mod_exp_mont_secret(result, f, key->d_padded, key->n, pool, key->mont_n)) {
    goto out;
  }
  // A CRT result that is right modulo one prime and wrong modulo the other would reveal a factor
  // of n, so it must not leave this function. f still holds the blinded input, which is why
  // unblinding waits.
  if (key->e != nullptr) {
    BigNum *check = bn_ctx_take(pool);
    if (check == nullptr || !bn_mod_exp_mont(check, result, key->e, key->n, pool, key->mont_n))
      goto out;
    if (!constant_time_declassify_int(bn_equal_consttime(check, f))) {
      RSA_ERROR(OZM_ERR_R_INTERNAL_ERROR);
      goto out;
    }
  }
  if (blind && !rsa_blinding_invert(result, blinding, key->mont_n, pool)) goto out;
  // Nothing is written to out before this point, so the earlier failures leave the caller's buffer
  // untouched.
  if (!bn_resize_words(result, static_cast<size_t>(key->mont_n->N.width)) ||
      !bn_to_be_bytes_padded(out, len, result)) {
    RSA_ERROR(OZM_ERR_R_INTERNAL_ERROR);
    goto out;
  }
  ok = 1;
out:
  bn_ctx_close_frame(pool);
  bn_ctx_release(pool);
  // Reached on success and on failure alike; without it the slot would stay marked as in use.
  if (blinding != nullptr) rsa_blinding_release(key, blinding, slot);
  return ok;
}

// A method that brings its own transform replaces the default entirely, including its blinding and
// its final check.
int rsa_private_transform(RsaKey *key, uint8_t *out, const uint8_t *in, size_t len) {
  if (key->method->private_transform != nullptr) {
    return key->method->private_transform(key, out, in, len);
  }
  return rsa_private_transform_default(key, out, in, len);
}

int rsa_private_transform_service(RsaKey *key, uint8_t *out, const uint8_t *in, size_t len) {
  return rsa_private_transform(key, out, in, len);
}

}  // namespace ozm_lc
