// The number record: storage, small values, lengths and single bits.

#include <stdlib.h>

#include <initializer_list>

#include "fipsmodule/bn/internal.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

// Manages number records: an array d of dmax words, of which the low width words hold the
// magnitude, plus a sign and ownership flags. Leading zero words are allowed, so functions that
// need the true length look for the top non-zero word, and trimming is a separate step. Setters
// obtain room through bn_grow_words before writing, and that call fails for borrowed arrays that
// are too small. Zero is kept non-negative by trimming and by the sign setter, which comparisons
// rely on.
BigNum *bn_alloc(void) {
  BigNum *bn = static_cast<BigNum *>(mem_zalloc(sizeof(BigNum)));
  if (bn == nullptr) return nullptr;
  bn->flags = BN_FLAG_OWNS_RECORD;
  return bn;
}

BigNum *bn_alloc_alias(void) {
  return bn_alloc();
}

// Prepares a record that was not allocated here, such as one on the stack. It overwrites d without
// freeing it, so it must not be used on a record that already holds an array.
void bn_init_record(BigNum *bn) {
  bn->d = nullptr;
  bn->width = 0;
  bn->dmax = 0;
  bn->neg = 0;
  bn->flags = 0;
}

// Borrowed words are left to their owner, and the record itself is freed only if bn_alloc made it.
// Null is accepted.
void bn_release(BigNum *bn) {
  if (bn == nullptr) return;
  if (!(bn->flags & BN_FLAG_STATIC_DATA)) mem_free(bn->d);
  if (bn->flags & BN_FLAG_OWNS_RECORD) {
    mem_free(bn);
  } else {
    bn->d = nullptr;
  }
}

void bn_release_secret(BigNum *bn) {
  bn_release(bn);
}

namespace {

// Word by word through a volatile pointer, not by the C library's copy: that
// one leaves a value's words in vector registers, which the dynamic linker
// saves on the stack at the first call of a library function, so a copied
// private value could end up there.
void copy_words(BN_ULONG *dst, const BN_ULONG *src, size_t words) {
  volatile BN_ULONG *out = dst;
  for (size_t i = 0; i < words; i++) out[i] = src[i];
}

}  // namespace

BigNum *bn_clone(const BigNum *src) {
  if (src == nullptr) return nullptr;
  BigNum *copy = bn_alloc();
  if (copy == nullptr) return nullptr;
  if (bn_copy_value(copy, src) == nullptr) {
    bn_release(copy);
    return nullptr;
  }
  return copy;
}

// Copies the width as it stands, leading zeros included, so a fixed-width value stays fixed-width.
// The flags of dst are kept, and a failed growth leaves its value unchanged.
BigNum *bn_copy_value(BigNum *dst, const BigNum *src) {
  if (dst == src) return dst;
  if (!bn_grow_words(dst, static_cast<size_t>(src->width))) return nullptr;
  copy_words(dst->d, src->d, static_cast<size_t>(src->width));
  dst->width = src->width;
  dst->neg = src->neg;
  return dst;
}

void bn_wipe(BigNum *bn) {
  // Clears the full capacity, not just width words, because a number that shrank can still have
  // old words above its width.
  if (bn->d != nullptr) mem_secure_zero(bn->d, sizeof(BN_ULONG) * static_cast<size_t>(bn->dmax));
  bn->width = 0;
  bn->neg = 0;
}

// Ensures capacity only: the width stays the same, and words above it may hold old data when no
// new array is needed. Pointers to d taken earlier are invalid after a growth. On failure the
// number is untouched.
int bn_grow_words(BigNum *bn, size_t words) {
  if (words <= static_cast<size_t>(bn->dmax)) return 1;
  if (words > static_cast<size_t>(BN_MAX_WORDS)) {
    OZM_PUT_ERROR(BN, OZM_BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  // A borrowed array cannot be replaced. Requests within its dmax have already succeeded above.
  if (bn->flags & BN_FLAG_STATIC_DATA) {
    OZM_PUT_ERROR(BN, OZM_BN_R_EXPAND_ON_STATIC_BIGNUM_DATA);
    return 0;
  }
  BN_ULONG *a = static_cast<BN_ULONG *>(mem_calloc(words, sizeof(BN_ULONG)));
  if (a == nullptr) return 0;
  copy_words(a, bn->d, static_cast<size_t>(bn->width));
  mem_free(bn->d);
  bn->d = a;
  bn->dmax = static_cast<int>(words);
  return 1;
}

int bn_grow_bits(BigNum *bn, size_t bits) {
  if (bits + 63 < bits) {
    OZM_PUT_ERROR(BN, OZM_BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  return bn_grow_words(bn, (bits + 63) / 64);
}

int bn_resize_words(BigNum *bn, size_t words) {
  size_t width = static_cast<size_t>(bn->width);
  if (words <= width) {
    // Shrinking may drop only zero words, so the value never changes.
    if (!bn_fits_in_words(bn, words)) {
      OZM_PUT_ERROR(BN, OZM_BN_R_BIGNUM_TOO_LONG);
      return 0;
    }
    bn->width = static_cast<int>(words);
    return 1;
  }
  if (!bn_grow_words(bn, words)) return 0;
  // The existing capacity may contain stale words, so the newly exposed ones are cleared before
  // the width includes them.
  memset(bn->d + width, 0, sizeof(BN_ULONG) * (words - width));
  bn->width = static_cast<int>(words);
  return 1;
}

int bn_minimal_width(const BigNum *bn) {
  int w = bn->width;
  // The position of the top non-zero word is public; the words are not.
  while (w > 0 && constant_time_declassify_int(bn->d[w - 1] == 0)) w--;
  return w;
}

int bn_significant_words(const BigNum *bn) {
  return bn_minimal_width(bn);
}

void bn_trim_width(BigNum *bn) {
  bn->width = bn_minimal_width(bn);
  // A zero result loses its sign here, so no caller has to handle a negative zero.
  if (bn->width == 0) bn->neg = 0;
}

// ORs every word from index n upward instead of stopping at the first non-zero one. With n = 0
// this is the zero test used by BN_is_zero.
int bn_fits_in_words(const BigNum *bn, size_t n) {
  BN_ULONG acc = 0;
  for (size_t i = n; i < static_cast<size_t>(bn->width); i++) acc |= bn->d[i];
  return acc == 0;
}

// mask must be all ones, which takes a, or zero, which takes b; other values would mix bits of
// both. out may be either input.
void bn_select_words(BN_ULONG *out, BN_ULONG mask, const BN_ULONG *a, const BN_ULONG *b, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = constant_time_select_w(mask, a[i], b[i]);
}

int bn_set_words(BigNum *bn, const BN_ULONG *words, size_t n) {
  if (!bn_grow_words(bn, n)) return 0;
  memmove_safe(bn->d, words, sizeof(BN_ULONG) * n);
  bn->width = static_cast<int>(n);
  bn->neg = 0;
  return 1;
}

// Borrows the array without copying it, so the words must outlive the record's use of them. Any
// array the record owned is freed first.
void bn_attach_static_words(BigNum *bn, const BN_ULONG *words, size_t n) {
  BN_CHECK(n <= static_cast<size_t>(BN_MAX_WORDS));
  if (!(bn->flags & BN_FLAG_STATIC_DATA)) mem_free(bn->d);
  // The flag keeps the array from ever being written through growth or
  // release; callers hand in arrays they may write or only read.
  bn->d = const_cast<BN_ULONG *>(words);
  bn->width = static_cast<int>(n);
  bn->dmax = static_cast<int>(n);
  bn->neg = 0;
  bn->flags |= BN_FLAG_STATIC_DATA;
}

void bn_set_zero(BigNum *bn) {
  bn->width = 0;
  bn->neg = 0;
}

int bn_set_one(BigNum *bn) {
  return bn_set_word(bn, 1);
}

int bn_set_word(BigNum *bn, BN_ULONG w) {
  if (w == 0) {
    bn_set_zero(bn);
    return 1;
  }
  if (!bn_grow_words(bn, 1)) return 0;
  bn->neg = 0;
  bn->d[0] = w;
  bn->width = 1;
  return 1;
}

int bn_set_u64(BigNum *bn, uint64_t w) {
  return bn_set_word(bn, w);
}

// Ignores the sign and returns all ones when the value needs more than one word. The value 2^64 -
// 1 gives the same answer; bn_get_u64 tells the two apart by its return value.
BN_ULONG bn_get_word(const BigNum *bn) {
  switch (bn_minimal_width(bn)) {
    case 0:
      return 0;
    case 1:
      return bn->d[0];
    default:
      return ~static_cast<BN_ULONG>(0);
  }
}

int bn_get_u64(const BigNum *bn, uint64_t *out) {
  switch (bn_minimal_width(bn)) {
    case 0:
      *out = 0;
      return 1;
    case 1:
      *out = bn->d[0];
      return 1;
    default:
      return 0;
  }
}

void bn_set_negative(BigNum *bn, int negative) {
  bn->neg = (negative != 0 && !BN_is_zero(bn)) ? 1 : 0;
}

int BN_is_negative(const BigNum *bn) {
  return bn->neg != 0;
}

int bn_test_flags(const BigNum *bn, int mask) {
  return bn->flags & mask;
}

void bn_noop(BigNum *, int) {}

namespace {

const BN_ULONG kOneWord = 1;
BigNum g_one;
CryptoOnce g_one_once = CRYPTO_ONCE_INIT;

// The shared record points at a constant word, and the static flag makes growth fail and keeps
// release from freeing it.
void build_one(void) {
  g_one.d = const_cast<BN_ULONG *>(&kOneWord);
  g_one.width = 1;
  g_one.dmax = 1;
  g_one.neg = 0;
  g_one.flags = BN_FLAG_STATIC_DATA;
}

}  // namespace

const BigNum *bn_constant_one(void) {
  thread_run_once(&g_one_once, build_one);
  return &g_one;
}

unsigned bn_word_bit_length(BN_ULONG x) {
  // Counts the topmost bit itself; the loop then adds the distance that bit can be moved down.
  unsigned bits = (x != 0);
  for (unsigned s : {32u, 16u, 8u, 4u, 2u, 1u}) {
    BN_ULONG y = x >> s;
    // y is below 2^63 because s is at least 1, so 0 - y has its top bit set exactly when y is
    // non-zero. m is then all ones and x is replaced by y without a branch. For x = 0x90 the steps
    // 4, 2 and 1 apply, giving 1 + 4 + 2 + 1 = 8.
    BN_ULONG m = 0 - ((0 - y) >> 63);
    bits += s & static_cast<unsigned>(m);
    x ^= (x ^ y) & m;
  }
  return bits;
}

unsigned BN_num_bits(const BigNum *bn) {
  int w = bn_minimal_width(bn);
  if (w == 0) return 0;
  return static_cast<unsigned>(w - 1) * 64 + bn_word_bit_length(bn->d[w - 1]);
}

// The parentheses around the name would keep a function-like macro of that name from expanding
// here. The result rounds up: 9 bits need 2 bytes, and zero needs none.
unsigned(BN_num_bytes)(const BigNum *bn) {
  return (BN_num_bits(bn) + 7) / 8;
}

int BN_is_zero(const BigNum *bn) {
  return bn_fits_in_words(bn, 0);
}

int bn_abs_is_word(const BigNum *bn, BN_ULONG w) {
  // An empty number may have no array at all, so d[0] must not be read.
  if (bn->width == 0) return w == 0;
  BN_ULONG acc = bn->d[0] ^ w;
  for (int i = 1; i < bn->width; i++) acc |= bn->d[i];
  return acc == 0;
}

int bn_is_one(const BigNum *bn) {
  return bn->neg == 0 && bn_abs_is_word(bn, 1);
}

int bn_is_word(const BigNum *bn, BN_ULONG w) {
  return bn_abs_is_word(bn, w) && (w == 0 || bn->neg == 0);
}

int BN_is_odd(const BigNum *bn) {
  return bn->width > 0 && (bn->d[0] & 1) == 1;
}

int BN_is_pow2(const BigNum *bn) {
  int w = bn_minimal_width(bn);
  if (w == 0 || bn->neg) return 0;
  for (int i = 0; i < w - 1; i++) {
    if (bn->d[i] != 0) return 0;
  }
  // The minimal width makes t non-zero, so clearing its lowest set bit leaves zero only if it was
  // the only one.
  BN_ULONG t = bn->d[w - 1];
  return (t & (t - 1)) == 0;
}

int bn_equal_consttime(const BigNum *a, const BigNum *b) {
  const BigNum *lo = a->width <= b->width ? a : b;
  const BigNum *hi = a->width <= b->width ? b : a;
  BN_ULONG acc = 0;
  for (int i = 0; i < lo->width; i++) acc |= a->d[i] ^ b->d[i];
  // Numbers of different widths are equal only if the surplus words are zero. The loops always run
  // to the end, so timing follows the widths and not the contents.
  for (int i = lo->width; i < hi->width; i++) acc |= hi->d[i];
  BN_ULONG eq = constant_time_is_zero_w(acc) & constant_time_eq_int(a->neg, b->neg);
  return static_cast<int>(eq & 1);
}

int bn_set_bit(BigNum *bn, int n) {
  if (n < 0) return 0;
  int i = n / 64;
  if (i >= bn->width) {
    if (!bn_grow_words(bn, static_cast<size_t>(i) + 1)) return 0;
    // Growth does not clear words that were already within capacity, so the gap is zeroed first.
    // Setting bit 130 in a one-word number clears words 1 and 2, then sets bit 2 of word 2.
    for (int k = bn->width; k <= i; k++) bn->d[k] = 0;
    bn->width = i + 1;
  }
  bn->d[i] |= static_cast<BN_ULONG>(1) << (n % 64);
  return 1;
}

int bn_clear_bit(BigNum *bn, int n) {
  if (n < 0) return 0;
  int i = n / 64;
  // A bit beyond the width is reported as a failure, although it already reads as zero.
  if (i >= bn->width) return 0;
  bn->d[i] &= ~(static_cast<BN_ULONG>(1) << (n % 64));
  bn_trim_width(bn);
  return 1;
}

int bn_words_bit_is_set(const BN_ULONG *d, size_t len, size_t bit) {
  size_t i = bit / 64;
  if (i >= len) return 0;
  return static_cast<int>((d[i] >> (bit % 64)) & 1);
}

int BN_is_bit_set(const BigNum *bn, int n) {
  if (n < 0) return 0;
  return bn_words_bit_is_set(bn->d, static_cast<size_t>(bn->width), static_cast<size_t>(n));
}

// Keeps the low n bits, that is, the magnitude modulo 2^n. For n = 70, w is 1 and b is 6, so word
// 0 stays whole and word 1 keeps its low 6 bits. A number already shorter than that is left alone.
int bn_mask_bits(BigNum *bn, int n) {
  if (n < 0) return 0;
  int w = n / 64, b = n % 64;
  if (w >= bn->width) return 1;
  if (b == 0) {
    bn->width = w;
  } else {
    bn->width = w + 1;
    bn->d[w] &= ~(~static_cast<BN_ULONG>(0) << b);
  }
  bn_trim_width(bn);
  return 1;
}

// Checks that the number fits in len bytes, collecting all higher bytes before the test. Reading
// the words as bytes gives the right order only on a little-endian processor.
void bn_check_high_bytes_zero(const BigNum *bn, size_t len) {
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(bn->d);
  uint8_t acc = 0;
  for (size_t i = len; i < sizeof(BN_ULONG) * static_cast<size_t>(bn->width); i++) acc |= bytes[i];
  BN_CHECK(acc == 0);
}

void bn_abort_unreachable(void) {
  abort();
}

}  // namespace ozm_lc
