// The CTR-DRBG against OpenSSL's, its bounds, the thread generator's reseed
// rules (seen through a counting seed source), fork safety and the
// processor random-number path.

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fipsmodule/rand/internal.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/rand.h"
#include "test_util.h"

namespace rand_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a repeatable byte string, byte i being seed + 7i + i/8 modulo 256, so distinct seeds give
// distinct inputs. With seed 1 it starts 1, 8, 15, and byte 8 is 1 + 56 + 1 = 58. The i/8 term
// keeps the bytes from repeating after 256.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + 7 * i + (i >> 3));
  return b;
}

// OpenSSL's CTR-DRBG (AES-256-CTR, no derivation function) over a test
// parent that hands out |entropy| in order.
class OpenSslDrbg {
 public:
  // A constructor cannot return a failure, so each step feeds ok_, and instantiate() refuses when
  // it is false. The entropy is handed to the parent here; the child is seeded from it later, in
  // instantiate().
  explicit OpenSslDrbg(const Bytes &entropy) {
    EVP_RAND *test = EVP_RAND_fetch(nullptr, "TEST-RAND", nullptr);
    EVP_RAND *ctr = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
    parent_ = EVP_RAND_CTX_new(test, nullptr);
    // The parent is instantiated at 256 bits before the child is created on top of it, because the
    // child is later asked for that same strength.
    unsigned strength = 256;
    OSSL_PARAM pp[] = {
        OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &strength),
        OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY,
                                          const_cast<uint8_t *>(entropy.data()), entropy.size()),
        OSSL_PARAM_construct_end()};
    ok_ = parent_ != nullptr && EVP_RAND_instantiate(parent_, strength, 0, nullptr, 0, pp) == 1;
    drbg_ = EVP_RAND_CTX_new(ctr, parent_);
    int no_df = 0;
    // The parameter takes a writable char pointer, hence the local array. A size of 0 makes
    // OpenSSL measure the string itself.
    char cipher[] = "AES-256-CTR";
    OSSL_PARAM dp[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0),
                       OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &no_df),
                       OSSL_PARAM_construct_end()};
    ok_ = ok_ && drbg_ != nullptr && EVP_RAND_CTX_set_params(drbg_, dp) == 1;
    // The contexts hold their own references to the fetched algorithms, so these handles can be
    // dropped while the contexts live on.
    EVP_RAND_free(test);
    EVP_RAND_free(ctr);
  }
  // The child goes before the parent it draws from. Freeing null is allowed, so a partly built
  // object is released correctly too.
  ~OpenSslDrbg() {
    EVP_RAND_CTX_free(drbg_);
    EVP_RAND_CTX_free(parent_);
  }
  // Seeds the child from the parent's entropy and mixes in the personalisation. Must succeed once
  // before reseed() or generate() is of use.
  bool instantiate(const Bytes &pers) {
    return ok_ && EVP_RAND_instantiate(drbg_, 256, 0, pers.data(), pers.size(), nullptr) == 1;
  }
  // The test parent hands out its entropy from the start for every seed.
  bool set_entropy(const uint8_t *entropy, size_t len) {
    // Replaces the parent's whole entropy buffer. A test calls this before reseed(), since the
    // parent would otherwise give the first seed's bytes again.
    OSSL_PARAM pp[] = {OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY,
                                                         const_cast<uint8_t *>(entropy), len),
                       OSSL_PARAM_construct_end()};
    return EVP_RAND_CTX_set_params(parent_, pp) == 1;
  }
  // Passing null entropy of length 0 makes the child fetch its new seed from the parent, so the
  // bytes come from the last set_entropy() call.
  bool reseed(const Bytes &addin) {
    return EVP_RAND_reseed(drbg_, 0, nullptr, 0, addin.data(), addin.size()) == 1;
  }
  // Returns an empty vector on failure. The requests in this test are at least one byte long, so
  // an empty result cannot be mistaken for a short answer.
  Bytes generate(size_t n, const Bytes &addin) {
    Bytes out(n);
    if (EVP_RAND_generate(drbg_, out.data(), n, 256, 0, addin.data(), addin.size()) != 1) return {};
    return out;
  }

 private:
  EVP_RAND_CTX *parent_ = nullptr;
  EVP_RAND_CTX *drbg_ = nullptr;
  bool ok_ = false;
};

// Both generators get the same entropy, personalisation and additional input and go through
// instantiate, generate, reseed and generate. Since each step works on the state left by the one
// before, a match at the end also covers the state updates between the calls.
TEST(CtrDrbgTest, MatchesOpenSslByteForByte) {
  struct Case {
    // All four are byte lengths. add2 serves twice, as the additional input of the reseed and of
    // the second generate.
    size_t pers, add1, add2, len;
  };
  // OpenSSL puts a text of its own in place of an empty personalisation, so
  // every case brings one.
  const Case cases[] = {{1, 0, 0, 16},    {48, 32, 32, 64},  {5, 48, 0, 1},   {17, 0, 1, 15},
                        {32, 32, 32, 17}, {2, 32, 32, 8193}, {1, 2, 3, 65536}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.pers) + "/" + std::to_string(c.add1) + "/" +
                 std::to_string(c.add2) + "/" + std::to_string(c.len));
    // The length, cut to one byte, varies the entropy between cases: 8193 gives seed 1 and 65536
    // gives 0. Of the 96 bytes the first 48 instantiate and the last 48 reseed.
    Bytes entropy = pattern(96, static_cast<uint8_t>(c.len));
    Bytes pers = pattern(c.pers, 3), add1 = pattern(c.add1, 5), add2 = pattern(c.add2, 9);
    OpenSslDrbg ref(entropy);
    ASSERT_TRUE(ref.instantiate(pers));
    Bytes want1 = ref.generate(c.len, add1);
    ASSERT_TRUE(ref.set_entropy(entropy.data() + 48, 48));
    ASSERT_TRUE(ref.reseed(add2));
    Bytes want2 = ref.generate(c.len, add2);
    // A refused generate would have left this vector empty, so its size is checked before its
    // bytes are compared.
    ASSERT_EQ(want2.size(), c.len);

    ozm_lc::CtrDrbgState drbg;
    ASSERT_EQ(ozm_lc::ctr_drbg_instantiate(&drbg, entropy.data(), pers.data(), pers.size()), 1);
    Bytes got(c.len);
    ASSERT_EQ(ozm_lc::ctr_drbg_generate(&drbg, got.data(), got.size(), add1.data(), add1.size()),
              1);
    EXPECT_TRUE(got == want1) << "first generate: " << ozm_lc_test::to_hex(got.data(), 16) << " vs "
                              << ozm_lc_test::to_hex(want1.data(), 16);
    ASSERT_EQ(ozm_lc::ctr_drbg_reseed(&drbg, entropy.data() + 48, add2.data(), add2.size()), 1);
    // A reseed puts the counter at 1, and the generate that follows moves it to 2.
    EXPECT_EQ(drbg.reseed_counter, 1u);
    ASSERT_EQ(ozm_lc::ctr_drbg_generate(&drbg, got.data(), got.size(), add2.data(), add2.size()),
              1);
    EXPECT_TRUE(got == want2) << "second generate: " << ozm_lc_test::to_hex(got.data(), 16)
                              << " vs " << ozm_lc_test::to_hex(want2.data(), 16);
    EXPECT_EQ(drbg.reseed_counter, 2u);
  }
}

TEST(CtrDrbgTest, RefusesWhatTheBoundsExclude) {
  Bytes entropy = pattern(48, 1), big = pattern(49, 2);
  // One byte more than the largest permitted request, so the 65,537-byte call below has a buffer
  // of matching size.
  Bytes out(65537);
  ozm_lc::CtrDrbgState drbg;
  // Personalisation and additional input: 48 bytes pass, 49 are refused.
  EXPECT_EQ(ozm_lc::ctr_drbg_instantiate(&drbg, entropy.data(), big.data(), 49), 0);
  // An ASSERT, unlike the refusals around it, because the calls below need an instantiated state.
  // Only the first 48 of the 49 bytes are passed.
  ASSERT_EQ(ozm_lc::ctr_drbg_instantiate(&drbg, entropy.data(), big.data(), 48), 1);
  EXPECT_EQ(ozm_lc::ctr_drbg_reseed(&drbg, entropy.data(), big.data(), 49), 0);
  EXPECT_EQ(ozm_lc::ctr_drbg_reseed(&drbg, entropy.data(), big.data(), 48), 1);
  EXPECT_EQ(ozm_lc::ctr_drbg_generate(&drbg, out.data(), 16, big.data(), 49), 0);
  // The update function enforces the same 48-byte bound when called directly.
  EXPECT_EQ(ozm_lc::ctr_drbg_update(&drbg, big.data(), 49), 0);
  // Entropy that overlaps the extra input.
  EXPECT_EQ(ozm_lc::ctr_drbg_instantiate(&drbg, entropy.data(), entropy.data() + 40, 8), 0);
  // The extra input here is the last byte of the 48-byte entropy. Its length of 1 is well within
  // the bound, so the refusal is due to the overlap alone.
  EXPECT_EQ(ozm_lc::ctr_drbg_reseed(&drbg, entropy.data(), entropy.data() + 47, 1), 0);
  // Requests up to 65,536 bytes.
  EXPECT_EQ(ozm_lc::ctr_drbg_generate(&drbg, out.data(), 65537, nullptr, 0), 0);
  EXPECT_EQ(ozm_lc::ctr_drbg_generate(&drbg, out.data(), 65536, nullptr, 0), 1);
  // The reseed counter's limit.
  drbg.reseed_counter = uint64_t{1} << 48;
  // The limit is inclusive: a request at 2^48 still passes and moves the counter to 2^48 + 1, at
  // which the next request is refused.
  EXPECT_EQ(ozm_lc::ctr_drbg_generate(&drbg, out.data(), 16, nullptr, 0), 1);
  EXPECT_EQ(ozm_lc::ctr_drbg_generate(&drbg, out.data(), 16, nullptr, 0), 0);
  // A refused update changes nothing.
  ozm_lc::CtrDrbgState copy = drbg;
  ozm_lc::ctr_drbg_update(&drbg, big.data(), 49);
  // Comparing the whole struct catches a change to any part of the state, not just to the counter.
  EXPECT_EQ(memcmp(&copy, &drbg, sizeof(drbg)), 0);
}

// Runs two copies of one state, one with its counter function and one without, and expects equal
// output and equal counters.
TEST(CtrDrbgTest, CounterFunctionAndBlockPathsAgreeAcrossTheCounterWrap) {
  Bytes entropy = pattern(48, 4);
  // The lengths fall below, on and above the 16-byte block; 48 is three whole blocks and 8193 is
  // 512 blocks and one byte.
  for (size_t len : {1u, 15u, 16u, 17u, 48u, 8193u}) {
    ozm_lc::CtrDrbgState a;
    ASSERT_EQ(ozm_lc::ctr_drbg_instantiate(&a, entropy.data(), nullptr, 0), 1);
    // V two blocks short of the wrap: only its last four bytes count.
    memset(a.counter + 12, 0xFF, 4);
    // The last four bytes are now FF FF FF FE, so two increments bring them to zero and a
    // three-block request crosses the wrap.
    a.counter[15] = 0xFE;
    // The copy is taken after the counter was patched, so both sides start from the same key and
    // counter.
    ozm_lc::CtrDrbgState b = a;
    // Without a counter function the generator has to take its block-by-block path.
    b.ctr32 = nullptr;
    Bytes x(len), y(len);
    ASSERT_EQ(ozm_lc::ctr_drbg_generate(&a, x.data(), len, nullptr, 0), 1);
    ASSERT_EQ(ozm_lc::ctr_drbg_generate(&b, y.data(), len, nullptr, 0), 1);
    EXPECT_EQ(x, y) << len;
    // The counters must agree as well, or the next request would differ depending on the path
    // taken by this one.
    EXPECT_EQ(memcmp(a.counter, b.counter, 16), 0);
  }
  ozm_lc::CtrDrbgState s;
  memset(s.counter, 0xAB, 12);
  memset(s.counter + 12, 0xFF, 4);
  // Adding 1 to FF FF FF FF gives zero and the carry is dropped: the twelve bytes in front keep
  // their 0xAB.
  ozm_lc::ctr_drbg_increment_counter(&s, 1);
  for (int i = 0; i < 12; i++) EXPECT_EQ(s.counter[i], 0xAB);
  for (int i = 12; i < 16; i++) EXPECT_EQ(s.counter[i], 0);
}

// Counts calls of counting_source. It is atomic because the generator's thread adds to it while
// the test's thread resets it; a forked child counts in its own copy.
std::atomic<int> g_seed_draws{0};

// Every seed is the same 0x5C bytes, so a reseed shows in the count and not in the seed's value.
void counting_source(uint8_t *out, size_t len) {
  g_seed_draws++;
  memset(out, 0x5C, len);
}

// Runs |body| on a new thread (a fresh generator) with the counting source.
template <typename F>
void with_fresh_generator(F body) {
  g_seed_draws = 0;
  // The source is installed before the thread starts so that the new generator's first seed is
  // already counted.
  ozm_lc::rand_set_seed_source_for_testing(counting_source);
  std::thread t(body);
  // The join has to come before the source is taken out again, or the body could draw a seed that
  // is not counted. It also keeps the caller's captured data alive for the body.
  t.join();
  ozm_lc::rand_set_seed_source_for_testing(nullptr);
}

// One seed serves requests 1 to 4096; request 4097 draws the second seed first and is then
// answered.
TEST(ThreadGeneratorTest, ReseedsBeforeThe4097thRequestAndNotBefore) {
  with_fresh_generator([] {
    uint8_t b[1];
    // Nothing is drawn for an empty request, not even the first seed.
    ozm_lc::rand_fill_bytes(b, 0);
    EXPECT_EQ(g_seed_draws, 0);
    // The thread's state is created by its first request of at least one byte, so it is still null
    // here.
    EXPECT_EQ(ozm_lc::rand_thread_state_for_testing(), nullptr);
    for (int i = 1; i <= RAND_RESEED_INTERVAL; i++) ozm_lc::rand_fill_bytes(b, 1);
    EXPECT_EQ(g_seed_draws, 1);
    EXPECT_EQ(ozm_lc::rand_thread_state_for_testing()->calls, 4096u);
    ozm_lc::rand_fill_bytes(b, 1);
    EXPECT_EQ(g_seed_draws, 2);
    // The request that caused the reseed counts as the first one under the new seed, hence 1 and
    // not 0.
    EXPECT_EQ(ozm_lc::rand_thread_state_for_testing()->calls, 1u);
  });
}

TEST(ThreadGeneratorTest, LongRequestsAreCutInto65536ByteGenerateCalls) {
  struct Case {
    // Expected calls are the length divided by 65,536, rounded up: 3 * 65536 + 5 needs three full
    // calls and one for the last 5 bytes.
    size_t len;
    uint32_t calls;
  };
  for (Case c : {Case{1, 1}, Case{65536, 1}, Case{65537, 2}, Case{3 * 65536 + 5, 4}}) {
    // Each case needs its own thread, because calls adds up over the life of a generator.
    with_fresh_generator([c] {
      std::vector<uint8_t> out(c.len, 0);
      ozm_lc::rand_fill_bytes(out.data(), out.size());
      EXPECT_EQ(ozm_lc::rand_thread_state_for_testing()->calls, c.calls) << c.len;
      // The tail was filled as well.
      size_t zeros = 0;
      // Looks at the last 64 bytes, or at all of them when there are fewer. The buffer started as
      // zeros; 64 random bytes hold about 64/256 = 0.25 zeros on average, so 16 or more point to a
      // stretch that was not written.
      for (size_t i = c.len > 64 ? c.len - 64 : 0; i < c.len; i++) zeros += out[i] == 0;
      EXPECT_LT(zeros, 16u);
    });
  }
}

// Covers the three public entry points, the third from another thread with a generator of its own.
// Two equal 32-byte results by chance have a probability of 2^-256.
TEST(ThreadGeneratorTest, ThreadsAndCallsDrawDifferentBytes) {
  uint8_t a[32], b[32], c[32];
  ozm_lc::rand_fill_bytes(a, sizeof(a));
  ozm_lc::rand_fill_bytes_private(b, sizeof(b));
  std::thread t([&] { ozm_lc::rand_fill_bytes_pseudo(c, sizeof(c)); });
  t.join();
  EXPECT_NE(memcmp(a, b, 32), 0);
  EXPECT_NE(memcmp(a, c, 32), 0);
  EXPECT_NE(memcmp(b, c, 32), 0);
}

TEST(ThreadGeneratorTest, AForkedChildReseedsAndDrawsOtherBytesThanItsParent) {
  // Gives this thread a generator with several requests behind it before the fork, so that a count
  // of 1 in the child's report shows a reseed.
  uint8_t warm[8];
  for (int i = 0; i < 3; i++) ozm_lc::rand_fill_bytes(warm, sizeof(warm));
  uint64_t parent_generation = ozm_lc::rand_fork_generation();
  EXPECT_NE(parent_generation, 0u);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Count and source are set before the fork so that the child inherits both. The parent takes the
  // source out again afterwards, which does not affect the child.
  g_seed_draws = 0;
  ozm_lc::rand_set_seed_source_for_testing(counting_source);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child makes no test assertions; it sends its findings through the pipe and lets the parent
  // judge them.
  if (pid == 0) {
    struct {
      uint8_t bytes[32];
      uint64_t generation;
      uint32_t calls;
      int draws;
    } report;
    // Must be the child's first request, since that is the one that has to notice the fork.
    ozm_lc::rand_fill_bytes(report.bytes, sizeof(report.bytes));
    report.generation = ozm_lc::rand_fork_generation();
    report.calls = ozm_lc::rand_thread_state_for_testing()->calls;
    report.draws = g_seed_draws;
    ssize_t n = write(fds[1], &report, sizeof(report));
    // _exit leaves without running exit handlers or flushing the stdio buffers inherited from the
    // parent, so the test program does not finish twice.
    _exit(n == static_cast<ssize_t>(sizeof(report)) ? 0 : 1);
  }
  // With its own write end closed, the parent reads end of file if the child dies before
  // reporting, instead of waiting forever.
  close(fds[1]);
  ozm_lc::rand_set_seed_source_for_testing(nullptr);
  uint8_t mine[32];
  // The parent continues from the state the child inherited. Had the child not reseeded, its first
  // 32 bytes could equal these.
  ozm_lc::rand_fill_bytes(mine, sizeof(mine));
  // The fields must keep the order and types of the child's struct, because the report crosses the
  // pipe as raw bytes.
  struct {
    uint8_t bytes[32];
    uint64_t generation;
    uint32_t calls;
    int draws;
  } report;
  ssize_t got = read(fds[0], &report, sizeof(report));
  close(fds[0]);
  int status = 0;
  // The child is reaped before the assertions, so a failing one does not leave it behind as a
  // zombie.
  waitpid(pid, &status, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof(report)));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(memcmp(report.bytes, mine, 32), 0);
  EXPECT_NE(report.generation, parent_generation);
  // A fork changes the generation in the child only.
  EXPECT_EQ(ozm_lc::rand_fork_generation(), parent_generation);
  // The child's first request reseeded: one seed draw, calls back at 1.
  EXPECT_EQ(report.draws, 1);
  EXPECT_EQ(report.calls, 1u);
}

TEST(EntropyTest, SmallDrawsStopAt256Bytes) {
  uint8_t buf[257];
  ozm_lc::rand_os_entropy_small(buf, 256);
  // One byte over the bound ends the process, so this runs as a death test in a child process. The
  // empty pattern accepts any message.
  EXPECT_DEATH(ozm_lc::rand_os_entropy_small(buf, 257), "");
  ozm_lc::crypto_entropy_warm_up();
}

// rdrand_accept is plain logic and is checked on every processor; the draws after the skip need
// the instruction itself.
TEST(RdrandTest, AcceptsOnlySuccessfulDrawsThatAreNotStuck) {
  struct Case {
    int carry;
    uint64_t value;
    int accepted;
  };
  // A draw counts when the carry is 1 and the value is neither all zeros nor all ones. All ones
  // minus 1 passes, so just the two exact patterns are refused.
  for (Case c : {Case{1, 0, 0}, Case{1, ~uint64_t{0}, 0}, Case{0, 5, 0}, Case{1, 5, 1},
                 Case{1, ~uint64_t{0} - 1, 1}}) {
    EXPECT_EQ(ozm_lc::rdrand_accept(c.carry, c.value), c.accepted) << c.value;
  }
  if (!ozm_lc::cpu_has_rdrand()) GTEST_SKIP() << "no random-number instruction";
  uint8_t buf[40];
  // The 0xEE filling marks untouched bytes: a length of 0 succeeds and writes nothing, and a
  // length of 32 leaves byte 32 alone.
  memset(buf, 0xEE, sizeof(buf));
  EXPECT_EQ(ozm_lc::rdrand_multiple_of_8(buf, 0), 1);
  EXPECT_EQ(buf[0], 0xEE);
  EXPECT_EQ(ozm_lc::rdrand_multiple_of_8(buf, 32), 1);
  EXPECT_EQ(buf[32], 0xEE);
  EXPECT_EQ(ozm_lc::rdrand_8_bytes(buf + 32), 1);
  // 13 bytes are not a multiple of 8, so the fill needs both whole words and part of a further
  // draw.
  EXPECT_EQ(ozm_lc::rand_cpu_fill(buf, 13), 1);
}

struct FakeKernels {
  static int fail_first;  // attempts that fail before one succeeds
  static int bulk_calls, draw_calls;
  static size_t last_bulk_len;
  static int bulk(uint8_t *out, size_t len) {
    bulk_calls++;
    last_bulk_len = len;
    // The count already includes this call: with fail_first at 9, calls 1 to 9 fail and the tenth
    // succeeds. Each kernel counts its own calls.
    if (bulk_calls <= fail_first) return 0;
    memset(out, 0xB0, len);
    return 1;
  }
  static int draw(uint8_t out[8]) {
    draw_calls++;
    if (draw_calls <= fail_first) return 0;
    // The eight bytes differ, D0 to D7, so the test can tell which part of a draw was copied.
    for (int i = 0; i < 8; i++) out[i] = static_cast<uint8_t>(0xD0 + i);
    return 1;
  }
  static void reset(int fails) {
    fail_first = fails;
    bulk_calls = draw_calls = 0;
    // 99 is not an expected length in any case, so a bulk kernel that was never called would show.
    last_bulk_len = 99;
  }
};
int FakeKernels::fail_first, FakeKernels::bulk_calls, FakeKernels::draw_calls;
size_t FakeKernels::last_bulk_len;

// Each row gives a length and a number of failures, then the expected result, calls of either
// kernel and length of the last bulk request. It pins the order: bulk first, then one draw for
// what remains.
TEST(RdrandTest, FillRetriesTenTimesAndTakesTheLowBytesOfALastDraw) {
  const ozm_lc::RdrandKernels fake = {FakeKernels::draw, FakeKernels::bulk};
  struct Case {
    size_t len;
    int fails;
    int result, bulk_calls, draw_calls;
    size_t bulk_len;
  };
  const Case cases[] = {
      {13, 0, 1, 1, 1, 8},    // one bulk call for 8 bytes, one draw for 5
      {5, 0, 1, 1, 1, 0},     // the bulk kernel with 0 bytes, then one draw
      {16, 0, 1, 1, 0, 16},   // no draw when nothing remains
      {16, 9, 1, 10, 0, 16},  // the tenth attempt still counts
      {16, 10, 0, 10, 0, 16},
      {3, 10, 0, 10, 0, 0},  // a failing bulk call, even of 0 bytes, ends it
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.len) + " bytes, " + std::to_string(c.fails) + " failures");
    FakeKernels::reset(c.fails);
    uint8_t buf[16];
    memset(buf, 0, sizeof(buf));
    EXPECT_EQ(ozm_lc::rand_cpu_fill_with(&fake, buf, c.len), c.result);
    EXPECT_EQ(FakeKernels::bulk_calls, c.bulk_calls);
    EXPECT_EQ(FakeKernels::draw_calls, c.draw_calls);
    EXPECT_EQ(FakeKernels::last_bulk_len, c.bulk_len);
    if (c.result == 1 && c.len % 8 != 0) {
      // For 13 bytes the bulk part is 8, so bytes 8 to 12 must be D0 to D4. Byte 13 must still be
      // 0, which shows that the rest of the draw was not written.
      size_t bulk = c.len - c.len % 8;
      for (size_t i = bulk; i < c.len; i++) EXPECT_EQ(buf[i], 0xD0 + (i - bulk));
      EXPECT_EQ(buf[c.len], 0);
    }
  }
}

// Run in a child with the Intel bit set: the generator takes its additional
// input from the instruction there, and falls back when a draw is refused.
TEST(RdrandIntelTest, GeneratorTakesTheInstructionAndFallsBackWhenItFails) {
  if (!ozm_lc::rand_cpu_generator_fast()) GTEST_SKIP() << "runs with the Intel bit set";
  uint8_t a[64], b[64];
  ozm_lc::rand_fill_bytes(a, sizeof(a));
  ozm_lc::rand_fill_bytes(b, sizeof(b));
  EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
  // Static, so that the two lambdas can use it without a capture; a capturing lambda would not
  // convert to a plain function pointer.
  static int calls = 0;
  const ozm_lc::RdrandKernels broken = {[](uint8_t *) { return calls++, 0; },
                                        [](uint8_t *, size_t) { return calls++, 0; }};
  ozm_lc::rand_set_cpu_kernels_for_testing(&broken);
  ozm_lc::rand_fill_bytes(a, sizeof(a));
  // The broken table is a local variable, so it must be taken out before the test returns.
  ozm_lc::rand_set_cpu_kernels_for_testing(nullptr);
  EXPECT_EQ(calls, 10);  // ten refused bulk attempts, then the next rule
  // The request was still served with new bytes although the instruction failed throughout.
  EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
}

TEST(RdrandIntelTest, RunsInAChildThatReadsAsIntel) {
  if (ozm_lc::rand_cpu_generator_fast()) GTEST_SKIP() << "this is that child";
  if (!ozm_lc::cpu_has_rdrand()) GTEST_SKIP() << "no random-number instruction";
  int status = -1;
  // The path uses this process's number because /proc/self would name the shell that runs the
  // command. The quotes keep the shell from reading the | as a pipe.
  std::string out =
      ozm_lc_test::run_command("OPENSSL_ia32cap='|0x40000000' /proc/" + std::to_string(getpid()) +
                                   "/exe --gtest_filter='RdrandIntelTest.Generator*' 2>&1",
                               &status);
  EXPECT_EQ(status, 0) << out;
  // Exit status 0 is not enough, as a skipped test or a filter without a match gives that too. The
  // output must report one passed test and no skipped one.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

}  // namespace

}  // namespace rand_test
