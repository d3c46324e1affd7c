// The built-in P-256 group's method: signed-window multiplications over the
// assembly field kernels, a 7-bit comb of generator multiples that needs no
// doublings, the inversion chains, and the x-coordinate test of ECDSA
// verification without an inversion.
#include <immintrin.h>
#include <string.h>

#include "../bn/internal.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/thread.h"
#include "p256_internal.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-vectorize")
#endif

namespace ozm_lc {

#include "p256_table.inc"

const BN_ULONG p256_nistz_mont_one[P256_LIMBS] = {0x0000000000000001u, 0xffffffff00000000u,
                                                  0xffffffffffffffffu, 0x00000000fffffffeu};
static const BN_ULONG kP256Plain1[P256_LIMBS] = {1, 0, 0, 0};
static const BN_ULONG kP256P[P256_LIMBS] = {0xffffffffffffffffu, 0x00000000ffffffffu, 0,
                                            0xffffffff00000001u};

// ---- Field steps of the point formulas, each fully reduced ----

typedef unsigned long long u64_t;
typedef unsigned __int128 u128_t;

// The loops below stay scalar: vectorised masking costs more than it saves
// on four words.
static inline void p256_fe_add(BN_ULONG r[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  u128_t acc = static_cast<u128_t>(a[0]) + b[0];
  BN_ULONG s0 = static_cast<BN_ULONG>(acc);
  acc = (acc >> 64) + a[1] + b[1];
  BN_ULONG s1 = static_cast<BN_ULONG>(acc);
  acc = (acc >> 64) + a[2] + b[2];
  BN_ULONG s2 = static_cast<BN_ULONG>(acc);
  acc = (acc >> 64) + a[3] + b[3];
  BN_ULONG s3 = static_cast<BN_ULONG>(acc);
  BN_ULONG top = static_cast<BN_ULONG>(acc >> 64);
  // s - p, with the borrow carried as the top half of a signed sum.
  __int128 d = static_cast<__int128>(s0) - kP256P[0];
  BN_ULONG t0 = static_cast<BN_ULONG>(d);
  d = (d >> 64) + s1 - kP256P[1];
  BN_ULONG t1 = static_cast<BN_ULONG>(d);
  d = (d >> 64) + s2;
  BN_ULONG t2 = static_cast<BN_ULONG>(d);
  d = (d >> 64) + s3 - kP256P[3];
  BN_ULONG t3 = static_cast<BN_ULONG>(d);
  d = (d >> 64) + top;
  // All ones when s < p: keep s.
  BN_ULONG keep = value_barrier_w(static_cast<BN_ULONG>(d >> 64));
  r[0] = t0 ^ ((s0 ^ t0) & keep);
  r[1] = t1 ^ ((s1 ^ t1) & keep);
  r[2] = t2 ^ ((s2 ^ t2) & keep);
  r[3] = t3 ^ ((s3 ^ t3) & keep);
}

static inline void p256_fe_sub(BN_ULONG r[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  __int128 d = static_cast<__int128>(a[0]) - b[0];
  BN_ULONG d0 = static_cast<BN_ULONG>(d);
  d = (d >> 64) + a[1] - b[1];
  BN_ULONG d1 = static_cast<BN_ULONG>(d);
  d = (d >> 64) + a[2] - b[2];
  BN_ULONG d2 = static_cast<BN_ULONG>(d);
  d = (d >> 64) + a[3] - b[3];
  BN_ULONG d3 = static_cast<BN_ULONG>(d);
  BN_ULONG mask = value_barrier_w(static_cast<BN_ULONG>(d >> 64));
  u128_t acc = static_cast<u128_t>(d0) + (kP256P[0] & mask);
  r[0] = static_cast<BN_ULONG>(acc);
  acc = (acc >> 64) + d1 + (kP256P[1] & mask);
  r[1] = static_cast<BN_ULONG>(acc);
  acc = (acc >> 64) + d2;
  r[2] = static_cast<BN_ULONG>(acc);
  acc = (acc >> 64) + d3 + (kP256P[3] & mask);
  r[3] = static_cast<BN_ULONG>(acc);
}

// a / 2: an odd value takes p first (257 bits), then shifts down.
static inline void p256_fe_half(BN_ULONG r[4], const BN_ULONG a[4]) {
  BN_ULONG mask = 0 - (a[0] & 1);
  u64_t t[4];
  unsigned char c = _addcarry_u64(0, a[0], kP256P[0] & mask, &t[0]);
  c = _addcarry_u64(c, a[1], kP256P[1] & mask, &t[1]);
  c = _addcarry_u64(c, a[2], 0, &t[2]);
  c = _addcarry_u64(c, a[3], kP256P[3] & mask, &t[3]);
  r[0] = (t[0] >> 1) | (t[1] << 63);
  r[1] = (t[1] >> 1) | (t[2] << 63);
  r[2] = (t[2] >> 1) | (t[3] << 63);
  r[3] = (t[3] >> 1) | (static_cast<BN_ULONG>(c) << 63);
}

// All ones when a is zero.
static inline BN_ULONG p256_fe_is_zero_mask(const BN_ULONG a[4]) {
  return constant_time_is_zero_w(a[0] | a[1] | a[2] | a[3]);
}

static inline void p256_fe_copy(BN_ULONG r[4], const BN_ULONG a[4]) {
  r[0] = a[0];
  r[1] = a[1];
  r[2] = a[2];
  r[3] = a[3];
}

// r = a where mask is all ones, else b.
static inline void p256_fe_select(BN_ULONG r[4], BN_ULONG mask, const BN_ULONG a[4],
                                  const BN_ULONG b[4]) {
  mask = value_barrier_w(mask);
  r[0] = b[0] ^ ((a[0] ^ b[0]) & mask);
  r[1] = b[1] ^ ((a[1] ^ b[1]) & mask);
  r[2] = b[2] ^ ((a[2] ^ b[2]) & mask);
  r[3] = b[3] ^ ((a[3] ^ b[3]) & mask);
}

// r = a when move is 1, unchanged when 0.
static inline void p256_felem_cmov(BN_ULONG r[4], const BN_ULONG a[4], crypto_word_t move) {
  p256_fe_select(r, 0 - static_cast<BN_ULONG>(move), a, r);
}

static inline crypto_word_t p256_is_nonzero_flag(crypto_word_t x) {
  return (x | (0 - x)) >> 63;
}

// ---- Point arithmetic: the formulas are in p256_kernels.S ----

// The kernel adds without a branch; equal x of finite inputs, which only
// such points reach, is the one branch on values, taken here on the
// kernel's declassified answer. r may be a, so the doubling reads a copy.
void p256_point_add(P256Point *r, const P256Point *a, const P256Point *b) {
  P256Point a_copy = *a;
  uint64_t same_x = p256_point_add_body(r, a, b);
  if (constant_time_declassify_int(static_cast<int>(same_x != 0))) {
    if (constant_time_declassify_int(static_cast<int>(same_x == 1))) {
      p256_point_double(r, &a_copy);
    } else {
      memset(r, 0, sizeof(*r));
    }
  }
}

// ---- Scalar inverse by binary extended Euclid (public values) ----

static int p256_words_is_zero(const BN_ULONG *a, size_t n) {
  BN_ULONG acc = 0;
  for (size_t i = 0; i < n; i++) acc |= a[i];
  return acc == 0;
}

static BN_ULONG p256_words_sub(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n) {
  unsigned char br = 0;
  for (size_t i = 0; i < n; i++) {
    u64_t o;
    br = _subborrow_u64(br, a[i], b[i], &o);
    r[i] = o;
  }
  return br;
}

// The updates of x and y are gathered between flushes: their values then
// are (f0 x0 + g0 y0) / 2^K and (f1 x0 + g1 y0) / 2^K modulo m, x0 and y0
// those of the last flush. Every factor stays below 2^K, and K below 63.
struct P256InvSteps {
  BN_ULONG f0, g0, f1, g1;
  unsigned K;
};

constexpr unsigned kP256InvMaxShift = 62;

// out = (f a + g b + t m) / 2^K, t = -(f a + g b) / m mod 2^K clearing the
// low K bits (|minv| = -1 / m mod 2^64). Below max(a, b) + m, as f + g is
// at most 2^K.
static void p256_inv_combine(BN_ULONG out[5], BN_ULONG f, const BN_ULONG a[5], BN_ULONG g,
                             const BN_ULONG b[5], unsigned K, const BN_ULONG m[4], BN_ULONG minv) {
  BN_ULONG s[6];
  u128_t acc = 0;
  for (int i = 0; i < 5; i++) {
    acc += static_cast<u128_t>(f) * a[i];
    u128_t hi = acc >> 64;
    u128_t lo = static_cast<BN_ULONG>(acc) + static_cast<u128_t>(g) * b[i];
    s[i] = static_cast<BN_ULONG>(lo);
    acc = hi + (lo >> 64);
  }
  s[5] = static_cast<BN_ULONG>(acc);
  if (K == 0) {
    memcpy(out, s, 5 * sizeof(BN_ULONG));
    return;
  }
  const BN_ULONG t = (s[0] * minv) & ((BN_ULONG{1} << K) - 1);
  acc = 0;
  for (int i = 0; i < 4; i++) {
    acc += static_cast<u128_t>(t) * m[i] + s[i];
    s[i] = static_cast<BN_ULONG>(acc);
    acc >>= 64;
  }
  acc += s[4];
  s[4] = static_cast<BN_ULONG>(acc);
  s[5] += static_cast<BN_ULONG>(acc >> 64);
  for (int i = 0; i < 5; i++) out[i] = (s[i] >> K) | (s[i + 1] << (64 - K));
}

static void p256_inv_flush(BN_ULONG x[5], BN_ULONG y[5], P256InvSteps *st, const BN_ULONG m[4],
                           BN_ULONG minv) {
  BN_ULONG nx[5], ny[5];
  p256_inv_combine(nx, st->f0, x, st->g0, y, st->K, m, minv);
  p256_inv_combine(ny, st->f1, x, st->g1, y, st->K, m, minv);
  memcpy(x, nx, sizeof(nx));
  memcpy(y, ny, sizeof(ny));
  *st = P256InvSteps{1, 0, 0, 1, 0};
}

// Removes the trailing zero bits of v (even, non-zero), halving x modulo m
// for each: the factors of y's row double instead, and x and y are brought
// up to date only when K would pass its cap.
static void p256_strip_twos(BN_ULONG v[4], BN_ULONG x[5], BN_ULONG y[5], P256InvSteps *st,
                            const BN_ULONG m[4], BN_ULONG minv) {
  do {
    unsigned k = v[0] == 0 ? kP256InvMaxShift : static_cast<unsigned>(__builtin_ctzll(v[0]));
    if (k > kP256InvMaxShift) k = kP256InvMaxShift;
    if (st->K + k > kP256InvMaxShift) p256_inv_flush(x, y, st, m, minv);
    for (int i = 0; i < 3; i++) v[i] = (v[i] >> k) | (v[i + 1] << (64 - k));
    v[3] >>= k;
    st->f1 <<= k;
    st->g1 <<= k;
    st->K += k;
  } while ((v[0] & 1) == 0);
}

// One step on odd b and A: the larger less the smaller goes to b, the smaller
// to A, x + y to x and the y of the smaller to y, and the sign flips when
// they traded places. The choice is a mask, not a branch: which of the two
// is larger is a coin toss that no predictor learns.
static void p256_subtract_step(BN_ULONG b[4], BN_ULONG A[4], P256InvSteps *st, BN_ULONG *sign) {
  BN_ULONG d[4];
  unsigned char br = 0;
  for (int i = 0; i < 4; i++) {
    u64_t o;
    br = _subborrow_u64(br, b[i], A[i], &o);
    d[i] = o;
  }
  const BN_ULONG mask = 0 - static_cast<BN_ULONG>(br);
  for (int i = 0; i < 4; i++) A[i] ^= (b[i] ^ A[i]) & mask;
  // |b - A| as (d XOR mask) - mask.
  unsigned char c = static_cast<unsigned char>(br);
  for (int i = 0; i < 4; i++) {
    u64_t o;
    c = _addcarry_u64(c, d[i] ^ mask, 0, &o);
    b[i] = o;
  }
  const BN_ULONG f0 = st->f0, g0 = st->g0;
  st->f0 = f0 + st->f1;
  st->g0 = g0 + st->g1;
  st->f1 ^= (f0 ^ st->f1) & mask;
  st->g1 ^= (g0 ^ st->g1) & mask;
  *sign ^= mask;
}

int p256_scalar_inverse_vartime(BN_ULONG out[P256_LIMBS], const BN_ULONG a[P256_LIMBS],
                                const BN_ULONG modulus[P256_LIMBS]) {
  if (p256_words_is_zero(a, 4)) return 0;
  BN_ULONG b[4], A[4], x[5] = {1, 0, 0, 0, 0}, y[5] = {0, 0, 0, 0, 0}, m5[5], t[5];
  memcpy(b, a, sizeof(b));
  memcpy(A, modulus, sizeof(A));
  memcpy(m5, modulus, 4 * sizeof(BN_ULONG));
  m5[4] = 0;
  // Newton's steps double the correct low bits of 1 / m from the 3 that m
  // itself has.
  BN_ULONG inv = modulus[0];
  for (int i = 0; i < 5; i++) inv *= 2 - modulus[0] * inv;
  const BN_ULONG minv = 0 - inv;
  // With s = +1 or -1 (sign all zeros or all ones): x a = s b and
  // y a = -s A modulo m throughout, and A stays odd.
  BN_ULONG sign = 0;
  P256InvSteps st{1, 0, 0, 1, 0};
  if ((b[0] & 1) == 0) p256_strip_twos(b, x, y, &st, modulus, minv);
  for (;;) {
    p256_subtract_step(b, A, &st, &sign);
    if (p256_words_is_zero(b, 4)) break;
    p256_strip_twos(b, x, y, &st, modulus, minv);
  }
  if (A[0] != 1 || (A[1] | A[2] | A[3]) != 0) return 0;
  p256_inv_flush(x, y, &st, modulus, minv);
  // Each flush adds less than m to y's bound: a few subtractions reduce it.
  while (p256_words_sub(t, y, m5, 5) == 0) memcpy(y, t, sizeof(t));
  // The inverse is -s y.
  if (sign == 0) {
    p256_words_sub(out, modulus, y, 4);
  } else {
    memcpy(out, y, 4 * sizeof(BN_ULONG));
  }
  return 1;
}

// ---- Recoding ----

// The window v of w + 1 bits to (magnitude << 1) | sign.
static crypto_word_t p256_booth_recode(crypto_word_t in, unsigned w) {
  crypto_word_t s = ~((in >> w) - 1);
  crypto_word_t d = (crypto_word_t{1} << (w + 1)) - in - 1;
  d = (d & s) | (in & ~s);
  d = (d >> 1) + (d & 1);
  return (d << 1) + (s & 1);
}

crypto_word_t p256_booth_recode_w5(crypto_word_t in) {
  return p256_booth_recode(in, 5);
}

crypto_word_t p256_booth_recode_w7(crypto_word_t in) {
  return p256_booth_recode(in, 7);
}

// 32 little-endian bytes of the scalar and a zero byte above them.
static void p256_scalar_bytes(uint8_t out[33], const EcScalar *k) {
  for (int i = 0; i < 32; i++) out[i] = static_cast<uint8_t>(k->words[i / 8] >> (8 * (i % 8)));
  out[32] = 0;
}

// The window of |bits| + 1 bits whose lowest bit is scalar bit pos - 1.
static crypto_word_t p256_window(const uint8_t bytes[33], size_t pos, unsigned bits) {
  crypto_word_t mask = (crypto_word_t{1} << (bits + 1)) - 1;
  if (pos == 0) return (crypto_word_t{bytes[0]} << 1) & mask;
  size_t off = (pos - 1) / 8;
  crypto_word_t w = crypto_word_t{bytes[off]} | (crypto_word_t{bytes[off + 1]} << 8);
  return (w >> ((pos - 1) % 8)) & mask;
}

static crypto_word_t p256_booth_first_window_w7(size_t *index, const uint8_t bytes[33]) {
  *index = 7;
  return p256_booth_recode_w7(p256_window(bytes, 0, 7));
}

static crypto_word_t p256_booth_next_window_w7(size_t *index, const uint8_t bytes[33]) {
  crypto_word_t d = p256_booth_recode_w7(p256_window(bytes, *index, 7));
  *index += 7;
  return d;
}

// ---- Conversions between the group's records and the packed forms ----

static void p256_from_jacobian(P256Point *out, const EcJacobianPoint *in) {
  memcpy(out->X, in->X.words, sizeof(out->X));
  memcpy(out->Y, in->Y.words, sizeof(out->Y));
  memcpy(out->Z, in->Z.words, sizeof(out->Z));
}

static void p256_to_jacobian(EcJacobianPoint *out, const P256Point *in) {
  memcpy(out->X.words, in->X, sizeof(in->X));
  memcpy(out->Y.words, in->Y, sizeof(in->Y));
  memcpy(out->Z.words, in->Z, sizeof(in->Z));
}

// ---- Field and scalar inversion chains ----

static void p256_sqr_times(BN_ULONG r[4], const BN_ULONG a[4], int n) {
  p256_field_sqr_mont(r, a);
  for (int i = 1; i < n; i++) p256_field_sqr_mont(r, r);
}

void p256_nistz_inv(BN_ULONG out[P256_LIMBS], const BN_ULONG a[P256_LIMBS]) {
  BN_ULONG x2[4], x3[4], x6[4], x12[4], x15[4], x30[4], x32[4], t[4];
  p256_field_sqr_mont(x2, a);
  p256_field_mul_mont(x2, x2, a);
  p256_field_sqr_mont(x3, x2);
  p256_field_mul_mont(x3, x3, a);
  p256_sqr_times(x6, x3, 3);
  p256_field_mul_mont(x6, x6, x3);
  p256_sqr_times(x12, x6, 6);
  p256_field_mul_mont(x12, x12, x6);
  p256_sqr_times(x15, x12, 3);
  p256_field_mul_mont(x15, x15, x3);
  p256_sqr_times(x30, x15, 15);
  p256_field_mul_mont(x30, x30, x15);
  p256_sqr_times(x32, x30, 2);
  p256_field_mul_mont(x32, x32, x2);
  p256_sqr_times(t, x32, 32);
  p256_field_mul_mont(t, t, a);
  p256_sqr_times(t, t, 128);
  p256_field_mul_mont(t, t, x32);
  p256_sqr_times(t, t, 32);
  p256_field_mul_mont(t, t, x32);
  p256_sqr_times(t, t, 30);
  p256_field_mul_mont(t, t, x30);
  p256_sqr_times(out, t, 2);
}

void p256_nistz_from_mont(BN_ULONG out[P256_LIMBS], const BN_ULONG a[P256_LIMBS]) {
  p256_field_mul_mont(out, a, kP256Plain1);
}

// (squarings, power) steps after T13^(2^64) T13; the exponent is n - 2.
static const uint8_t p256_nistz_scalar_inv_chain[27][2] = {
    {32, 13}, {6, 9}, {5, 4},  {4, 2}, {5, 6}, {5, 7}, {4, 3}, {3, 3}, {3, 3},
    {5, 4},   {9, 9}, {6, 6},  {2, 0}, {5, 0}, {6, 6}, {5, 4}, {4, 4}, {5, 4},
    {5, 3},   {3, 2}, {10, 9}, {2, 2}, {5, 2}, {5, 2}, {3, 0}, {7, 7}, {6, 6}};

static void p256_nistz_scalar_inv(const EcGroup *, EcScalar *out, const EcScalar *a) {
  BN_ULONG T[14][4], t[4], r[4];
  memcpy(T[0], a->words, sizeof(T[0]));
  p256_scalar_sqr_mont(T[1], T[0], 1);
  p256_scalar_mul_mont(T[2], T[0], T[1]);
  p256_scalar_mul_mont(T[3], T[2], T[1]);
  p256_scalar_mul_mont(T[4], T[3], T[1]);
  p256_scalar_sqr_mont(T[5], T[3], 1);
  p256_scalar_mul_mont(T[6], T[5], T[3]);
  p256_scalar_sqr_mont(t, T[5], 1);
  p256_scalar_mul_mont(T[7], t, T[0]);
  p256_scalar_sqr_mont(T[8], T[7], 1);
  p256_scalar_mul_mont(T[9], T[8], T[3]);
  p256_scalar_mul_mont(T[10], T[8], T[7]);
  p256_scalar_sqr_mont(t, T[10], 2);
  p256_scalar_mul_mont(T[11], t, T[2]);
  p256_scalar_sqr_mont(t, T[11], 8);
  p256_scalar_mul_mont(T[12], t, T[11]);
  p256_scalar_sqr_mont(t, T[12], 16);
  p256_scalar_mul_mont(T[13], t, T[12]);
  p256_scalar_sqr_mont(t, T[13], 64);
  p256_scalar_mul_mont(r, t, T[13]);
  for (const auto &step : p256_nistz_scalar_inv_chain) {
    p256_scalar_sqr_mont(r, r, step[0]);
    p256_scalar_mul_mont(r, r, T[step[1]]);
  }
  memset(out, 0, sizeof(*out));
  memcpy(out->words, r, sizeof(r));
  // The powers of a secret nonce give it away (T[0] is the nonce itself).
  mem_secure_zero(T, sizeof(T));
  mem_secure_zero(t, sizeof(t));
  mem_secure_zero(r, sizeof(r));
}

static int p256_nistz_scalar_inv_vartime(const EcGroup *group, EcScalar *out, const EcScalar *a) {
  if (!cpu_has_avx()) return ec_scalar_to_mont_inv(group, out, a);
  EC_ASSERT(group->order.N.width == P256_LIMBS);
  BN_ULONG inv[4];
  if (!p256_scalar_inverse_vartime(inv, a->words, group->order.N.d)) return 0;
  EcScalar plain;
  memset(&plain, 0, sizeof(plain));
  memcpy(plain.words, inv, sizeof(inv));
  ec_scalar_to_mont(group, out, &plain);
  return 1;
}

// ---- Method operations ----

static int p256_nistz_to_affine(const EcGroup *group, const EcJacobianPoint *point,
                                EcFieldElement *x_out, EcFieldElement *y_out) {
  if (constant_time_declassify_int(ec_jacobian_is_infinity(group, point))) {
    OZM_PUT_ERROR(EC, OZM_EC_R_POINT_AT_INFINITY);
    return 0;
  }
  EC_ASSERT(group->field.N.width == P256_LIMBS);
  BN_ULONG zinv2[4], t[4];
  p256_nistz_inv(zinv2, point->Z.words);
  if (x_out != nullptr) p256_field_mul_mont(x_out->words, zinv2, point->X.words);
  if (y_out != nullptr) {
    p256_field_sqr_mont(zinv2, zinv2);
    p256_field_mul_mont(t, point->Y.words, point->Z.words);
    p256_field_mul_mont(y_out->words, t, zinv2);
  }
  return 1;
}

static void p256_nistz_add_op(const EcGroup *, EcJacobianPoint *r, const EcJacobianPoint *a,
                              const EcJacobianPoint *b) {
  P256Point pa, pb;
  p256_from_jacobian(&pa, a);
  p256_from_jacobian(&pb, b);
  p256_point_add(&pa, &pa, &pb);
  p256_to_jacobian(r, &pa);
}

static void p256_nistz_dbl_op(const EcGroup *, EcJacobianPoint *r, const EcJacobianPoint *a) {
  P256Point pa;
  p256_from_jacobian(&pa, a);
  p256_point_double(&pa, &pa);
  p256_to_jacobian(r, &pa);
}

// Adds the signed 5-bit window at |pos| into r.
static void p256_add_window_w5(P256Point *r, const P256Point *table, const uint8_t bytes[33],
                               size_t pos) {
  crypto_word_t d = p256_booth_recode_w5(p256_window(bytes, pos, 5));
  alignas(32) P256Point h;
  BN_ULONG neg[4];
  p256_select_w5(&h, table, static_cast<uint32_t>(d >> 1));
  p256_field_negate(neg, h.Y);
  p256_felem_cmov(h.Y, neg, d & 1);
  p256_point_add(r, r, &h);
}

static void p256_nistz_point_mul(const EcGroup *group, P256Point *r, const EcJacobianPoint *p,
                                 const EcScalar *p_scalar) {
  EC_ASSERT(p != nullptr);
  EC_ASSERT(p_scalar != nullptr);
  EC_ASSERT(group->field.N.width == P256_LIMBS);
  uint8_t bytes[33];
  p256_scalar_bytes(bytes, p_scalar);
  alignas(64) P256Point table[16];
  p256_from_jacobian(&table[0], p);
  p256_point_double(&table[1], &table[0]);
  p256_point_add(&table[2], &table[1], &table[0]);
  p256_point_double(&table[3], &table[1]);
  p256_point_double(&table[5], &table[2]);
  p256_point_double(&table[7], &table[3]);
  p256_point_double(&table[11], &table[5]);
  p256_point_add(&table[4], &table[3], &table[0]);
  p256_point_add(&table[6], &table[5], &table[0]);
  p256_point_add(&table[8], &table[7], &table[0]);
  p256_point_add(&table[12], &table[11], &table[0]);
  p256_point_double(&table[13], &table[6]);
  p256_point_double(&table[9], &table[4]);
  p256_point_add(&table[14], &table[13], &table[0]);
  p256_point_add(&table[10], &table[9], &table[0]);
  p256_point_double(&table[15], &table[7]);

  crypto_word_t top = p256_booth_recode_w5(bytes[31] >> 6);
  p256_select_w5(r, table, static_cast<uint32_t>(top >> 1));
  for (size_t pos = 255; pos >= 5; pos -= 5) {
    if (pos != 255) p256_add_window_w5(r, table, bytes, pos);
    for (int i = 0; i < 5; i++) p256_point_double(r, r);
  }
  p256_add_window_w5(r, table, bytes, 0);
  mem_secure_zero(bytes, sizeof(bytes));
}

static void p256_nistz_mul_op(const EcGroup *group, EcJacobianPoint *r, const EcJacobianPoint *p,
                              const EcScalar *scalar) {
  alignas(32) P256Point out;
  p256_nistz_point_mul(group, &out, p, scalar);
  EC_ASSERT(group->field.N.width == P256_LIMBS);
  p256_to_jacobian(r, &out);
}

// Fetches the signed entry d of |row| in constant time.
static void p256_select_signed_w7(P256PointAffine *t, const P256PointAffine *row, crypto_word_t d) {
  BN_ULONG neg[4];
  p256_select_w7(t, row, static_cast<uint32_t>(d >> 1));
  p256_field_negate(neg, t->Y);
  p256_felem_cmov(t->Y, neg, d & 1);
}

static void p256_nistz_mul_base_op(const EcGroup *group, EcJacobianPoint *r,
                                   const EcScalar *scalar) {
  uint8_t bytes[33];
  p256_scalar_bytes(bytes, scalar);
  size_t index;
  crypto_word_t d = p256_booth_first_window_w7(&index, bytes);
  alignas(32) P256PointAffine t;
  alignas(32) P256Point p;
  p256_select_signed_w7(&t, p256_nistz_base_table[0], d);
  memcpy(p.X, t.X, sizeof(p.X));
  memcpy(p.Y, t.Y, sizeof(p.Y));
  memset(p.Z, 0, sizeof(p.Z));
  p256_felem_cmov(p.Z, p256_nistz_mont_one, p256_is_nonzero_flag(d >> 1));
  for (size_t i = 1; i < 37; i++) {
    d = p256_booth_next_window_w7(&index, bytes);
    p256_select_signed_w7(&t, p256_nistz_base_table[i], d);
    p256_point_add_affine(&p, &p, &t);
  }
  EC_ASSERT(group->field.N.width == P256_LIMBS);
  p256_to_jacobian(r, &p);
  mem_secure_zero(bytes, sizeof(bytes));
}

static void p256_nistz_mul_public_op(const EcGroup *group, EcJacobianPoint *r,
                                     const EcScalar *g_scalar, const EcJacobianPoint *p_,
                                     const EcScalar *p_scalar) {
  EC_ASSERT(p_ != nullptr && p_scalar != nullptr && g_scalar != nullptr);
  uint8_t bytes[33];
  p256_scalar_bytes(bytes, g_scalar);
  size_t index;
  crypto_word_t d = p256_booth_first_window_w7(&index, bytes);
  alignas(32) P256Point p;
  if ((d >> 1) != 0) {
    const P256PointAffine *e = &p256_nistz_base_table[0][(d >> 1) - 1];
    memcpy(p.X, e->X, sizeof(p.X));
    memcpy(p.Y, e->Y, sizeof(p.Y));
    memcpy(p.Z, p256_nistz_mont_one, sizeof(p.Z));
  } else {
    memset(&p, 0, sizeof(p));
  }
  if (d & 1) p256_field_negate(p.Y, p.Y);
  for (size_t i = 1; i < 37; i++) {
    d = p256_booth_next_window_w7(&index, bytes);
    if ((d >> 1) == 0) continue;
    P256PointAffine t = p256_nistz_base_table[i][(d >> 1) - 1];
    if (d & 1) p256_field_negate(t.Y, t.Y);
    p256_point_add_affine(&p, &p, &t);
  }
  alignas(32) P256Point q;
  p256_nistz_point_mul(group, &q, p_, p_scalar);
  p256_point_add(&p, &p, &q);
  EC_ASSERT(group->field.N.width == P256_LIMBS);
  p256_to_jacobian(r, &p);
}

static int p256_nistz_cmp_x(const EcGroup *group, const EcJacobianPoint *point, const EcScalar *r) {
  if (ec_jacobian_is_infinity(group, point)) return 0;
  EC_ASSERT(group->order.N.width == P256_LIMBS);
  EC_ASSERT(group->field.N.width == P256_LIMBS);
  BN_ULONG z2[4], rz2[4], x[4], t[4];
  p256_field_mul_mont(z2, point->Z.words, point->Z.words);
  p256_field_mul_mont(rz2, r->words, z2);
  p256_nistz_from_mont(x, point->X.words);
  if (memcmp(rz2, x, sizeof(x)) == 0) return 1;
  // Affine x in [n, p) has the residue x - n.
  if (bn_add_words(t, r->words, group->order.N.d, P256_LIMBS)) return 0;
  if (!bn_words_less_than(t, group->field.N.d, P256_LIMBS)) return 0;
  p256_field_mul_mont(rz2, t, z2);
  return memcmp(rz2, x, sizeof(x)) == 0;
}

static EcMethod *ec_method_p256_nistz_storage(void) {
  static EcMethod storage;
  return &storage;
}

static CryptoOnce *ec_method_p256_nistz_once(void) {
  static CryptoOnce once = CRYPTO_ONCE_INIT;
  return &once;
}

static void ec_method_p256_nistz_init(EcMethod *m) {
  m->to_affine = p256_nistz_to_affine;
  m->point_add = p256_nistz_add_op;
  m->point_double = p256_nistz_dbl_op;
  m->scalar_mul = p256_nistz_mul_op;
  m->scalar_mul_base = p256_nistz_mul_base_op;
  m->scalar_mul_public = p256_nistz_mul_public_op;
  ec_method_set_mont_field(m);
  m->scalar_inv_mont = p256_nistz_scalar_inv;
  m->scalar_inv_mont_vartime = p256_nistz_scalar_inv_vartime;
  m->cmp_x_mod_order = p256_nistz_cmp_x;
}

static void ec_method_p256_nistz_once_body(void) {
  ec_method_p256_nistz_init(ec_method_p256_nistz_storage());
}

const EcMethod *ec_method_p256_nistz(void) {
  thread_run_once(ec_method_p256_nistz_once(), ec_method_p256_nistz_once_body);
  return ec_method_p256_nistz_storage();
}

}  // namespace ozm_lc
