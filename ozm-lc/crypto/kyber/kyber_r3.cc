// Kyber round 3: the IND-CPA scheme and its KEM for k = 2, 3, 4. One
// template per set keeps the three parameter sets' code apart while
// sharing one text.
#include <string.h>

#include "arith.h"
#include "internal.h"
#include "ozm_lc/ct_check.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/rand.h"

namespace ozm_lc {

namespace {

using namespace kyber_r3;

// Builds a key encapsulation scheme on a lattice encryption, with one instance per module rank K.
// Key generation expands a seed into a matrix A and small secrets s and e, and publishes t = As +
// e; encryption hides a 32-byte message in u and v, and decryption recovers it from v - s*u. The
// KEM layer derives the encryption coins from the message and the public key's hash, so
// decapsulation can encrypt again and compare. A mismatch changes the shared secret, not the
// return value. Products are formed in the NTT domain and carry a factor 2^-16 that each path has
// to cancel.
template <int K>
struct Params;
template <>
struct Params<2> {
  // du and dv are the bits kept per coefficient of u and v; eta1 sets the width of the noise for
  // s, e and r.
  static constexpr int eta1 = 3, du = 10, dv = 4;
};
template <>
struct Params<3> {
  static constexpr int eta1 = 2, du = 10, dv = 4;
};
template <>
struct Params<4> {
  static constexpr int eta1 = 2, du = 11, dv = 5;
};

template <int K>
struct Set {
  static constexpr int eta1 = Params<K>::eta1, eta2 = 2, du = Params<K>::du, dv = Params<K>::dv;
  static constexpr size_t polyvec_bytes = 384 * K;
  // For K = 3, u takes 3 * 256 * 10 / 8 = 960 bytes and v takes 256 * 4 / 8 = 128, together the
  // 1088-byte ciphertext.
  static constexpr size_t polyvec_compressed_bytes = K * N * du / 8;
  static constexpr size_t poly_compressed_bytes = N * dv / 8;
  static constexpr size_t public_key_bytes = polyvec_bytes + 32;
  // Layout: s in NTT form, the public key, its 32-byte hash, then the 32-byte rejection value z.
  // For K = 3 that is 1152 + 1184 + 64 = 2400.
  static constexpr size_t secret_key_bytes = polyvec_bytes + public_key_bytes + 64;
  static constexpr size_t ciphertext_bytes = polyvec_compressed_bytes + poly_compressed_bytes;

  struct Vec {
    Poly p[K];
  };

  static void wipe(void *p, size_t n) { mem_secure_zero(p, n); }

  static void polyvec_ntt(Vec *v) {
    for (int i = 0; i < K; i++) kyber_r3_poly_ntt(&v->p[i]);
  }
  static void polyvec_invntt(Vec *v) {
    for (int i = 0; i < K; i++) kyber_r3_poly_invntt_tomont(&v->p[i]);
  }
  static void polyvec_reduce(Vec *v) {
    for (int i = 0; i < K; i++) kyber_r3_poly_reduce(&v->p[i]);
  }
  static void polyvec_add(Vec *r, const Vec *a, const Vec *b) {
    for (int i = 0; i < K; i++) kyber_r3_poly_add(&r->p[i], &a->p[i], &b->p[i]);
  }
  // 256 coefficients of 12 bits fill 384 bytes per polynomial.
  static void polyvec_tobytes(uint8_t *out, const Vec *v) {
    for (int i = 0; i < K; i++) kyber_r3_poly_tobytes(out + 384 * i, &v->p[i]);
  }
  static void polyvec_frombytes(Vec *v, const uint8_t *in) {
    for (int i = 0; i < K; i++) kyber_r3_poly_frombytes(&v->p[i], in + 384 * i);
  }
  static void kyber_r3_polyvec_compress(uint8_t *out, const Vec *v) {
    for (int i = 0; i < K; i++) kyber_r3_poly_compress(out + i * N * du / 8, &v->p[i], du);
  }
  static void kyber_r3_polyvec_decompress(Vec *v, const uint8_t *in) {
    for (int i = 0; i < K; i++) kyber_r3_poly_decompress(&v->p[i], in + i * N * du / 8, du);
  }

  // Sum of the products in the NTT domain, divided by 2^16, reduced.
  static void polyvec_basemul_acc(Poly *r, const Vec *a, const Vec *b) {
    Poly t;
    // The first product initialises r, so r must not be part of a or b. One reduction after the
    // loop serves the whole sum.
    kyber_r3_poly_basemul(r, &a->p[0], &b->p[0]);
    for (int i = 1; i < K; i++) {
      kyber_r3_poly_basemul(&t, &a->p[i], &b->p[i]);
      kyber_r3_poly_add(r, r, &t);
    }
    kyber_r3_poly_reduce(r);
  }

  static void kyber_r3_gen_matrix(Vec a[K], const uint8_t rho[32], bool transposed) {
    // Three blocks are 504 bytes, or 336 candidates of 12 bits. About 3329 in 4096 are accepted,
    // some 273 on average, so the 256 needed usually come from the first pass.
    constexpr unsigned kBlocks = 3;
    uint8_t buf[kBlocks * KYBER_SHAKE128_RATE];
    for (int i = 0; i < K; i++) {
      for (int j = 0; j < K; j++) {
        KyberKeccakState state;
        // Transposing swaps the two index bytes, not the output. Row 0, column 1 of A and row 1,
        // column 0 of its transpose both hash x = 1, y = 0, so key generation and encryption agree
        // on every entry.
        uint8_t x = static_cast<uint8_t>(transposed ? i : j);
        uint8_t y = static_cast<uint8_t>(transposed ? j : i);
        kyber_xof_absorb(&state, rho, x, y);
        kyber_shake128_squeeze_blocks(buf, kBlocks, &state);
        int16_t *c = a[i].p[j].coeffs;
        unsigned ctr = kyber_r3_rej_uniform(c, N, buf, sizeof(buf));
        // Rejection may leave the polynomial short; further blocks continue the same stream. Since
        // 168 is divisible by 3, no pair of 12-bit candidates is split between two calls.
        while (ctr < N) {
          kyber_shake128_squeeze_blocks(buf, 1, &state);
          ctr += kyber_r3_rej_uniform(c + ctr, N - ctr, buf, KYBER_SHAKE128_RATE);
        }
      }
    }
  }

  static void getnoise(Poly *r, const uint8_t seed[32], uint8_t nonce, int eta) {
    // Each of the 256 coefficients uses 2 * eta bits, so eta 3 needs 192 bytes, the full buffer,
    // and eta 2 only 128.
    uint8_t buf[64 * 3];
    kyber_shake256_prf(buf, 64 * static_cast<size_t>(eta), seed, nonce);
    if (eta == 3) {
      kyber_r3_cbd3(r, buf);
    } else {
      kyber_r3_cbd2(r, buf);
    }
    wipe(buf, sizeof(buf));
  }
  static void kyber_r3_poly_getnoise_eta1(Poly *r, const uint8_t seed[32], uint8_t nonce) {
    getnoise(r, seed, nonce, eta1);
  }
  static void kyber_r3_poly_getnoise_eta2(Poly *r, const uint8_t seed[32], uint8_t nonce) {
    getnoise(r, seed, nonce, eta2);
  }

  static void kyber_r3_indcpa_keypair_derand(uint8_t *pk, uint8_t *sk, const uint8_t d[32]) {
    uint8_t buf[64];
    kyber_sha3_512(buf, d, 32);
    const uint8_t *rho = buf, *sigma = buf + 32;
    // rho goes out in the public key; the matrix sampling may branch on it.
    ct_public(rho, 32);
    Vec a[K], s, e, t;
    kyber_r3_gen_matrix(a, rho, false);
    // s takes nonces 0 to K - 1 and e takes K to 2K - 1. Under one sigma a repeated nonce would
    // give the same polynomial twice.
    uint8_t nonce = 0;
    for (int i = 0; i < K; i++) kyber_r3_poly_getnoise_eta1(&s.p[i], sigma, nonce++);
    for (int i = 0; i < K; i++) kyber_r3_poly_getnoise_eta1(&e.p[i], sigma, nonce++);
    polyvec_ntt(&s);
    polyvec_ntt(&e);
    for (int i = 0; i < K; i++) {
      polyvec_basemul_acc(&t.p[i], &a[i], &s);
      // Removes the 2^-16 left by the multiplication. e carries no such factor, so this has to
      // come before the addition.
      kyber_r3_poly_tomont(&t.p[i]);
    }
    polyvec_add(&t, &t, &e);
    polyvec_reduce(&t);
    // Both s and t are stored in NTT form, which lets decryption and encryption multiply them
    // without transforming them first.
    polyvec_tobytes(sk, &s);
    polyvec_tobytes(pk, &t);
    memcpy(pk + polyvec_bytes, rho, 32);
    wipe(buf, sizeof(buf));
    wipe(&s, sizeof(s));
    wipe(&e, sizeof(e));
  }

  // Deterministic: the same m, pk and coins give the same ciphertext, which dec relies on when it
  // encrypts again.
  static void kyber_r3_indcpa_enc(uint8_t *ct, const uint8_t m[32], const uint8_t *pk,
                                  const uint8_t coins[32]) {
    Vec t_hat, at[K], r, e1, u;
    Poly v, k_poly, e2;
    polyvec_frombytes(&t_hat, pk);
    kyber_r3_poly_frommsg(&k_poly, m);
    kyber_r3_gen_matrix(at, pk + polyvec_bytes, true);
    // For K = 3, r uses nonces 0 to 2, e1 uses 3 to 5 and e2 uses 6.
    uint8_t nonce = 0;
    for (int i = 0; i < K; i++) kyber_r3_poly_getnoise_eta1(&r.p[i], coins, nonce++);
    for (int i = 0; i < K; i++) kyber_r3_poly_getnoise_eta2(&e1.p[i], coins, nonce++);
    kyber_r3_poly_getnoise_eta2(&e2, coins, nonce++);
    polyvec_ntt(&r);
    for (int i = 0; i < K; i++) polyvec_basemul_acc(&u.p[i], &at[i], &r);
    polyvec_basemul_acc(&v, &t_hat, &r);
    // The inverse transform also multiplies by 2^16 and so cancels the factor from the products;
    // no tomont step is needed here. The noise and the message are in the normal domain and can
    // only be added after it.
    polyvec_invntt(&u);
    kyber_r3_poly_invntt_tomont(&v);
    polyvec_add(&u, &u, &e1);
    kyber_r3_poly_add(&v, &v, &e2);
    kyber_r3_poly_add(&v, &v, &k_poly);
    polyvec_reduce(&u);
    kyber_r3_poly_reduce(&v);
    kyber_r3_polyvec_compress(ct, &u);
    kyber_r3_poly_compress(ct + polyvec_compressed_bytes, &v, dv);
    wipe(&r, sizeof(r));
    wipe(&e1, sizeof(e1));
    wipe(&e2, sizeof(e2));
    wipe(&k_poly, sizeof(k_poly));
    wipe(&u, sizeof(u));
    wipe(&v, sizeof(v));
  }

  static void kyber_r3_indcpa_dec(uint8_t m[32], const uint8_t *ct, const uint8_t *sk) {
    Vec u, s_hat;
    Poly v, mp;
    kyber_r3_polyvec_decompress(&u, ct);
    kyber_r3_poly_decompress(&v, ct + polyvec_compressed_bytes, dv);
    polyvec_frombytes(&s_hat, sk);
    polyvec_ntt(&u);
    polyvec_basemul_acc(&mp, &s_hat, &u);
    kyber_r3_poly_invntt_tomont(&mp);
    // v - s*u leaves the encoded message plus small noise, which tomsg rounds away to single bits.
    kyber_r3_poly_sub(&mp, &v, &mp);
    kyber_r3_poly_reduce(&mp);
    kyber_r3_poly_tomsg(m, &mp);
    wipe(&s_hat, sizeof(s_hat));
    wipe(&mp, sizeof(mp));
  }

  static int keypair_derand(uint8_t *pk, uint8_t *sk, const uint8_t coins[64]) {
    kyber_r3_indcpa_keypair_derand(pk, sk, coins);
    // Decapsulation gets only the secret key, so it carries the public key for encrypting again
    // and the hash for deriving the coins. pk must be complete before this copy.
    memcpy(sk + polyvec_bytes, pk, public_key_bytes);
    kyber_sha3_256(sk + secret_key_bytes - 64, pk, public_key_bytes);
    // The first half of coins made the key pair; the second half is stored unchanged as z.
    memcpy(sk + secret_key_bytes - 32, coins + 32, 32);
    return 0;
  }

  static int keypair(uint8_t *pk, uint8_t *sk) {
    uint8_t coins[64];
    rand_fill_bytes(coins, 32);
    rand_fill_bytes(coins + 32, 32);
    int r = keypair_derand(pk, sk, coins);
    wipe(coins, sizeof(coins));
    return r;
  }

  static int enc_derand(uint8_t *ct, uint8_t *ss, const uint8_t *pk, const uint8_t coins[32]) {
    uint8_t buf[64], kr[64];
    // The message is a hash of the coins, so the receiver never decrypts raw generator output.
    kyber_sha3_256(buf, coins, 32);
    kyber_sha3_256(buf + 32, pk, public_key_bytes);
    // Hashing the message with H(pk) ties the result to this key. The first 32 bytes of kr feed
    // the shared secret, the last 32 are the encryption coins.
    kyber_sha3_512(kr, buf, sizeof(buf));
    kyber_r3_indcpa_enc(ct, buf, pk, kr + 32);
    // Overwrites the coins, so it must follow the encryption. The final secret then depends on the
    // ciphertext as well.
    kyber_sha3_256(kr + 32, ct, ciphertext_bytes);
    kyber_keccak_absorb_136(ss, KYBER_R3_SHARED_SECRET_BYTES, kr, sizeof(kr));
    wipe(buf, sizeof(buf));
    wipe(kr, sizeof(kr));
    return 0;
  }

  static int enc(uint8_t *ct, uint8_t *ss, const uint8_t *pk) {
    uint8_t coins[32];
    rand_fill_bytes(coins, sizeof(coins));
    int r = enc_derand(ct, ss, pk, coins);
    wipe(coins, sizeof(coins));
    return r;
  }

  static int dec(uint8_t *ss, const uint8_t *ct, const uint8_t *sk) {
    const uint8_t *pk = sk + polyvec_bytes;
    const uint8_t *h = sk + secret_key_bytes - 64;
    const uint8_t *z = sk + secret_key_bytes - 32;
    uint8_t buf[64], kr[64], cmp[ciphertext_bytes];
    kyber_r3_indcpa_dec(buf, ct, sk);
    // Uses the stored hash where enc_derand computes it; both give the same kr when the message
    // was recovered correctly.
    memcpy(buf + 32, h, 32);
    kyber_sha3_512(kr, buf, sizeof(buf));
    kyber_r3_indcpa_enc(cmp, buf, pk, kr + 32);
    int fail = kyber_r3_verify(ct, cmp, ciphertext_bytes);
    // Hashes the received ciphertext, not the recomputed one, and may replace the coins only now
    // that the encryption has used them.
    kyber_sha3_256(kr + 32, ct, ciphertext_bytes);
    // On a mismatch z replaces the first half of kr, so the caller gets a secret derived from z
    // and H(ct). The steps are the same in both cases, with no branch on fail here, and the return
    // value does not reveal the mismatch.
    kyber_r3_cmov(kr, z, 32, static_cast<uint8_t>(fail));
    kyber_keccak_absorb_136(ss, KYBER_R3_SHARED_SECRET_BYTES, kr, sizeof(kr));
    wipe(buf, sizeof(buf));
    wipe(kr, sizeof(kr));
    wipe(cmp, sizeof(cmp));
    return 0;
  }
};

// Callers size their buffers by the header's constants, so a change to the parameters that moves a
// length stops the build here.
static_assert(Set<2>::public_key_bytes == KYBER512_R3_PUBLIC_KEY_BYTES &&
              Set<2>::secret_key_bytes == KYBER512_R3_SECRET_KEY_BYTES &&
              Set<2>::ciphertext_bytes == KYBER512_R3_CIPHERTEXT_BYTES);
static_assert(Set<3>::public_key_bytes == KYBER768_R3_PUBLIC_KEY_BYTES &&
              Set<3>::secret_key_bytes == KYBER768_R3_SECRET_KEY_BYTES &&
              Set<3>::ciphertext_bytes == KYBER768_R3_CIPHERTEXT_BYTES);
static_assert(Set<4>::public_key_bytes == KYBER1024_R3_PUBLIC_KEY_BYTES &&
              Set<4>::secret_key_bytes == KYBER1024_R3_SECRET_KEY_BYTES &&
              Set<4>::ciphertext_bytes == KYBER1024_R3_CIPHERTEXT_BYTES);

}  // namespace

// Set is local to this file; these plain functions give each instance the names declared in
// internal.h.
#define OZM_LC_KYBER_R3_DEFINE(set, K)                                                            \
  int set##_r3_keypair_derand(uint8_t *pk, uint8_t *sk, const uint8_t coins[64]) {                \
    return Set<K>::keypair_derand(pk, sk, coins);                                                 \
  }                                                                                               \
  int set##_r3_keypair(uint8_t *pk, uint8_t *sk) {                                                \
    return Set<K>::keypair(pk, sk);                                                               \
  }                                                                                               \
  int set##_r3_enc_derand(uint8_t *ct, uint8_t *ss, const uint8_t *pk, const uint8_t coins[32]) { \
    return Set<K>::enc_derand(ct, ss, pk, coins);                                                 \
  }                                                                                               \
  int set##_r3_enc(uint8_t *ct, uint8_t *ss, const uint8_t *pk) {                                 \
    return Set<K>::enc(ct, ss, pk);                                                               \
  }                                                                                               \
  int set##_r3_dec(uint8_t *ss, const uint8_t *ct, const uint8_t *sk) {                           \
    return Set<K>::dec(ss, ct, sk);                                                               \
  }

OZM_LC_KYBER_R3_DEFINE(kyber512, 2)
OZM_LC_KYBER_R3_DEFINE(kyber768, 3)
OZM_LC_KYBER_R3_DEFINE(kyber1024, 4)

}  // namespace ozm_lc
