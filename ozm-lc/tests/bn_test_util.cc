/*
 * Moves big numbers between the library under test, GMP and OpenSSL, and produces the operands
 * that tests feed to them. GMP is the common form: text and computed values pass through it on
 * their way in, and comparisons are made on it. OpenSSL values travel as big-endian bytes. Both
 * routes carry only the magnitude, so the sign is always set separately afterwards.
 */
#include "bn_test_util.h"

#include <openssl/bn.h>
#include <string.h>

#include "ozm_lc/err.h"

namespace ozm_lc_test {

using namespace ozm_lc;

// Words go in least significant first, 8 bytes each.
Mpz to_mpz(const BigNum *bn) {
  Mpz z;
  if (bn->width > 0) mpz_import(z, static_cast<size_t>(bn->width), -1, 8, 0, 0, bn->d);
  if (bn->neg) mpz_neg(z, z);
  return z;
}

void set_from_mpz(BigNum *bn, mpz_srcptr z, int width) {
  size_t count = (mpz_sizeinbase(z, 2) + 63) / 64;
  // mpz_sizeinbase reports one digit even for zero, which would otherwise count as one word.
  if (mpz_sgn(z) == 0) count = 0;
  size_t words = count > static_cast<size_t>(width) ? count : static_cast<size_t>(width);
  // The spare word keeps the vector from being empty when z is zero.
  std::vector<uint64_t> d(words + 1, 0);
  size_t written = 0;
  if (count > 0) mpz_export(d.data(), &written, -1, 8, 0, 0, z);
  bn_set_words(bn, d.data(), words);
  bn_set_negative(bn, mpz_sgn(z) < 0);
}

Bn bn_from_mpz(mpz_srcptr z, int width) {
  Bn bn = new_bn();
  set_from_mpz(bn.get(), z, width);
  return bn;
}

Bn bn_from_text(const char *text) {
  Mpz z(text);
  return bn_from_mpz(z);
}

std::string mpz_text(mpz_srcptr z) {
  char *s = mpz_get_str(nullptr, 16, z);
  std::string out(s);
  // The string comes from GMP's allocator, so it must go back through GMP's own release function,
  // with its size including the terminator.
  void (*release)(void *, size_t);
  mp_get_memory_functions(nullptr, nullptr, &release);
  release(s, strlen(s) + 1);
  return out;
}

BIGNUM *to_openssl(const BigNum *bn) {
  std::vector<uint8_t> bytes(BN_num_bytes(bn) + 1);
  size_t n = bn_to_be_bytes_min(bn, bytes.data());
  BIGNUM *o = BN_bin2bn(bytes.data(), static_cast<int>(n), nullptr);
  BN_set_negative(o, bn->neg);
  return o;
}

Bn from_openssl(const BIGNUM *o) {
  std::vector<uint8_t> bytes((static_cast<size_t>(::BN_num_bits(o)) + 7) / 8 + 1);
  int n = BN_bn2bin(o, bytes.data());
  Bn bn(bn_from_be_bytes(bytes.data(), static_cast<size_t>(n), nullptr));
  bn_trim_width(bn.get());
  bn_set_negative(bn.get(), ::BN_is_negative(o));
  return bn;
}

Bn Operands::next(int max_words, bool signed_ok) {
  int words = static_cast<int>(gen_() % static_cast<uint64_t>(max_words + 1));
  std::vector<uint64_t> d(static_cast<size_t>(words));
  switch (gen_() % 6) {
    case 0:  // 2^64k - 1
      for (auto &w : d) w = ~0ull;
      break;
    case 1:  // 2^64(k-1)
      if (words > 0) d.back() = 1;
      break;
    case 2:  // 2^64(k-1) + 1
      if (words > 0) {
        d.back() = 1;
        d[0] |= 1;
      }
      break;
    case 3:  // a small value
      if (words > 0) {
        // Shrinks the operand to one word, whatever length was drawn.
        d.assign(1, gen_() % 5);
      }
      break;
    default:
      for (auto &w : d) w = gen_();
      // Clears up to 63 leading bits, so lengths are not always whole words.
      if (words > 0 && gen_() % 2) d.back() >>= gen_() % 64;
  }
  // The extra words come on top of max_words, so the width can reach max_words + 3.
  size_t extra = gen_() % 4 == 0 ? gen_() % 3 + 1 : 0;
  d.resize(d.size() + extra, 0);
  Bn bn = new_bn();
  bn_set_words(bn.get(), d.data(), d.size());
  if (signed_ok && gen_() % 2) bn_set_negative(bn.get(), 1);
  return bn;
}

// words must be at least 1, as the first and last words are accessed unconditionally.
Bn Operands::odd(int words) {
  std::vector<uint64_t> d(static_cast<size_t>(words));
  for (auto &w : d) w = gen_();
  d[0] |= 1;
  if (d.back() == 0) d.back() = 1;
  Bn bn = new_bn();
  bn_set_words(bn.get(), d.data(), d.size());
  return bn;
}

// m must not be zero, since GMP cannot reduce by it. The draw is one word wider than m, which
// keeps the reduced value close to uniform.
Bn Operands::below(const BigNum *m) {
  Mpz mz = to_mpz(m), z;
  mpz_abs(mz, mz);
  std::vector<uint64_t> d(static_cast<size_t>(m->width) + 1);
  for (auto &w : d) w = gen_();
  mpz_import(z, d.size(), -1, 8, 0, 0, d.data());
  if (gen_() % 8 == 0) mpz_set_ui(z, gen_() % 3);
  // Replaces a small value chosen just above when both draws hit.
  if (gen_() % 8 == 0) mpz_sub_ui(z, mz, 1);
  mpz_mod(z, z, mz);
  return bn_from_mpz(z, m->width);
}

bool equals(const BigNum *bn, mpz_srcptr z) {
  Mpz got = to_mpz(bn);
  // GMP has no negative zero, so that form has to be rejected separately.
  return mpz_cmp(got, z) == 0 && !(bn->neg && bn_minimal_width(bn) == 0);
}

int last_bn_reason() {
  uint32_t code = err_peek_newest();
  err_queue_clear();
  if (err_code_library(code) != 3) return 0;
  return static_cast<int>(err_code_reason(code));
}

}  // namespace ozm_lc_test
