// wNAF recoding and the variable-time multi-scalar multiplication of
// signature verification (public scalars and points only).
#include <string.h>

#include "../bn/internal.h"
#include "internal.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Computes a sum of scalar multiples, optionally including the generator, in variable time and
// with one shared chain of doublings. Scalars are first recoded into signed digits that are zero
// or odd, and points get tables of their odd multiples; the main loop then walks the digits from
// the top, doubling once per position and adding a table entry for each nonzero digit. The
// recoding width 4 and kWnafTableSize belong together: digits reach at most 15 in magnitude, which
// is index 7 of the 8 entries.
enum : size_t { kWnafMaxDigits = EC_MAX_BYTES * 8 + 1, kWnafTableSize = 8 };

// Writes bits + 1 digits, lowest first, such that the sum of out[j]·2^j is k; k must be below
// 2^bits. The window holds the w + 1 bits from position j on, plus a carry. With w = 4 and k = 23,
// well below the top, bit 16 is set, so the digit is 23 - 32 = -9; the 32 left over comes out as
// digit 1 at j = 5. The limit w <= 7 keeps digits within int8_t.
void ec_compute_wnaf(int8_t *out, const EcScalar *k, size_t bits, int w) {
  EC_ASSERT(0 < w && w <= 7);
  EC_ASSERT(bits != 0);
  int bit = 1 << w;
  int next_bit = bit << 1;
  int mask = next_bit - 1;
  size_t num_words = (bits + 63) / 64;
  int window = static_cast<int>(k->words[0] & static_cast<BN_ULONG>(mask));
  for (size_t j = 0; j < bits + 1; j++) {
    EC_ASSERT(0 <= window && window <= next_bit);
    int digit = 0;
    if (window & 1) {
      if (window & bit) {
        digit = window - next_bit;
        // Near the top a positive digit is taken instead, so no carry runs past the end: window 23
        // gives 7 and leaves 16.
        if (j + static_cast<size_t>(w) + 1 >= bits) digit = window & (mask >> 1);
      } else {
        digit = window;
      }
      window -= digit;
      EC_ASSERT(window == 0 || window == next_bit || window == bit);
      EC_ASSERT(-bit < digit && digit < bit);
      EC_ASSERT(digit & 1);
    }
    out[j] = static_cast<int8_t>(digit);
    window >>= 1;
    window += bit * bn_words_bit_is_set(k->words, num_words, j + static_cast<size_t>(w) + 1);
    EC_ASSERT(window <= next_bit);
  }
  EC_ASSERT(window == 0);
}

// Entry j becomes (2j + 1)·P, reached by adding 2P to the entry before it.
void ec_wnaf_precompute_odd(const EcGroup *group, EcJacobianPoint *out, size_t count,
                            const EcJacobianPoint *p) {
  EC_ASSERT(count > 0);
  out[0] = *p;
  EcJacobianPoint two_p;
  ec_mont_dbl(group, &two_p, p);
  for (size_t j = 1; j < count; j++) ec_mont_add(group, &out[j], &out[j - 1], &two_p);
}

// The digit must be odd: -9 picks entry 4, which is 9·P, and negates it. Zero would pick P itself,
// so callers skip zero digits.
void ec_wnaf_lookup(const EcGroup *group, EcJacobianPoint *out, const EcJacobianPoint *table,
                    int digit) {
  if (digit < 0) {
    *out = table[(-digit) >> 1];
    ec_point_negate_jacobian(group, out);
  } else {
    *out = table[digit >> 1];
  }
}

int ec_mont_mul_public_batch(const EcGroup *group, EcJacobianPoint *out, const EcScalar *g_scalar,
                             const EcJacobianPoint *points, const EcScalar *scalars, size_t count) {
  size_t bits = BN_num_bits(&group->order.N);
  size_t len = bits + 1;
  EC_ASSERT(len <= kWnafMaxDigits);
  int8_t g_wnaf[kWnafMaxDigits];
  EcJacobianPoint g_table[kWnafTableSize];
  int8_t fixed_wnaf[3][kWnafMaxDigits];
  EcJacobianPoint fixed_tables[3][kWnafTableSize];
  int8_t(*wnaf)[kWnafMaxDigits] = fixed_wnaf;
  EcJacobianPoint(*tables)[kWnafTableSize] = fixed_tables;
  int8_t(*wnaf_alloc)[kWnafMaxDigits] = nullptr;
  EcJacobianPoint(*tables_alloc)[kWnafTableSize] = nullptr;
  // Up to three points fit the stack arrays; a failed allocation beyond that returns 0 with *out
  // untouched.
  if (count > 3) {
    wnaf_alloc = static_cast<int8_t(*)[kWnafMaxDigits]>(mem_calloc(count, kWnafMaxDigits));
    tables_alloc = static_cast<EcJacobianPoint(*)[kWnafTableSize]>(
        mem_calloc(count, sizeof(EcJacobianPoint) * kWnafTableSize));
    if (wnaf_alloc == nullptr || tables_alloc == nullptr) {
      mem_free(wnaf_alloc);
      mem_free(tables_alloc);
      return 0;
    }
    wnaf = wnaf_alloc;
    tables = tables_alloc;
  }
  if (g_scalar != nullptr) {
    ec_compute_wnaf(g_wnaf, g_scalar, bits, 4);
    ec_wnaf_precompute_odd(group, g_table, kWnafTableSize, &group->generator.jacobian);
  }
  for (size_t i = 0; i < count; i++) {
    ec_compute_wnaf(wnaf[i], &scalars[i], bits, 4);
    ec_wnaf_precompute_odd(group, tables[i], kWnafTableSize, &points[i]);
  }
  EcJacobianPoint acc, tmp;
  int acc_is_infinity = 1;
  for (size_t k = len; k-- > 0;) {
    // acc holds no value until the first ec_accumulate, so the flag must guard the doubling.
    if (!acc_is_infinity) ec_mont_dbl(group, &acc, &acc);
    if (g_scalar != nullptr && g_wnaf[k] != 0) {
      ec_wnaf_lookup(group, &tmp, g_table, g_wnaf[k]);
      ec_accumulate(group, &acc, &acc_is_infinity, &tmp);
    }
    for (size_t i = 0; i < count; i++) {
      if (wnaf[i][k] == 0) continue;
      ec_wnaf_lookup(group, &tmp, tables[i], wnaf[i][k]);
      ec_accumulate(group, &acc, &acc_is_infinity, &tmp);
    }
  }
  if (acc_is_infinity) ec_jacobian_set_infinity(&acc);
  *out = acc;
  mem_free(wnaf_alloc);
  mem_free(tables_alloc);
  return 1;
}

}  // namespace ozm_lc
