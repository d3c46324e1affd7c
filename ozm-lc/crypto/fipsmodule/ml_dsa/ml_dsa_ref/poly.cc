// ML-DSA polynomial arithmetic, NTT, samplers and packings.

#include <assert.h>
#include <string.h>

#include "../../../internal.h"
#include "../../bitpack.h"
#include "internal.h"
#include "ozm_lc/ct_check.h"
#include "ozm_lc/sha3.h"

namespace ozm_lc {

namespace {

// Used by the Montgomery reduction to find the multiple of q that clears the low 32 bits of a
// product.
constexpr int32_t kQinv = 58728449;  // q^-1 mod 2^32

}  // namespace

// 1753^BitRev8(i) * 2^32 mod q, centred; entry 0 is never read.
const int32_t mldsa_zetas[ML_DSA_N] = {
    0,        25847,    -2608894, -518909,  237124,   -777960,  -876248,  466468,   1826347,
    2353451,  -359251,  -2091905, 3119733,  -2884855, 3111497,  2680103,  2725464,  1024112,
    -1079900, 3585928,  -549488,  -1119584, 2619752,  -2108549, -2118186, -3859737, -1399561,
    -3277672, 1757237,  -19422,   4010497,  280005,   2706023,  95776,    3077325,  3530437,
    -1661693, -3592148, -2537516, 3915439,  -3861115, -3043716, 3574422,  -2867647, 3539968,
    -300467,  2348700,  -539299,  -1699267, -1643818, 3505694,  -3821735, 3507263,  -2140649,
    -1600420, 3699596,  811944,   531354,   954230,   3881043,  3900724,  -2556880, 2071892,
    -2797779, -3930395, -1528703, -3677745, -3041255, -1452451, 3475950,  2176455,  -1585221,
    -1257611, 1939314,  -4083598, -1000202, -3190144, -3157330, -3632928, 126922,   3412210,
    -983419,  2147896,  2715295,  -2967645, -3693493, -411027,  -2477047, -671102,  -1228525,
    -22981,   -1308169, -381987,  1349076,  1852771,  -1430430, -3343383, 264944,   508951,
    3097992,  44288,    -1100098, 904516,   3958618,  -3724342, -8578,    1653064,  -3249728,
    2389356,  -210977,  759969,   -1316856, 189548,   -3553272, 3159746,  -1851402, -2409325,
    -177440,  1315589,  1341330,  1285669,  -1584928, -812732,  -1439742, -3019102, -3881060,
    -3628969, 3839961,  2091667,  3407706,  2316500,  3817976,  -3342478, 2244091,  -2446433,
    -3562462, 266997,   2434439,  -1235728, 3513181,  -3520352, -3759364, -1197226, -3193378,
    900702,   1859098,  909542,   819034,   495491,   -1613174, -43260,   -522500,  -655327,
    -3122442, 2031748,  3207046,  -3556995, -525098,  -768622,  -3595838, 342297,   286988,
    -2437823, 4108315,  3437287,  -3342277, 1735879,  203044,   2842341,  2691481,  -2590150,
    1265009,  4055324,  1247620,  2486353,  1595974,  -3767016, 1250494,  2635921,  -3548272,
    -2994039, 1869119,  1903435,  -1050970, -1333058, 1237275,  -3318210, -1430225, -451100,
    1312455,  3306115,  -1962642, -1279661, 1917081,  -2546312, -1374803, 1500165,  777191,
    2235880,  3406031,  -542412,  -2831860, -1671176, -1846953, -2584293, -3724270, 594136,
    -3776993, -2013608, 2432395,  2454455,  -164721,  1957272,  3369112,  185531,   -1207385,
    -3183426, 162844,   1616392,  3014001,  810149,   1652634,  -3694233, -1799107, -3038916,
    3523897,  3866901,  269760,   2213111,  -975884,  1717735,  472078,   -426683,  1723600,
    -1803090, 1910376,  -1667432, -1104333, -260646,  -3833893, -2939036, -2235985, -420899,
    -2286327, 183443,   -976891,  1612842,  -3545687, -554416,  3919660,  -48306,   -1362209,
    3937738,  1400424,  -846154,  1976782,
};

// Returns a * 2^-32 mod q, with magnitude below q as long as |a| is below 2^31 * q. t is chosen so
// that a - t * q has 32 zero low bits, which makes the shift exact. For a = 2^32, t is 0 and the
// result 1; for a = q, t is 1 and the result 0.
int32_t mldsa_montgomery_reduce(int64_t a) {
  int32_t t = static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(kQinv));
  return static_cast<int32_t>((a - static_cast<int64_t>(t) * ML_DSA_Q) >> 32);
}

// Subtracts a rounded a / 2^23 times q, which works because 2^23 is just 8191 above q. The result
// is small but not canonical, and a must stay below 2^31 - 2^22 or the addition overflows. 5000000
// gives t = 1 and -3380417, while 4000000 gives t = 0 and is unchanged.
int32_t mldsa_reduce32(int32_t a) {
  int32_t t = (a + (1 << 22)) >> 23;
  return a - t * ML_DSA_Q;
}

// Maps (-q, q) to [0, q) by adding q under a mask made from the sign, so -1 becomes q - 1. The
// barrier is there to keep the compiler from turning the mask into a branch on a possibly secret
// sign.
int32_t mldsa_caddq(int32_t a) {
  uint32_t mask = value_barrier_u32(static_cast<uint32_t>(a >> 31));
  return a + static_cast<int32_t>(mask & static_cast<uint32_t>(ML_DSA_Q));
}

// The order matters: the reduction brings any accepted input within (-q, q), which is the range
// where one conditional addition gives the canonical value.
int32_t mldsa_freeze(int32_t a) {
  return mldsa_caddq(mldsa_reduce32(a));
}

// Forward transform in place, from normal to bit-reversed order. Nothing is reduced between
// layers: each of the eight adds less than q to the magnitude, so input below q ends below 9q,
// which still fits an int32_t.
void mldsa_ntt(int32_t a[ML_DSA_N]) {
  unsigned k = 0;
  for (unsigned len = 128; len > 0; len >>= 1) {
    for (unsigned start = 0; start < ML_DSA_N; start += 2 * len) {
      // The pre-increment skips entry 0. The first layer takes entry 1, the next 2 and 3, and the
      // last 128 to 255.
      int32_t zeta = mldsa_zetas[++k];
      for (unsigned j = start; j < start + len; j++) {
        int32_t t = mldsa_montgomery_reduce(static_cast<int64_t>(zeta) * a[j + len]);
        a[j + len] = a[j] - t;
        a[j] = a[j] + t;
      }
    }
  }
}

// Inverse transform in place, which also multiplies by 2^32. Sums double in each of the eight
// layers, so the input must be below q in magnitude: 256q is just under 2^31. Callers therefore
// reduce sums of products first.
void mldsa_invntt_tomont(int32_t a[ML_DSA_N]) {
  const int32_t f = 41978;  // mont^2 / 256
  unsigned k = 256;
  for (unsigned len = 1; len < ML_DSA_N; len <<= 1) {
    for (unsigned start = 0; start < ML_DSA_N; start += 2 * len) {
      // Walks the table backwards, from entry 255 down to 1; the negated entries serve as the
      // inverse roots of the forward pass.
      int32_t zeta = -mldsa_zetas[--k];
      for (unsigned j = start; j < start + len; j++) {
        int32_t t = a[j];
        a[j] = t + a[j + len];
        a[j + len] = mldsa_montgomery_reduce(static_cast<int64_t>(zeta) * (t - a[j + len]));
      }
    }
  }
  // Multiplying by f and reducing leaves a factor of 2^32 / 256. The division undoes the scaling
  // of the transform, and the 2^32 cancels the 2^-32 left by an earlier pointwise product.
  for (unsigned j = 0; j < ML_DSA_N; j++) {
    a[j] = mldsa_montgomery_reduce(static_cast<int64_t>(f) * a[j]);
  }
}

void mldsa_poly_reduce(MldsaPoly *a) {
  for (int i = 0; i < ML_DSA_N; i++) a->coeffs[i] = mldsa_reduce32(a->coeffs[i]);
}
void mldsa_poly_caddq(MldsaPoly *a) {
  for (int i = 0; i < ML_DSA_N; i++) a->coeffs[i] = mldsa_caddq(a->coeffs[i]);
}
// No reduction here or in the subtraction, so the caller must know that the result fits and reduce
// before a step that needs small values.
void mldsa_poly_add(MldsaPoly *r, const MldsaPoly *a, const MldsaPoly *b) {
  for (int i = 0; i < ML_DSA_N; i++) r->coeffs[i] = a->coeffs[i] + b->coeffs[i];
}
void mldsa_poly_sub(MldsaPoly *r, const MldsaPoly *a, const MldsaPoly *b) {
  for (int i = 0; i < ML_DSA_N; i++) r->coeffs[i] = a->coeffs[i] - b->coeffs[i];
}
// Scales t1 back up by 2^d. The largest 10-bit value, 1023, becomes 1023 * 8192 = q - 1, so the
// result can enter the NTT without a reduction.
void mldsa_poly_shiftl(MldsaPoly *a) {
  for (int i = 0; i < ML_DSA_N; i++)
    a->coeffs[i] = static_cast<int32_t>(static_cast<uint32_t>(a->coeffs[i]) << ML_DSA_D);
}
void mldsa_poly_ntt(MldsaPoly *a) {
  mldsa_ntt(a->coeffs);
}
void mldsa_poly_invntt_tomont(MldsaPoly *a) {
  mldsa_invntt_tomont(a->coeffs);
}
// Each product carries an extra 2^-32, which the inverse transform removes. c may be the same
// polynomial as a or b, since index i depends on index i alone.
void mldsa_poly_pointwise_montgomery(MldsaPoly *c, const MldsaPoly *a, const MldsaPoly *b) {
  for (int i = 0; i < ML_DSA_N; i++) {
    c->coeffs[i] = mldsa_montgomery_reduce(static_cast<int64_t>(a->coeffs[i]) * b->coeffs[i]);
  }
}
void mldsa_poly_power2round(MldsaPoly *a1, MldsaPoly *a0, const MldsaPoly *a) {
  for (int i = 0; i < ML_DSA_N; i++)
    a1->coeffs[i] = mldsa_power2round(&a0->coeffs[i], a->coeffs[i]);
}
// Expects coefficients in [0, q), so callers run caddq first. a1 may be the same polynomial as a:
// each coefficient is passed by value before its slot is written, and signing relies on this.
void mldsa_poly_decompose(const MldsaParams *params, MldsaPoly *a1, MldsaPoly *a0,
                          const MldsaPoly *a) {
  for (int i = 0; i < ML_DSA_N; i++) {
    a1->coeffs[i] = mldsa_decompose(params, &a0->coeffs[i], a->coeffs[i]);
  }
}
// Returns the number of ones set, which the signer adds up over the vector and holds against
// omega.
unsigned mldsa_poly_make_hint(const MldsaParams *params, MldsaPoly *h, const MldsaPoly *a0,
                              const MldsaPoly *a1) {
  unsigned s = 0;
  for (int i = 0; i < ML_DSA_N; i++) {
    h->coeffs[i] = static_cast<int32_t>(mldsa_make_hint(params, a0->coeffs[i], a1->coeffs[i]));
    s += static_cast<unsigned>(h->coeffs[i]);
  }
  return s;
}
void mldsa_poly_use_hint(const MldsaParams *params, MldsaPoly *b, const MldsaPoly *a,
                         const MldsaPoly *h) {
  for (int i = 0; i < ML_DSA_N; i++) {
    b->coeffs[i] = mldsa_use_hint(params, a->coeffs[i], static_cast<unsigned>(h->coeffs[i]));
  }
}

// Returns 1 if some |coefficient| >= bound, else 0. Coefficients must be reduced first: a small
// residue stored as itself plus q would fail the test. Bounds above (q - 1) / 8 are refused
// outright.
int mldsa_poly_chknorm(const MldsaPoly *a, int32_t bound) {
  if (bound > (ML_DSA_Q - 1) / 8) return 1;
  for (int i = 0; i < ML_DSA_N; i++) {
    // |a| without a branch on the sign; only the comparison goes public.
    int32_t t = a->coeffs[i] >> 31;
    // For -5 the mask is all ones, so this computes -5 - (-10) = 5; for positive values the mask
    // is 0 and nothing changes.
    t = a->coeffs[i] - (t & 2 * a->coeffs[i]);
    if (constant_time_declassify_int(t >= bound)) return 1;
  }
  return 0;
}

namespace {

// Rejection sampling of values below q from 3-byte groups; returns how many were stored, which may
// be fewer than len. A tail shorter than 3 bytes is left for the caller to carry over.
unsigned rej_uniform(int32_t *a, unsigned len, const uint8_t *buf, size_t buflen) {
  unsigned ctr = 0;
  size_t pos = 0;
  while (ctr < len && pos + 3 <= buflen) {
    uint32_t t = buf[pos] | (static_cast<uint32_t>(buf[pos + 1]) << 8) |
                 (static_cast<uint32_t>(buf[pos + 2]) << 16);
    // Dropping the top bit leaves 23 bits, so nearly all candidates pass. FF FF FF becomes
    // 8388607, which is not below q and is discarded; taking it modulo q instead would bias the
    // result.
    t &= 0x7FFFFF;
    pos += 3;
    if (t < static_cast<uint32_t>(ML_DSA_Q)) a[ctr++] = static_cast<int32_t>(t);
  }
  return ctr;
}

// The nibbles it drops are independent of those it keeps, so which ones
// were dropped may show.
unsigned rej_eta(const MldsaParams *params, int32_t *a, unsigned len, const uint8_t *buf,
                 size_t buflen) {
  unsigned ctr = 0;
  size_t pos = 0;
  while (ctr < len && pos < buflen) {
    uint32_t t[2] = {static_cast<uint32_t>(buf[pos] & 0x0F), static_cast<uint32_t>(buf[pos] >> 4)};
    pos++;
    // The low nibble is used first, and ctr is checked again so that a full output stops between
    // the two halves of a byte.
    for (int h = 0; h < 2 && ctr < len; h++) {
      if (params->eta == 2) {
        if (constant_time_declassify_int(t[h] < 15)) {
          // Computes t mod 5 without a division: for t = 14, 2870 >> 10 = 2, leaving 4 and the
          // coefficient -2. Refusing 15 keeps the five residues equally likely, three nibbles
          // each.
          uint32_t v = t[h] - ((205 * t[h]) >> 10) * 5;
          a[ctr++] = 2 - static_cast<int32_t>(v);
        }
      } else {
        if (constant_time_declassify_int(t[h] < 9)) a[ctr++] = 4 - static_cast<int32_t>(t[h]);
      }
    }
  }
  return ctr;
}

// Starts a fresh stream for one polynomial. The nonce is absorbed low byte first, and a seed must
// not meet the same nonce twice where independent polynomials are wanted.
void absorb_with_nonce(KeccakState *st, size_t rate, const uint8_t *seed, size_t seed_len,
                       uint16_t nonce) {
  uint8_t n[2] = {static_cast<uint8_t>(nonce), static_cast<uint8_t>(nonce >> 8)};
  SHAKE_Init(st, rate);
  shake_absorb(st, seed, seed_len);
  shake_absorb(st, n, 2);
}

// Stores offset - a in |bits| bits per coefficient.
void pack_offset(uint8_t *r, const MldsaPoly *a, int32_t offset, int bits) {
  uint32_t v[ML_DSA_N];
  // offset - a must be non-negative and fit the width. With eta = 2, coefficients 2 to -2 become 0
  // to 4 and fit 3 bits.
  for (int i = 0; i < ML_DSA_N; i++) v[i] = static_cast<uint32_t>(offset - a->coeffs[i]);
  bitpack_le(r, v, ML_DSA_N, bits);
  mem_secure_zero(v, sizeof(v));
}

void unpack_offset(MldsaPoly *r, const uint8_t *a, int32_t offset, int bits) {
  uint32_t v[ML_DSA_N];
  bitunpack_le(v, a, ML_DSA_N, bits);
  for (int i = 0; i < ML_DSA_N; i++) r->coeffs[i] = offset - static_cast<int32_t>(v[i]);
  mem_secure_zero(v, sizeof(v));
}

}  // namespace

// Five blocks are 840 bytes or 280 candidates, usually enough for 256 coefficients; the loop
// squeezes one more block at a time until the polynomial is full.
void mldsa_poly_uniform(MldsaPoly *a, const uint8_t seed[32], uint16_t nonce) {
  KeccakState st;
  uint8_t buf[5 * OZM_SHAKE128_RATE + 2];
  absorb_with_nonce(&st, OZM_SHAKE128_RATE, seed, 32, nonce);
  size_t buflen = 5 * OZM_SHAKE128_RATE;
  SHAKE_Squeeze(buf, &st, buflen);
  unsigned ctr = rej_uniform(a->coeffs, ML_DSA_N, buf, buflen);
  while (ctr < ML_DSA_N) {
    // Unread bytes move to the front so that no part of the stream is skipped. Both 840 and 168
    // divide by 3, so at this rate off is 0.
    size_t off = buflen % 3;
    for (size_t i = 0; i < off; i++) buf[i] = buf[buflen - off + i];
    SHAKE_Squeeze(buf + off, &st, OZM_SHAKE128_RATE);
    buflen = OZM_SHAKE128_RATE + off;
    ctr += rej_uniform(a->coeffs + ctr, ML_DSA_N - ctr, buf, buflen);
  }
  mem_secure_zero(buf, sizeof(buf));
  mem_secure_zero(&st, sizeof(st));
}

// Two blocks give 544 nibbles. About 9 in 16 pass for eta = 4, so some 306 are expected, and the
// loop covers the runs that fall short.
void mldsa_poly_uniform_eta(const MldsaParams *params, MldsaPoly *a, const uint8_t seed[64],
                            uint16_t nonce) {
  KeccakState st;
  uint8_t buf[2 * OZM_SHAKE256_RATE];
  absorb_with_nonce(&st, OZM_SHAKE256_RATE, seed, 64, nonce);
  SHAKE_Squeeze(buf, &st, sizeof(buf));
  unsigned ctr = rej_eta(params, a->coeffs, ML_DSA_N, buf, sizeof(buf));
  while (ctr < ML_DSA_N) {
    SHAKE_Squeeze(buf, &st, OZM_SHAKE256_RATE);
    ctr += rej_eta(params, a->coeffs + ctr, ML_DSA_N - ctr, buf, OZM_SHAKE256_RATE);
  }
  mem_secure_zero(buf, sizeof(buf));
  mem_secure_zero(&st, sizeof(st));
}

// No rejection is needed: every 18- or 20-bit value maps into (-gamma1, gamma1]. The 680 squeezed
// bytes cover the larger packing of 640.
void mldsa_poly_uniform_gamma1(const MldsaParams *params, MldsaPoly *a, const uint8_t seed[64],
                               uint16_t nonce) {
  KeccakState st;
  uint8_t buf[5 * OZM_SHAKE256_RATE];
  absorb_with_nonce(&st, OZM_SHAKE256_RATE, seed, 64, nonce);
  SHAKE_Squeeze(buf, &st, sizeof(buf));
  mldsa_polyz_unpack(params, a, buf);
  mem_secure_zero(buf, sizeof(buf));
  mem_secure_zero(&st, sizeof(st));
}

// Builds a polynomial with exactly tau coefficients of 1 or -1 and zeros elsewhere, by an in-place
// shuffle. Its branches and indices depend on the hash output, so c_tilde has to be public by now.
void mldsa_poly_challenge(const MldsaParams *params, MldsaPoly *c, const uint8_t *c_tilde) {
  KeccakState st;
  uint8_t buf[OZM_SHAKE256_RATE];
  SHAKE_Init(&st, OZM_SHAKE256_RATE);
  shake_absorb(&st, c_tilde, params->c_tilde_bytes);
  SHAKE_Squeeze(buf, &st, sizeof(buf));
  // The first 8 bytes supply one sign bit per placed coefficient, enough as tau is at most 60;
  // positions are read from byte 8 on.
  uint64_t signs = load_u64_le(buf);
  size_t pos = 8;
  memset(c->coeffs, 0, sizeof(c->coeffs));
  for (size_t i = ML_DSA_N - params->tau; i < ML_DSA_N; i++) {
    size_t b;
    do {
      if (pos >= OZM_SHAKE256_RATE) {
        SHAKE_Squeeze(buf, &st, sizeof(buf));
        pos = 0;
      }
      b = buf[pos++];
    } while (b > i);
    // The old value moves to slot i before slot b is overwritten. When b equals i, the second
    // store wins and the slot still gets its sign.
    c->coeffs[i] = c->coeffs[b];
    c->coeffs[b] = 1 - 2 * static_cast<int32_t>(signs & 1);
    signs >>= 1;
  }
  mem_secure_zero(&signs, sizeof(signs));
  mem_secure_zero(buf, sizeof(buf));
  mem_secure_zero(&st, sizeof(st));
}

void mldsa_polyeta_pack(const MldsaParams *params, uint8_t *r, const MldsaPoly *a) {
  assert((params->eta == 2) || (params->eta == 4));
  pack_offset(r, a, static_cast<int32_t>(params->eta), params->eta == 2 ? 3 : 4);
}
void mldsa_polyeta_unpack(const MldsaParams *params, MldsaPoly *r, const uint8_t *a) {
  assert((params->eta == 2) || (params->eta == 4));
  unpack_offset(r, a, static_cast<int32_t>(params->eta), params->eta == 2 ? 3 : 4);
}
void mldsa_polyt1_pack(uint8_t *r, const MldsaPoly *a) {
  uint32_t v[ML_DSA_N];
  for (int i = 0; i < ML_DSA_N; i++) v[i] = static_cast<uint32_t>(a->coeffs[i]);
  bitpack_le(r, v, ML_DSA_N, 10);
}
void mldsa_polyt1_unpack(MldsaPoly *r, const uint8_t *a) {
  uint32_t v[ML_DSA_N];
  bitunpack_le(v, a, ML_DSA_N, 10);
  for (int i = 0; i < ML_DSA_N; i++) r->coeffs[i] = static_cast<int32_t>(v[i]);
}
// Coefficients lie in (-4096, 4096], so 4096 - a runs from 0 to 8191 and takes 13 bits, 416 bytes
// in all.
void mldsa_polyt0_pack(uint8_t *r, const MldsaPoly *a) {
  pack_offset(r, a, 1 << (ML_DSA_D - 1), ML_DSA_D);
}
void mldsa_polyt0_unpack(MldsaPoly *r, const uint8_t *a) {
  unpack_offset(r, a, 1 << (ML_DSA_D - 1), ML_DSA_D);
}
void mldsa_polyz_pack(const MldsaParams *params, uint8_t *r, const MldsaPoly *a) {
  assert((params->gamma1 == (1 << 17)) || (params->gamma1 == (1 << 19)));
  pack_offset(r, a, static_cast<int32_t>(params->gamma1), params->gamma1 == (1 << 17) ? 18 : 20);
}
void mldsa_polyz_unpack(const MldsaParams *params, MldsaPoly *r, const uint8_t *a) {
  assert((params->gamma1 == (1 << 17)) || (params->gamma1 == (1 << 19)));
  unpack_offset(r, a, static_cast<int32_t>(params->gamma1), params->gamma1 == (1 << 17) ? 18 : 20);
}
// Width follows the range of the high part: 0 to 43 needs 6 bits, 0 to 15 needs 4.
void mldsa_polyw1_pack(const MldsaParams *params, uint8_t *r, const MldsaPoly *a) {
  uint32_t v[ML_DSA_N];
  for (int i = 0; i < ML_DSA_N; i++) v[i] = static_cast<uint32_t>(a->coeffs[i]);
  bitpack_le(r, v, ML_DSA_N, params->gamma2 == (ML_DSA_Q - 1) / 88 ? 6 : 4);
}

// Each entry has its own nonce, row in the high byte and column in the low one, so row 2, column 1
// uses 0x0201. The samples are taken as already being in the NTT domain.
void mldsa_matrix_expand(const MldsaParams *params, MldsaMatrix *mat, const uint8_t rho[32]) {
  for (unsigned i = 0; i < params->k; i++) {
    for (unsigned j = 0; j < params->l; j++) {
      mldsa_poly_uniform(&mat->rows[i].vec[j], rho, static_cast<uint16_t>((i << 8) + j));
    }
  }
}

// Adds up to 7 products per row, each below q in magnitude, without reducing. The caller must
// reduce before the inverse transform.
void mldsa_matrix_pointwise(const MldsaParams *params, MldsaPolyVecK *t, const MldsaMatrix *mat,
                            const MldsaPolyVecL *v) {
  for (unsigned i = 0; i < params->k; i++) {
    MldsaPoly tmp;
    mldsa_poly_pointwise_montgomery(&t->vec[i], &mat->rows[i].vec[0], &v->vec[0]);
    for (unsigned j = 1; j < params->l; j++) {
      mldsa_poly_pointwise_montgomery(&tmp, &mat->rows[i].vec[j], &v->vec[j]);
      mldsa_poly_add(&t->vec[i], &t->vec[i], &tmp);
    }
  }
}

}  // namespace ozm_lc
