// Two constant-time exponentiations at once, one per CRT half, in 52-bit
// digits on the AVX-512 IFMA kernels; any other processor or size runs the
// single exponentiation twice.

#include <string.h>

#include "fipsmodule/bn/internal.h"
#include "fipsmodule/bn/rsaz_avx512.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

// Computes two modular exponentiations side by side, from validated big numbers down to digit
// kernels. A row of kForms, chosen by modulus size, carries the layout and kernels through the
// whole path; when no row fits, the entry point falls back to two separate exponentiations.
// Otherwise the inputs become 52-bit digits, the Montgomery constant is rebuilt for R' = 2^(52 *
// digits), and a fixed five-bit window loop raises both bases together. The results then return to
// 64-bit words and are reduced once. In every paired buffer the second half starts stride words
// after the first.
constexpr size_t kDigitBits = 52;
constexpr uint64_t kDigitMask = (uint64_t{1} << 52) - 1;

typedef void (*AmmFn)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *, uint64_t);
typedef void (*Amm2Fn)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *,
                       const uint64_t *);
typedef void (*Gather2Fn)(uint64_t *, const uint64_t *, uint64_t, uint64_t);

struct DigitForm {
  int bits;
  size_t digits;
  // Digits rounded up to whole four-lane vectors: 30 digits occupy 32 words, and the last two must
  // be zero.
  size_t stride;
  AmmFn amm;
  Amm2Fn amm2;
  Gather2Fn gather2;
};

// Digits are bits / 52 rounded up, so 1536 bits need 30 digits and R' = 2^1560.
const DigitForm kForms[] = {
    {1024, 20, 20, rsaz_mont_mul52_20, rsaz_mont_mul52_20_x2, rsaz_gather52_20_x2},
    {1536, 30, 32, rsaz_mont_mul52_30, rsaz_mont_mul52_30_x2, rsaz_gather52_30_x2},
    {2048, 40, 40, rsaz_mont_mul52_40, rsaz_mont_mul52_40_x2, rsaz_gather52_40_x2},
};

const DigitForm *form_for_bits(int bits) {
  for (const DigitForm &f : kForms) {
    if (f.bits == bits) return &f;
  }
  return nullptr;
}

// Window |b| of five bits of a zero-extended exponent; b is public.
uint64_t exponent_window(const uint64_t *exp, int b) {
  const size_t word = static_cast<size_t>(b) / 64, shift = static_cast<size_t>(b) % 64;
  uint64_t w = exp[word] >> shift;
  // From shift 60 on the window straddles two words: at b = 60 four bits come from this word and
  // the fifth from the next. The two parts never overlap, so xor joins them. The next word must be
  // readable, which the extra exponent word guarantees.
  if (shift > 59) w ^= exp[word + 1] << (64 - shift);
  return w & 31;
}

}  // namespace

// Rounds up: 1024 bits in 52-bit digits give 1075 / 52 = 20.
size_t number_of_digits(size_t bits, size_t digit_size) {
  return (bits + digit_size - 1) / digit_size;
}

// Ors the bit in, so the caller must supply words that are already zero to get a pure power of
// two.
void rsaz_set_bit(uint64_t *words, size_t bit) {
  words[bit / 64] |= uint64_t{1} << (bit % 64);
}

void rsaz_to_digits52(uint64_t *out, size_t out_len, const uint64_t *in, size_t in_bitsize) {
  const size_t in_words = number_of_digits(in_bitsize, 64);
  const size_t digits = number_of_digits(in_bitsize, kDigitBits);
  BN_CHECK(out_len >= digits);
  for (size_t k = 0; k < out_len; k++) {
    uint64_t d = 0;
    if (k < digits) {
      const size_t pos = kDigitBits * k, word = pos / 64, shift = pos % 64;
      d = in[word] >> shift;
      // A digit crosses into the next word once shift exceeds 12. Digit 1 starts at bit 52 and
      // takes 12 bits from word 0 and 40 from word 1.
      if (shift > 64 - kDigitBits && word + 1 < in_words) d |= in[word + 1] << (64 - shift);
      d &= kDigitMask;
    }
    out[k] = d;
  }
  // Bits of the top word beyond in_bitsize are not part of the value.
  const size_t top = in_bitsize % kDigitBits;
  // For 1024 bits the top digit keeps 1024 - 19 * 52 = 36 bits; a size divisible by 52 needs no
  // cut.
  if (top != 0) out[digits - 1] &= (uint64_t{1} << top) - 1;
}

// Digits are merged with or, not added, so each must already be below 2^52; an unpropagated carry
// would corrupt the neighbouring digit. Bits at or above out_bitsize are dropped.
void rsaz_from_digits52(uint64_t *out, size_t out_bitsize, const uint64_t *in) {
  const size_t out_words = number_of_digits(out_bitsize, 64);
  const size_t digits = number_of_digits(out_bitsize, kDigitBits);
  for (size_t j = 0; j < out_words; j++) out[j] = 0;
  for (size_t k = 0; k < digits; k++) {
    const size_t pos = kDigitBits * k, word = pos / 64, shift = pos % 64;
    out[word] |= in[k] << shift;
    if (shift > 64 - kDigitBits && word + 1 < out_words) out[word + 1] |= in[k] >> (64 - shift);
  }
  const size_t top = out_bitsize % 64;
  if (top != 0) out[out_words - 1] &= (uint64_t{1} << top) - 1;
}

// Expects base, m and rr as digit pairs, with rr = R'^2 mod each modulus. out may be rr, because
// rr is last read while building the table and out is written only by the closing product. Returns
// 0 for an unsupported size or a failed allocation.
int rsaz_x2_mod_exp_core(uint64_t *out, const uint64_t *base, const uint64_t *exp1,
                         const uint64_t *exp2, const uint64_t *m, const uint64_t *rr, uint64_t k0_1,
                         uint64_t k0_2, int bits) {
  const DigitForm *form = form_for_bits(bits);
  if (form == nullptr) return 0;
  const size_t stride = form->stride, exp_words = static_cast<size_t>(bits) / 64;
  // y and x take one pair each, the table 32 pairs, and each exponent one word more than its size.
  const size_t words = 2 * stride + 2 * stride + 64 * stride + 2 * (exp_words + 1);
  uint8_t *block = static_cast<uint8_t *>(mem_zalloc(8 * words + 64));
  if (block == nullptr) return 0;
  uint64_t *y = static_cast<uint64_t *>(align_pointer(block, 64));
  uint64_t *x = y + 2 * stride;
  uint64_t *table = x + 2 * stride;
  uint64_t *e1 = table + 64 * stride;
  uint64_t *e2 = e1 + exp_words + 1;
  const uint64_t k0[2] = {k0_1, k0_2};
  const size_t pair = 2 * stride;

  x[0] = 1;
  x[stride] = 1;
  // Entry 0 becomes R' mod m, the Montgomery form of 1, so a zero window multiplies like any
  // other.
  form->amm2(table, x, rr, m, k0);
  form->amm2(table + pair, base, rr, m, k0);
  // Entry 2i is the square of entry i, and 2i + 1 adds one factor of the base. Round 3 fills
  // entries 6 and 7 from entry 3, which round 1 has already written.
  for (size_t i = 1; i < 16; i++) {
    form->amm2(table + 2 * i * pair, table + i * pair, table + i * pair, m, k0);
    form->amm2(table + (2 * i + 1) * pair, table + 2 * i * pair, table + pair, m, k0);
  }
  memcpy(e1, exp1, 8 * exp_words);
  memcpy(e2, exp2, 8 * exp_words);

  // The top window takes the bits left over by five: 4 for 1024, 1 for 1536, 3 for 2048. That
  // makes every later window start at a multiple of five and the last one at bit 0.
  const int rem = bits % 5;
  BN_CHECK(rem == 4 || rem == 1 || rem == 3);
  int b = bits - rem;
  // No mask is needed: for 1024 bits, b = 1020 shifts the last word by 60 and leaves just four
  // bits.
  form->gather2(y, table, e1[b / 64] >> (b % 64), e2[b / 64] >> (b % 64));
  for (b -= 5; b >= 0; b -= 5) {
    form->gather2(x, table, exponent_window(e1, b), exponent_window(e2, b));
    // Five squarings move the accumulated exponent up one window before the product adds the new
    // one.
    for (int s = 0; s < 5; s++) form->amm2(y, y, y, m, k0);
    form->amm2(y, y, x, m, k0);
  }
  // x still holds the last gathered entries, so it is cleared before becoming 1. Multiplying by 1
  // divides by R' and leaves the Montgomery form, with a result of at most m.
  memset(x, 0, 8 * pair);
  x[0] = 1;
  x[stride] = 1;
  form->amm2(out, y, x, m, k0);
  mem_secure_zero(block, 8 * words + 64);
  mem_free(block);
  return 1;
}

// m1 and m2 are read again after the results are written, so neither result may overlap a modulus.
int bn_rsaz_x2_mod_exp(uint64_t *res1, const uint64_t *base1, const uint64_t *exp1,
                       const uint64_t *m1, const uint64_t *rr1, uint64_t k0_1, uint64_t *res2,
                       const uint64_t *base2, const uint64_t *exp2, const uint64_t *m2,
                       const uint64_t *rr2, uint64_t k0_2, int bits) {
  const DigitForm *form = form_for_bits(bits);
  if (form == nullptr) return 0;
  const size_t digits = form->digits, stride = form->stride, ubits = static_cast<size_t>(bits);
  // For 1024 bits this is 4 * (1040 - 1024) = 64.
  const size_t coefficient_exp = 4 * (kDigitBits * digits - ubits);
  const size_t len = 8 * 7 * stride + 64;
  uint8_t *block = static_cast<uint8_t *>(mem_zalloc(len));
  if (block == nullptr) return 0;
  uint64_t *base = static_cast<uint64_t *>(align_pointer(block, 64));
  uint64_t *m = base + 2 * stride;
  uint64_t *rr = m + 2 * stride;
  uint64_t *coefficient = rr + 2 * stride;
  rsaz_to_digits52(base, stride, base1, ubits);
  rsaz_to_digits52(base + stride, stride, base2, ubits);
  rsaz_to_digits52(m, stride, m1, ubits);
  rsaz_to_digits52(m + stride, stride, m2, ubits);
  rsaz_to_digits52(rr, stride, rr1, ubits);
  rsaz_to_digits52(rr + stride, stride, rr2, ubits);
  // 2^(2 bits) becomes 2^(4 bits - 52 digits), then R'^2 = 2^(104 digits).
  rsaz_set_bit(coefficient, 64 * (coefficient_exp / kDigitBits) + coefficient_exp % kDigitBits);
  const uint64_t k0[2] = {k0_1, k0_2};
  for (int h = 0; h < 2; h++) {
    uint64_t *r = rr + h * stride;
    const uint64_t *mh = m + h * stride;
    form->amm(r, r, r, mh, k0[h]);
    form->amm(r, r, coefficient, mh, k0[h]);
  }
  int ok = rsaz_x2_mod_exp_core(rr, base, exp1, exp2, m, rr, k0_1, k0_2, bits);
  if (ok) {
    const size_t words = ubits / 64;
    // The digit form of the bases is no longer needed, and its space exceeds the words required
    // here.
    BN_ULONG *scratch = base;
    rsaz_from_digits52(res1, ubits, rr);
    rsaz_from_digits52(res2, ubits, rr + stride);
    bn_words_reduce_once_inplace(res1, 0, m1, scratch, words);
    bn_words_reduce_once_inplace(res2, 0, m2, scratch, words);
  }
  mem_secure_zero(block, len);
  mem_free(block);
  return ok;
}

namespace {

// The row of the size table both halves fit, or none.
const DigitForm *dual_form(const BigNum *a1, const BigNum *p1, const BigNum *m1, const BigNum *a2,
                           const BigNum *p2, const BigNum *m2) {
  if (!cpu_has_avx512_ifma_set()) return nullptr;
  for (const DigitForm &f : kForms) {
    const int words = f.bits / 64;
    const unsigned bits = static_cast<unsigned>(f.bits);
    // Widths must match exactly, as the kernels read that many words, and both moduli must have
    // the same full bit length. A 1024-bit and a 1536-bit half together match no row.
    if (a1->width == words && p1->width == words && BN_num_bits(m1) == bits && a2->width == words &&
        p2->width == words && BN_num_bits(m2) == bits) {
      return &f;
    }
  }
  return nullptr;
}

bool base_not_reduced(const BigNum *a, const BigNum *m) {
  return a->neg || constant_time_declassify_int(BN_ucmp(a, m) >= 0);
}

}  // namespace

int bn_mod_exp_mont_secret_x2(BigNum *r1, const BigNum *a1, const BigNum *p1, const BigNum *m1,
                              const MontgomeryContext *mont1, BigNum *r2, const BigNum *a2,
                              const BigNum *p2, const BigNum *m2, const MontgomeryContext *mont2,
                              BnScratchPool *pool) {
  const DigitForm *form = dual_form(a1, p1, m1, a2, p2, m2);
  if (form == nullptr) {
    const int first = bn_mod_exp_mont_secret(r1, a1, p1, m1, pool, mont1);
    // The second half runs even if the first failed, and success needs both.
    const int second = bn_mod_exp_mont_secret(r2, a2, p2, m2, pool, mont2);
    return first & second;
  }
  const size_t words = static_cast<size_t>(form->bits / 64);
  if (!bn_grow_words(r1, words) || !bn_grow_words(r2, words)) return 0;
  if (mont1 == nullptr || mont2 == nullptr) return 0;
  if (!constant_time_declassify_int(BN_is_odd(m1) & BN_is_odd(m2))) {
    OZM_PUT_ERROR(BN, OZM_BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (m1->neg || m2->neg) {
    OZM_PUT_ERROR(BN, OZM_BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (base_not_reduced(a1, m1) || base_not_reduced(a2, m2)) {
    OZM_PUT_ERROR(BN, OZM_BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  // The digit conversion reads exactly this many words of each r_squared.
  BN_CHECK(mont1->r_squared.width == static_cast<int>(words) &&
           mont2->r_squared.width == static_cast<int>(words));
  const int ok =
      bn_rsaz_x2_mod_exp(r1->d, a1->d, p1->d, m1->d, mont1->r_squared.d, mont1->n0_inv[0], r2->d,
                         a2->d, p2->d, m2->d, mont2->r_squared.d, mont2->n0_inv[0], form->bits);
  // The widths stay at full size, with leading zero words kept.
  r1->width = static_cast<int>(words);
  r2->width = static_cast<int>(words);
  r1->neg = 0;
  r2->neg = 0;
  return ok;
}

}  // namespace ozm_lc
