// Helpers of the big-number tests: owning handles, operands with edge
// values and untrimmed widths, and conversions to the two reference
// libraries (GMP integers and OpenSSL's BIGNUM), which serve as oracles.
#ifndef OZM_LC_TESTS_BN_TEST_UTIL_H
#define OZM_LC_TESTS_BN_TEST_UTIL_H

#include <gmp.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ozm_lc/bn.h"

typedef struct bignum_st BIGNUM;

namespace ozm_lc_test {

struct BnFree {
  void operator()(ozm_lc::BigNum *bn) const { ozm_lc::bn_release(bn); }
};
using Bn = std::unique_ptr<ozm_lc::BigNum, BnFree>;

struct PoolFree {
  void operator()(ozm_lc::BnScratchPool *p) const { ozm_lc::bn_ctx_release(p); }
};
using Pool = std::unique_ptr<ozm_lc::BnScratchPool, PoolFree>;

inline Bn new_bn() {
  return Bn(ozm_lc::bn_alloc());
}
inline Pool new_pool() {
  return Pool(ozm_lc::bn_ctx_alloc());
}

// A GMP integer that frees itself.
struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  explicit Mpz(const char *text, int base = 0) { mpz_init_set_str(v, text, base); }
  Mpz(const Mpz &o) { mpz_init_set(v, o.v); }
  Mpz &operator=(const Mpz &o) {
    mpz_set(v, o.v);
    return *this;
  }
  ~Mpz() { mpz_clear(v); }
  operator mpz_ptr() { return v; }
  operator mpz_srcptr() const { return v; }
};

Mpz to_mpz(const ozm_lc::BigNum *bn);
// |bn|'s value becomes |z| at the minimal width, or at |width| words when
// that is larger (zero words on top).
void set_from_mpz(ozm_lc::BigNum *bn, mpz_srcptr z, int width = 0);
Bn bn_from_mpz(mpz_srcptr z, int width = 0);
Bn bn_from_text(const char *text);   // GMP syntax: "0x..", "-12", ...
std::string mpz_text(mpz_srcptr z);  // hexadecimal, for messages

BIGNUM *to_openssl(const ozm_lc::BigNum *bn);
Bn from_openssl(const BIGNUM *bn);

// Operands of 0 to |max_words| words: random words, all-ones runs
// (2^64k - 1), 2^64k, 2^64k + 1, small values; random sign when |signed_ok|;
// one time in four with extra zero words on top.
class Operands {
 public:
  explicit Operands(uint64_t seed) : gen_(seed) {}
  Bn next(int max_words, bool signed_ok = true);
  // A positive odd number of exactly |words| significant words.
  Bn odd(int words);
  // A non-negative number below |m|, at |m|'s width.
  Bn below(const ozm_lc::BigNum *m);
  uint64_t word() { return gen_(); }
  std::mt19937_64 &gen() { return gen_; }

 private:
  std::mt19937_64 gen_;
};

// True when |bn| equals |z| (sign included).
bool equals(const ozm_lc::BigNum *bn, mpz_srcptr z);
// The reason of the newest queued error of library 3 (0 if none), and empties
// the queue.
int last_bn_reason();

}  // namespace ozm_lc_test

#endif  // OZM_LC_TESTS_BN_TEST_UTIL_H
