// The known-answer self-tests: they pass as built, and each stored answer
// with one byte corrupted makes its step report and the whole run stop.
// Corrupted runs happen in a forked child whose standard error the test
// reads, so the parent's stored values stay intact.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "fipsmodule/self_check/internal.h"
#include "ozm_lc/bn.h"
#include "ozm_lc/ecdsa.h"
#include "ozm_lc/self_check.h"

namespace ozm_lc::self_check_test {
namespace {

const char kPrefix[] = "OZM-LC FIPS failure caused by:\n";

std::string hex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

struct ChildRun {
  int result = -1;  // selftest_run_all's answer, or -1 when the child died
  std::string err;
};

// Flips one bit of the middle byte of each named stored value (the page
// made writable first), then runs the whole suite.
ChildRun run_corrupted(const std::vector<const SelftestStoredValue *> &corrupt) {
  int fds[2];
  ChildRun run;
  if (pipe(fds) != 0) return run;
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    const long page = sysconf(_SC_PAGESIZE);
    for (const SelftestStoredValue *v : corrupt) {
      uint8_t *byte = const_cast<uint8_t *>(v->bytes) + v->len / 2;
      void *start = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(byte) &
                                             ~static_cast<uintptr_t>(page - 1));
      if (mprotect(start, static_cast<size_t>(page), PROT_READ | PROT_WRITE) != 0) _exit(90);
      *byte ^= 0x01;
    }
    _exit(selftest_run_all());
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) run.err.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.result = WEXITSTATUS(status);
  }
  return run;
}

// What a step reports after its mismatch report, when it says more.
std::string follow_up(const std::string &label) {
  struct {
    const char *label, *text;
  } const kFollowUps[] = {
      {"AES-GCM-encrypt KAT", "EVP_AEAD_CTX_seal for AES-128-GCM failed.\n"},
      {"AES-GCM-decrypt KAT",
       "OZM-LC FIPS failure caused by:\nAES-GCM-decrypt KAT failed because EVP_AEAD_CTX_open "
       "failed\n"},
      {"DRBG Generate KAT", "OZM-LC FIPS failure caused by:\nCTR-DRBG failed\n"},
      {"DRBG-reseed KAT", "OZM-LC FIPS failure caused by:\nCTR-DRBG failed\n"},
      {"ECDSA-sign signature", "OZM-LC FIPS failure caused by:\nECDSA-sign KAT failed\n"},
      {"ED25519-sign", "OZM-LC FIPS failure caused by:\nED25519-sign failed\n"},
  };
  for (const auto &f : kFollowUps) {
    if (label == f.label) return f.text;
  }
  return "";
}

TEST(SelfCheck, EveryTestPassesAsBuilt) {
  struct {
    const char *name;
    int (*test)(void);
  } const kTests[] = {
      {"fast", selftest_fast_kats},
      {"sha256", selftest_sha256_kat},
      {"sha512", selftest_sha512_kat},
      {"sha3_256", selftest_sha3_256_kat},
      {"hkdf", selftest_hkdf_sha256_kat},
      {"hmac", selftest_hmac_sha256_kat},
      {"rsa", selftest_rsa_kats},
      {"ecdsa_ecdh", selftest_ecdsa_ecdh_kats},
      {"ffdh", selftest_ffdh_kats},
      {"mlkem", selftest_mlkem_kats},
      {"mldsa", selftest_mldsa_kats},
      {"ed25519", selftest_ed25519_kats},
      {"ed25519ph", selftest_ed25519ph_kats},
  };
  for (const auto &t : kTests) EXPECT_EQ(t.test(), 1) << t.name;
  // The tests share nothing but read-only tables: two threads at once.
  int results[2] = {0, 0};
  std::thread a([&] { results[0] = selftest_run_all(); });
  std::thread b([&] { results[1] = selftest_run_all(); });
  a.join();
  b.join();
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[1], 1);
  ChildRun run = run_corrupted({});
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.err, "");
}

// Each stored answer corrupted in turn: its step reports exactly its label
// with both values dumped (or its failure text), and the run stops there.
// The last stored value is corrupted as well, so a run that went on would
// report it too.
TEST(SelfCheck, ACorruptedAnswerReportsItsStepAndStops) {
  size_t count = 0;
  const SelftestStoredValue *values = selftest_stored_values(&count);
  ASSERT_GT(count, 30u);
  const SelftestStoredValue *last = &values[count - 1];
  for (size_t i = 0; i < count; i++) {
    const SelftestStoredValue &v = values[i];
    SCOPED_TRACE(v.report);
    std::vector<const SelftestStoredValue *> corrupt = {&v};
    if (&v != last) corrupt.push_back(last);
    ChildRun run = run_corrupted(corrupt);
    EXPECT_EQ(run.result, 0);
    std::string want;
    if (v.compared) {
      std::vector<uint8_t> bad(v.bytes, v.bytes + v.len);
      bad[v.len / 2] ^= 0x01;
      const std::string expected_hex = hex(bad.data(), bad.size());
      const std::string calculated_hex = hex(v.bytes, v.len);
      ASSERT_EQ(expected_hex.size(), 2 * v.len);
      want = std::string(kPrefix) + v.report + " failed.\nExpected:   " + expected_hex +
             "\nCalculated: " + calculated_hex + "\n\n" + follow_up(v.report);
    } else {
      want = std::string(kPrefix) + v.report + "\n";
    }
    EXPECT_EQ(run.err, want);
  }
}

TEST(SelfCheck, MismatchWithoutReportFlagHasNoPrefix) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    const uint8_t a[3] = {1, 2, 3}, b[3] = {1, 2, 4};
    _exit(selftest_check(a, b, 3, "Sample", 0) == 0 && selftest_check(a, a, 3, "Same", 1) == 1 ? 0
                                                                                               : 1);
  }
  close(fds[1]);
  std::string err;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) err.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(err, "Sample failed.\nExpected:   010203\nCalculated: 010204\n\n");
}

TEST(SelfCheck, HexdumpAndSignatureBytes) {
  char out[MAX_HEXDUMP_SIZE];
  const uint8_t in[4] = {0x00, 0x0f, 0xa0, 0xff};
  selftest_hexdump(out, in, sizeof(in));
  EXPECT_STREQ(out, "000fa0ff");
  selftest_hexdump(out, in, 0);
  EXPECT_STREQ(out, "");

  // r = 1, s = 0x0203: padded to the half length, and back.
  const uint8_t bytes[8] = {0, 0, 0, 1, 0, 0, 2, 3};
  EcdsaSignature *sig = selftest_ecdsa_sig_from_bytes(bytes, sizeof(bytes));
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(bn_get_word(sig->r), 1u);
  EXPECT_EQ(bn_get_word(sig->s), 0x203u);
  uint8_t back[8];
  EXPECT_EQ(selftest_ecdsa_sig_to_bytes(back, sizeof(back), sig), 1);
  EXPECT_EQ(memcmp(back, bytes, sizeof(bytes)), 0);
  uint8_t small[4];
  struct {
    size_t len;
    int want;
  } const kLengths[] = {{7, 0}, {4, 1}, {2, 0}};  // odd; fits; s does not fit one byte
  for (const auto &c : kLengths) {
    EXPECT_EQ(selftest_ecdsa_sig_to_bytes(small, c.len, sig), c.want) << c.len;
  }
  ecdsa_sig_free(sig);
  EXPECT_EQ(selftest_ecdsa_sig_from_bytes(bytes, 7), nullptr);

  BigNum *bn = nullptr;
  ASSERT_EQ(selftest_set_bignum(&bn, bytes + 4, 4), 1);
  EXPECT_EQ(bn_get_word(bn), 0x203u);
  bn_release(bn);
}

}  // namespace
}  // namespace ozm_lc::self_check_test
