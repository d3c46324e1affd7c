// A longer sweep of the four-word X25519 kernels than the normal run makes:
// many random operands, steps, ladders and group operations against OpenSSL's
// big numbers and the ten-limb forms, in the body this processor takes and,
// in a child process, in the MUL/ADC body.

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "test_util.h"
#include "x25519_fe64_check.h"

namespace x25519_fe64_sweep {

namespace {

TEST(X25519Sweep, FourWordKernelsInThisProcess) {
  std::mt19937_64 gen(std::random_device{}());
  std::string why;
  EXPECT_TRUE(ozm_lc_test::x25519_fe64_check(gen, 20000, &why)) << why;
}

TEST(X25519Sweep, FourWordKernelsWithoutMulx) {
  int status = -1;
  const std::string out = ozm_lc_test::run_command(
      std::string("env OPENSSL_ia32cap='~0:~0x80100' ") + OZM_LC_CURVE25519_PROBE + " 20000",
      &status);
  EXPECT_EQ(status, 0) << out;
  std::istringstream in(out);
  std::string mulx, ladder, verdict;
  in >> mulx >> ladder >> verdict;
  EXPECT_EQ(mulx, "mulx=0") << out;
  EXPECT_EQ(verdict, "ok") << out;
}

}  // namespace

}  // namespace x25519_fe64_sweep
