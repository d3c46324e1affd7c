// The SHA and MD5 block kernels: every kernel this processor can run against
// the portable one in-process, and every dispatch path forced in turn in a
// child process with its own OPENSSL_ia32cap (the capability record is
// fixed at start-up).

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "digest_test_util.h"
#include "fipsmodule/sha/internal.h"
#include "guarded_buffer.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/md5.h"
#include "ozm_lc/sha.h"
#include "test_util.h"

namespace kernel_test {

namespace {

using ozm_lc_test::Bytes;

template <typename Word, typename Kernel>
void compare_kernels(Kernel reference, Kernel candidate, size_t block, int words) {
  for (size_t blocks = 1; blocks <= 9; blocks++) {
    for (size_t offset : {0u, 1u, 3u}) {
      // The input ends where an unmapped page begins.
      ozm_lc_test::GuardedBuffer buf(blocks * block + offset);
      buf.fill(ozm_lc_test::random_bytes(blocks * block + offset));
      Bytes seed = ozm_lc_test::random_bytes(words * sizeof(Word));
      Word a[8], b[8];
      memcpy(a, seed.data(), words * sizeof(Word));
      memcpy(b, seed.data(), words * sizeof(Word));
      reference(a, buf.data() + offset, blocks);
      candidate(b, buf.data() + offset, blocks);
      ASSERT_EQ(memcmp(a, b, words * sizeof(Word)), 0) << blocks << " blocks, offset " << offset;
      // n one-block calls equal one call of n blocks.
      memcpy(b, seed.data(), words * sizeof(Word));
      for (size_t i = 0; i < blocks; i++) candidate(b, buf.data() + offset + i * block, 1);
      ASSERT_EQ(memcmp(a, b, words * sizeof(Word)), 0) << blocks << " single calls";
    }
  }
}

TEST(KernelTest, ShaExtensionKernelsEqualThePortableOnes) {
  if (!ozm_lc::cpu_has_sha_ext() || !ozm_lc::cpu_has_ssse3()) {
    GTEST_SKIP() << "no SHA extensions on this processor";
  }
  compare_kernels<uint32_t>(ozm_lc::sha1_block_generic, ozm_lc::sha1_block_shaext, 64, 5);
  compare_kernels<uint32_t>(ozm_lc::sha256_block_generic, ozm_lc::sha256_block_shaext, 64, 8);
}

// The vector-schedule forms run wherever their instructions do; which one
// the dispatcher prefers is tested below.
TEST(KernelTest, VectorScheduleKernelsEqualThePortableOnes) {
  using namespace ozm_lc;
  const uint32_t *w = cpu_capabilities();
  const bool ssse3 = cpu_cap_word1_bit9_in(w), avx = cpu_has_avx_in(w) && ssse3;
  const bool avx2 = cpu_has_avx2_in(w) && cpu_has_bmi1_in(w) && cpu_has_bmi2_in(w) && ssse3;
  if (!ssse3) GTEST_SKIP() << "no SSSE3 on this processor";
  {
    SCOPED_TRACE("sha1 ssse3");
    compare_kernels<uint32_t>(sha1_block_generic, sha1_block_ssse3, 64, 5);
  }
  {
    SCOPED_TRACE("sha256 ssse3");
    compare_kernels<uint32_t>(sha256_block_generic, sha256_block_ssse3, 64, 8);
  }
  if (avx) {
    SCOPED_TRACE("avx");
    compare_kernels<uint32_t>(sha1_block_generic, sha1_block_avx, 64, 5);
    compare_kernels<uint32_t>(sha256_block_generic, sha256_block_avx, 64, 8);
    compare_kernels<uint64_t>(sha512_block_generic, sha512_block_avx, 128, 8);
  }
  if (avx2) {
    SCOPED_TRACE("sha1 avx2");
    compare_kernels<uint32_t>(sha1_block_generic, sha1_block_avx2, 64, 5);
  }
}

TEST(KernelTest, PaddedEmptyMessageGivesTheStandardDigests) {
  // One block call on the padded empty message leaves the chaining words
  // whose bytes form the digest: big-endian for SHA, little-endian for MD5.
  uint8_t pad[64] = {0x80};
  ozm_lc::Sha1State s1;
  ozm_lc::SHA1_Init(&s1);
  ozm_lc::sha1_block(s1.h, pad, 1);
  uint8_t out[20];
  for (int i = 0; i < 5; i++) ozm_lc::store_u32_be(out + 4 * i, s1.h[i]);
  EXPECT_EQ(ozm_lc_test::to_hex(out, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

  ozm_lc::Md5State m;
  ozm_lc::MD5_Init(&m);
  ozm_lc::md5_block_x86_64(m.h, pad, 1);
  uint8_t md5[16];
  for (int i = 0; i < 4; i++) ozm_lc::store_u32_le(md5 + 4 * i, m.h[i]);
  EXPECT_EQ(ozm_lc_test::to_hex(md5, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(KernelTest, Md5KernelTakesZeroBlocks) {
  uint32_t h[4] = {1, 2, 3, 4};
  ozm_lc::md5_block_x86_64(h, nullptr, 0);
  EXPECT_EQ(h[0], 1u);
  EXPECT_EQ(h[3], 4u);
  uint32_t h4[4] = {1, 2, 3, 4};
  ozm_lc::md4_block(h4, nullptr, 0);
  EXPECT_EQ(h4[1], 2u);
}

// The kernel each dispatcher must pick for capability words |w|, by the
// order of its tests.
struct ExpectedKernels {
  std::string sha1, sha256, sha512;
};

ExpectedKernels expected_kernels(const uint32_t *w) {
  using namespace ozm_lc;
  const bool sha = cpu_cap_word2_bit29_in(w), ssse3 = cpu_cap_word1_bit9_in(w);
  const bool avx2 = cpu_has_avx2_in(w) && cpu_has_bmi2_in(w) && cpu_has_bmi1_in(w) && ssse3;
  const bool avx = cpu_has_avx_in(w) && ssse3 && cpu_is_intel_in(w);
  ExpectedKernels e;
  e.sha1 = sha && ssse3 ? "shaext" : avx2 ? "avx2" : avx ? "avx" : ssse3 ? "ssse3" : "generic";
  e.sha256 = sha ? "shaext" : avx ? "avx" : ssse3 ? "ssse3" : "generic";
  e.sha512 = avx ? "avx" : "generic";
  return e;
}

TEST(KernelTest, DispatchFollowsTheCapabilityTestsInOrder) {
  // The predicates read the process-wide record; feed the dispatch its
  // tests' inputs through the words the record holds.
  const uint32_t *w = ozm_lc::cpu_capabilities();
  ExpectedKernels want = expected_kernels(w);
  EXPECT_EQ(ozm_lc::sha1_block_impl().name, want.sha1);
  EXPECT_EQ(ozm_lc::sha256_block_impl().name, want.sha256);
  EXPECT_EQ(ozm_lc::sha512_block_impl().name, want.sha512);
}

// The dispatchers choose again on every call: narrowing the record in
// process (never widening it, so every kernel chosen can run) moves each
// dispatcher down its table at once, and the digests stay the same.
TEST(KernelTest, DispatchRereadsTheRecordOnEveryCall) {
  using namespace ozm_lc;
  const CpuCapabilities saved = g_cpu_capabilities;
  struct Narrowing {
    const char *what;
    int word, bit;
  };
  const Narrowing steps[] = {
      {"SHA extensions", 2, 29}, {"AVX2", 2, 5}, {"AVX", 1, 28}, {"SSSE3", 1, 9}};
  uint8_t msg[3 * 64 + 17];
  for (size_t i = 0; i < sizeof(msg); i++) msg[i] = static_cast<uint8_t>(i * 7 + 1);
  uint8_t want256[32], want1[20], want512[64];
  sha256_oneshot(msg, sizeof(msg), want256);
  sha1_oneshot(msg, sizeof(msg), want1);
  sha512_oneshot(msg, sizeof(msg), want512);
  std::set<std::string> seen256;
  for (const Narrowing &n : steps) {
    g_cpu_capabilities.words[n.word] &= ~(1u << n.bit);
    ExpectedKernels want = expected_kernels(g_cpu_capabilities.words);
    EXPECT_EQ(sha1_block_impl().name, want.sha1) << "without " << n.what;
    EXPECT_EQ(sha256_block_impl().name, want.sha256) << "without " << n.what;
    EXPECT_EQ(sha512_block_impl().name, want.sha512) << "without " << n.what;
    seen256.insert(sha256_block_impl().name);
    uint8_t got256[32], got1[20], got512[64];
    sha256_oneshot(msg, sizeof(msg), got256);
    sha1_oneshot(msg, sizeof(msg), got1);
    sha512_oneshot(msg, sizeof(msg), got512);
    EXPECT_EQ(Bytes(got256, got256 + 32), Bytes(want256, want256 + 32)) << n.what;
    EXPECT_EQ(Bytes(got1, got1 + 20), Bytes(want1, want1 + 20)) << n.what;
    EXPECT_EQ(Bytes(got512, got512 + 64), Bytes(want512, want512 + 64)) << n.what;
  }
  EXPECT_EQ(sha256_block_impl().name, std::string("generic"));
  g_cpu_capabilities = saved;
  EXPECT_EQ(sha256_block_impl().name, expected_kernels(saved.words).sha256);
}

struct ProbeResult {
  uint32_t words[4] = {0, 0, 0, 0};
  std::string sha1, sha256, sha512, verdict;
  int status = -1;
};

ProbeResult run_probe(const char *ia32cap) {
  std::string cmd = std::string("env -u OPENSSL_ia32cap ") +
                    (ia32cap ? std::string("OPENSSL_ia32cap='") + ia32cap + "' " : "") +
                    OZM_LC_KERNEL_PROBE;
  ProbeResult r;
  std::string out = ozm_lc_test::run_command(cmd, &r.status);
  std::istringstream in(out);
  in >> std::hex >> r.words[0] >> r.words[1] >> r.words[2] >> r.words[3];
  std::string field;
  while (in >> field) {
    if (field.rfind("sha1=", 0) == 0) r.sha1 = field.substr(5);
    if (field.rfind("sha256=", 0) == 0) r.sha256 = field.substr(7);
    if (field.rfind("sha512=", 0) == 0) r.sha512 = field.substr(7);
    r.verdict = field;
  }
  return r;
}

// The capability words a child given override |cap| reads: |base| with
// "~A" clearing A's bits and "|A" setting them, words 0-1 before the colon
// and 2-3 after it.
std::array<uint32_t, 4> overridden(const uint32_t *base, const char *cap) {
  std::array<uint32_t, 4> w = {base[0], base[1], base[2], base[3]};
  if (cap == nullptr) return w;
  const std::string text(cap);
  const std::size_t colon = text.find(':');
  const std::string halves[2] = {text.substr(0, colon), text.substr(colon + 1)};
  for (int i = 0; i < 2; i++) {
    const uint64_t mask = std::stoull(halves[i].substr(1), nullptr, 0);
    uint64_t pair = w[2 * i] | static_cast<uint64_t>(w[2 * i + 1]) << 32;
    pair = halves[i][0] == '~' ? pair & ~mask : pair | mask;
    w[2 * i] = static_cast<uint32_t>(pair);
    w[2 * i + 1] = static_cast<uint32_t>(pair >> 32);
  }
  return w;
}

TEST(KernelTest, EveryDispatchPathAgreesWithOpenSslInItsOwnProcess) {
  // Each value steers the dispatch to another row; the probe checks all
  // digests and HMACs against OpenSSL under it.
  const char *overrides[] = {
      nullptr,                          // as detected
      "~0:~0x20000000",                 // no SHA extensions: SHA-1 on AVX2
      "~0x20000000000:~0",              // no SSSE3: SHA-1 leaves its hardware kernel
      "~0x20000000000:~0x20000128",     // no SSSE3, AVX2, BMI1, BMI2
      "|0x40000000:~0",                 // reads as Intel: the AVX rows' tests hold
      "|0x40000000:~0x20000000",        // Intel without SHA extensions: the AVX forms
      "|0x40000000:~0x20000020",        // and without AVX2: SHA-1 on AVX too
      "~0:~0x20000020",                 // no SHA extensions or AVX2: the SSSE3 forms
      "~0x10000000000000:~0x20000000",  // no AVX and no SHA extensions
  };
  const ProbeResult detected = run_probe(nullptr);
  ASSERT_EQ(detected.status, 0);
  std::set<std::string> seen, foreseen;
  for (const char *cap : overrides) {
    SCOPED_TRACE(cap ? cap : "(as detected)");
    ProbeResult r = run_probe(cap);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.verdict, "ok");
    const std::array<uint32_t, 4> words = overridden(detected.words, cap);
    EXPECT_TRUE(std::equal(words.begin(), words.end(), r.words)) << "the override did not reach";
    ExpectedKernels want = expected_kernels(words.data());
    EXPECT_EQ(r.sha1, want.sha1);
    EXPECT_EQ(r.sha256, want.sha256);
    EXPECT_EQ(r.sha512, want.sha512);
    seen.insert(r.sha1 + "/" + r.sha256 + "/" + r.sha512);
    foreseen.insert(want.sha1 + "/" + want.sha256 + "/" + want.sha512);
  }
  // The overrides reached as many kernels as this processor offers (five
  // with SHA extensions, fewer without), not one path over and over.
  EXPECT_EQ(seen, foreseen);
  if (ozm_lc::cpu_cap_word1_bit9_in(detected.words)) {
    EXPECT_GE(seen.size(), 2u);
  }
  // The overrides really changed what the child saw.
  ProbeResult plain = run_probe(nullptr), no_sha = run_probe("~0:~0x20000000");
  EXPECT_EQ(no_sha.words[2] & 0x20000000u, 0u);
  if (plain.words[2] & 0x20000000u) {
    EXPECT_NE(plain.sha256, no_sha.sha256);
  }
  ProbeResult intel = run_probe("|0x40000000:~0");
  EXPECT_TRUE(ozm_lc::cpu_is_intel_in(intel.words));
}

}  // namespace

}  // namespace kernel_test
