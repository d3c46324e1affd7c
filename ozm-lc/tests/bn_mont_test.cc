// Montgomery contexts and products, the word and window kernels, and
// modular exponentiation, against GMP (and OpenSSL's constant-time
// exponentiation).

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <thread>

#include "bn_test_util.h"
#include "fipsmodule/bn/internal.h"
#include "fipsmodule/bn/mont_small.h"
#include "ozm_lc/err.h"
#include "test_util.h"

namespace bn_mont_test {

using namespace ozm_lc;
using namespace ozm_lc_test;

namespace {

// Lets a unique_ptr release the context, also when an ASSERT leaves the test early.
struct MontFree {
  void operator()(MontgomeryContext *m) const { bn_mont_ctx_release(m); }
};
using Mont = std::unique_ptr<MontgomeryContext, MontFree>;

// a * b / R mod n, R = 2^(64 * words of n).
Mpz mont_product(mpz_srcptr a, mpz_srcptr b, mpz_srcptr n) {
  // The word count comes from the bit length of n, so a 65-bit n gives (65 + 63) / 64 = 2 words
  // and R = 2^128. This matches a context only if the top word of its modulus is not zero.
  Mpz r, rinv, want;
  mpz_set_ui(r, 1);
  mpz_mul_2exp(r, r, 64 * ((mpz_sizeinbase(n, 2) + 63) / 64));
  // R has an inverse because n is odd. For n = 7, R = 2^64 is 2 mod 7 with inverse 4, so a = 3 and
  // b = 5 give 15 * 4 = 60, which is 4 mod 7.
  mpz_invert(rinv, r, n);
  mpz_mul(want, a, b);
  mpz_mul(want, want, rinv);
  mpz_mod(want, want, n);
  return want;
}

TEST(BnMontgomery, ModulusChecks) {
  struct Case {
    const char *mod;
    int reason;
  } cases[] = {{"0", OZM_BN_R_DIV_BY_ZERO},
               {"2", OZM_BN_R_CALLED_WITH_EVEN_MODULUS},
               {"-3", OZM_BN_R_NEGATIVE_NUMBER}};
  for (const Case &c : cases) {
    Mont m(bn_mont_ctx_alloc());
    err_queue_clear();
    EXPECT_EQ(bn_mont_ctx_set(m.get(), bn_from_text(c.mod).get(), nullptr), 0);
    EXPECT_EQ(last_bn_reason(), c.reason) << c.mod;
  }
  Mpz big;
  // 2^65536 + 1 takes 1025 words, one more than the widest modulus accepted below.
  mpz_setbit(big, 64 * 1024);
  mpz_add_ui(big, big, 1);
  Mont m(bn_mont_ctx_alloc());
  EXPECT_EQ(bn_mont_ctx_set_modulus(m.get(), bn_from_mpz(big).get()), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_BIGNUM_TOO_LONG);
  // mpz_setbit only adds a bit, so the old value has to go first. The number is initialised again
  // at once because Mpz still owns it.
  mpz_clear(big);
  mpz_init(big);
  mpz_setbit(big, 64 * 1024 - 1);
  mpz_add_ui(big, big, 1);
  // 2^65535 + 1 fills exactly 1024 words but arrives padded to 1030. The limit applies to the
  // value, and N is stored without the leading zero words.
  ASSERT_TRUE(bn_mont_ctx_set_modulus(m.get(), bn_from_mpz(big, 1030).get()));
  EXPECT_EQ(m->N.width, 1024);
}

TEST(BnMontgomery, BothSquareComputationsAgree) {
  Operands ops(10);
  Pool pool = new_pool();
  std::vector<Bn> moduli;
  moduli.push_back(bn_from_text("1"));
  moduli.push_back(bn_from_text("0x1000000000000000b"));  // 65 bits
  for (int w = 1; w <= 40; w++) moduli.push_back(ops.odd(w));
  for (const Bn &n : moduli) {
    Mont pub(bn_mont_ctx_for_modulus(n.get(), pool.get()));
    Mont sec(bn_mont_ctx_for_modulus_secret(n.get(), pool.get()));
    ASSERT_TRUE(pub && sec);
    // BN_cmp below compares values only, so the widths are checked separately: R^2 mod n keeps the
    // full width of the modulus even when its top words are zero. For modulus 1 it is a zero one
    // word wide.
    EXPECT_EQ(pub->r_squared.width, n->width);
    EXPECT_EQ(sec->r_squared.width, n->width);
    EXPECT_EQ(BN_cmp(&pub->r_squared, &sec->r_squared), 0) << mpz_text(to_mpz(n.get()));
    Mpz want, zn = to_mpz(n.get());
    // R is 2^(64 * width), so R^2 is 2^(128 * width): bit 128 for one word.
    mpz_setbit(want, 128 * static_cast<mp_bitcnt_t>(n->width));
    mpz_mod(want, want, zn);
    EXPECT_TRUE(equals(&sec->r_squared, want));
    // n0_inv is -1/n modulo 2^64, so its product with the low word of n is all ones. For a low
    // word of 3 it would be 0x5555555555555555.
    EXPECT_EQ(pub->n0_inv[0] * n->d[0], ~0ull);
  }
}

TEST(BnMontgomery, ProductsAndConversions) {
  Operands ops(11);
  Pool pool = new_pool();
  for (int i = 0; i < 200; i++) {
    int w = 1 + static_cast<int>(ops.word() % 40);
    Bn n = ops.odd(w);
    if (i % 5 == 0) n->d[w - 1] |= 1ull << 63;  // the direct one
    Mont mont(bn_mont_ctx_for_modulus(n.get(), pool.get()));
    ASSERT_TRUE(mont);
    Mpz zn = to_mpz(n.get());
    Bn a = ops.below(n.get()), b = ops.below(n.get());
    if (i % 4 == 0) bn_trim_width(a.get());  // the general product
    Mpz za = to_mpz(a.get()), zb = to_mpz(b.get());
    Bn r = new_bn();
    ASSERT_TRUE(bn_mont_mul_checked(r.get(), a.get(), b.get(), mont.get(), pool.get()));
    EXPECT_TRUE(equals(r.get(), mont_product(za, zb, zn))) << w;
    EXPECT_EQ(r->width, w);
    // Into the Montgomery form multiplies by R and out of it divides by R, so the pair must give a
    // back. The second call also reads and writes the same number.
    ASSERT_TRUE(bn_to_montgomery(r.get(), a.get(), mont.get(), pool.get()));
    ASSERT_TRUE(bn_from_montgomery(r.get(), r.get(), mont.get(), pool.get()));
    EXPECT_TRUE(equals(r.get(), za)) << "round trip " << w;
    // One in Montgomery form is R mod n, computed below as 2^(64 * w) mod n.
    ASSERT_TRUE(bn_mont_one(r.get(), mont.get(), pool.get()));
    Mpz one;
    mpz_setbit(one, 64 * static_cast<mp_bitcnt_t>(w));
    mpz_mod(one, one, zn);
    EXPECT_TRUE(equals(r.get(), one)) << "one " << w;
  }
  Bn n = ops.odd(4);
  Mont mont(bn_mont_ctx_for_modulus(n.get(), pool.get()));
  Bn r = new_bn(), neg = bn_from_text("-1");
  err_queue_clear();
  EXPECT_EQ(bn_mont_mul_checked(r.get(), neg.get(), neg.get(), mont.get(), pool.get()), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_NEGATIVE_NUMBER);
  Mpz too_long;
  // 2^512 needs nine words. The modulus has four, so a double-width product has at most eight and
  // this input is one word too long to reduce.
  mpz_setbit(too_long, 64 * 8);
  Bn t = bn_from_mpz(too_long);
  EXPECT_EQ(bn_from_montgomery_in_place(r.get(), t.get(), mont.get()), 0);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_BIGNUM_TOO_LONG);
  EXPECT_EQ(bn_below_mont_r(neg.get(), mont.get()), 0);
  // The value 7 stored in five words is wider than the four-word modulus but still below R, so the
  // answer depends on the value and not on the width.
  Bn wide_small = bn_from_mpz(Mpz("7"), 5);
  EXPECT_EQ(bn_below_mont_r(wide_small.get(), mont.get()), 1);
  // Modulo 1 every residue is 0, R^2 included, and building such a context still succeeds.
  Mont one(bn_mont_ctx_for_modulus(bn_from_text("1").get(), nullptr));
  ASSERT_TRUE(one);
  EXPECT_TRUE(BN_is_zero(&one->r_squared));
}

TEST(BnMontgomery, CachedContextIsBuiltOnce) {
  Bn n = bn_from_text("0xc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b139b23");
  CryptoMutex lock;
  thread_lock_init(&lock);
  MontgomeryContext *slot = nullptr;
  std::vector<std::thread> threads;
  std::vector<MontgomeryContext *> seen(8);
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; t++) {
    // The loop variable t is copied into the lambda because it changes while the threads run. Each
    // thread writes only its own element of seen, so the vector needs no lock, while slot is read
    // under the lock that guards it.
    threads.emplace_back([&, t] {
      if (!bn_mont_ctx_get_or_create(&slot, &lock, n.get(), nullptr)) failures++;
      thread_lock_read(&lock);
      seen[t] = slot;
      thread_unlock_read(&lock);
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_NE(slot, nullptr);
  // Whichever thread installs its context first, all eight must see that one pointer; a context
  // published later in its place would show here.
  for (MontgomeryContext *s : seen) EXPECT_EQ(s, slot);
  MontgomeryContext *before = slot;
  // A call on a filled slot succeeds and leaves the pointer alone, so pointers taken from it
  // earlier stay valid.
  EXPECT_TRUE(bn_mont_ctx_get_or_create(&slot, &lock, n.get(), nullptr));
  EXPECT_EQ(slot, before);
  // The slot is a plain pointer with no owner object, so the test releases it by hand once all
  // threads have joined.
  bn_mont_ctx_release(slot);
  thread_lock_cleanup(&lock);
}

// Arrays of |n| words that end at a page no one may touch.
class GuardedWords {
 public:
  // The byte count is rounded up to whole pages and one more page is added as the guard. With
  // 4096-byte pages, 40 words take 320 bytes, so one page is usable, the words start at offset
  // 3776 and the last one ends right at the guard.
  explicit GuardedWords(size_t n) : n_(n) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t bytes = (n * 8 + page - 1) / page * page;
    len_ = bytes + page;
    base_ = static_cast<uint8_t *>(
        mmap(nullptr, len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // Any read or write past the last word now faults at once. An access before the first word
    // usually lands in the same usable page and goes unnoticed.
    mprotect(base_ + bytes, page, PROT_NONE);
    // Counting back from the guard leaves the array aligned to 8 bytes but not always to more, so
    // the kernels also run on loosely aligned operands.
    words_ = reinterpret_cast<BN_ULONG *>(base_ + bytes - n * 8);
  }
  // Each object unmaps its own pages, so it must not be copied: a second destructor would unmap
  // the same range.
  ~GuardedWords() { munmap(base_, len_); }
  BN_ULONG *get() { return words_; }
  void set(const BigNum *bn) { bn_export_words(words_, n_, bn); }

 private:
  size_t n_, len_;
  uint8_t *base_;
  BN_ULONG *words_;
};

// One signature for products and squares lets a single table drive them all.
typedef int (*WordKernel)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *, const BN_ULONG *,
                          const BN_ULONG *, size_t);

// Adapts the squaring to the product signature: the second factor is ignored, and the 0 selects
// the form that does not need MULX.
int sqr8x_plain(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *, const BN_ULONG *n,
                const BN_ULONG *n0, size_t num) {
  return bn_mont_sqr_8x(r, a, 0, n, n0, num);
}
// As above, with 1 for the MULX form. It may run only on a CPU that has those instructions, which
// the usable flag checks.
int sqr8x_mulx(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *, const BN_ULONG *n,
               const BN_ULONG *n0, size_t num) {
  return bn_mont_sqr_8x(r, a, 1, n, n0, num);
}

// Every word kernel against the generic one (itself against GMP), for num 2
// to 40 and the RSA sizes, with aliased outputs, guard pages and inputs
// below R but not below N.
TEST(BnMontKernels, WordKernelsAgree) {
  Operands ops(12);
  Pool pool = new_pool();
  bool mulx = cpu_has_bmi2_adx();
  std::vector<size_t> nums;
  for (size_t num = 2; num <= 40; num++) nums.push_back(num);
  for (size_t num : {48, 64}) nums.push_back(num);
  for (size_t num : nums) {
    Bn n = ops.odd(static_cast<int>(num));
    // A set top bit puts N at or above R / 2. Then a + N often overflows R, and the almost-reduced
    // part below is skipped for that trial.
    if (num % 3 == 0) n->d[num - 1] |= 1ull << 63;
    Mont mont(bn_mont_ctx_for_modulus(n.get(), pool.get()));
    Mpz zn = to_mpz(n.get());
    GuardedWords gn(num), ga(num), gb(num), gr(num);
    gn.set(n.get());
    for (int trial = 0; trial < 4; trial++) {
      Bn a = ops.below(n.get()), b = ops.below(n.get());
      ga.set(a.get());
      gb.set(b.get());
      Mpz za = to_mpz(a.get()), zb = to_mpz(b.get());
      // The generic kernel is checked against GMP first. Its words then serve as the reference for
      // the others, so a fault shows up against independent arithmetic before it can spoil the
      // comparisons.
      ASSERT_TRUE(bn_mont_mul_generic(gr.get(), ga.get(), gb.get(), gn.get(), mont->n0_inv, num));
      Bn got = new_bn();
      bn_set_words(got.get(), gr.get(), num);
      EXPECT_TRUE(equals(got.get(), mont_product(za, zb, zn))) << "generic " << num;
      std::vector<BN_ULONG> want(gr.get(), gr.get() + num);
      std::vector<BN_ULONG> sq(num);
      // Squaring kernels see only a, so they need a reference of their own, a * a / R.
      bn_mont_mul_generic(sq.data(), ga.get(), ga.get(), gn.get(), mont->n0_inv, num);

      struct Named {
        const char *name;
        WordKernel k;
        // usable is false where a kernel does not support this word count or the CPU lacks the
        // instructions; calling it anyway could end in an illegal instruction.
        bool usable, square;
      } kernels[] = {
          {"4x", bn_mont_mul_4x, bn_mont_4x_ok(num) != 0, false},
          {"4x_mulx", bn_mont_mul_4x_mulx, bn_mont_4x_ok(num) && mulx, false},
          {"sqr8x", sqr8x_plain, bn_mont_sqr8x_ok(num) != 0, true},
          {"sqr8x_mulx", sqr8x_mulx, bn_mont_sqr8x_ok(num) && mulx, true},
          {"dispatch", bn_mont_mul_words, true, false},
      };
      for (const Named &k : kernels) {
        if (!k.usable) continue;
        const BN_ULONG *other = k.square ? ga.get() : gb.get();
        const std::vector<BN_ULONG> &expect = k.square ? sq : want;
        ASSERT_TRUE(k.k(gr.get(), ga.get(), other, gn.get(), mont->n0_inv, num));
        EXPECT_EQ(std::vector<BN_ULONG>(gr.get(), gr.get() + num), expect) << k.name << " " << num;
        // Output aliased with the inputs.
        std::vector<BN_ULONG> x(ga.get(), ga.get() + num), y(other, other + num);
        BN_ULONG *in_out = x.data();
        ASSERT_TRUE(k.k(in_out, in_out, k.square ? in_out : y.data(), gn.get(), mont->n0_inv, num));
        EXPECT_EQ(x, expect) << k.name << " aliased " << num;
      }
      // Almost-reduced inputs: a + N when that stays below R.
      std::vector<BN_ULONG> big(num);
      // a + N stands for the same residue as a but is not below N. A carry means that the sum
      // reached R, which is outside the range the kernels accept.
      BN_ULONG carry = bn_add_words(big.data(), ga.get(), gn.get(), num);
      if (carry == 0) {
        for (const Named &k : kernels) {
          if (!k.usable) continue;
          std::vector<BN_ULONG> out(num);
          k.k(out.data(), big.data(), k.square ? big.data() : gb.get(), gn.get(), mont->n0_inv,
              num);
          Bn o = new_bn();
          bn_set_words(o.get(), out.data(), num);
          Mpz zo = to_mpz(o.get()), zbig;
          mpz_add(zbig, za, zn);
          // For such inputs a kernel may return the residue or the residue plus N, so the result
          // is reduced before it is compared. For inputs below N the test above demands the exact
          // words.
          mpz_mod(zo, zo, zn);
          EXPECT_TRUE(mpz_cmp(zo, mont_product(zbig, k.square ? zbig : zb, zn)) == 0)
              << k.name << " almost-reduced " << num;
        }
      }
    }
  }
}

// The unrolled small product and square give the generic kernel's very words
// for any inputs below R (zero, N - 1, R - 1, random words not reduced),
// aliased or not, whatever the scratch held before.
TEST(BnMontKernels, SmallKernelsMatchGeneric) {
  Operands ops(17);
  for (size_t num = 2; num <= BN_MONT_SMALL_MAX_WORDS; num++) {
    // Two shapes of modulus: one with the top bit set, close to R, and one far below it.
    for (int top : {0, 1}) {
      Bn n = ops.odd(static_cast<int>(num));
      if (top) {
        n->d[num - 1] |= 1ull << 63;
      } else {
        // Shifting by two clears the top two bits, and the OR keeps the word nonzero so that the
        // modulus still has num words.
        n->d[num - 1] = (n->d[num - 1] >> 2) | 1;
      }
      Pool pool = new_pool();
      Mont mont(bn_mont_ctx_for_modulus(n.get(), pool.get()));
      ASSERT_NE(mont, nullptr);
      std::vector<std::vector<BN_ULONG>> values;
      values.emplace_back(num, 0);
      values.emplace_back(num, ~static_cast<BN_ULONG>(0));
      // n is odd, so taking 1 from its low word never borrows and gives N - 1. The two values
      // before it are 0 and R - 1.
      values.emplace_back(n->d, n->d + num);
      values.back()[0] -= 1;
      for (int k = 0; k < 6; k++) {
        values.emplace_back(num);
        for (auto &w : values.back()) w = ops.word();
      }
      for (const auto &a : values) {
        for (const auto &b : values) {
          // The scratch starts with a nonzero pattern, and the aliased call below gets whatever
          // the first call left in it, so a kernel that counted on cleared scratch would give
          // wrong words.
          std::vector<BN_ULONG> want(num), got(num), t(BN_MONT_SMALL_SCRATCH_WORDS, 0xa5a5a5a5u);
          bn_mont_mul_generic(want.data(), a.data(), b.data(), n->d, mont->n0_inv, num);
          bn_mont_mul_small_words(got.data(), a.data(), b.data(), n->d, mont->n0_inv[0], num,
                                  t.data());
          EXPECT_EQ(got, want) << "product " << num;
          // The copy takes the in-place result, because a is needed again for every other b.
          std::vector<BN_ULONG> x = a;
          bn_mont_mul_small_words(x.data(), x.data(), b.data(), n->d, mont->n0_inv[0], num,
                                  t.data());
          EXPECT_EQ(x, want) << "product aliased " << num;
        }
        std::vector<BN_ULONG> want(num), got(num),
            t(BN_MONT_SMALL_SCRATCH_WORDS, ~static_cast<BN_ULONG>(0));
        bn_mont_mul_generic(want.data(), a.data(), a.data(), n->d, mont->n0_inv, num);
        bn_mont_sqr_small_words(got.data(), a.data(), n->d, mont->n0_inv[0], num, t.data());
        EXPECT_EQ(got, want) << "square " << num;
        std::vector<BN_ULONG> x = a;
        bn_mont_sqr_small_words(x.data(), x.data(), n->d, mont->n0_inv[0], num, t.data());
        EXPECT_EQ(x, want) << "square aliased " << num;
        if (!bn_mont_4x_ok(num)) {  // else the assembly kernels, equal only mod N here
          bn_mod_mul_mont_small(x.data(), a.data(), a.data(), num, mont.get());
          EXPECT_EQ(x, want) << "square through the fixed-array form " << num;
        }
      }
    }
  }
}

TEST(BnMontKernels, PowerTableAndWindowKernels) {
  Operands ops(13);
  Pool pool = new_pool();
  for (size_t num : {1, 2, 5, 7, 8, 12, 16, 17, 32}) {
    // Room for 32 entries of up to 64 words, 16 KiB in all, so it is static rather than on the
    // stack. The contents survive from one size to the next, and each round fills its entries
    // again before reading them.
    alignas(64) static BN_ULONG table[32 * 64];
    std::vector<std::vector<BN_ULONG>> entries(32, std::vector<BN_ULONG>(num));
    for (auto &e : entries) {
      for (auto &w : e) w = ops.word();
    }
    // All entries are stored before any is read back, so a store that spills into a neighbouring
    // entry is found.
    for (size_t k = 0; k < 32; k++) bn_scatter5(entries[k].data(), num, table, k);
    for (size_t k = 0; k < 32; k++) {
      std::vector<BN_ULONG> out(num);
      bn_gather5(out.data(), num, table, k);
      EXPECT_EQ(out, entries[k]) << num << " power " << k;
      bn_power_table_gather5(out.data(), num, table, k);
      EXPECT_EQ(out, entries[k]) << num << " power " << k;
    }
    std::vector<BN_ULONG> zeros(num, 1);
    // Valid indices run from 0 to 31. Index 32 matches no entry and must give zeros, and the
    // output starts as ones to prove that it is written.
    bn_gather5(zeros.data(), num, table, 32);
    EXPECT_EQ(zeros, std::vector<BN_ULONG>(num, 0));
    BN_ULONG before = table[0];
    // A length of zero stores nothing, so the first word of the table stays as it was.
    bn_power_table_store5(entries[1].data(), 0, table, 0);
    EXPECT_EQ(table[0], before);
    if (num < 2) continue;

    Bn n = ops.odd(static_cast<int>(num));
    Mont mont(bn_mont_ctx_for_modulus(n.get(), pool.get()));
    Mpz zn = to_mpz(n.get());
    // The random words above need not be below n, so the table is filled again with proper
    // residues before it is used in products.
    for (size_t k = 0; k < 32; k++) {
      Bn e = ops.below(n.get());
      bn_export_words(entries[k].data(), num, e.get());
      bn_scatter5(entries[k].data(), num, table, k);
    }
    Bn a = ops.below(n.get());
    std::vector<BN_ULONG> aw(num), got(num), want(num);
    bn_export_words(aw.data(), num, a.get());
    for (int power : {0, 5, 31}) {
      ASSERT_TRUE(
          bn_mont_mul_gather5(got.data(), aw.data(), table, n->d, mont->n0_inv, num, power));
      bn_mont_mul_generic(want.data(), aw.data(), entries[power].data(), n->d, mont->n0_inv, num);
      Bn g = new_bn();
      bn_set_words(g.get(), got.data(), num);
      Mpz zg = to_mpz(g.get()), zw;
      // Least significant word first, 8 bytes each, in native byte order, which is how the kernels
      // lay out their words.
      mpz_import(zw, num, -1, 8, 0, 0, want.data());
      // Only the result of the kernel is reduced. The generic product of two inputs below N is
      // already below N and serves as it is.
      mpz_mod(zg, zg, zn);
      EXPECT_EQ(mpz_cmp(zg, zw), 0) << "mul_gather5 " << num << " power " << power;
      // For multiples of 8 the result is held only to the residue, and the comparison above is the
      // whole check. For other sizes the words themselves must match.
      if (num % 8 != 0) {
        EXPECT_EQ(got, want) << "full reduction below N, " << num;
      }
      if (num % 8 != 0) continue;
      // power5 = five squarings, then the gathered product (modulo N).
      std::vector<BN_ULONG> p5(aw);
      // Five squarings raise a to the 32nd power, so the result stands for a^32 times the chosen
      // entry. This is one step of a five-bit window, and here it runs with input and output in
      // the same array.
      ASSERT_TRUE(bn_mont_power5(p5.data(), p5.data(), table, n->d, mont->n0_inv, num, power));
      std::vector<BN_ULONG> step(aw);
      // The same step is built from single products, each of which may also leave a value not
      // fully reduced, so both sides are reduced before they are compared.
      for (int s = 0; s < 5; s++)
        bn_mont_mul_words(step.data(), step.data(), step.data(), n->d, mont->n0_inv, num);
      bn_mont_mul_gather5(step.data(), step.data(), table, n->d, mont->n0_inv, num, power);
      Mpz z1, z2;
      mpz_import(z1, num, -1, 8, 0, 0, p5.data());
      mpz_import(z2, num, -1, 8, 0, 0, step.data());
      mpz_mod(z1, z1, zn);
      mpz_mod(z2, z2, zn);
      EXPECT_EQ(mpz_cmp(z1, z2), 0) << "power5 " << num << " power " << power;
    }
  }
}

// The kernel choice under a capability override, in a child process: the
// MULX form is chosen only while BMI2 and ADX are visible, and every choice
// gives the results of the generic kernel.
TEST(BnMontKernels, ForcedPathsInChildProcesses) {
  // The null run has no override and uses what the CPU offers. The cast is needed so that both
  // list elements have the type const char *.
  for (const char *cap : {static_cast<const char *>(nullptr), ":~0x80100"}) {
    // env -u drops any override inherited from the caller, which would otherwise steer the plain
    // run too. The setting reaches only the child, so the kernels chosen in this process do not
    // change.
    std::string cmd = std::string("env -u OPENSSL_ia32cap ") +
                      (cap ? std::string("OPENSSL_ia32cap='") + cap + "' " : "") + OZM_LC_BN_PROBE;
    int status = -1;
    std::string out = run_command(cmd, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(" ok"), std::string::npos) << out;
    // Without an override the outcome depends on the machine, so only the masked run can insist on
    // mulx=0.
    if (cap != nullptr) {
      EXPECT_NE(out.find("mulx=0"), std::string::npos) << out;
    }
  }
}

Mpz powm(mpz_srcptr a, mpz_srcptr p, mpz_srcptr m) {
  Mpz r;
  mpz_powm(r, a, p, m);
  return r;
}

TEST(BnExp, OddModuliBothEngines) {
  Operands ops(14);
  Pool pool = new_pool();
  std::vector<int> sizes = {1, 2, 5, 8, 16, 17, 32};
  for (int i = 0; i < 40; i++) sizes.push_back(1 + static_cast<int>(ops.word() % 40));
  for (int w : sizes) {
    Bn m = ops.odd(w);
    Mpz zm = to_mpz(m.get());
    Mont mont(bn_mont_ctx_for_modulus(m.get(), pool.get()));
    for (int trial = 0; trial < 2; trial++) {
      // The variable-time and the constant-time engine get the same base and exponent, with a
      // longer exponent size in the second trial.
      Bn a = ops.below(m.get()), p = ops.next(trial == 0 ? 8 : 16, false);
      Mpz want = powm(to_mpz(a.get()), to_mpz(p.get()), zm);
      Bn r = new_bn();
      ASSERT_TRUE(bn_mod_exp_mont(r.get(), a.get(), p.get(), m.get(), pool.get(), mont.get()));
      EXPECT_TRUE(equals(r.get(), want)) << "variable " << w;
      // A null context is accepted in place of a ready one; the in-place call below passes the
      // ready one, so both ways are covered.
      ASSERT_TRUE(bn_mod_exp_mont_secret(r.get(), a.get(), p.get(), m.get(), pool.get(), nullptr));
      EXPECT_TRUE(equals(r.get(), want)) << "constant time " << w << " exponent " << p->width;
      // The expected power was computed from a beforehand, and only this copy is overwritten,
      // which shows that the base is read before the output is written.
      Bn rp(bn_clone(a.get()));
      ASSERT_TRUE(
          bn_mod_exp_mont_secret(rp.get(), rp.get(), p.get(), m.get(), pool.get(), mont.get()));
      EXPECT_TRUE(equals(rp.get(), want)) << "r = a " << w;
    }
  }
  // OpenSSL's constant-time exponentiation on 1024- and 2048-bit moduli.
  for (int w : {16, 32}) {
    // The exponent is as wide as the modulus, and the modulus must be odd for Montgomery reduction
    // in both libraries.
    Bn m = ops.odd(w), a = ops.below(m.get()), p = ops.odd(w);
    BIGNUM *om = to_openssl(m.get()), *oa = to_openssl(a.get()), *op = to_openssl(p.get());
    BIGNUM *orr = BN_new();
    BN_CTX *octx = BN_CTX_new();
    // With a null last argument OpenSSL builds its own Montgomery context, so the two sides share
    // no precomputed value.
    ASSERT_TRUE(BN_mod_exp_mont_consttime(orr, oa, op, om, octx, nullptr));
    Bn r = new_bn();
    ASSERT_TRUE(bn_mod_exp_mont_secret(r.get(), a.get(), p.get(), m.get(), pool.get(), nullptr));
    Bn want = from_openssl(orr);
    EXPECT_EQ(BN_cmp(r.get(), want.get()), 0) << w;
    BN_free(om);
    BN_free(oa);
    BN_free(op);
    BN_free(orr);
    BN_CTX_free(octx);
  }
}

// Exponents whose last window is a lone 1 bit end on a product with the
// plain base; narrow bases and the widths around the kernels' included.
TEST(BnExp, ExponentsEndingInALoneBit) {
  Operands ops(21);
  Pool pool = new_pool();
  // 3 is binary 11 and 65537 is 2^16 + 1. In 2^64 + 1 a long run of zeros separates the two set
  // bits, so the last one cannot join a larger window.
  const char *exponents[] = {"3", "65537", "0x10000000000000001", "0x2b", "0x80000000000000000001"};
  for (int w : {1, 2, 8, 12, 16, 17, 32}) {
    Bn m = ops.odd(w);
    Mpz zm = to_mpz(m.get());
    Mont mont(bn_mont_ctx_for_modulus(m.get(), pool.get()));
    for (const char *e : exponents) {
      Bn p = bn_from_text(e);
      for (int narrow = 0; narrow < 2; narrow++) {
        // The base 2 is a single significant word whatever the size of the modulus, so for larger
        // sizes it is much narrower than m.
        Bn a = narrow ? bn_from_text("2") : ops.below(m.get());
        Mpz want = powm(to_mpz(a.get()), to_mpz(p.get()), zm);
        Bn r = new_bn();
        ASSERT_TRUE(bn_mod_exp_mont(r.get(), a.get(), p.get(), m.get(), pool.get(), mont.get()));
        EXPECT_TRUE(equals(r.get(), want)) << w << " words, exponent " << e;
        // Here the output is the base itself, so the final product with the plain base must still
        // find the old value.
        Bn alias(bn_clone(a.get()));
        ASSERT_TRUE(
            bn_mod_exp_mont(alias.get(), alias.get(), p.get(), m.get(), pool.get(), nullptr));
        EXPECT_TRUE(equals(alias.get(), want)) << "r = a, " << w << " words, exponent " << e;
      }
    }
  }
}

TEST(BnExp, EdgeCases) {
  Pool pool = new_pool();
  Bn r = new_bn(), m = bn_from_text("0xfffffffffffffffffffffffffffffff1"), one = bn_from_text("1");
  Bn a = bn_from_text("12345"), zero = new_bn();
  // A zero stored in one word, next to the zero of a fresh number: both must count as exponent
  // zero.
  Bn zero_wide = bn_from_mpz(Mpz("0"), 1);
  for (auto engine : {bn_mod_exp_mont, bn_mod_exp_mont_secret}) {
    ASSERT_TRUE(engine(r.get(), a.get(), zero.get(), m.get(), pool.get(), nullptr));
    EXPECT_TRUE(bn_is_one(r.get()));
    // 0^0 counts as 1, but modulo 1 the only residue is 0, so the modulus decides the answer.
    ASSERT_TRUE(engine(r.get(), zero.get(), zero.get(), one.get(), pool.get(), nullptr));
    EXPECT_TRUE(BN_is_zero(r.get()));
    ASSERT_TRUE(engine(r.get(), a.get(), zero_wide.get(), m.get(), pool.get(), nullptr));
    EXPECT_TRUE(bn_is_one(r.get()));
    ASSERT_TRUE(engine(r.get(), zero.get(), zero_wide.get(), one.get(), pool.get(), nullptr));
    EXPECT_TRUE(BN_is_zero(r.get()));
    Bn mp1(bn_clone(m.get()));
    bn_add_word(mp1.get(), 1);
    err_queue_clear();
    // The base must be below m. m itself and m + 1 are refused rather than reduced, and each must
    // give the same reason.
    EXPECT_EQ(engine(r.get(), m.get(), a.get(), m.get(), pool.get(), nullptr), 0);
    EXPECT_EQ(last_bn_reason(), OZM_BN_R_INPUT_NOT_REDUCED);
    EXPECT_EQ(engine(r.get(), mp1.get(), a.get(), m.get(), pool.get(), nullptr), 0);
    EXPECT_EQ(last_bn_reason(), OZM_BN_R_INPUT_NOT_REDUCED);
    // The base 12345 is also above 1000, yet the reason expected is the even modulus, so parity
    // has to be judged before range.
    EXPECT_EQ(engine(r.get(), a.get(), a.get(), bn_from_text("1000").get(), pool.get(), nullptr),
              0);
    EXPECT_EQ(last_bn_reason(), OZM_BN_R_CALLED_WITH_EVEN_MODULUS);
  }
  // The general entry reduces first and takes even moduli.
  ASSERT_TRUE(bn_mod_exp(r.get(), m.get(), a.get(), m.get(), pool.get()));
  EXPECT_TRUE(BN_is_zero(r.get()));
  ASSERT_TRUE(bn_mod_exp(r.get(), bn_from_text("-3").get(), bn_from_text("3").get(),
                         bn_from_text("10").get(), pool.get()));
  EXPECT_TRUE(bn_is_word(r.get(), 3));  // -27 mod 10
  ASSERT_TRUE(bn_mod_exp(r.get(), bn_from_text("7").get(), bn_from_text("5").get(),
                         bn_from_text("2").get(), pool.get()));
  EXPECT_TRUE(bn_is_one(r.get()));
  ASSERT_TRUE(bn_mod_exp(r.get(), bn_from_text("7").get(), zero.get(), bn_from_text("2").get(),
                         pool.get()));
  EXPECT_TRUE(bn_is_one(r.get()));
  // One-word bases, products of powers and the plain power.
  Bn m1 = bn_from_text("1000003");
  // 1000003 * 5 + 2 is 2 modulo 1000003, so a word base above the modulus is reduced first, and
  // 2^10 = 1024.
  ASSERT_TRUE(bn_mod_exp_mont_word(r.get(), 1000003 * 5 + 2, bn_from_text("10").get(), m1.get(),
                                   pool.get(), nullptr));
  EXPECT_TRUE(bn_is_word(r.get(), 1024));
  // The second exponent is zero, so that factor is 1 and only 12345^7 remains.
  ASSERT_TRUE(bn_mod_exp2_mont(r.get(), a.get(), bn_from_text("7").get(), bn_from_text("99").get(),
                               zero.get(), m.get(), pool.get(), nullptr));
  EXPECT_TRUE(equals(r.get(), powm(Mpz("12345"), Mpz("7"), to_mpz(m.get()))));
  ASSERT_TRUE(bn_mod_exp2_mont(r.get(), a.get(), bn_from_text("7").get(), bn_from_text("99").get(),
                               bn_from_text("13").get(), m.get(), pool.get(), nullptr));
  Mpz want = powm(Mpz("12345"), Mpz("7"), to_mpz(m.get())),
      t = powm(Mpz("99"), Mpz("13"), to_mpz(m.get()));
  mpz_mul(want, want, t);
  mpz_mod(want, want, to_mpz(m.get()));
  EXPECT_TRUE(equals(r.get(), want));
  ASSERT_TRUE(bn_exp(r.get(), bn_from_text("-3").get(), bn_from_text("41").get(), pool.get()));
  // GMP raises the unsigned 3, and the sign is put back afterwards: an odd exponent keeps the
  // result negative.
  mpz_ui_pow_ui(want, 3, 41);
  mpz_neg(want, want);
  EXPECT_TRUE(equals(r.get(), want));
  ASSERT_TRUE(bn_exp(a.get(), a.get(), zero.get(), pool.get()));
  EXPECT_TRUE(bn_is_one(a.get()));
  struct Window {
    // The rows come in pairs on either side of each change: 23 bits still use a window of 1, and
    // 24 bits already use 3.
    int bits, window;
  } windows[] = {{23, 1}, {24, 3}, {79, 3}, {80, 4}, {239, 4}, {240, 5}, {671, 5}, {672, 6}};
  for (const Window &w : windows) EXPECT_EQ(bn_exp_window_bits(w.bits), w.window);
}

TEST(BnExp, EvenModuliThroughReciprocals) {
  Operands ops(15);
  Pool pool = new_pool();
  for (int i = 0; i < 60; i++) {
    int w = 1 + static_cast<int>(ops.word() % 70);
    Bn m = ops.odd(w);
    m->d[0] &= ~1ull;
    // A one-word modulus of 1 becomes 0 once its low bit is cleared, and there is no power modulo
    // 0.
    if (BN_is_zero(m.get())) continue;
    // The base may be up to two words wider than the modulus, so it has to be reduced before the
    // exponentiation.
    Bn a = ops.next(w + 2);
    Bn p = bn_from_mpz(Mpz("0"));
    // One high bit at position 0 to 699 and random low 16 bits give exponents with long runs of
    // zeros between their windows.
    bn_set_bit(p.get(), static_cast<int>(ops.word() % 700));
    p->d[0] |= ops.word() & 0xffff;
    Mpz za = to_mpz(a.get()), zm = to_mpz(m.get());
    Mpz want = powm(za, to_mpz(p.get()), zm);
    Bn r = new_bn();
    ASSERT_TRUE(bn_mod_exp(r.get(), a.get(), p.get(), m.get(), pool.get()));
    EXPECT_TRUE(equals(r.get(), want)) << w << " words";
  }
  BnReciprocalCtx recp;
  bn_recp_ctx_init(&recp);
  ASSERT_TRUE(bn_recp_ctx_set(&recp, bn_from_text("5").get(), pool.get()));
  struct Case {
    // Division rounds toward zero, and the remainder takes the sign of the dividend: -17 = -3 * 5
    // - 2. A dividend smaller than the divisor gives quotient 0 and is itself the remainder.
    const char *m, *q, *r;
  } cases[] = {{"-17", "-3", "-2"}, {"17", "3", "2"}, {"3", "0", "3"}, {"-3", "0", "-3"}};
  for (const Case &c : cases) {
    Bn q = new_bn(), r = new_bn();
    ASSERT_TRUE(bn_div_recp(q.get(), r.get(), bn_from_text(c.m).get(), &recp, pool.get()));
    EXPECT_TRUE(equals(q.get(), Mpz(c.q))) << c.m;
    EXPECT_TRUE(equals(r.get(), Mpz(c.r))) << c.m;
  }
  // The same context is set again for a new divisor without being cleared in between. Dividing by
  // 1 always leaves 0.
  ASSERT_TRUE(bn_recp_ctx_set(&recp, bn_from_text("1").get(), pool.get()));
  Bn r = new_bn();
  // A null quotient is allowed when only the remainder is wanted.
  ASSERT_TRUE(bn_div_recp(nullptr, r.get(), bn_from_text("123456789").get(), &recp, pool.get()));
  EXPECT_TRUE(BN_is_zero(r.get()));
  bn_recp_ctx_clear(&recp);
}

TEST(BnExp, FixedArrayForms) {
  Operands ops(16);
  Pool pool = new_pool();
  for (size_t num = 1; num <= 9; num++) {
    Mpz start, prime;
    std::vector<uint64_t> d(num);
    for (auto &w : d) w = ops.word();
    d[num - 1] |= 1ull << 63;
    // With the top bits set to 10 the start lies well below 2^(64 * num), so the next prime still
    // fits in num words. The width check below relies on this.
    d[num - 1] &= ~(1ull << 62);
    mpz_import(start, num, -1, 8, 0, 0, d.data());
    mpz_nextprime(prime, start);
    Bn p = bn_from_mpz(prime);
    ASSERT_EQ(p->width, static_cast<int>(num));
    Mont mont(bn_mont_ctx_for_modulus(p.get(), pool.get()));
    Bn a = ops.below(p.get()), b = ops.below(p.get());
    // Zero has no inverse, so the check at the end would fail for it; 3 takes its place. It is
    // then widened to num words, because the calls below read that many from a->d.
    if (BN_is_zero(a.get())) bn_set_word(a.get(), 3), bn_resize_words(a.get(), num);
    std::vector<BN_ULONG> am(num), bm(num), r(num), out(num);
    bn_to_montgomery_small(am.data(), a->d, num, mont.get());
    bn_to_montgomery_small(bm.data(), b->d, num, mont.get());
    // (a * R) * (b * R) / R = a * b * R, so the product stays in Montgomery form until the next
    // call takes R out.
    bn_mod_mul_mont_small(r.data(), am.data(), bm.data(), num, mont.get());
    bn_from_mont_small(out.data(), num, r.data(), num, mont.get());
    Bn got = new_bn();
    bn_set_words(got.get(), out.data(), num);
    Mpz want;
    mpz_mul(want, to_mpz(a.get()), to_mpz(b.get()));
    mpz_mod(want, want, prime);
    EXPECT_TRUE(equals(got.get(), want)) << "product " << num;
    // The same pointer is passed twice here, so the call is a square.
    bn_mod_mul_mont_small(r.data(), am.data(), am.data(), num, mont.get());
    bn_from_mont_small(out.data(), num, r.data(), num, mont.get());
    bn_set_words(got.get(), out.data(), num);
    mpz_mul(want, to_mpz(a.get()), to_mpz(a.get()));
    mpz_mod(want, want, prime);
    EXPECT_TRUE(equals(got.get(), want)) << "square " << num;

    BN_ULONG e[2] = {ops.word(), 0};  // a zero top word counts as absent
    bn_mod_exp_mont_small(r.data(), am.data(), num, e, 2, mont.get());
    bn_from_mont_small(out.data(), num, r.data(), num, mont.get());
    bn_set_words(got.get(), out.data(), num);
    Mpz ze;
    mpz_set_ui(ze, e[0]);
    EXPECT_TRUE(equals(got.get(), powm(to_mpz(a.get()), ze, prime))) << "exp " << num;
    // e + 1 points at the zero word alone, so this is a zero exponent of length one and the result
    // must be 1.
    bn_mod_exp_mont_small(r.data(), am.data(), num, e + 1, 1, mont.get());
    bn_from_mont_small(out.data(), num, r.data(), num, mont.get());
    bn_set_words(got.get(), out.data(), num);
    EXPECT_TRUE(bn_is_one(got.get())) << "p = 0, " << num;

    // The inverse comes back in Montgomery form, so multiplying it by am gives R, which converts
    // to 1. This relies on p being prime and on a not being zero.
    bn_mod_inverse_prime_mont_small(r.data(), am.data(), num, mont.get());
    bn_mod_mul_mont_small(r.data(), r.data(), am.data(), num, mont.get());
    bn_from_mont_small(out.data(), num, r.data(), num, mont.get());
    bn_set_words(got.get(), out.data(), num);
    EXPECT_TRUE(bn_is_one(got.get())) << "inverse " << num;
  }
}

}  // namespace

}  // namespace bn_mont_test
