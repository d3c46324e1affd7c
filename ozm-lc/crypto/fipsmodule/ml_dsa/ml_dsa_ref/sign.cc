// ML-DSA key generation, signing and verification (FIPS 204) over the
// parameter record, with the key and signature packings.

#include <string.h>

#include "../../../internal.h"
#include "internal.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/ct_check.h"
#include "ozm_lc/mldsa.h"
#include "ozm_lc/rand.h"
#include "ozm_lc/sha3.h"

namespace ozm_lc {

namespace {

// Sizes shared by all three parameter sets; anything that varies with the set comes from the
// MldsaParams record.
constexpr size_t kSeedBytes = 32, kCrhBytes = 64, kTrBytes = 64, kRndBytes = 32, kMuBytes = 64;

void wipe(void *p, size_t n) {
  mem_secure_zero(p, n);
}

// Layout is rho followed by k blocks of 320 bytes, 256 coefficients of 10 bits each. unpack_pk
// must mirror it.
void pack_pk(const MldsaParams *p, uint8_t *pk, const uint8_t rho[32], const MldsaPolyVecK *t1) {
  memcpy(pk, rho, kSeedBytes);
  for (unsigned i = 0; i < p->k; i++) mldsa_polyt1_pack(pk + kSeedBytes + 320 * i, &t1->vec[i]);
}

void unpack_pk(const MldsaParams *p, uint8_t rho[32], MldsaPolyVecK *t1, const uint8_t *pk) {
  memcpy(rho, pk, kSeedBytes);
  for (unsigned i = 0; i < p->k; i++) mldsa_polyt1_unpack(&t1->vec[i], pk + kSeedBytes + 320 * i);
}

// Writes rho, key, tr, s1, s2 and t0 in that order, which differs from the parameter order.
// unpack_sk reads the same sequence, so a change to one needs the same change in the other.
void pack_sk(const MldsaParams *p, uint8_t *sk, const uint8_t rho[32], const uint8_t tr[64],
             const uint8_t key[32], const MldsaPolyVecK *t0, const MldsaPolyVecL *s1,
             const MldsaPolyVecK *s2) {
  memcpy(sk, rho, kSeedBytes);
  sk += kSeedBytes;
  memcpy(sk, key, kSeedBytes);
  sk += kSeedBytes;
  memcpy(sk, tr, kTrBytes);
  sk += kTrBytes;
  for (unsigned i = 0; i < p->l; i++) {
    mldsa_polyeta_pack(p, sk, &s1->vec[i]);
    sk += p->poly_eta_packed_bytes;
  }
  for (unsigned i = 0; i < p->k; i++) {
    mldsa_polyeta_pack(p, sk, &s2->vec[i]);
    sk += p->poly_eta_packed_bytes;
  }
  // sk has already moved past s2 and stays put here; 416 is 256 coefficients of 13 bits.
  for (unsigned i = 0; i < p->k; i++) mldsa_polyt0_pack(sk + 416 * i, &t0->vec[i]);
}

void unpack_sk(const MldsaParams *p, uint8_t rho[32], uint8_t tr[64], uint8_t key[32],
               MldsaPolyVecK *t0, MldsaPolyVecL *s1, MldsaPolyVecK *s2, const uint8_t *sk) {
  memcpy(rho, sk, kSeedBytes);
  sk += kSeedBytes;
  memcpy(key, sk, kSeedBytes);
  sk += kSeedBytes;
  memcpy(tr, sk, kTrBytes);
  sk += kTrBytes;
  for (unsigned i = 0; i < p->l; i++) {
    mldsa_polyeta_unpack(p, &s1->vec[i], sk);
    sk += p->poly_eta_packed_bytes;
  }
  for (unsigned i = 0; i < p->k; i++) {
    mldsa_polyeta_unpack(p, &s2->vec[i], sk);
    sk += p->poly_eta_packed_bytes;
  }
  for (unsigned i = 0; i < p->k; i++) mldsa_polyt0_unpack(&t0->vec[i], sk + 416 * i);
}

// c_tilde is already in place.
void pack_sig(const MldsaParams *p, uint8_t *sig, const MldsaPolyVecL *z, const MldsaPolyVecK *h) {
  uint8_t *out = sig + p->c_tilde_bytes;
  for (unsigned i = 0; i < p->l; i++) {
    mldsa_polyz_pack(p, out, &z->vec[i]);
    out += p->poly_z_packed_bytes;
  }
  // The hint area holds omega position bytes followed by k running totals. Clearing it first gives
  // unused positions the zeros that unpack_sig insists on.
  memset(out, 0, p->omega + p->k);
  unsigned k = 0;
  for (unsigned i = 0; i < p->k; i++) {
    for (unsigned j = 0; j < ML_DSA_N; j++) {
      // Relies on the caller having checked that at most omega hints are set; more would run into
      // the totals.
      if (h->vec[i].coeffs[j] != 0) out[k++] = static_cast<uint8_t>(j);
    }
    // A running total, not a count per polynomial: 3, 0, 2 and 1 hints are stored as 3, 3, 5, 6.
    out[p->omega + i] = static_cast<uint8_t>(k);
  }
}

// 1 for a malformed hint encoding.
int unpack_sig(const MldsaParams *p, uint8_t *c_tilde, MldsaPolyVecL *z, MldsaPolyVecK *h,
               const uint8_t *sig) {
  memcpy(c_tilde, sig, p->c_tilde_bytes);
  sig += p->c_tilde_bytes;
  for (unsigned i = 0; i < p->l; i++) {
    mldsa_polyz_unpack(p, &z->vec[i], sig);
    sig += p->poly_z_packed_bytes;
  }
  unsigned k = 0;
  for (unsigned i = 0; i < p->k; i++) {
    memset(h->vec[i].coeffs, 0, sizeof(h->vec[i].coeffs));
    unsigned end = sig[p->omega + i];
    // Totals may not fall or exceed omega, which also keeps the position reads below inside the
    // first omega bytes.
    if (end < k || end > p->omega) return 1;
    for (unsigned j = k; j < end; j++) {
      // Positions within one polynomial must rise strictly. This rules out duplicates and
      // reorderings, so a given hint has just one accepted encoding.
      if (j > k && sig[j] <= sig[j - 1]) return 1;
      h->vec[i].coeffs[sig[j]] = 1;
    }
    k = end;
  }
  // Positions after the last total must be zero, or the same hint could be written in several
  // ways.
  for (unsigned j = k; j < p->omega; j++) {
    if (sig[j]) return 1;
  }
  return 0;
}

// Hashes the concatenation of up to three parts with no separators, so callers must make the
// boundaries unambiguous themselves.
void shake256_parts(uint8_t *out, size_t out_len, const uint8_t *a, size_t a_len, const uint8_t *b,
                    size_t b_len, const uint8_t *c, size_t c_len) {
  KeccakState st;
  SHAKE_Init(&st, OZM_SHAKE256_RATE);
  shake_absorb(&st, a, a_len);
  // Empty parts are skipped, so b and c may be null when their length is 0; verification passes
  // such a pair.
  if (b_len != 0) shake_absorb(&st, b, b_len);
  if (c_len != 0) shake_absorb(&st, c, c_len);
  shake_final(out, &st, out_len);
  wipe(&st, sizeof(st));
}

void polyvecl_ntt(const MldsaParams *p, MldsaPolyVecL *v) {
  for (unsigned i = 0; i < p->l; i++) mldsa_poly_ntt(&v->vec[i]);
}
void polyveck_ntt(const MldsaParams *p, MldsaPolyVecK *v) {
  for (unsigned i = 0; i < p->k; i++) mldsa_poly_ntt(&v->vec[i]);
}
// Run between a matrix product and the inverse transform, whose input must be below q in
// magnitude.
void polyveck_reduce(const MldsaParams *p, MldsaPolyVecK *v) {
  for (unsigned i = 0; i < p->k; i++) mldsa_poly_reduce(&v->vec[i]);
}
void polyveck_invntt_tomont(const MldsaParams *p, MldsaPolyVecK *v) {
  for (unsigned i = 0; i < p->k; i++) mldsa_poly_invntt_tomont(&v->vec[i]);
}
void polyveck_caddq(const MldsaParams *p, MldsaPolyVecK *v) {
  for (unsigned i = 0; i < p->k; i++) mldsa_poly_caddq(&v->vec[i]);
}
// Stops at the first polynomial that fails, so a 1 says only that some coefficient reached the
// bound.
int polyvecl_chknorm(const MldsaParams *p, const MldsaPolyVecL *v, int32_t bound) {
  for (unsigned i = 0; i < p->l; i++) {
    if (mldsa_poly_chknorm(&v->vec[i], bound)) return 1;
  }
  return 0;
}
int polyveck_chknorm(const MldsaParams *p, const MldsaPolyVecK *v, int32_t bound) {
  for (unsigned i = 0; i < p->k; i++) {
    if (mldsa_poly_chknorm(&v->vec[i], bound)) return 1;
  }
  return 0;
}
void polyveck_pack_w1(const MldsaParams *p, uint8_t *out, const MldsaPolyVecK *w1) {
  for (unsigned i = 0; i < p->k; i++) {
    mldsa_polyw1_pack(p, out + i * p->poly_w1_packed_bytes, &w1->vec[i]);
  }
}

// t = A*s1 + s2 (A in the NTT domain), then Power2Round into t1 and t0.
void compute_t(const MldsaParams *p, MldsaPolyVecK *t1, MldsaPolyVecK *t0, const MldsaMatrix *mat,
               const MldsaPolyVecL *s1, const MldsaPolyVecK *s2, MldsaPolyVecL *s1hat) {
  *s1hat = *s1;
  // The transform works on a copy because the caller still needs s1 in normal form, for instance
  // to pack it.
  polyvecl_ntt(p, s1hat);
  MldsaPolyVecK t;
  mldsa_matrix_pointwise(p, &t, mat, s1hat);
  // Sums of l products can reach several q, so they are reduced before the inverse transform,
  // which then cancels the 2^-32 of the products.
  polyveck_reduce(p, &t);
  polyveck_invntt_tomont(p, &t);
  // s2 was never transformed, so it can be added only after t is back in the normal domain.
  for (unsigned i = 0; i < p->k; i++) mldsa_poly_add(&t.vec[i], &t.vec[i], &s2->vec[i]);
  // Power2Round expects values in [0, q), while the inverse transform yields signed ones.
  polyveck_caddq(p, &t);
  for (unsigned i = 0; i < p->k; i++) mldsa_poly_power2round(&t1->vec[i], &t0->vec[i], &t.vec[i]);
  wipe(&t, sizeof(t));
}

}  // namespace

// Deterministic: the same seed and parameter set give the same pair. pk and sk must have room for
// public_key_bytes and secret_key_bytes.
int mldsa_keypair_from_seed(const MldsaParams *p, uint8_t *pk, uint8_t *sk,
                            const uint8_t seed[32]) {
  uint8_t in[kSeedBytes + 2], seedbuf[2 * kSeedBytes + kCrhBytes], tr[kTrBytes];
  memcpy(in, seed, kSeedBytes);
  // Hashing k and l with the seed separates the parameter sets, so one seed used with two sets
  // expands to unrelated values.
  in[kSeedBytes] = p->k;
  in[kSeedBytes + 1] = p->l;
  // The 128 output bytes are cut into rho (32), rhoprime (64) and key (32).
  shake256_oneshot(in, sizeof(in), seedbuf, sizeof(seedbuf));
  const uint8_t *rho = seedbuf, *rhoprime = seedbuf + kSeedBytes,
                *key = seedbuf + kSeedBytes + kCrhBytes;
  // rho goes out in the public key; the matrix sampling may branch on it.
  ct_public(seedbuf, kSeedBytes);
  MldsaMatrix mat;
  MldsaPolyVecL s1, s1hat;
  MldsaPolyVecK s2, t1, t0;
  mldsa_matrix_expand(p, &mat, rho);
  for (unsigned i = 0; i < p->l; i++) {
    mldsa_poly_uniform_eta(p, &s1.vec[i], rhoprime, static_cast<uint16_t>(i));
  }
  for (unsigned i = 0; i < p->k; i++) {
    // Nonces continue where s1 stopped, since both vectors share rhoprime. With l = 4 and k = 4,
    // s1 takes 0 to 3 and s2 takes 4 to 7.
    mldsa_poly_uniform_eta(p, &s2.vec[i], rhoprime, static_cast<uint16_t>(p->l + i));
  }
  compute_t(p, &t1, &t0, &mat, &s1, &s2, &s1hat);
  pack_pk(p, pk, rho, &t1);
  // tr is the hash of the packed public key, so pack_pk has to run first. Keeping it in the secret
  // key spares the signer from rebuilding pk.
  shake256_oneshot(pk, p->public_key_bytes, tr, kTrBytes);
  pack_sk(p, sk, rho, tr, key, &t0, &s1, &s2);
  wipe(in, sizeof(in));
  wipe(seedbuf, sizeof(seedbuf));
  wipe(tr, sizeof(tr));
  wipe(&mat, sizeof(mat));
  wipe(&s1, sizeof(s1));
  wipe(&s1hat, sizeof(s1hat));
  wipe(&s2, sizeof(s2));
  wipe(&t1, sizeof(t1));
  wipe(&t0, sizeof(t0));
  return 0;
}

// Computes mu, derives the mask seed, then draws masks until one attempt passes all four checks.
// The result depends only on the inputs, including rnd. With external_mu set, m is mu itself and
// pre is not read.
int mldsa_sign_internal(const MldsaParams *p, uint8_t *sig, size_t *siglen, const uint8_t *m,
                        size_t mlen, const uint8_t *pre, size_t prelen, const uint8_t rnd[32],
                        const uint8_t *sk, int external_mu) {
  // An external mu is exactly 64 bytes: a longer one would overrun the seed
  // area below, a shorter one leave part of it stale.
  if (external_mu && mlen != kMuBytes) return -1;
  // rho, tr, key, mu, rho' in one area.
  uint8_t seedbuf[2 * kSeedBytes + kTrBytes + kRndBytes + 2 * kCrhBytes];
  uint8_t *rho = seedbuf, *tr = rho + kSeedBytes, *key = tr + kTrBytes, *mu = key + kSeedBytes,
          *rhoprime = mu + kCrhBytes;
  MldsaMatrix mat;
  MldsaPolyVecL s1, y, z;
  MldsaPolyVecK t0, s2, w1, w0, h;
  MldsaPoly cp;
  unpack_sk(p, rho, tr, key, &t0, &s1, &s2, sk);
  // Marks rho and tr as public for the secret-tracking checks: rho drives the branching matrix
  // sampler, and both follow from the public key.
  ct_public(rho, kSeedBytes);
  ct_public(tr, kTrBytes);
  if (external_mu) {
    memcpy(mu, m, kMuBytes);
  } else {
    // tr comes first, which binds mu to this public key; pre carries the context encoding ahead of
    // the message.
    shake256_parts(mu, kCrhBytes, tr, kTrBytes, pre, prelen, m, mlen);
  }
  // The mask seed hashes key, rnd and mu together, so it changes with the message even if rnd
  // repeats.
  uint8_t krm[kSeedBytes + kRndBytes + kCrhBytes];
  memcpy(krm, key, kSeedBytes);
  memcpy(krm + kSeedBytes, rnd, kRndBytes);
  memcpy(krm + kSeedBytes + kRndBytes, mu, kCrhBytes);
  shake256_oneshot(krm, sizeof(krm), rhoprime, kCrhBytes);
  wipe(krm, sizeof(krm));

  mldsa_matrix_expand(p, &mat, rho);
  // These three stay in the NTT domain for the whole loop, so each attempt pays only for pointwise
  // products and inverse transforms.
  polyvecl_ntt(p, &s1);
  polyveck_ntt(p, &s2);
  polyveck_ntt(p, &t0);

  uint16_t kappa = 0;
  for (;;) {
    for (unsigned i = 0; i < p->l; i++) {
      // Each attempt takes l fresh nonces: with l = 4 the first uses 0 to 3, the second 4 to 7.
      // Using one mask for two different challenges would expose s1, as the difference of the two
      // z values cancels y.
      mldsa_poly_uniform_gamma1(p, &y.vec[i], rhoprime, static_cast<uint16_t>(p->l * kappa + i));
    }
    kappa++;
    // y must survive in normal form, because it is added to c * s1 further down; only the copy is
    // transformed.
    z = y;
    polyvecl_ntt(p, &z);
    mldsa_matrix_pointwise(p, &w1, &mat, &z);
    polyveck_reduce(p, &w1);
    polyveck_invntt_tomont(p, &w1);
    // Decompose needs [0, q), so the signed output is lifted first.
    polyveck_caddq(p, &w1);
    for (unsigned i = 0; i < p->k; i++) {
      // Splits w in place: w1 ends up with the high part that is hashed, w0 with the low part that
      // the later checks adjust.
      mldsa_poly_decompose(p, &w1.vec[i], &w0.vec[i], &w1.vec[i]);
    }
    // sig doubles as scratch space for the packed w1. That takes 768 bytes for k = 4 or 6 and 1024
    // for k = 8, less than the signature itself, so a message lying right behind sig is not
    // touched.
    polyveck_pack_w1(p, sig, &w1);
    {
      KeccakState st;
      SHAKE_Init(&st, OZM_SHAKE256_RATE);
      shake_absorb(&st, mu, kCrhBytes);
      shake_absorb(&st, sig, p->k * p->poly_w1_packed_bytes);
      // The challenge hash replaces the start of the packed w1, which has been fully absorbed by
      // then. It stays at the front of sig as c_tilde, where pack_sig expects it.
      shake_final(sig, &st, p->c_tilde_bytes);
      wipe(&st, sizeof(st));
    }
    // The challenge of each attempt may be public (FIPS 204 lets rejected
    // ones show); the sampler branches on it.
    ct_public(sig, p->c_tilde_bytes);
    mldsa_poly_challenge(p, &cp, sig);
    mldsa_poly_ntt(&cp);

    for (unsigned i = 0; i < p->l; i++) {
      // z = y + c * s1. The product is formed in the NTT domain and brought back before the
      // untransformed y is added.
      mldsa_poly_pointwise_montgomery(&z.vec[i], &cp, &s1.vec[i]);
      mldsa_poly_invntt_tomont(&z.vec[i]);
      mldsa_poly_add(&z.vec[i], &z.vec[i], &y.vec[i]);
      // Both the norm check and the packing need the small representative, not one that is off by
      // q.
      mldsa_poly_reduce(&z.vec[i]);
    }
    // c * s1 is at most beta in magnitude, so keeping |z| below gamma1 - beta makes the
    // distribution of z independent of s1. For the smallest set the bound is 131072 - 78 = 130994.
    // A failure starts over with a new mask.
    if (polyvecl_chknorm(p, &z, static_cast<int32_t>(p->gamma1 - p->beta))) continue;

    for (unsigned i = 0; i < p->k; i++) {
      mldsa_poly_pointwise_montgomery(&h.vec[i], &cp, &s2.vec[i]);
      mldsa_poly_invntt_tomont(&h.vec[i]);
      // w0 becomes the low part of w - c * s2; h is only a temporary until the hints are made.
      mldsa_poly_sub(&w0.vec[i], &w0.vec[i], &h.vec[i]);
      mldsa_poly_reduce(&w0.vec[i]);
    }
    // With the low part below gamma2 - beta, removing c * s2 cannot have changed the high part, so
    // the verifier can arrive at the same w1.
    if (polyveck_chknorm(p, &w0, p->gamma2 - static_cast<int32_t>(p->beta))) continue;

    for (unsigned i = 0; i < p->k; i++) {
      mldsa_poly_pointwise_montgomery(&h.vec[i], &cp, &t0.vec[i]);
      mldsa_poly_invntt_tomont(&h.vec[i]);
      mldsa_poly_reduce(&h.vec[i]);
    }
    // c * t0 must stay below gamma2, because a hint can move the high part by only one step.
    if (polyveck_chknorm(p, &h, p->gamma2)) continue;

    unsigned n = 0;
    for (unsigned i = 0; i < p->k; i++) {
      // w0 is now the low part of w - c * s2 + c * t0, the value the verifier can compute. A hint
      // is set wherever it no longer belongs to the interval of w1.
      mldsa_poly_add(&w0.vec[i], &w0.vec[i], &h.vec[i]);
      n += mldsa_poly_make_hint(p, &h.vec[i], &w0.vec[i], &w1.vec[i]);
    }
    // The signature has room for omega positions, so an attempt with more hints is thrown away as
    // well.
    if (constant_time_declassify_int(n > p->omega)) continue;
    break;
  }
  // What goes out in the signature is public.
  ct_public(&z, sizeof(z));
  ct_public(&h, sizeof(h));
  // Fills in everything behind c_tilde, which also overwrites what is left of the packed w1.
  pack_sig(p, sig, &z, &h);
  *siglen = p->signature_bytes;
  wipe(seedbuf, sizeof(seedbuf));
  wipe(&kappa, sizeof(kappa));
  wipe(&mat, sizeof(mat));
  wipe(&s1, sizeof(s1));
  wipe(&y, sizeof(y));
  wipe(&z, sizeof(z));
  wipe(&t0, sizeof(t0));
  wipe(&s2, sizeof(s2));
  wipe(&w1, sizeof(w1));
  wipe(&w0, sizeof(w0));
  wipe(&h, sizeof(h));
  wipe(&cp, sizeof(cp));
  return 0;
}

// seed is an output: it receives the random bytes, and passing them to mldsa_keypair_from_seed
// rebuilds the pair. If the random source fails, pk and sk are not written.
int mldsa_keypair(const MldsaParams *p, uint8_t *pk, uint8_t *sk, uint8_t seed[32]) {
  if (rand_fill_bytes(seed, kSeedBytes) != 1) return -1;
  return mldsa_keypair_from_seed(p, pk, sk, seed);
}

int mldsa_sign_ctx(const MldsaParams *p, uint8_t *sig, size_t *siglen, const uint8_t *m,
                   size_t mlen, const uint8_t *ctx, size_t ctxlen, const uint8_t *sk) {
  // The length has to fit one byte, and pre is sized for exactly this maximum, 2 + 255.
  if (ctxlen > 255) return -1;
  uint8_t pre[257], rnd[kRndBytes];
  // The prefix is a zero byte, the context length and the context, so a 3-byte context makes 5
  // bytes. The length byte keeps context and message from running into each other.
  pre[0] = 0;
  pre[1] = static_cast<uint8_t>(ctxlen);
  memcpy_safe(pre + 2, ctx, ctxlen);
  if (rand_fill_bytes(rnd, kRndBytes) != 1) return -1;
  // The result can be ignored: with external_mu at 0, the sole failure path of the call is not
  // reachable.
  mldsa_sign_internal(p, sig, siglen, m, mlen, pre, 2 + ctxlen, rnd, sk, 0);
  wipe(pre, sizeof(pre));
  wipe(rnd, sizeof(rnd));
  return 0;
}

int mldsa_sign_external_mu(const MldsaParams *p, uint8_t *sig, size_t *siglen, const uint8_t *mu,
                           size_t mulen, const uint8_t *sk) {
  // Checked here so that the internal call, whose result is not looked at, cannot fail on the
  // length.
  if (mulen != kMuBytes) return -1;
  uint8_t rnd[kRndBytes];
  if (rand_fill_bytes(rnd, kRndBytes) != 1) return -1;
  mldsa_sign_internal(p, sig, siglen, mu, mulen, nullptr, 0, rnd, sk, 1);
  wipe(rnd, sizeof(rnd));
  return 0;
}

// The message goes behind the signature, last byte first, so that it may
// already lie there; a failure leaves *smlen at 0.
int mldsa_sign_attached(const MldsaParams *p, uint8_t *sm, size_t *smlen, const uint8_t *m,
                        size_t mlen, const uint8_t *ctx, size_t ctxlen, const uint8_t *sk) {
  // The target lies above the source when m is sm itself, so going from the end reads each byte
  // before it is overwritten.
  for (size_t i = 0; i < mlen; i++) {
    sm[p->signature_bytes + mlen - 1 - i] = m[mlen - 1 - i];
  }
  // Signs the moved copy rather than m, whose bytes may have been overwritten by the move. The
  // signature then fills the space in front of it.
  int r = mldsa_sign_ctx(p, sm, smlen, sm + p->signature_bytes, mlen, ctx, ctxlen, sk);
  if (r != 0) {
    *smlen = 0;
    return r;
  }
  *smlen += mlen;
  return 0;
}

// Returns 0 for a valid signature and -1 for anything else. It rebuilds w1 from z, the hints and
// the public key, hashes it with mu and compares the outcome with c_tilde.
int mldsa_verify_internal(const MldsaParams *p, const uint8_t *sig, size_t siglen, const uint8_t *m,
                          size_t mlen, const uint8_t *pre, size_t prelen, const uint8_t *pk,
                          int external_mu) {
  if (external_mu && mlen != kMuBytes) return -1;
  // An exact match is required before unpacking, which reads signature_bytes without looking at
  // siglen.
  if (siglen != p->signature_bytes) return -1;
  uint8_t rho[kSeedBytes], mu[kCrhBytes], c[64], c2[64];
  MldsaPolyVecK t1, w1, h;
  MldsaPolyVecL z;
  MldsaMatrix mat;
  MldsaPoly cp;
  unpack_pk(p, rho, &t1, pk);
  if (unpack_sig(p, c, &z, &h, sig)) return -1;
  // The same bound the signer enforces on z; without it, oversized responses would be accepted.
  if (polyvecl_chknorm(p, &z, static_cast<int32_t>(p->gamma1 - p->beta))) return -1;
  if (external_mu) {
    memcpy(mu, m, kMuBytes);
  } else {
    uint8_t tr[kTrBytes];
    // The verifier derives tr from pk, where the signer reads it from the secret key. The two must
    // agree for mu to match.
    shake256_oneshot(pk, p->public_key_bytes, tr, kTrBytes);
    shake256_parts(mu, kCrhBytes, tr, kTrBytes, pre, prelen, m, mlen);
  }
  mldsa_poly_challenge(p, &cp, c);
  mldsa_matrix_expand(p, &mat, rho);
  polyvecl_ntt(p, &z);
  mldsa_matrix_pointwise(p, &w1, &mat, &z);
  mldsa_poly_ntt(&cp);
  for (unsigned i = 0; i < p->k; i++) {
    // t1 was stored without its low 13 bits, so it is scaled back by 2^13 before the transform.
    mldsa_poly_shiftl(&t1.vec[i]);
    mldsa_poly_ntt(&t1.vec[i]);
    mldsa_poly_pointwise_montgomery(&t1.vec[i], &cp, &t1.vec[i]);
    // Forms A * z - c * t1 * 2^13 in the NTT domain, which saves an inverse transform per term.
    // Both sides carry the same 2^-32, so they can be subtracted directly.
    mldsa_poly_sub(&w1.vec[i], &w1.vec[i], &t1.vec[i]);
  }
  polyveck_reduce(p, &w1);
  polyveck_invntt_tomont(p, &w1);
  polyveck_caddq(p, &w1);
  // The value differs from the signer's w by -c * s2 + c * t0. The hints correct the high part for
  // that difference, giving back the w1 the signer hashed.
  for (unsigned i = 0; i < p->k; i++) mldsa_poly_use_hint(p, &w1.vec[i], &w1.vec[i], &h.vec[i]);
  // Sized for the larger of the two packings, 192 bytes per polynomial; the sets with 4-bit values
  // use 128.
  uint8_t packed[ML_DSA_K_MAX * 192];
  polyveck_pack_w1(p, packed, &w1);
  shake256_parts(c2, p->c_tilde_bytes, mu, kCrhBytes, packed, p->k * p->poly_w1_packed_bytes,
                 nullptr, 0);
  for (size_t i = 0; i < p->c_tilde_bytes; i++) {
    if (c[i] != c2[i]) return -1;
  }
  return 0;
}

// Must build the same prefix as mldsa_sign_ctx, or valid signatures would fail. A context that
// differs from the signer's changes mu and is rejected that way.
int mldsa_verify_ctx(const MldsaParams *p, const uint8_t *sig, size_t siglen, const uint8_t *m,
                     size_t mlen, const uint8_t *ctx, size_t ctxlen, const uint8_t *pk) {
  if (ctxlen > 255) return -1;
  uint8_t pre[257];
  pre[0] = 0;
  pre[1] = static_cast<uint8_t>(ctxlen);
  memcpy_safe(pre + 2, ctx, ctxlen);
  return mldsa_verify_internal(p, sig, siglen, m, mlen, pre, 2 + ctxlen, pk, 0);
}

// Recomputes t1 from rho, s1 and s2 and returns 0 only if the new public key hashes to the stored
// tr. pk is written before that comparison, so the caller must check the result before using it.
int mldsa_public_from_private(const MldsaParams *p, uint8_t *pk, const uint8_t *sk) {
  uint8_t rho[kSeedBytes], tr[kTrBytes], key[kSeedBytes], tr2[kTrBytes];
  MldsaMatrix mat;
  MldsaPolyVecL s1, s1hat;
  MldsaPolyVecK s2, t1, t0;
  unpack_sk(p, rho, tr, key, &t0, &s1, &s2, sk);
  mldsa_matrix_expand(p, &mat, rho);
  // Also overwrites the t0 read from sk with the recomputed one; the stored t0 is not compared on
  // its own.
  compute_t(p, &t1, &t0, &mat, &s1, &s2, &s1hat);
  pack_pk(p, pk, rho, &t1);
  shake256_oneshot(pk, p->public_key_bytes, tr2, kTrBytes);
  int r = memcmp_safe(tr, tr2, kTrBytes);
  wipe(key, sizeof(key));
  wipe(&s1, sizeof(s1));
  wipe(&s1hat, sizeof(s1hat));
  wipe(&s2, sizeof(s2));
  wipe(&t0, sizeof(t0));
  return r;
}

// Splits signature || message and hands out the message only once it has verified. m needs room
// for smlen bytes, not just for the message, because the failure path clears that many.
int mldsa_open(const MldsaParams *p, uint8_t *m, size_t *mlen, const uint8_t *sm, size_t smlen,
               const uint8_t *ctx, size_t ctxlen, const uint8_t *pk) {
  if (smlen < p->signature_bytes) goto bad;
  *mlen = smlen - p->signature_bytes;
  if (mldsa_verify_ctx(p, sm, p->signature_bytes, sm + p->signature_bytes, *mlen, ctx, ctxlen,
                       pk) != 0) {
    goto bad;
  }
  // The regions may overlap, as when m is sm, hence memmove.
  memmove(m, sm + p->signature_bytes, *mlen);
  return 0;
bad:
  *mlen = 0;
  // On failure the whole output is zeroed. If m is sm, this erases the input too.
  memset(m, 0, smlen);
  return -1;
}

namespace {

// The core functions return 0 for success, the api functions 1 for success and 0 for failure.
// Every wrapper must pass through here, or the meaning flips.
int to_result(int core) {
  return core == 0 ? 1 : 0;
}

}  // namespace

// Generates the api functions of one parameter set. Each call fills its own record on the stack,
// so calls share no parameter state. Argument order changes on the way: here the key comes first
// when signing and verifying, in the core it comes late. The internal_mu forms accept pre, but the
// core does not read it when mu is given.
#define OZM_LC_MLDSA_DEFINE(set, init)                                                          \
  int set##_api_keypair(uint8_t *pk, uint8_t *sk, uint8_t *seed) {                              \
    fips_indicator_approved_noop();                                                             \
    MldsaParams p;                                                                              \
    init(&p);                                                                                   \
    return to_result(mldsa_keypair(&p, pk, sk, seed));                                          \
  }                                                                                             \
  int set##_api_sign(const uint8_t *sk, uint8_t *sig, size_t *siglen, const uint8_t *m,         \
                     size_t mlen, const uint8_t *ctx, size_t ctxlen) {                          \
    fips_indicator_approved_noop();                                                             \
    MldsaParams p;                                                                              \
    init(&p);                                                                                   \
    return to_result(mldsa_sign_ctx(&p, sig, siglen, m, mlen, ctx, ctxlen, sk));                \
  }                                                                                             \
  int set##_api_sign_external_mu(const uint8_t *sk, uint8_t *sig, size_t *siglen,               \
                                 const uint8_t *mu, size_t mulen) {                             \
    fips_indicator_approved_noop();                                                             \
    MldsaParams p;                                                                              \
    init(&p);                                                                                   \
    return to_result(mldsa_sign_external_mu(&p, sig, siglen, mu, mulen, sk));                   \
  }                                                                                             \
  int set##_api_keypair_from_seed(uint8_t *pk, uint8_t *sk, const uint8_t *seed) {              \
    fips_indicator_approved_noop();                                                             \
    MldsaParams p;                                                                              \
    init(&p);                                                                                   \
    return to_result(mldsa_keypair_from_seed(&p, pk, sk, seed));                                \
  }                                                                                             \
  int set##_api_verify(const uint8_t *pk, const uint8_t *sig, size_t siglen, const uint8_t *m,  \
                       size_t mlen, const uint8_t *ctx, size_t ctxlen) {                        \
    fips_indicator_approved_noop();                                                             \
    MldsaParams p;                                                                              \
    init(&p);                                                                                   \
    return to_result(mldsa_verify_ctx(&p, sig, siglen, m, mlen, ctx, ctxlen, pk));              \
  }                                                                                             \
  int set##_api_verify_external_mu(const uint8_t *pk, const uint8_t *sig, size_t siglen,        \
                                   const uint8_t *mu, size_t mulen) {                           \
    fips_indicator_approved_noop();                                                             \
    MldsaParams p;                                                                              \
    init(&p);                                                                                   \
    return to_result(mldsa_verify_internal(&p, sig, siglen, mu, mulen, nullptr, 0, pk, 1));     \
  }                                                                                             \
  int set##_api_public_from_private(uint8_t *pk, const uint8_t *sk) {                           \
    MldsaParams p;                                                                              \
    init(&p);                                                                                   \
    return to_result(mldsa_public_from_private(&p, pk, sk));                                    \
  }                                                                                             \
  int set##_api_sign_internal_mu(const uint8_t *sk, uint8_t *sig, size_t *siglen,               \
                                 const uint8_t *mu, size_t mulen, const uint8_t *pre,           \
                                 size_t prelen, const uint8_t *rnd) {                           \
    fips_indicator_approved_noop();                                                             \
    MldsaParams p;                                                                              \
    init(&p);                                                                                   \
    return to_result(mldsa_sign_internal(&p, sig, siglen, mu, mulen, pre, prelen, rnd, sk, 1)); \
  }                                                                                             \
  int set##_api_verify_internal_mu(const uint8_t *pk, const uint8_t *sig, size_t siglen,        \
                                   const uint8_t *mu, size_t mulen, const uint8_t *pre,         \
                                   size_t prelen) {                                             \
    fips_indicator_approved_noop();                                                             \
    MldsaParams p;                                                                              \
    init(&p);                                                                                   \
    return to_result(mldsa_verify_internal(&p, sig, siglen, mu, mulen, pre, prelen, pk, 1));    \
  }

// These expansions define functions with names such as mldsa44_api_sign, so searching for a full
// name will not find a definition.
OZM_LC_MLDSA_DEFINE(mldsa44, mldsa_params_init_44)
OZM_LC_MLDSA_DEFINE(mldsa65, mldsa_params_init_65)
OZM_LC_MLDSA_DEFINE(mldsa87, mldsa_params_init_87)

#define OZM_LC_MLDSA_DEFINE_INTERNAL(set, init)                                                  \
  int set##_api_sign_internal(const uint8_t *sk, uint8_t *sig, size_t *siglen, const uint8_t *m, \
                              size_t mlen, const uint8_t *pre, size_t prelen,                    \
                              const uint8_t *rnd) {                                              \
    fips_indicator_approved_noop();                                                              \
    MldsaParams p;                                                                               \
    init(&p);                                                                                    \
    return to_result(mldsa_sign_internal(&p, sig, siglen, m, mlen, pre, prelen, rnd, sk, 0));    \
  }                                                                                              \
  int set##_api_verify_internal(const uint8_t *pk, const uint8_t *sig, size_t siglen,            \
                                const uint8_t *m, size_t mlen, const uint8_t *pre,               \
                                size_t prelen) {                                                 \
    fips_indicator_approved_noop();                                                              \
    MldsaParams p;                                                                               \
    init(&p);                                                                                    \
    return to_result(mldsa_verify_internal(&p, sig, siglen, m, mlen, pre, prelen, pk, 0));       \
  }

OZM_LC_MLDSA_DEFINE_INTERNAL(mldsa65, mldsa_params_init_65)
OZM_LC_MLDSA_DEFINE_INTERNAL(mldsa87, mldsa_params_init_87)

// ML-DSA-44's hooked forms go through the unhooked ones the self test uses.
int mldsa44_keypair_internal(uint8_t *pk, uint8_t *sk, const uint8_t *seed) {
  MldsaParams p;
  mldsa_params_init_44(&p);
  return to_result(mldsa_keypair_from_seed(&p, pk, sk, seed));
}
// pre is used as given, without the context encoding of mldsa_sign_ctx, and rnd comes from the
// caller, which makes the output reproducible.
int mldsa44_sign_internal(const uint8_t *sk, uint8_t *sig, size_t *siglen, const uint8_t *m,
                          size_t mlen, const uint8_t *pre, size_t prelen, const uint8_t *rnd) {
  MldsaParams p;
  mldsa_params_init_44(&p);
  return to_result(mldsa_sign_internal(&p, sig, siglen, m, mlen, pre, prelen, rnd, sk, 0));
}
int mldsa44_verify_internal(const uint8_t *pk, const uint8_t *sig, size_t siglen, const uint8_t *m,
                            size_t mlen, const uint8_t *pre, size_t prelen) {
  MldsaParams p;
  mldsa_params_init_44(&p);
  return to_result(mldsa_verify_internal(&p, sig, siglen, m, mlen, pre, prelen, pk, 0));
}
// The indicator call is the only thing added here; result and arguments pass through unchanged,
// already in the 1-for-success form.
int mldsa44_api_sign_internal(const uint8_t *sk, uint8_t *sig, size_t *siglen, const uint8_t *m,
                              size_t mlen, const uint8_t *pre, size_t prelen, const uint8_t *rnd) {
  fips_indicator_approved_noop();
  return mldsa44_sign_internal(sk, sig, siglen, m, mlen, pre, prelen, rnd);
}
int mldsa44_api_verify_internal(const uint8_t *pk, const uint8_t *sig, size_t siglen,
                                const uint8_t *m, size_t mlen, const uint8_t *pre, size_t prelen) {
  fips_indicator_approved_noop();
  return mldsa44_verify_internal(pk, sig, siglen, m, mlen, pre, prelen);
}

}  // namespace ozm_lc
