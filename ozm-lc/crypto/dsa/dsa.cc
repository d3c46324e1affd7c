// DSA keys and parameters, FIPS 186-2 parameter generation, key generation,
// signing with retries, verification and the Dss-Sig-Value form.

#include "ozm_lc/dsa.h"

#include <string.h>

#include <initializer_list>

#include "fipsmodule/bn/internal.h"
#include "ozm_lc/bn_text.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/rand.h"

namespace ozm_lc {

namespace {

// Used by dsa_get_ex_new_index, which registers slots, and by dsa_free, which passes it to
// ex_data_free_all with the key's own values.
ExDataClass g_dsa_ex_data = EX_DATA_CLASS_INIT;
// Failures inside the big-number routines are library 10, reason 3.
constexpr int kReasonBnLib = OZM_ERR_LIB_BN;
constexpr int kPrimeRounds = 50;
constexpr int kMaxCounter = 4096;

// Takes over value and frees the number held before. A null value leaves the field alone, which is
// how the set0 functions let a caller change only some fields. The old number is freed before the
// new one is stored, so value must not be the pointer already held.
void replace(BigNum **field, BigNum *value) {
  if (value == nullptr) return;
  bn_release_secret(*field);
  *field = value;
}

// Both contexts are derived from p and q, so they must go whenever either changes. Null lets the
// next key generation, signing or verification build new ones.
void drop_contexts(DsaKey *dsa) {
  bn_mont_ctx_release(dsa->mont_p);
  bn_mont_ctx_release(dsa->mont_q);
  dsa->mont_p = nullptr;
  dsa->mont_q = nullptr;
}

// The seed as one big-endian number, plus one.
void increment_be(uint8_t *buf, size_t len) {
  // Works from the last byte and stops at the first that does not wrap: 01 ff becomes 02 00. A
  // buffer of all ff wraps to all zero.
  for (size_t i = len; i-- > 0;) {
    if (++buf[i] != 0) break;
  }
}

// Size of a DER length field for n content bytes. From 128 on, a leading byte announces how many
// length bytes follow, so 127 gives 1, 200 gives 2 and 300 gives 3.
size_t der_len_len(size_t n) {
  if (n < 128) return 1;
  size_t bytes = 0;
  for (size_t v = n; v != 0; v >>= 8) bytes++;
  return 1 + bytes;
}

}  // namespace

DsaKey *dsa_new(void) {
  // Zeroed memory makes the new key consistent: null means absent for the numbers and not yet
  // built for the Montgomery contexts.
  DsaKey *dsa = static_cast<DsaKey *>(mem_zalloc(sizeof(DsaKey)));
  if (dsa == nullptr) return nullptr;
  dsa->ref_count = 1;
  thread_lock_init(&dsa->lock);
  ex_data_init(&dsa->ex_data);
  return dsa;
}

// Gives up one reference, and only the last one tears the key down. Returns 0 for null and 1
// otherwise, whether or not the memory was freed.
int dsa_free(DsaKey *dsa) {
  if (dsa == nullptr) return 0;
  if (!refcount_decrement_is_zero(&dsa->ref_count)) return 1;
  // Extra data goes first, while the numbers are still in place, because the call is handed the
  // key itself.
  ex_data_free_all(&g_dsa_ex_data, dsa, &dsa->ex_data);
  for (BigNum *b : {dsa->p, dsa->q, dsa->g, dsa->pub_key, dsa->priv_key}) bn_release_secret(b);
  drop_contexts(dsa);
  thread_lock_cleanup(&dsa->lock);
  mem_free(dsa);
  return 1;
}

// Each added reference must be given up by its own dsa_free.
int dsa_add_ref(DsaKey *dsa) {
  refcount_increment(&dsa->ref_count);
  return 1;
}

unsigned dsa_bits(const DsaKey *dsa) {
  return BN_num_bits(dsa->p);
}
// The get0 functions lend the key's own pointers. The caller must not free them, and they go stale
// once the field is replaced or the key is freed. A field that was not set comes back as null.
const BigNum *dsa_get0_pub_key(const DsaKey *dsa) {
  return dsa->pub_key;
}
const BigNum *dsa_get0_priv_key(const DsaKey *dsa) {
  return dsa->priv_key;
}
const BigNum *dsa_get0_p(const DsaKey *dsa) {
  return dsa->p;
}
const BigNum *dsa_get0_q(const DsaKey *dsa) {
  return dsa->q;
}
const BigNum *dsa_get0_g(const DsaKey *dsa) {
  return dsa->g;
}

void dsa_get0_key(const DsaKey *dsa, const BigNum **pub, const BigNum **priv) {
  if (pub != nullptr) *pub = dsa->pub_key;
  if (priv != nullptr) *priv = dsa->priv_key;
}

void dsa_get0_pqg(const DsaKey *dsa, const BigNum **p, const BigNum **q, const BigNum **g) {
  if (p != nullptr) *p = dsa->p;
  if (q != nullptr) *q = dsa->q;
  if (g != nullptr) *g = dsa->g;
}

// Takes ownership of the numbers only when it returns 1; after 0 they still belong to the caller.
// Null keeps the present value, so the call fails only if the key would be left without a public
// part. The Montgomery contexts do not depend on these fields and stay.
int dsa_set0_key(DsaKey *dsa, BigNum *pub, BigNum *priv) {
  if (dsa->pub_key == nullptr && pub == nullptr) return 0;
  replace(&dsa->pub_key, pub);
  replace(&dsa->priv_key, priv);
  return 1;
}

int dsa_set0_pqg(DsaKey *dsa, BigNum *p, BigNum *q, BigNum *g) {
  // All three presence tests come before the first replace, so a refused call changes nothing and
  // takes no ownership. The values themselves are not examined until dsa_check_components runs.
  if ((dsa->p == nullptr && p == nullptr) || (dsa->q == nullptr && q == nullptr) ||
      (dsa->g == nullptr && g == nullptr)) {
    return 0;
  }
  replace(&dsa->p, p);
  replace(&dsa->q, q);
  replace(&dsa->g, g);
  drop_contexts(dsa);
  return 1;
}

// Run before key generation, signing and verification, and by the DER readers. It tests presence,
// range and size, not whether p and q are prime or g has order q. The public and private parts are
// tested only if set, so bare parameters pass.
int dsa_check_components(const DsaKey *dsa) {
  const BigNum *p = dsa->p, *q = dsa->q, *g = dsa->g;
  if (p == nullptr || q == nullptr || g == nullptr) {
    OZM_PUT_ERROR(DSA, OZM_DSA_R_MISSING_PARAMETERS);
    return 0;
  }
  // Montgomery arithmetic needs odd moduli, and g below p keeps the base of the exponentiations
  // reduced.
  if (p->neg || BN_is_zero(p) || !BN_is_odd(p) || q->neg || BN_is_zero(q) || !BN_is_odd(q) ||
      BN_cmp(q, p) >= 0 || g->neg || BN_is_zero(g) || BN_cmp(g, p) >= 0) {
    OZM_PUT_ERROR(DSA, OZM_DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  // These sizes are whole bytes. Signing and verification cut the digest to bytes, not bits, and
  // rely on this: a 160-bit q takes exactly 20 bytes.
  const unsigned q_bits = BN_num_bits(q);
  if (q_bits != 160 && q_bits != 224 && q_bits != 256) {
    OZM_PUT_ERROR(DSA, OZM_DSA_R_BAD_Q_VALUE);
    return 0;
  }
  if (BN_num_bits(p) > DSA_MAX_MODULUS_BITS) {
    OZM_PUT_ERROR(DSA, OZM_DSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  if (dsa->pub_key != nullptr &&
      (dsa->pub_key->neg || BN_is_zero(dsa->pub_key) || BN_cmp(dsa->pub_key, p) >= 0)) {
    OZM_PUT_ERROR(DSA, OZM_DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  if (dsa->priv_key != nullptr) {
    const BigNum *x = dsa->priv_key;
    // The private key must lie from 1 to q - 1. Bitwise or evaluates all three tests, and only the
    // joined result is branched on, so the branch does not tell which test failed. BN_ucmp ignores
    // the sign, which the neg term covers.
    crypto_word_t bad = value_barrier_w(
        static_cast<crypto_word_t>(x->neg | BN_is_zero(x) | (BN_ucmp(x, q) >= 0 ? 1 : 0)));
    if (constant_time_declassify_int(static_cast<int>(bad))) {
      OZM_PUT_ERROR(DSA, OZM_DSA_R_INVALID_PARAMETERS);
      return 0;
    }
  }
  return 1;
}

int dsa_generate_parameters(DsaKey *dsa, unsigned bits, const uint8_t *seed, size_t seed_len,
                            int *out_counter, unsigned long *out_h, BnProgressCallback *cb) {
  // The digest also fixes the size of q, which is as long as its output: 256 bits with SHA-256,
  // 160 bits with SHA-1.
  const DigestMethod *md = bits >= 2048 ? digest_sha256() : digest_sha1();
  return dsa_generate_parameters_with_digest(dsa, bits, md, seed, seed_len, out_counter, out_h, cb);
}

// Finds q from a seed, then p with q dividing p - 1, then g of order q. All work is done in
// scratch numbers and dsa changes only at the end, so a failure leaves its old parameters. A
// progress call that returns 0 also ends the search with 0. The counter and h are written on
// success only.
int dsa_generate_parameters_with_digest(DsaKey *dsa, unsigned bits, const DigestMethod *md,
                                        const uint8_t *seed_in, size_t seed_len, int *out_counter,
                                        unsigned long *out_h, BnProgressCallback *cb) {
  if (bits > DSA_MAX_MODULUS_BITS) {
    OZM_PUT_ERROR(DSA, OZM_DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  if (bits < 512) bits = 512;
  // Rounds up to a multiple of 64: 1000 becomes (1000 + 63) / 64 * 64 = 1024.
  bits = (bits + 63) / 64 * 64;
  const size_t d = md->md_size;
  // A given seed must cover one digest output; only its first d bytes are used.
  if (seed_in != nullptr && seed_len < d) return 0;
  // Each buffer holds one digest, so md must not produce more than 32 bytes.
  uint8_t seed[32], offset_seed[32], u[32], h1[32];
  BnScratchPool *pool = bn_ctx_alloc();
  if (pool == nullptr) return 0;
  bn_ctx_open_frame(pool);
  BigNum *r0 = bn_ctx_take(pool), *w = bn_ctx_take(pool), *q = bn_ctx_take(pool),
         *p = bn_ctx_take(pool), *x = bn_ctx_take(pool), *c = bn_ctx_take(pool),
         *test = bn_ctx_take(pool), *g = bn_ctx_take(pool), *e = bn_ctx_take(pool);
  MontgomeryContext *mont = nullptr;
  int ok = 0, counter = 0, m = 0;
  unsigned long h = 2;
  bool use_given = seed_in != nullptr;
  // Testing only the last number relies on the pool failing every take after a first failure.
  if (e == nullptr) goto out;
  bn_set_zero(test);
  // test is 2^(bits-1), the smallest number of the wanted length. It sets the top bit of x and is
  // the lower limit for p.
  if (!bn_set_bit(test, static_cast<int>(bits) - 1)) goto out;
  for (;;) {
    // A q of d bytes from a seed.
    for (;;) {
      if (!bn_gencb_invoke(cb, 0, m++)) goto out;
      const bool random_seed = !use_given;
      // The caller's seed gets one try. If it leads to no prime q, or to no p, later rounds draw
      // random seeds, so success does not prove that the given seed was used.
      if (use_given) {
        memcpy(seed, seed_in, d);
        use_given = false;
      } else {
        rand_fill_bytes(seed, d);
      }
      memcpy(offset_seed, seed, d);
      increment_be(offset_seed, d);
      unsigned len;
      if (!digest_oneshot(seed, d, u, &len, md, nullptr) ||
          !digest_oneshot(offset_seed, d, h1, &len, md, nullptr)) {
        goto out;
      }
      // The candidate is H(seed) xor H(seed + 1). Setting the top bit gives q its full 8 * d bits,
      // and setting the lowest bit makes it odd.
      for (size_t i = 0; i < d; i++) u[i] ^= h1[i];
      u[0] |= 0x80;
      u[d - 1] |= 0x01;
      if (bn_from_be_bytes(u, d, q) == nullptr) goto out;
      int r = bn_is_prime_checked(q, kPrimeRounds, pool, random_seed, cb);
      if (r < 0) goto out;
      if (r > 0) break;
    }
    if (!bn_gencb_invoke(cb, 2, 0) || !bn_gencb_invoke(cb, 3, 0)) goto out;
    // Each candidate joins n + 1 digests. For 1024 bits n = 1023 / 160 = 6, and 7 * 160 = 1120
    // bits cover the 1023 needed. A longer digest only adds bits that are masked off.
    const unsigned n = (bits - 1) / 160;
    // The offset seed goes on from seed + 1.
    for (counter = 0; counter < kMaxCounter; counter++) {
      if (counter > 0 && !bn_gencb_invoke(cb, 0, counter)) goto out;
      bn_set_zero(w);
      // Digest k lands 8 * d * k bits up, so the first is the lowest part of w. The offset is not
      // reset between candidates for one q: counter 0 starts at seed + 2 and each later one takes
      // the next n + 1 values.
      for (unsigned k = 0; k <= n; k++) {
        increment_be(offset_seed, d);
        unsigned len;
        if (!digest_oneshot(offset_seed, d, u, &len, md, nullptr) ||
            bn_from_be_bytes(u, d, r0) == nullptr ||
            !bn_lshift(r0, r0, static_cast<int>(8 * d * k)) || !bn_add(w, w, r0)) {
          goto out;
        }
      }
      // Subtracting (x mod 2q) - 1 from x leaves p = 1 mod 2q, so p is odd and q divides p - 1.
      // With q = 11 and x = 100, c = 100 mod 22 = 12, p = 100 - 11 = 89, and 88 = 8 * 11.
      if (!bn_mask_bits(w, static_cast<int>(bits) - 1) || bn_copy_value(x, w) == nullptr ||
          !bn_add(x, x, test) || !bn_lshift1(r0, q) || !bn_div(nullptr, c, x, r0, pool) ||
          !bn_sub_word(c, 1) || !bn_sub(p, x, c)) {
        goto out;
      }
      // The subtraction can pull p below 2^(bits-1) and make it too short. Such a candidate is
      // skipped but still counts.
      if (BN_cmp(p, test) >= 0) {
        int r = bn_is_prime_checked(p, kPrimeRounds, pool, 1, cb);
        if (r < 0) goto out;
        if (r > 0) goto found;
      }
    }
    // 4,096 candidates of p: a new q.
  }
found:
  if (!bn_gencb_invoke(cb, 2, 1)) goto out;
  mont = bn_mont_ctx_for_modulus(p, pool);
  if (mont == nullptr || bn_copy_value(test, p) == nullptr || !bn_sub_word(test, 1) ||
      !bn_div(e, nullptr, test, q, pool)) {
    goto out;
  }
  // g = h^e mod p with e = (p - 1) / q. As q is prime, any result other than 1 has order q, so the
  // first such h will do. With p = 89, q = 11 and e = 8, h = 2 gives 256 mod 89 = 78.
  for (h = 2;; h++) {
    if (!bn_set_word(test, h) || !bn_mod_exp_mont(g, test, e, p, pool, mont)) goto out;
    if (!bn_is_one(g)) break;
  }
  if (!bn_gencb_invoke(cb, 3, 1)) goto out;
  {
    // The results belong to the scratch pool, which is released below, so the key gets clones. All
    // three must exist before any field is replaced.
    BigNum *np = bn_clone(p), *nq = bn_clone(q), *ng = bn_clone(g);
    if (np == nullptr || nq == nullptr || ng == nullptr) {
      bn_release(np);
      bn_release(nq);
      bn_release(ng);
      goto out;
    }
    replace(&dsa->p, np);
    replace(&dsa->q, nq);
    replace(&dsa->g, ng);
    drop_contexts(dsa);
  }
  if (out_counter != nullptr) *out_counter = counter;
  if (out_h != nullptr) *out_h = h;
  ok = 1;
out:
  bn_ctx_close_frame(pool);
  bn_ctx_release(pool);
  bn_mont_ctx_release(mont);
  mem_secure_zero(seed, sizeof(seed));
  return ok;
}

// Copies the parameters only. The result has no key pair, extra data or contexts and starts with
// its own single reference.
DsaKey *dsa_params_dup(const DsaKey *dsa) {
  DsaKey *copy = dsa_new();
  if (copy == nullptr) return nullptr;
  copy->p = bn_clone(dsa->p);
  copy->q = bn_clone(dsa->q);
  copy->g = bn_clone(dsa->g);
  if (copy->p == nullptr || copy->q == nullptr || copy->g == nullptr) {
    dsa_free(copy);
    return nullptr;
  }
  return copy;
}

// Draws the private key from 1 to q - 1 and computes the public key as g^priv mod p. Numbers the
// key already holds are overwritten in place, so pointers lent out earlier see the new values.
int dsa_generate_key(DsaKey *dsa) {
  if (!dsa_check_components(dsa)) return 0;
  BnScratchPool *pool = bn_ctx_alloc();
  BigNum *priv = dsa->priv_key != nullptr ? dsa->priv_key : bn_alloc();
  BigNum *pub = dsa->pub_key != nullptr ? dsa->pub_key : bn_alloc();
  // The order of the chain matters: the context for p must exist before the exponentiation reads
  // it. Pairing the hint with true keeps it from ending the chain.
  int ok = pool != nullptr && priv != nullptr && pub != nullptr &&
           bn_rand_range_min(priv, 1, dsa->q) && (bn_noop_hint(priv), true) &&
           bn_mont_ctx_get_or_create(&dsa->mont_p, &dsa->lock, dsa->p, pool) &&
           bn_mod_exp_mont_secret(pub, dsa->g, priv, dsa->p, pool, dsa->mont_p);
  if (ok) {
    dsa->priv_key = priv;
    dsa->pub_key = pub;
  } else {
    // Only numbers allocated by this call are released; the others still belong to the key.
    if (priv != dsa->priv_key) bn_release_secret(priv);
    if (pub != dsa->pub_key) bn_release(pub);
  }
  bn_ctx_release(pool);
  return ok;
}

DsaSig *dsa_sig_new(void) {
  return static_cast<DsaSig *>(mem_zalloc(sizeof(DsaSig)));
}

void dsa_sig_free(DsaSig *sig) {
  if (sig == nullptr) return;
  bn_release(sig->r);
  bn_release(sig->s);
  mem_free(sig);
}

void dsa_sig_get0(const DsaSig *sig, const BigNum **r, const BigNum **s) {
  if (r != nullptr) *r = sig->r;
  if (s != nullptr) *s = sig->s;
}

// Takes ownership only on success. Both numbers are required, so one half of a signature cannot be
// replaced alone.
int dsa_sig_set0(DsaSig *sig, BigNum *r, BigNum *s) {
  if (r == nullptr || s == nullptr) return 0;
  bn_release(sig->r);
  bn_release(sig->s);
  sig->r = r;
  sig->s = s;
  return 1;
}

// The field must be empty, because it is overwritten without a free. After a failed parse the new
// number stays in *out, and the readers free it together with the object that holds it.
int dsa_parse_integer_field(CBS *cbs, BigNum **out) {
  BN_CHECK(*out == nullptr);
  *out = bn_alloc();
  return *out != nullptr && asn1_parse_bn_integer(cbs, *out);
}

int dsa_write_integer_field(CBB *cbb, const BigNum *bn) {
  if (bn == nullptr) {
    OZM_PUT_ERROR(DSA, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return asn1_write_bn_integer(cbb, bn);
}

// Bytes after the sequence stay in cbs for the caller, while bytes inside it after s are an error.
// The range of r and s is tested only at verification, where q is known.
DsaSig *dsa_sig_parse(CBS *cbs) {
  DsaSig *sig = dsa_sig_new();
  if (sig == nullptr) return nullptr;
  CBS child;
  if (!cbs_read_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !dsa_parse_integer_field(&child, &sig->r) ||
      !dsa_parse_integer_field(&child, &sig->s) || cbs_length(&child) != 0) {
    OZM_PUT_ERROR(DSA, OZM_DSA_R_DECODE_ERROR);
    dsa_sig_free(sig);
    return nullptr;
  }
  return sig;
}

int dsa_sig_write(CBB *cbb, const DsaSig *sig) {
  CBB child;
  if (!cbb_open_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !dsa_write_integer_field(&child, sig->r) ||
      !dsa_write_integer_field(&child, sig->s) || !cbb_flush(cbb)) {
    OZM_PUT_ERROR(DSA, OZM_DSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// On success *inp moves past the signature, and a given *out is freed and replaced, so *out and
// the return value are one object with one owner. On failure neither pointer changes.
DsaSig *dsa_sig_from_der(DsaSig **out, const uint8_t **inp, long len) {
  if (len < 0) return nullptr;
  CBS cbs;
  cbs_init(&cbs, *inp, static_cast<size_t>(len));
  DsaSig *sig = dsa_sig_parse(&cbs);
  if (sig == nullptr) return nullptr;
  if (out != nullptr) {
    dsa_sig_free(*out);
    *out = sig;
  }
  *inp = CBS_data(&cbs);
  return sig;
}

int dsa_sig_to_der(const DsaSig *sig, uint8_t **outp) {
  CBB cbb;
  if (!cbb_init_growable(&cbb, 0) || !dsa_sig_write(&cbb, sig)) {
    cbb_cleanup(&cbb);
    return -1;
  }
  return cbb_finish_i2d_style(&cbb, outp);
}

namespace {

// r = (g^k mod p) mod q and k^-1 mod q for a fresh k.
int sign_setup(const DsaKey *dsa, BnScratchPool *pool, BigNum *kinv, BigNum *r) {
  // Callers see a const key, but its contexts are built on first use under its lock, which needs
  // the cast.
  DsaKey *mut = const_cast<DsaKey *>(dsa);
  bn_ctx_open_frame(pool);
  BigNum *k = bn_ctx_take(pool);
  // k must be fresh and secret for each signature, since two signatures sharing a k reveal the
  // private key. r first holds g^k mod p and is then reduced modulo q in place. Each context is
  // created before the step that reads it.
  int ok = k != nullptr && bn_rand_range_min(k, 1, dsa->q) && (bn_noop_hint(k), true) &&
           bn_mont_ctx_get_or_create(&mut->mont_p, &mut->lock, dsa->p, pool) &&
           bn_mont_ctx_get_or_create(&mut->mont_q, &mut->lock, dsa->q, pool) &&
           bn_mod_exp_mont_secret(r, dsa->g, k, dsa->p, pool, dsa->mont_p) &&
           bn_div_secret(nullptr, r, r, dsa->q, BN_num_bits(dsa->q), pool) &&
           bn_mod_inverse_prime_secret(kinv, k, dsa->q, pool, dsa->mont_q);
  if (!ok) OZM_PUT_ERROR(DSA, kReasonBnLib);
  bn_ctx_close_frame(pool);
  return ok;
}

// The leftmost bytes of the digest that fit q, as a number below q.
int digest_to_bn(BigNum *m, const uint8_t *digest, size_t digest_len, const BigNum *q) {
  const size_t q_bytes = BN_num_bytes(q);
  // With a 160-bit q, a 32-byte digest keeps its first 20 bytes; a shorter digest is used whole.
  // The result may still be q or more, which dsa_do_sign corrects.
  if (digest_len > q_bytes) digest_len = q_bytes;
  return bn_from_be_bytes(digest, digest_len, m) != nullptr;
}

}  // namespace

// Computes s = k^-1 * (m + priv * r) mod q with the r and k^-1 from sign_setup. The caller owns
// the returned signature; null means failure.
DsaSig *dsa_do_sign(const uint8_t *digest, size_t digest_len, const DsaKey *dsa) {
  if (!dsa_check_components(dsa)) return nullptr;
  if (dsa->priv_key == nullptr) {
    OZM_PUT_ERROR(DSA, OZM_DSA_R_MISSING_PARAMETERS);
    return nullptr;
  }
  BnScratchPool *pool = bn_ctx_alloc();
  BigNum *r = bn_alloc(), *s = bn_alloc();
  DsaSig *sig = nullptr;
  if (pool == nullptr || r == nullptr || s == nullptr) goto out;
  bn_ctx_open_frame(pool);
  for (int attempt = 0;; attempt++) {
    BigNum *kinv = bn_ctx_take(pool), *m = bn_ctx_take(pool), *xr = bn_ctx_take(pool);
    const size_t qw = static_cast<size_t>(dsa->q->width);
    const BigNum *mw;
    if (xr == nullptr || !sign_setup(dsa, pool, kinv, r) ||
        !digest_to_bn(m, digest, digest_len, dsa->q) ||
        (mw = bn_copy_with_width(m, qw, pool)) == nullptr) {
      break;
    }
    // m has at most q's bit length: one subtraction reduces it.
    BigNum *mr = bn_ctx_take_width(qw, pool);
    if (mr == nullptr) break;
    // If q has N bits, then m < 2^N <= 2q. For example, q = 11 and m = 15 give 15 - 11 = 4. The
    // modular addition below needs both operands already reduced.
    bn_words_reduce_once(mr->d, mw->d, 0, dsa->q->d, qw);
    // xr = priv * r and s = (m + xr) * k^-1, as Montgomery products.
    if (!bn_to_montgomery(xr, dsa->priv_key, dsa->mont_q, pool) ||
        !bn_mont_mul_checked(xr, xr, r, dsa->mont_q, pool) ||
        !bn_mod_add_reduced_ctx(s, xr, mr, dsa->q, pool) ||
        !bn_to_montgomery(s, s, dsa->mont_q, pool) ||
        !bn_mont_mul_checked(s, s, kinv, dsa->mont_q, pool)) {
      break;
    }
    // The verifier refuses a zero r or s, so the loop starts again with a new k.
    if (!constant_time_declassify_int(BN_is_zero(r) | BN_is_zero(s))) {
      bn_trim_width(r);
      bn_trim_width(s);
      sig = dsa_sig_new();
      if (sig != nullptr) {
        sig->r = r;
        sig->s = s;
        // sig owns both numbers now, and clearing the locals keeps the releases at the end from
        // freeing them.
        r = s = nullptr;
      }
      break;
    }
    if (attempt + 1 >= DSA_MAX_SIGN_ATTEMPTS) {
      OZM_PUT_ERROR(DSA, OZM_DSA_R_TOO_MANY_ITERATIONS);
      break;
    }
  }
  if (sig == nullptr) OZM_PUT_ERROR(DSA, kReasonBnLib);
  bn_ctx_close_frame(pool);
out:
  bn_ctx_release(pool);
  bn_release_secret(r);
  bn_release_secret(s);
  return sig;
}

// The return value says whether the check could be carried out; *out_valid says whether the
// signature holds.
int dsa_do_check_signature(int *out_valid, const uint8_t *digest, size_t digest_len,
                           const DsaSig *sig, const DsaKey *dsa) {
  *out_valid = 0;
  if (!dsa_check_components(dsa)) return 0;
  if (dsa->pub_key == nullptr) {
    OZM_PUT_ERROR(DSA, OZM_DSA_R_MISSING_PARAMETERS);
    return 0;
  }
  const BigNum *q = dsa->q;
  // An r or s outside 1 to q - 1 is a wrong signature, not an error, so the call returns 1 with
  // *out_valid still 0.
  if (sig->r == nullptr || sig->s == nullptr || BN_is_zero(sig->r) || sig->r->neg ||
      BN_ucmp(sig->r, q) >= 0 || BN_is_zero(sig->s) || sig->s->neg || BN_ucmp(sig->s, q) >= 0) {
    return 1;
  }
  DsaKey *mut = const_cast<DsaKey *>(dsa);
  BnScratchPool *pool = bn_ctx_alloc();
  if (pool == nullptr) return 0;
  bn_ctx_open_frame(pool);
  BigNum *u1 = bn_ctx_take(pool), *u2 = bn_ctx_take(pool), *t = bn_ctx_take(pool);
  const size_t q_bytes = BN_num_bits(q) / 8;
  // u2 first holds s^-1, so u1 = m * s^-1 must be computed before u2 becomes r * s^-1. The
  // signature holds if (g^u1 * pub^u2 mod p) mod q equals r.
  int ok = t != nullptr && bn_mod_inverse(u2, sig->s, q, pool) != nullptr &&
           bn_from_be_bytes(digest, digest_len > q_bytes ? q_bytes : digest_len, u1) != nullptr &&
           bn_mod_mul(u1, u1, u2, q, pool) && bn_mod_mul(u2, sig->r, u2, q, pool) &&
           bn_mont_ctx_get_or_create(&mut->mont_p, &mut->lock, dsa->p, pool) &&
           bn_mod_exp2_mont(t, dsa->g, u1, dsa->pub_key, u2, dsa->p, pool, dsa->mont_p) &&
           bn_nnmod(t, t, q, pool);
  if (ok) {
    *out_valid = BN_ucmp(t, sig->r) == 0;
  } else {
    OZM_PUT_ERROR(DSA, kReasonBnLib);
  }
  bn_ctx_close_frame(pool);
  bn_ctx_release(pool);
  return ok;
}

// Returns 1 for valid, 0 for not valid and -1 if the check could not be done. Callers must compare
// with 1, because -1 also counts as true.
int dsa_do_verify(const uint8_t *digest, size_t digest_len, const DsaSig *sig, const DsaKey *dsa) {
  int valid;
  if (!dsa_do_check_signature(&valid, digest, digest_len, sig, dsa)) return -1;
  return valid;
}

// The first argument is ignored. No buffer size is passed, so out must have room for dsa_size(dsa)
// bytes.
int dsa_sign(int, const uint8_t *digest, size_t digest_len, uint8_t *out, unsigned *out_len,
             const DsaKey *dsa) {
  *out_len = 0;
  DsaSig *sig = dsa_do_sign(digest, digest_len, dsa);
  if (sig == nullptr) return 0;
  uint8_t *p = out;
  int len = dsa_sig_to_der(sig, &p);
  dsa_sig_free(sig);
  if (len < 0) return 0;
  *out_len = static_cast<unsigned>(len);
  return 1;
}

int dsa_check_signature(int *out_valid, const uint8_t *digest, size_t digest_len,
                        const uint8_t *der, size_t der_len, const DsaKey *dsa) {
  *out_valid = 0;
  const uint8_t *p = der;
  DsaSig *sig = dsa_sig_from_der(nullptr, &p, static_cast<long>(der_len));
  uint8_t *again = nullptr;
  int ok = 0;
  // Malformed DER and trailing bytes return 0, unlike a well-formed signature that does not match,
  // which returns 1 with *out_valid 0.
  if (sig == nullptr || p != der + der_len) goto out;
  {
    // Only the one DER encoding of a signature is accepted.
    int len = dsa_sig_to_der(sig, &again);
    if (len < 0 || static_cast<size_t>(len) != der_len || memcmp(again, der, der_len) != 0) {
      goto out;
    }
  }
  ok = dsa_do_check_signature(out_valid, digest, digest_len, sig, dsa);
out:
  mem_free(again);
  dsa_sig_free(sig);
  return ok;
}

int dsa_verify(int, const uint8_t *digest, size_t digest_len, const uint8_t *sig, size_t sig_len,
               const DsaKey *dsa) {
  int valid;
  if (!dsa_check_signature(&valid, digest, digest_len, sig, sig_len, dsa)) return -1;
  return valid;
}

// Upper bound for an encoded signature. Each integer is given one spare byte for the zero DER
// needs when the top bit is set. For a 256-bit q, o = 32, integer = 1 + 1 + 33 = 35 and total = 1
// + 1 + 70 = 72.
int dsa_size(const DsaKey *dsa) {
  if (dsa->q == nullptr) return 0;
  const size_t o = BN_num_bytes(dsa->q);
  const size_t integer = 1 + der_len_len(o + 1) + o + 1;
  const size_t total = 1 + der_len_len(2 * integer) + 2 * integer;
  if (total > 0x7fffffff) return 0;
  return static_cast<int>(total);
}

DhKey *dsa_dup_dh(const DsaKey *dsa) {
  DhKey *dh = dh_alloc();
  if (dh == nullptr) return nullptr;
  BigNum *p = bn_clone(dsa->p), *q = dsa->q ? bn_clone(dsa->q) : nullptr, *g = bn_clone(dsa->g);
  if (p == nullptr || g == nullptr || (dsa->q != nullptr && q == nullptr) ||
      !dh_set_params(dh, p, q, g)) {
    // The DH key has not taken the clones on this path, so they are freed here.
    bn_release(p);
    bn_release(q);
    bn_release(g);
    dh_release(dh);
    return nullptr;
  }
  BigNum *pub = dsa->pub_key ? bn_clone(dsa->pub_key) : nullptr;
  BigNum *priv = dsa->priv_key ? bn_clone(dsa->priv_key) : nullptr;
  if ((dsa->pub_key != nullptr && pub == nullptr) ||
      (dsa->priv_key != nullptr && priv == nullptr)) {
    bn_release(pub);
    bn_release_secret(priv);
    dh_release(dh);
    return nullptr;
  }
  dh_set_keys(dh, pub, priv);
  // g generates a group of order q, so a private value needs no more bits than q.
  if (dsa->q != nullptr) dh_set_private_length(dh, BN_num_bits(dsa->q));
  return dh;
}

int dsa_get_ex_new_index(long argl, void *argp, void *, void *, CRYPTO_EX_free *free_func) {
  int index;
  if (!ex_data_new_index(&g_dsa_ex_data, &index, argl, argp, free_func)) return -1;
  return index;
}

int dsa_set_ex_data(DsaKey *dsa, int index, void *value) {
  return ex_data_set(&dsa->ex_data, index, value);
}

void *dsa_get_ex_data(const DsaKey *dsa, int index) {
  return ex_data_get(&dsa->ex_data, index);
}

}  // namespace ozm_lc
