// The P-384 field kernels: against the portable forms and OpenSSL, through
// the register-checking trampoline on guard-page buffers, and with each
// product body forced in a child process.

#include <sstream>

#include <gtest/gtest.h>

#include "abi_check.h"
#include "guarded_buffer.h"
#include "ozm_lc/cpu.h"
#include "p384_check.h"
#include "test_util.h"

namespace p384_kernels_test {

namespace {

using namespace ozm_lc;
using namespace ozm_lc_test;

TEST(OzmLcP384Kernels, MatchThePortableFormsOnRandomAndEdgeInputs) {
  std::mt19937_64 gen(384);
  std::string why;
  EXPECT_TRUE(p384_check_arith(gen, 400, &why)) << why;

  // R mod p times 1 is 1 out of Montgomery form; 0 - 1 is p - 1; and
  // (p - 1) + 1 wraps to 0.
  std::vector<P384Words> e = p384_edge_values();
  const P384Words &zero = e[0], &one = e[1], &pm1 = e[3], &r = e[5];
  P384Words out;
  p384_field_mul_mont(out.w, r.w, one.w);
  EXPECT_EQ(memcmp(out.w, one.w, 48), 0);
  p384_field_sub(out.w, zero.w, one.w);
  EXPECT_EQ(memcmp(out.w, pm1.w, 48), 0);
  p384_field_add(out.w, pm1.w, one.w);
  EXPECT_EQ(memcmp(out.w, zero.w, 48), 0);
}

// Each kernel through the trampoline, its operands and result ending at a
// guard page.
TEST(OzmLcP384Kernels, KeepTheCallingConventionAndTheirBuffers) {
  std::mt19937_64 gen(385);
  GuardedBuffer ga(48), gb(48), gr(48);
  uint64_t *a = ga.as<uint64_t>(), *b = gb.as<uint64_t>(), *r = gr.as<uint64_t>();
  struct Op {
    void (*kernel)(uint64_t *, const uint64_t *, const uint64_t *);
    void (*portable)(uint32_t *, const uint32_t *, const uint32_t *);
  } ops[] = {{p384_field_mul_mont, P384Portable::mul},
             {p384_field_add, P384Portable::add},
             {p384_field_sub, P384Portable::sub}};
  for (int i = 0; i < 20; i++) {
    P384Words x, y, want;
    p384_random_below(&x, gen);
    p384_random_below(&y, gen);
    memcpy(a, x.w, 48);
    memcpy(b, y.w, 48);
    for (const Op &op : ops) {
      op.portable(want.limbs(), x.limbs(), y.limbs());
      uint64_t broken = 0;
      abi_checked_call(op.kernel, &broken, {abi_arg(r), abi_arg(a), abi_arg(b)});
      EXPECT_EQ(broken, 0u);
      EXPECT_EQ(memcmp(r, want.w, 48), 0);
    }
    P384Portable::mul(want.limbs(), x.limbs(), x.limbs());
    uint64_t broken = 0;
    abi_checked_call(p384_field_sqr_mont, &broken, {abi_arg(r), abi_arg(a)});
    EXPECT_EQ(broken, 0u);
    EXPECT_EQ(memcmp(r, want.w, 48), 0);
  }
}

// The MULX/ADCX/ADOX bodies and the MUL/ADC bodies, each in a process of its
// own.
TEST(OzmLcP384Kernels, EveryBodyAgreesInItsOwnProcess) {
  struct Case {
    const char *cap;
    bool no_mulx;
  } cases[] = {
      {nullptr, false},
      {"~0:~0x80100", true},  // no BMI2 and ADX
      {"~0:~0x80000", true},  // BMI2 without ADX
  };
  const uint32_t *here = cpu_capabilities();
  bool mulx_here = cpu_has_bmi2_in(here) && cpu_has_adx_in(here);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cap ? c.cap : "(as detected)");
    std::string cmd = std::string("env -u OPENSSL_ia32cap ") +
                      (c.cap ? std::string("OPENSSL_ia32cap='") + c.cap + "' " : "") +
                      OZM_LC_P384_PROBE;
    int status = -1;
    std::string out = run_command(cmd, &status);
    EXPECT_EQ(status, 0) << out;
    std::istringstream in(out);
    std::string mulx, verdict;
    in >> mulx >> verdict;
    EXPECT_EQ(verdict, "ok") << out;
    EXPECT_EQ(mulx, !c.no_mulx && mulx_here ? "mulx=1" : "mulx=0");
  }
}

}  // namespace

}  // namespace p384_kernels_test
