// ML-KEM polynomial arithmetic, sampling and encodings, shared by the three
// parameter sets.

#include <string.h>

#include "../../internal.h"
#include "../bitpack.h"
#include "../dispatch.h"
#include "internal.h"
#include "ozm_lc/cpu.h"

namespace ozm_lc {

namespace {

constexpr int16_t kQinv = -3327;  // q^-1 mod 2^16

// Reverses the low seven bits of i, so 1 becomes 64 and 3 becomes 96. Higher bits are dropped, and
// applying it twice gives back any i from 0 to 127.
constexpr int bitrev7(int i) {
  int r = 0;
  for (int b = 0; b < 7; b++) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

// 17^BitRev7(i) * 2^16 mod q, centred.
struct ZetaTable {
  int16_t v[128];
  // Runs at compile time, so the slow repeated multiplication costs nothing when the program runs.
  // For i = 0 the power is 1, 65536 % 3329 is 2285, and centring stores -1044.
  constexpr ZetaTable() : v() {
    for (int i = 0; i < 128; i++) {
      int64_t z = 1;
      for (int e = 0; e < bitrev7(i); e++) z = z * 17 % MLKEM_Q;
      z = z * 65536 % MLKEM_Q;
      // Centring keeps each entry within 1664 of zero, which is what lets fqmul by a zeta return
      // less than q in magnitude for any int16_t partner.
      if (z > MLKEM_Q / 2) z -= MLKEM_Q;
      v[i] = static_cast<int16_t>(z);
    }
  }
};
constexpr ZetaTable kZetas;

}  // namespace

// kZetas is constexpr, so these are constant initialisers and the array needs no start-up code.
// The order must match the table index, because the layers and the mulcache step through it by
// position.
const int16_t mlkem_zetas[128] = {
#define Z(i) kZetas.v[i]
    Z(0),   Z(1),   Z(2),   Z(3),   Z(4),   Z(5),   Z(6),   Z(7),   Z(8),   Z(9),   Z(10),  Z(11),
    Z(12),  Z(13),  Z(14),  Z(15),  Z(16),  Z(17),  Z(18),  Z(19),  Z(20),  Z(21),  Z(22),  Z(23),
    Z(24),  Z(25),  Z(26),  Z(27),  Z(28),  Z(29),  Z(30),  Z(31),  Z(32),  Z(33),  Z(34),  Z(35),
    Z(36),  Z(37),  Z(38),  Z(39),  Z(40),  Z(41),  Z(42),  Z(43),  Z(44),  Z(45),  Z(46),  Z(47),
    Z(48),  Z(49),  Z(50),  Z(51),  Z(52),  Z(53),  Z(54),  Z(55),  Z(56),  Z(57),  Z(58),  Z(59),
    Z(60),  Z(61),  Z(62),  Z(63),  Z(64),  Z(65),  Z(66),  Z(67),  Z(68),  Z(69),  Z(70),  Z(71),
    Z(72),  Z(73),  Z(74),  Z(75),  Z(76),  Z(77),  Z(78),  Z(79),  Z(80),  Z(81),  Z(82),  Z(83),
    Z(84),  Z(85),  Z(86),  Z(87),  Z(88),  Z(89),  Z(90),  Z(91),  Z(92),  Z(93),  Z(94),  Z(95),
    Z(96),  Z(97),  Z(98),  Z(99),  Z(100), Z(101), Z(102), Z(103), Z(104), Z(105), Z(106), Z(107),
    Z(108), Z(109), Z(110), Z(111), Z(112), Z(113), Z(114), Z(115), Z(116), Z(117), Z(118), Z(119),
    Z(120), Z(121), Z(122), Z(123), Z(124), Z(125), Z(126), Z(127)
#undef Z
};

namespace {

// The hot loops call these inline forms; the exported ones wrap them.
inline __attribute__((always_inline)) int16_t mont_reduce(int32_t a) {
  // Picks t so that t * q has the same low 16 bits as a. This works because 3329 * -3327 is 1 mod
  // 2^16.
  int16_t t = static_cast<int16_t>(static_cast<int16_t>(a) * kQinv);
  // The low 16 bits cancel, so the shift divides exactly and the result is a * 2^-16 mod q. For
  // |a| < q * 2^15 it lies strictly between -q and q; larger sums still reduce correctly but come
  // back wider, at about |a| / 2^16 + q / 2.
  return static_cast<int16_t>((a - static_cast<int32_t>(t) * MLKEM_Q) >> 16);
}
inline __attribute__((always_inline)) int16_t fqmul(int16_t a, int16_t b) {
  return mont_reduce(static_cast<int32_t>(a) * b);
}
inline __attribute__((always_inline)) int16_t barrett(int16_t a) {
  // 20159 is 2^26 / q rounded, and adding 2^25 makes t the nearest integer to a / q. The result is
  // therefore centred, within 1664 of zero: a = 3000 gives t = 1 and returns -329.
  int32_t t = (20159 * static_cast<int32_t>(a) + (1 << 25)) >> 26;
  return static_cast<int16_t>(a - t * MLKEM_Q);
}
// a + q for negative a, through a barrier word the caller read once.
inline __attribute__((always_inline)) int16_t to_unsigned_with(int16_t a, uint32_t word) {
  // Sign extension fills the top half with ones only when a is negative, so the shift leaves
  // 0xffff or 0. Masking q with it turns -1 into 3328 and leaves 5 alone. The input must already
  // lie above -q for the result to be non-negative.
  uint32_t mask = value_barrier_u32(static_cast<uint32_t>(static_cast<int32_t>(a)) ^ word) >> 16;
  return static_cast<int16_t>(a + static_cast<int16_t>(mask & MLKEM_Q));
}

}  // namespace

int16_t mlkem_montgomery_reduce(int32_t a) {
  return mont_reduce(a);
}

int16_t mlkem_fqmul(int16_t a, int16_t b) {
  return fqmul(a, b);
}

int16_t mlkem_barrett_reduce(int16_t a) {
  return barrett(a);
}

// Never written: XOR-ing it in hides every mask from the optimiser.
uint64_t mlkem_barrier_storage OZM_LC_SYMBOL(mlkem_barrier_storage) = 0;

// The volatile read forces a real load, so the compiler cannot assume the word is zero and fold
// away the XORs that use it. Loops that need many barriers can read it once and reuse the value.
OZM_LC_NOINLINE uint64_t mlkem_barrier_word(void) {
  return value_barrier_w(*static_cast<volatile uint64_t *>(&mlkem_barrier_storage));
}
OZM_LC_NOINLINE uint32_t mlkem_value_barrier_u32(uint32_t b) {
  return b ^ static_cast<uint32_t>(mlkem_barrier_word());
}
OZM_LC_NOINLINE int32_t mlkem_value_barrier_i32(int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(b) ^
                              static_cast<uint32_t>(mlkem_barrier_word()));
}
OZM_LC_NOINLINE uint8_t mlkem_value_barrier_u8(uint8_t b) {
  return static_cast<uint8_t>(b ^ static_cast<uint8_t>(mlkem_barrier_word()));
}

// Returns 0xffff for any nonzero x and 0 for zero. Subtracting a nonzero 16-bit value from 0 in 32
// bits borrows through the whole top half: x = 1 gives 0xffffffff and x = 0xffff gives 0xffff0001.
uint16_t mlkem_ct_cmask_nonzero_u16(uint16_t x) {
  uint32_t t = mlkem_value_barrier_u32(0u - static_cast<uint32_t>(x));
  return static_cast<uint16_t>(t >> 16);
}
uint8_t mlkem_ct_cmask_nonzero_u8(uint8_t x) {
  uint32_t t = mlkem_value_barrier_u32(0u - static_cast<uint32_t>(x));
  return static_cast<uint8_t>(t >> 24);
}
// Returns 0xffff for negative x and 0 otherwise, by widening with the sign and keeping the upper
// 16 bits.
uint16_t mlkem_ct_cmask_neg_i16(int16_t x) {
  uint32_t t = mlkem_value_barrier_u32(static_cast<uint32_t>(static_cast<int32_t>(x)));
  return static_cast<uint16_t>(t >> 16);
}
// Returns a when cond is nonzero and b when it is zero. Any nonzero cond works, since it is
// widened to a full mask first; b ^ (a ^ b) is a, and b ^ 0 is b.
int16_t mlkem_ct_sel_int16(int16_t a, int16_t b, uint16_t cond) {
  uint16_t au = static_cast<uint16_t>(a), bu = static_cast<uint16_t>(b);
  uint16_t res = static_cast<uint16_t>(bu ^ (mlkem_ct_cmask_nonzero_u16(cond) & (au ^ bu)));
  return static_cast<int16_t>(res);
}
uint8_t mlkem_ct_sel_uint8(uint8_t a, uint8_t b, uint8_t cond) {
  return static_cast<uint8_t>(b ^ (mlkem_ct_cmask_nonzero_u8(cond) & (a ^ b)));
}

int16_t mlkem_to_unsigned(int16_t a) {
  return mlkem_ct_sel_int16(static_cast<int16_t>(a + MLKEM_Q), a, mlkem_ct_cmask_neg_i16(a));
}

// Returns 0 when the buffers match and 0xff when they differ, not an ordering as memcmp does. A
// len of 0 counts as a match.
uint8_t mlkem_ct_memcmp(const uint8_t *x, const uint8_t *y, size_t len) {
  uint8_t r = 0, s = 0;
  for (size_t i = 0; i < len; i++) {
    r |= x[i] ^ y[i];
    // s cancels out of the return value. It makes the result depend on every byte pair, so the
    // compiler has no reason to leave the loop once r has reached 0xff.
    s ^= x[i] ^ y[i];
  }
  return static_cast<uint8_t>(mlkem_value_barrier_u8(s ^ mlkem_ct_cmask_nonzero_u8(r)) ^ s);
}

// Note the sense of cond: nonzero keeps r, and zero overwrites it with x. A result of 0 from
// mlkem_ct_memcmp, meaning equal, would thus select the copy. Every byte of r is rewritten in both
// cases.
void mlkem_ct_cmov(uint8_t *r, const uint8_t *x, size_t len, uint8_t cond) {
  for (size_t i = 0; i < len; i++) r[i] = mlkem_ct_sel_uint8(r[i], x[i], cond);
}

namespace {

// One layer with its length fixed at compile time, so the butterflies of a
// block run as straight vectorisable loops.
template <int Layer>
inline void ntt_layer(int16_t r[256]) {
  constexpr int len = 256 >> Layer;
  // Layer L uses zetas 2^(L-1) to 2^L - 1, one per block: layer 1 has one block and zeta 1, layer
  // 7 has 64 blocks and zetas 64 to 127.
  int k = 1 << (Layer - 1);
  for (int start = 0; start < 256; start += 2 * len) {
    const int16_t zeta = mlkem_zetas[k++];
    for (int j = start; j < start + len; j++) {
      // The product is below q in magnitude, so a layer adds less than q to any coefficient and no
      // reduction is needed here. Inputs below q end seven layers below 8q = 26632, which still
      // fits int16_t.
      int16_t t = fqmul(r[j + len], zeta);
      r[j + len] = static_cast<int16_t>(r[j] - t);
      r[j] = static_cast<int16_t>(r[j] + t);
    }
  }
}

template <int Layer>
inline void invntt_layer(int16_t r[256]) {
  constexpr int len = 256 >> Layer;
  // Zetas are taken in descending order, so a block meets the negated inverse of its forward zeta:
  // the two exponents add up to 128, and 17^128 is -1 mod q. The reversed subtraction below, r[j +
  // len] - t, absorbs that sign.
  int k = (1 << Layer) - 1;
  for (int start = 0; start < 256; start += 2 * len) {
    const int16_t zeta = mlkem_zetas[k--];
    for (int j = start; j < start + len; j++) {
      int16_t t = r[j];
      // Sums would double at each layer, so they are reduced at once; the differences are brought
      // below q by fqmul.
      r[j] = barrett(static_cast<int16_t>(t + r[j + len]));
      r[j + len] = fqmul(static_cast<int16_t>(r[j + len] - t), zeta);
    }
  }
}

}  // namespace

void mlkem_poly_ntt_portable(int16_t r[256]) {
  ntt_layer<1>(r);
  ntt_layer<2>(r);
  ntt_layer<3>(r);
  ntt_layer<4>(r);
  ntt_layer<5>(r);
  ntt_layer<6>(r);
  ntt_layer<7>(r);
}

void mlkem_poly_invntt_tomont_portable(int16_t r[256]) {
  // 1441 is 2^32 / 128 mod q. After the Montgomery division this undoes the factor 128 gained over
  // seven layers and leaves an extra factor 2^16, which cancels the 2^-16 left by the base
  // multiplication. Doing it first also brings the coefficients below q, so the first layer's sums
  // fit int16_t.
  for (int j = 0; j < 256; j++) r[j] = fqmul(r[j], 1441);
  invntt_layer<7>(r);
  invntt_layer<6>(r);
  invntt_layer<5>(r);
  invntt_layer<4>(r);
  invntt_layer<3>(r);
  invntt_layer<2>(r);
  invntt_layer<1>(r);
}

void mlkem_poly_tomont(int16_t r[256]) {
  // 1353 is 2^32 mod q, so fqmul multiplies each coefficient by 2^16 and leaves it below q in
  // magnitude.
  for (int j = 0; j < 256; j++) r[j] = fqmul(r[j], 1353);
}

// Precomputes the odd coefficient of each pair of b times that pair's root, for
// mlkem_polyvec_basemul_acc. Neighbouring pairs use roots of opposite sign, hence the negated zeta
// in the second entry. b must already be in NTT form, and the cache must be rebuilt if b changes.
void mlkem_poly_mulcache(int16_t cache[128], const int16_t b[256]) {
  for (int i = 0; i < 64; i++) {
    cache[2 * i] = fqmul(b[4 * i + 1], mlkem_zetas[64 + i]);
    cache[2 * i + 1] = fqmul(b[4 * i + 3], static_cast<int16_t>(-mlkem_zetas[64 + i]));
  }
}

void mlkem_poly_reduce_portable(int16_t r[256]) {
  uint32_t word = static_cast<uint32_t>(mlkem_barrier_word());
  // Barrett gives a centred value and the masked addition moves it to 0..q-1, the range that the
  // byte encoding and the compression functions rely on.
  for (int j = 0; j < 256; j++) r[j] = to_unsigned_with(barrett(r[j]), word);
}

void mlkem_poly_add(int16_t r[256], const int16_t b[256]) {
  // No reduction happens here, so callers must keep the sums within int16_t and reduce before
  // encoding.
  for (int j = 0; j < 256; j++) r[j] = static_cast<int16_t>(r[j] + b[j]);
}

void mlkem_poly_sub(int16_t r[256], const int16_t b[256]) {
  for (int j = 0; j < 256; j++) r[j] = static_cast<int16_t>(r[j] - b[j]);
}

// Packs two 12-bit values into three bytes, low bits first: 0x123 and 0x456 become 23 61 45 in
// hex. Coefficients must be in 0..q-1, since a negative one would spill its sign bits into its
// neighbour.
void mlkem_poly_tobytes(uint8_t out[384], const int16_t a[256]) {
  for (int i = 0; i < 128; i++) {
    uint16_t t0 = static_cast<uint16_t>(a[2 * i]), t1 = static_cast<uint16_t>(a[2 * i + 1]);
    out[3 * i] = static_cast<uint8_t>(t0);
    out[3 * i + 1] = static_cast<uint8_t>((t0 >> 8) | (t1 << 4));
    out[3 * i + 2] = static_cast<uint8_t>(t1 >> 4);
  }
}

// Inverse of mlkem_poly_tobytes. It does no range check, so coefficients may be anything up to
// 4095, including values of q or more.
void mlkem_poly_frombytes(int16_t r[256], const uint8_t in[384]) {
  for (int i = 0; i < 128; i++) {
    const uint8_t *b = in + 3 * i;
    r[2 * i] = static_cast<int16_t>(b[0] | ((b[1] & 0xf) << 8));
    r[2 * i + 1] = static_cast<int16_t>((b[1] >> 4) | (b[2] << 4));
  }
}

void mlkem_poly_frommsg(int16_t r[256], const uint8_t msg[32]) {
  for (int i = 0; i < 32; i++) {
    for (int j = 0; j < 8; j++) {
      // The barrier hides that the bit is 0 or 1, so the compiler is not led to turn the selection
      // into a branch on message data. A set bit becomes 1665, about q / 2, and a clear one
      // becomes 0.
      uint16_t bit = static_cast<uint16_t>(mlkem_value_barrier_u32((msg[i] >> j) & 1));
      r[8 * i + j] = mlkem_ct_sel_int16((MLKEM_Q + 1) / 2, 0, bit);
    }
  }
}

uint32_t mlkem_compress_d1(uint16_t x) {
  // Rounds 2x / q to the nearest integer mod 2 by multiplying instead of dividing, for x in
  // 0..q-1. Values 833 to 2496 give 1. From 2497 up the 32-bit sum wraps past 2^32, which is the
  // intended reduction of 2 to 0.
  return (static_cast<uint32_t>(x) * 1290168u + (1u << 30)) >> 31;
}
uint32_t mlkem_compress_d4(uint16_t x) {
  return (static_cast<uint32_t>(x) * 1290160u + (1u << 27)) >> 28;
}
uint32_t mlkem_compress_d5(uint16_t x) {
  return (static_cast<uint32_t>(x) * 1290176u + (1u << 26)) >> 27;
}
uint32_t mlkem_compress_d10(uint16_t x) {
  // The 64-bit sum does not wrap as the 32-bit versions do, so the mask performs the final
  // reduction: x = 3328 rounds to 1024 and must become 0.
  return static_cast<uint32_t>(((static_cast<uint64_t>(x) * 2642263040ull + (1ull << 32)) >> 33) &
                               1023);
}
uint32_t mlkem_compress_d11(uint16_t x) {
  return static_cast<uint32_t>(((static_cast<uint64_t>(x) * 5284526080ull + (1ull << 32)) >> 33) &
                               2047);
}
int16_t mlkem_decompress_d(uint32_t y, int d) {
  // Computes y * q / 2^d rounded to nearest. For y below 2^d and the widths used here the result
  // stays below q: d = 10 and y = 1023 give 3326.
  return static_cast<int16_t>((y * MLKEM_Q + (1u << (d - 1))) >> d);
}

void mlkem_poly_tomsg(uint8_t msg[32], const int16_t a[256]) {
  for (int i = 0; i < 32; i++) {
    uint8_t byte = 0;
    for (int j = 0; j < 8; j++) {
      byte = static_cast<uint8_t>(byte |
                                  (mlkem_compress_d1(static_cast<uint16_t>(a[8 * i + j])) << j));
    }
    msg[i] = byte;
  }
}

namespace {

// Expects coefficients in 0..q-1 and writes 32 * D bytes. The compressed values are derived from
// the input polynomial, so the scratch array is wiped before returning.
template <uint32_t (*Compress)(uint16_t), int D>
void compress_poly(uint8_t *out, const int16_t a[256]) {
  uint32_t v[256];
  for (int i = 0; i < 256; i++) v[i] = Compress(static_cast<uint16_t>(a[i]));
  bitpack_le(out, v, 256, D);
  mem_secure_zero(v, sizeof(v));
}

template <int D>
void decompress_poly(int16_t r[256], const uint8_t *in) {
  uint32_t v[256];
  bitunpack_le(v, in, 256, D);
  for (int i = 0; i < 256; i++) r[i] = mlkem_decompress_d(v[i], D);
}

}  // namespace

void mlkem_poly_compress_d4(uint8_t out[128], const int16_t a[256]) {
  compress_poly<mlkem_compress_d4, 4>(out, a);
}
void mlkem_poly_compress_d5(uint8_t out[160], const int16_t a[256]) {
  compress_poly<mlkem_compress_d5, 5>(out, a);
}
void mlkem_poly_compress_d10(uint8_t out[320], const int16_t a[256]) {
  compress_poly<mlkem_compress_d10, 10>(out, a);
}
void mlkem_poly_compress_d11(uint8_t out[352], const int16_t a[256]) {
  compress_poly<mlkem_compress_d11, 11>(out, a);
}
void mlkem_poly_decompress_d4(int16_t r[256], const uint8_t in[128]) {
  decompress_poly<4>(r, in);
}
void mlkem_poly_decompress_d5(int16_t r[256], const uint8_t in[160]) {
  decompress_poly<5>(r, in);
}
void mlkem_poly_decompress_d10(int16_t r[256], const uint8_t in[320]) {
  decompress_poly<10>(r, in);
}
void mlkem_poly_decompress_d11(int16_t r[256], const uint8_t in[352]) {
  decompress_poly<11>(r, in);
}

void mlkem_poly_cbd2_portable(int16_t r[256], const uint8_t buf[128]) {
  for (int i = 0; i < 32; i++) {
    uint32_t t = load_u32_le(buf + 4 * i);
    // Adds neighbouring bits in place, giving sixteen 2-bit counts of 0 to 2. Each coefficient is
    // the difference of two counts, so it lies in -2..2: the nibble 0111 gives 2 - 1 = 1.
    uint32_t d = (t & 0x55555555) + ((t >> 1) & 0x55555555);
    for (int j = 0; j < 8; j++) {
      int16_t a = static_cast<int16_t>((d >> (4 * j)) & 3);
      int16_t b = static_cast<int16_t>((d >> (4 * j + 2)) & 3);
      r[8 * i + j] = static_cast<int16_t>(a - b);
    }
  }
}

void mlkem_poly_cbd3(int16_t r[256], const uint8_t buf[192]) {
  for (int i = 0; i < 64; i++) {
    const uint8_t *p = buf + 3 * i;
    // Assembled from three bytes because a four-byte load would read past the end of buf in the
    // last round.
    uint32_t t = p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    // Sums each group of three bits into a 3-bit field of 0 to 3, so coefficients lie in -3..3.
    uint32_t d = (t & 0x249249) + ((t >> 1) & 0x249249) + ((t >> 2) & 0x249249);
    for (int j = 0; j < 4; j++) {
      int16_t a = static_cast<int16_t>((d >> (6 * j)) & 7);
      int16_t b = static_cast<int16_t>((d >> (6 * j + 3)) & 7);
      r[4 * i + j] = static_cast<int16_t>(a - b);
    }
  }
}

// Appends accepted values after the first count entries and returns the new total, so a caller can
// resume with more bytes. Each three bytes hold two 12-bit candidates, and those of q or more are
// dropped to keep the result uniform: 01 2d 00 in hex gives 3329, rejected, and 2, accepted. One
// or two leftover bytes are ignored.
unsigned mlkem_rej_uniform_portable(int16_t *r, unsigned target, unsigned count, const uint8_t *buf,
                                    size_t buflen) {
  size_t pos = 0;
  while (count < target && pos + 3 <= buflen) {
    uint16_t d1 = static_cast<uint16_t>(buf[pos] | ((buf[pos + 1] & 0x0f) << 8));
    uint16_t d2 = static_cast<uint16_t>((buf[pos + 1] >> 4) | (buf[pos + 2] << 4));
    pos += 3;
    if (d1 < MLKEM_Q) r[count++] = static_cast<int16_t>(d1);
    // The count is checked again because the first candidate may have filled the last slot.
    if (count < target && d2 < MLKEM_Q) r[count++] = static_cast<int16_t>(d2);
  }
  return count;
}

void mlkem_poly_rej_uniform(int16_t r[256], const uint8_t seed[34]) {
  KeccakState st;
  uint8_t buf[3 * OZM_SHAKE128_RATE];
  SHAKE_Init(&st, OZM_SHAKE128_RATE);
  shake_absorb(&st, seed, 34);
  // Three blocks are 504 bytes, or 336 candidates, of which about 273 are expected to pass, so the
  // loop below seldom runs. The rate of 168 is a multiple of three, so no candidate straddles two
  // squeezes.
  SHAKE_Squeeze(buf, &st, sizeof(buf));
  unsigned count = mlkem_rej_uniform(r, 256, 0, buf, sizeof(buf));
  while (count < 256) {
    SHAKE_Squeeze(buf, &st, OZM_SHAKE128_RATE);
    count = mlkem_rej_uniform(r, 256, count, buf, OZM_SHAKE128_RATE);
  }
  mem_secure_zero(buf, sizeof(buf));
  mem_secure_zero(&st, sizeof(st));
}

void mlkem_poly_rej_uniform_x4(int16_t *r0, int16_t *r1, int16_t *r2, int16_t *r3,
                               const uint8_t seeds[4][34]) {
  KeccakStateX4 st;
  uint8_t buf[4][3 * OZM_SHAKE128_RATE];
  int16_t *r[4] = {r0, r1, r2, r3};
  shake128_x4_init(&st);
  shake128_x4_absorb_once(&st, seeds[0], seeds[1], seeds[2], seeds[3], 34);
  shake128_x4_squeezeblocks(buf[0], buf[1], buf[2], buf[3], &st, 3);
  unsigned count[4];
  for (int l = 0; l < 4; l++) count[l] = mlkem_rej_uniform(r[l], 256, 0, buf[l], sizeof(buf[l]));
  // The four lanes squeeze together, so this runs until the slowest is full. A finished lane calls
  // in with count equal to target and gains no further coefficients.
  while (count[0] < 256 || count[1] < 256 || count[2] < 256 || count[3] < 256) {
    shake128_x4_squeezeblocks(buf[0], buf[1], buf[2], buf[3], &st, 1);
    for (int l = 0; l < 4; l++) {
      count[l] = mlkem_rej_uniform(r[l], 256, count[l], buf[l], OZM_SHAKE128_RATE);
    }
  }
  mem_secure_zero(buf, sizeof(buf));
  mem_secure_zero(&st, sizeof(st));
}

void mlkem_prf_eta_x4(uint8_t *out0, uint8_t *out1, uint8_t *out2, uint8_t *out3, size_t outlen,
                      const uint8_t in[4][33]) {
  shake256_x4_oneshot(in[0], in[1], in[2], in[3], 33, out0, out1, out2, out3, outlen);
}

// Multiplies k pairs of NTT-form polynomials and sums them. Each coefficient pair is a product
// modulo X^2 minus a root; the cache already holds b's odd coefficient times that root.
void mlkem_polyvec_basemul_acc_portable(int16_t r[256], const int16_t *a, const int16_t *b,
                                        const int16_t *b_cache, int k) {
  for (int i = 0; i < 128; i++) {
    int32_t t0 = 0, t1 = 0;
    for (int p = 0; p < k; p++) {
      const int16_t *ap = a + 256 * p, *bp = b + 256 * p, *cp = b_cache + 128 * p;
      // Products are summed in 32 bits and reduced once per coefficient. With |a| below 4096, |b|
      // up to 8q and k = 4, the sum stays below 2^30 and the reduced value below 2^14. The result
      // carries a factor 2^-16.
      t0 +=
          static_cast<int32_t>(ap[2 * i + 1]) * cp[i] + static_cast<int32_t>(ap[2 * i]) * bp[2 * i];
      t1 += static_cast<int32_t>(ap[2 * i]) * bp[2 * i + 1] +
            static_cast<int32_t>(ap[2 * i + 1]) * bp[2 * i];
    }
    r[2 * i] = mont_reduce(t0);
    r[2 * i + 1] = mont_reduce(t1);
  }
}

namespace {

// One complete set of implementations, so the wrappers below take every operation from the same
// row. Initialisers are positional and must follow the field order.
struct PolyKernels {
  const char *name;
  void (*func)(int16_t r[256]);  // the NTT, standing for the family
  void (*invntt)(int16_t r[256]);
  void (*basemul)(int16_t r[256], const int16_t *a, const int16_t *b, const int16_t *b_cache,
                  int k);
  void (*reduce)(int16_t r[256]);
  void (*cbd2)(int16_t r[256], const uint8_t buf[128]);
  unsigned (*rej)(int16_t *r, unsigned target, unsigned count, const uint8_t *buf, size_t buflen);
};

int has_avx2(void) {
  return cpu_has_avx2();
}

const PolyKernels &poly_kernels(void) {
  static const KernelRow<PolyKernels> kRows[] = {
      {has_avx2,
       {"avx2", mlkem_poly_ntt_avx2, mlkem_poly_invntt_tomont_avx2, mlkem_polyvec_basemul_acc_avx2,
        mlkem_poly_reduce_avx2, mlkem_poly_cbd2_avx2, mlkem_rej_uniform_avx2}},
      {kernel_always,
       {"portable", mlkem_poly_ntt_portable, mlkem_poly_invntt_tomont_portable,
        mlkem_polyvec_basemul_acc_portable, mlkem_poly_reduce_portable, mlkem_poly_cbd2_portable,
        mlkem_rej_uniform_portable}},
  };
  // A function-local static is initialised once, even with concurrent first callers, so the choice
  // holds for the life of the process.
  static const PolyKernels chosen = kernel_pick(kRows);
  return chosen;
}

}  // namespace

const char *mlkem_poly_kernel_name(void) {
  return poly_kernels().name;
}

void mlkem_poly_ntt(int16_t r[256]) {
  poly_kernels().func(r);
}

void mlkem_poly_invntt_tomont(int16_t r[256]) {
  poly_kernels().invntt(r);
}

void mlkem_polyvec_basemul_acc(int16_t r[256], const int16_t *a, const int16_t *b,
                               const int16_t *b_cache, int k) {
  poly_kernels().basemul(r, a, b, b_cache, k);
}

void mlkem_poly_reduce(int16_t r[256]) {
  poly_kernels().reduce(r);
}

void mlkem_poly_cbd2(int16_t r[256], const uint8_t buf[128]) {
  poly_kernels().cbd2(r, buf);
}

unsigned mlkem_rej_uniform(int16_t *r, unsigned target, unsigned count, const uint8_t *buf,
                           size_t buflen) {
  return poly_kernels().rej(r, target, count, buf, buflen);
}

// Fills a with k * k polynomials in row order, entry (i, j) starting at 256 * (i * k + j). Four
// are sampled at a time and the remainder singly: k = 3 takes two batches and one single.
void mlkem_gen_matrix(int16_t *a, const uint8_t rho[32], int transposed, int k) {
  uint8_t seeds[4][34];
  int total = k * k, m = 0;
  for (; m + 4 <= total; m += 4) {
    for (int l = 0; l < 4; l++) {
      int i = (m + l) / k, j = (m + l) % k;
      memcpy(seeds[l], rho, 32);
      // The two index bytes are column then row, and swapping them yields the transpose without
      // moving any data. For k = 3, entry 5 is row 1, column 2, so its seed ends in 2, 1, or in 1,
      // 2 when transposed.
      seeds[l][32] = static_cast<uint8_t>(transposed ? i : j);
      seeds[l][33] = static_cast<uint8_t>(transposed ? j : i);
    }
    mlkem_poly_rej_uniform_x4(a + 256 * m, a + 256 * (m + 1), a + 256 * (m + 2), a + 256 * (m + 3),
                              seeds);
  }
  for (; m < total; m++) {
    int i = m / k, j = m % k;
    memcpy(seeds[0], rho, 32);
    seeds[0][32] = static_cast<uint8_t>(transposed ? i : j);
    seeds[0][33] = static_cast<uint8_t>(transposed ? j : i);
    mlkem_poly_rej_uniform(a + 256 * m, seeds[0]);
  }
  mem_secure_zero(seeds, sizeof(seeds));
}

}  // namespace ozm_lc
