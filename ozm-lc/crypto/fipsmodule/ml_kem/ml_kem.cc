// ML-KEM key generation, encapsulation and decapsulation (FIPS 203), one
// body built for the three parameter sets.

#include <string.h>

#include "../../internal.h"
#include "internal.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/ct_check.h"
#include "ozm_lc/mlkem.h"
#include "ozm_lc/rand.h"

namespace ozm_lc {

namespace {

// Left undefined on purpose of the specialisations below: only K = 2, 3 and 4 have constants, so
// instantiating any code that reads them with another K fails to compile.
template <int K>
struct Params;
// The one set with eta1 = 3. Its secret polynomials need 64 * 3 = 192 PRF bytes each, while its
// eta2 = 2 noise needs 128, so a single encryption mixes both widths.
template <>
struct Params<2> {
  static constexpr int eta1 = 3, eta2 = 2, du = 10, dv = 4;
};
template <>
struct Params<3> {
  static constexpr int eta1 = 2, eta2 = 2, du = 10, dv = 4;
};
// Both compression widths differ here from the other two sets, which is what selects the d11 and
// d5 branches in the compress and decompress helpers.
template <>
struct Params<4> {
  static constexpr int eta1 = 2, eta2 = 2, du = 11, dv = 5;
};

// Byte lengths derived from K and Params. For K = 3 they are poly_vec 1152, ek 1184, dk 2400, u
// 960 and ct 1088.
template <int K>
struct Sizes {
  // One polynomial is 256 coefficients of 12 bits, which is 384 bytes.
  static constexpr size_t poly_vec = 384 * K;
  static constexpr size_t ek = poly_vec + 32;
  // Laid out as the encoded secret vector, then the whole ek (poly_vec + 32), its 32-byte hash and
  // the 32-byte z. The 96 is those three 32-byte pieces; keypair_derand, hash_check and dec all
  // rely on this order.
  static constexpr size_t dk = 2 * poly_vec + 96;
  // 256 coefficients of du bits take 32 * du bytes: 320 per polynomial for du = 10, 352 for du =
  // 11.
  static constexpr size_t u = 32 * Params<K>::du * K;
  static constexpr size_t ct = u + 32 * Params<K>::dv;
};

using Poly = int16_t[256];

// Goes through mem_secure_zero because a plain memset on a buffer about to leave scope may be
// dropped as a dead store. Callers pass sizeof an array, so a buffer turned into a pointer would
// be cleared only in part.
void wipe(void *p, size_t n) {
  mem_secure_zero(p, n);
}

// Noise polynomials r[i] = CBD_eta[i](PRF(seed, nonce[i])), four lanes per
// SHAKE pass; a lane's output depends only on its own nonce and eta.
void sample_noise(int16_t *const *r, const int *eta, const uint8_t *nonce, int count,
                  const uint8_t seed[32]) {
  // Encryption asks for 2K + 1 polynomials: 5 split as 4 + 1, 7 as 4 + 3, and 9 as 4 + 4 + 1. Key
  // generation asks for 2K, so it never leaves a single lane.
  for (int base = 0; base < count; base += 4) {
    int lanes = count - base < 4 ? count - base : 4;
    // A lone leftover uses the ordinary one-lane SHAKE256 rather than a four-way pass with three
    // lanes thrown away. The bytes are the same either way.
    if (lanes == 1) {
      uint8_t in[33], buf[192];
      memcpy(in, seed, 32);
      in[32] = nonce[base];
      // CBD with parameter eta consumes 2 * eta bits for each of 256 coefficients, or 64 * eta
      // bytes: 128 or 192, the latter filling buf.
      size_t len = 64 * static_cast<size_t>(eta[base]);
      shake256_oneshot(in, 33, buf, len);
      if (eta[base] == 2)
        mlkem_poly_cbd2(r[base], buf);
      else
        mlkem_poly_cbd3(r[base], buf);
      wipe(in, sizeof(in));
      wipe(buf, sizeof(buf));
      continue;
    }
    uint8_t in[4][33], buf[4][192];
    int max_eta = 2;
    for (int l = 0; l < 4; l++) {
      memcpy(in[l], seed, 32);
      // Idle lanes still need an input. 255 cannot equal a nonce in use, as the largest is 2K = 8,
      // and their output is not read.
      in[l][32] = l < lanes ? nonce[base + l] : 255;
      if (l < lanes && eta[base + l] > max_eta) max_eta = eta[base + l];
    }
    // All four lanes share one output length, so the largest eta decides it. With K = 2,
    // encryption's first pass holds two eta 3 lanes and two eta 2 lanes and squeezes 192 bytes;
    // the eta 2 lanes read just the first 128, which match a shorter squeeze because SHAKE output
    // is a stream.
    mlkem_prf_eta_x4(buf[0], buf[1], buf[2], buf[3], 64 * static_cast<size_t>(max_eta), in);
    for (int l = 0; l < lanes; l++) {
      if (eta[base + l] == 2)
        mlkem_poly_cbd2(r[base + l], buf[l]);
      else
        mlkem_poly_cbd3(r[base + l], buf[l]);
    }
    wipe(in, sizeof(in));
    wipe(buf, sizeof(buf));
  }
}

template <int K>
void polyvec_ntt(int16_t v[K][256]) {
  for (int i = 0; i < K; i++) mlkem_poly_ntt(v[i]);
}

// Precomputes the per-polynomial data that the base multiplication takes for its second operand. v
// must already be in the NTT domain and must not change between this call and the product.
template <int K>
void polyvec_cache(int16_t cache[K][128], const int16_t v[K][256]) {
  for (int i = 0; i < K; i++) mlkem_poly_mulcache(cache[i], v[i]);
}

// Row i of the row-major matrix starts at a[i * K], and its inner product with v gives out[i]. The
// cache must come from this same v. For a transposed product the caller passes a matrix that was
// generated transposed.
template <int K>
void matvec_mul(int16_t out[K][256], const int16_t a[K * K][256], const int16_t v[K][256],
                const int16_t cache[K][128]) {
  for (int i = 0; i < K; i++) {
    mlkem_polyvec_basemul_acc(out[i], a[i * K], v[0], cache[0], K);
  }
}

template <int K>
void compress_u(uint8_t *out, const int16_t u[256]) {
  // The condition is a compile-time constant for each K. The branch fixes the output size, 320 or
  // 352 bytes, which must agree with the stride of 32 * du used by the callers.
  if (Params<K>::du == 10)
    mlkem_poly_compress_d10(out, u);
  else
    mlkem_poly_compress_d11(out, u);
}
template <int K>
void decompress_u(int16_t u[256], const uint8_t *in) {
  if (Params<K>::du == 10)
    mlkem_poly_decompress_d10(u, in);
  else
    mlkem_poly_decompress_d11(u, in);
}
template <int K>
void compress_v(uint8_t *out, const int16_t v[256]) {
  // Writes 128 bytes for dv = 4 and 160 for dv = 5, matching the 32 * dv tail counted in
  // Sizes::ct.
  if (Params<K>::dv == 4)
    mlkem_poly_compress_d4(out, v);
  else
    mlkem_poly_compress_d5(out, v);
}
template <int K>
void decompress_v(int16_t v[256], const uint8_t *in) {
  if (Params<K>::dv == 4)
    mlkem_poly_decompress_d4(v, in);
  else
    mlkem_poly_decompress_d5(v, in);
}

template <int K>
void pke_keypair(uint8_t *ek, uint8_t *dk_pke, const uint8_t d[32]) {
  uint8_t in[33], seeds[64];
  memcpy(in, d, 32);
  // Hashing K along with d makes the same d expand to unrelated keys under different parameter
  // sets.
  in[32] = K;
  sha3_512_oneshot(in, 33, seeds);
  const uint8_t *rho = seeds, *sigma = seeds + 32;
  // rho goes out in ek; the matrix sampling may branch on it.
  ct_public(seeds, 32);
  int16_t a[K * K][256], s[K][256], e[K][256], t[K][256], cache[K][128];
  // The 0 requests A itself; pke_encrypt requests the transpose from the same rho, and decryption
  // works only if the two agree.
  mlkem_gen_matrix(&a[0][0], rho, 0, K);
  int16_t *polys[2 * K];
  int eta[2 * K];
  uint8_t nonce[2 * K];
  for (int i = 0; i < K; i++) {
    polys[i] = s[i];
    polys[K + i] = e[i];
  }
  // Nonces 0 to K - 1 belong to s and K to 2K - 1 to e. Each must be distinct, since a repeated
  // nonce under one sigma would repeat a polynomial.
  for (int i = 0; i < 2 * K; i++) {
    eta[i] = Params<K>::eta1;
    nonce[i] = static_cast<uint8_t>(i);
  }
  sample_noise(polys, eta, nonce, 2 * K, sigma);
  polyvec_ntt<K>(s);
  polyvec_ntt<K>(e);
  polyvec_cache<K>(cache, s);
  matvec_mul<K>(t, a, s, cache);
  for (int i = 0; i < K; i++) {
    // The base multiplication leaves a Montgomery factor in its result. No inverse NTT follows
    // here to cancel it, so it is removed explicitly before e, which lacks that factor, is added.
    mlkem_poly_tomont(t[i]);
    mlkem_poly_add(t[i], e[i]);
    // The encoder stores 12 bits per coefficient, so t and s have to be brought to [0, q) first.
    // Both are stored in NTT form, which spares later users a transform.
    mlkem_poly_reduce(t[i]);
    mlkem_poly_reduce(s[i]);
    mlkem_poly_tobytes(dk_pke + 384 * i, s[i]);
    mlkem_poly_tobytes(ek + 384 * i, t[i]);
  }
  // rho points into seeds, so it has to be copied out before seeds is wiped.
  memcpy(ek + 384 * K, rho, 32);
  wipe(in, sizeof(in));
  wipe(seeds, sizeof(seeds));
  wipe(a, sizeof(a));
  wipe(e, sizeof(e));
  wipe(s, sizeof(s));
  wipe(cache, sizeof(cache));
}

// Computes u = A^T y + e1 and v = t y + e2 + msg, then compresses both into c. The result is a
// function of m, ek and r alone, which lets dec repeat it and compare. ek is not checked here;
// enc_derand does that beforehand.
template <int K>
void pke_encrypt(uint8_t *c, const uint8_t m[32], const uint8_t *ek, const uint8_t r[32]) {
  int16_t t[K][256], at[K * K][256], y[K][256], e1[K][256], e2[256], u[K][256], v[256], msg[256],
      cache[K][128];
  uint8_t rho[32];
  for (int i = 0; i < K; i++) mlkem_poly_frombytes(t[i], ek + 384 * i);
  memcpy(rho, ek + 384 * K, 32);
  // Each message bit becomes a coefficient of 0 or 1665, about q / 2, the furthest point from 0
  // modulo q, leaving the widest room for noise.
  mlkem_poly_frommsg(msg, m);
  mlkem_gen_matrix(&at[0][0], rho, 1, K);
  int16_t *polys[2 * K + 1];
  int eta[2 * K + 1];
  uint8_t nonce[2 * K + 1];
  for (int i = 0; i < K; i++) {
    polys[i] = y[i];
    eta[i] = Params<K>::eta1;
    polys[K + i] = e1[i];
    eta[K + i] = Params<K>::eta2;
  }
  polys[2 * K] = e2;
  eta[2 * K] = Params<K>::eta2;
  // One run of nonces covers y, e1 and e2 in that order; e2 gets 2K, for example 6 when K = 3.
  for (int i = 0; i < 2 * K + 1; i++) nonce[i] = static_cast<uint8_t>(i);
  sample_noise(polys, eta, nonce, 2 * K + 1, r);
  polyvec_ntt<K>(y);
  polyvec_cache<K>(cache, y);
  matvec_mul<K>(u, at, y, cache);
  // t was encoded in NTT form, so it needs no transform. The cache built from y serves this
  // product as well as the matrix one.
  mlkem_polyvec_basemul_acc(v, t[0], y[0], cache[0], K);
  for (int i = 0; i < K; i++) {
    // The inverse transform also cancels the Montgomery factor of the product. e1 stays in the
    // normal domain throughout, so it can be added only after this step.
    mlkem_poly_invntt_tomont(u[i]);
    mlkem_poly_add(u[i], e1[i]);
    mlkem_poly_reduce(u[i]);
    compress_u<K>(c + 32 * Params<K>::du * i, u[i]);
  }
  mlkem_poly_invntt_tomont(v);
  mlkem_poly_add(v, e2);
  mlkem_poly_add(v, msg);
  // Compression expects canonical coefficients, so the reduction comes after the last addition.
  mlkem_poly_reduce(v);
  compress_v<K>(c + Sizes<K>::u, v);
  wipe(rho, sizeof(rho));
  wipe(y, sizeof(y));
  wipe(cache, sizeof(cache));
  wipe(u, sizeof(u));
  wipe(v, sizeof(v));
  wipe(at, sizeof(at));
  wipe(msg, sizeof(msg));
  wipe(e1, sizeof(e1));
  wipe(e2, sizeof(e2));
}

// Recovers m as v - s u, which leaves the message plus small noise. It has no failure result: a
// damaged c simply yields some other m, and dec notices by encrypting again.
template <int K>
void pke_decrypt(uint8_t m[32], const uint8_t *c, const uint8_t *dk_pke) {
  int16_t u[K][256], v[256], s[K][256], w[256], cache[K][128];
  for (int i = 0; i < K; i++) decompress_u<K>(u[i], c + 32 * Params<K>::du * i);
  decompress_v<K>(v, c + Sizes<K>::u);
  for (int i = 0; i < K; i++) mlkem_poly_frombytes(s[i], dk_pke + 384 * i);
  // u travels in the normal domain because it was compressed there, while s was stored already
  // transformed, so only u is converted.
  polyvec_ntt<K>(u);
  polyvec_cache<K>(cache, u);
  mlkem_polyvec_basemul_acc(w, s[0], u[0], cache[0], K);
  mlkem_poly_invntt_tomont(w);
  mlkem_poly_sub(v, w);
  mlkem_poly_reduce(v);
  // Rounds each coefficient to the nearer of 0 and q / 2: values from 833 to 2496 give bit 1, the
  // rest give 0.
  mlkem_poly_tomsg(m, v);
  wipe(u, sizeof(u));
  wipe(v, sizeof(v));
  wipe(s, sizeof(s));
  wipe(w, sizeof(w));
  wipe(cache, sizeof(cache));
}

// Twelve bits can hold up to 4095, but a valid coefficient is below 3329. Decoding, reducing and
// encoding again reproduces ek only if every coefficient was canonical: 3334 would come back as 5
// and fail. The trailing 32 bytes of rho are not examined, as any value is allowed.
template <int K>
int modulus_check(const uint8_t *ek) {
  uint8_t again[384 * K];
  int16_t p[256];
  for (int i = 0; i < K; i++) {
    mlkem_poly_frombytes(p, ek + 384 * i);
    mlkem_poly_reduce(p);
    mlkem_poly_tobytes(again + 384 * i, p);
  }
  uint8_t diff = mlkem_ct_memcmp(again, ek, sizeof(again));
  wipe(again, sizeof(again));
  wipe(p, sizeof(p));
  return diff != 0 ? -1 : 0;
}

// Recomputes the hash of the ek embedded in dk and compares it with the copy stored right after
// it. For K = 3, ek starts at 1152 and the hash at 2336.
template <int K>
int hash_check(const uint8_t *dk) {
  uint8_t h[32];
  sha3_256_oneshot(dk + 384 * K, Sizes<K>::ek, h);
  int diff = memcmp(h, dk + 384 * K + Sizes<K>::ek, 32);
  wipe(h, sizeof(h));
  return diff != 0 ? -1 : 0;
}

// seed is 64 bytes: d, which drives the key pair, then z, which is only stored for decapsulation's
// rejection key. ek must be complete before it is copied into dk and hashed.
template <int K>
int keypair_derand(uint8_t *ek, uint8_t *dk, const uint8_t *seed,
                   int (*check_hook)(const uint8_t *, const uint8_t *)) {
  pke_keypair<K>(ek, dk, seed);
  memcpy(dk + 384 * K, ek, Sizes<K>::ek);
  sha3_256_oneshot(ek, Sizes<K>::ek, dk + 384 * K + Sizes<K>::ek);
  memcpy(dk + 384 * K + Sizes<K>::ek + 32, seed + 32, 32);
  return check_hook(ek, dk) != 0 ? -1 : 0;
}

template <int K>
int enc_derand(uint8_t *c, uint8_t *k, const uint8_t *ek, const uint8_t *m) {
  // A rejected ek returns before c or k is written.
  if (modulus_check<K>(ek) != 0) return -1;
  uint8_t buf[64], kr[64];
  memcpy(buf, m, 32);
  sha3_256_oneshot(ek, Sizes<K>::ek, buf + 32);
  // Hashing m with H(ek) ties the result to this recipient's key. The first half of kr is the
  // shared secret and the second half the encryption randomness.
  sha3_512_oneshot(buf, 64, kr);
  pke_encrypt<K>(c, m, ek, kr + 32);
  memcpy(k, kr, 32);
  wipe(buf, sizeof(buf));
  wipe(kr, sizeof(kr));
  return 0;
}

// Returns -1 only when the stored hash does not match. A ciphertext that fails re-encryption still
// returns 0, with k set to a pseudorandom value derived from z and c, so callers cannot learn of
// the mismatch from the result.
template <int K>
int dec(uint8_t *k, const uint8_t *c, const uint8_t *dk) {
  if (hash_check<K>(dk) != 0) return -1;
  const uint8_t *ek = dk + 384 * K;
  const uint8_t *h = ek + Sizes<K>::ek;
  const uint8_t *z = h + 32;
  // scratch is sized for z followed by c, and first serves as the re-encryption output, which is
  // 32 bytes shorter.
  uint8_t buf[64], kr[64], scratch[32 + Sizes<K>::ct];
  pke_decrypt<K>(buf, c, dk);
  memcpy(buf + 32, h, 32);
  sha3_512_oneshot(buf, 64, kr);
  pke_encrypt<K>(scratch, buf, ek, kr + 32);
  // This comparison has to precede the next two copies, which overwrite the re-encrypted
  // ciphertext.
  uint8_t fail = mlkem_ct_memcmp(c, scratch, Sizes<K>::ct);
  memcpy(scratch, z, 32);
  memcpy(scratch + 32, c, Sizes<K>::ct);
  // The rejection key is computed whether or not the comparison failed, so both outcomes do the
  // same work. The conditional move then replaces it with the real secret when fail is 0.
  shake256_oneshot(scratch, sizeof(scratch), k, 32);
  mlkem_ct_cmov(k, kr, 32, fail);
  wipe(buf, sizeof(buf));
  wipe(kr, sizeof(kr));
  wipe(scratch, sizeof(scratch));
  return 0;
}

// Takes the set's own derand function as a pointer, so random generation follows the same path,
// check hook included, as the seeded one.
template <int K>
int keypair_random(uint8_t *ek, uint8_t *dk, int (*derand)(uint8_t *, uint8_t *, const uint8_t *)) {
  uint8_t seed[64];
  rand_fill_bytes(seed, sizeof(seed));
  int r = derand(ek, dk, seed);
  wipe(seed, sizeof(seed));
  return r;
}

template <int K>
int enc_random(uint8_t *c, uint8_t *k, const uint8_t *ek) {
  uint8_t m[32];
  rand_fill_bytes(m, sizeof(m));
  int r = enc_derand<K>(c, k, ek, m);
  wipe(m, sizeof(m));
  return r;
}

// *length carries the capacity in and the written size out. Larger buffers are accepted; null
// pointers and short capacities are refused.
bool out_buffer_ok(const MlkemSizedBuffer &b) {
  return b.out != nullptr && b.length != nullptr && *b.length >= b.required;
}

// On failure the caller's length keeps its capacity value. On success it shrinks to the exact
// size, for example from 2000 to 1184 for an mlkem768 ek.
void set_out_length(int result, const MlkemSizedBuffer &b) {
  if (result == 0) *b.length = b.required;
}

}  // namespace

// The key-pair check hook does nothing here: key generation cannot fail.
#define OZM_LC_MLKEM_DEFINE(set, K)                                                        \
  int set##_keypair_check_hook(const uint8_t *, const uint8_t *) {                         \
    return 0;                                                                              \
  }                                                                                        \
  int set##_modulus_check(const uint8_t *ek) {                                             \
    return modulus_check<K>(ek);                                                           \
  }                                                                                        \
  int set##_hash_check(const uint8_t *dk) {                                                \
    return hash_check<K>(dk);                                                              \
  }                                                                                        \
  int set##_keypair_derand(uint8_t *ek, uint8_t *dk, const uint8_t *seed) {                \
    return keypair_derand<K>(ek, dk, seed, set##_keypair_check_hook);                      \
  }                                                                                        \
  int set##_enc_derand(uint8_t *c, uint8_t *k, const uint8_t *ek, const uint8_t *m) {      \
    return enc_derand<K>(c, k, ek, m);                                                     \
  }                                                                                        \
  int set##_dec(uint8_t *k, const uint8_t *c, const uint8_t *dk) {                         \
    return dec<K>(k, c, dk);                                                               \
  }                                                                                        \
  int set##_sized_keypair_derand(uint8_t *ek, size_t *ek_len, uint8_t *dk, size_t *dk_len, \
                                 const uint8_t *seed) {                                    \
    MlkemSizedBuffer e{ek, ek_len, Sizes<K>::ek}, d{dk, dk_len, Sizes<K>::dk};             \
    if (!out_buffer_ok(e) || !out_buffer_ok(d)) return 1;                                  \
    int r = set##_keypair_derand(ek, dk, seed);                                            \
    set_out_length(r, e);                                                                  \
    set_out_length(r, d);                                                                  \
    return r;                                                                              \
  }                                                                                        \
  int set##_entry_keypair_derand(uint8_t *ek, size_t *ek_len, uint8_t *dk, size_t *dk_len, \
                                 const uint8_t *seed) {                                    \
    fips_indicator_approved_noop();                                                        \
    return set##_sized_keypair_derand(ek, ek_len, dk, dk_len, seed);                       \
  }                                                                                        \
  int set##_sized_encaps_derand(uint8_t *c, size_t *c_len, uint8_t *k, size_t *k_len,      \
                                const uint8_t *ek, const uint8_t *m) {                     \
    MlkemSizedBuffer cb{c, c_len, Sizes<K>::ct}, kb{k, k_len, 32};                         \
    if (!out_buffer_ok(cb) || !out_buffer_ok(kb)) return 1;                                \
    int r = set##_enc_derand(c, k, ek, m);                                                 \
    set_out_length(r, cb);                                                                 \
    set_out_length(r, kb);                                                                 \
    return r;                                                                              \
  }                                                                                        \
  int set##_entry_encaps_derand(uint8_t *c, size_t *c_len, uint8_t *k, size_t *k_len,      \
                                const uint8_t *ek, const uint8_t *m) {                     \
    fips_indicator_approved_noop();                                                        \
    return set##_sized_encaps_derand(c, c_len, k, k_len, ek, m);                           \
  }                                                                                        \
  int set##_sized_decaps(uint8_t *k, size_t *k_len, const uint8_t *c, const uint8_t *dk) { \
    MlkemSizedBuffer kb{k, k_len, 32};                                                     \
    if (!out_buffer_ok(kb)) return 1;                                                      \
    int r = set##_dec(k, c, dk);                                                           \
    set_out_length(r, kb);                                                                 \
    return r;                                                                              \
  }                                                                                        \
  int set##_keypair(uint8_t *ek, uint8_t *dk) {                                            \
    return keypair_random<K>(ek, dk, set##_keypair_derand);                                \
  }                                                                                        \
  int set##_enc(uint8_t *c, uint8_t *k, const uint8_t *ek) {                               \
    return enc_random<K>(c, k, ek);                                                        \
  }                                                                                        \
  int set##_entry_keypair(uint8_t *ek, size_t *ek_len, uint8_t *dk, size_t *dk_len) {      \
    fips_indicator_approved_noop();                                                        \
    MlkemSizedBuffer e{ek, ek_len, Sizes<K>::ek}, d{dk, dk_len, Sizes<K>::dk};             \
    if (!out_buffer_ok(e) || !out_buffer_ok(d)) return 1;                                  \
    int r = set##_keypair(ek, dk);                                                         \
    set_out_length(r, e);                                                                  \
    set_out_length(r, d);                                                                  \
    return r;                                                                              \
  }                                                                                        \
  int set##_entry_encaps(uint8_t *c, size_t *c_len, uint8_t *k, size_t *k_len,             \
                         const uint8_t *ek) {                                              \
    fips_indicator_approved_noop();                                                        \
    MlkemSizedBuffer cb{c, c_len, Sizes<K>::ct}, kb{k, k_len, 32};                         \
    if (!out_buffer_ok(cb) || !out_buffer_ok(kb)) return 1;                                \
    int r = set##_enc(c, k, ek);                                                           \
    set_out_length(r, cb);                                                                 \
    set_out_length(r, kb);                                                                 \
    return r;                                                                              \
  }                                                                                        \
  int set##_entry_decaps(uint8_t *k, size_t *k_len, const uint8_t *c, const uint8_t *dk) { \
    fips_indicator_approved_noop();                                                        \
    return set##_sized_decaps(k, k_len, c, dk);                                            \
  }

// Each line emits the full set of functions for one K. The sized and entry forms return 1 for an
// unsuitable output buffer, before any key work, and otherwise pass on 0 or -1 from the operation.
OZM_LC_MLKEM_DEFINE(mlkem512, 2)
OZM_LC_MLKEM_DEFINE(mlkem768, 3)
OZM_LC_MLKEM_DEFINE(mlkem1024, 4)

}  // namespace ozm_lc
