/*
 * Checks the allocator from both ends: what callers get back, and what a block holds when it is
 * released. sized_release_hook sees each block of the default path on its way out, notes in two
 * thread-local variables whether it was all zero and how long it was, and then frees it. A test
 * must read those notes straight after the free or realloc it is about, because the next release
 * on the thread overwrites them. Tests that read the error queue clear it first, so an earlier
 * failure cannot be mistaken for theirs.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// The test program links the release hook, so every wiped block passes here
// on its way back to the system allocator.
namespace {
// Starts false, so a test that expects a wipe cannot pass unless the hook has run.
thread_local bool g_last_block_zero = false;
thread_local size_t g_last_block_len = 0;
}  // namespace

// Receives the start of the real block, header included, so total_len is 8 more than the caller
// asked for. The scan has to come before free, after which the bytes may no longer be read.
void sized_release_hook(void *block, size_t total_len, int flags) {
  const uint8_t *p = static_cast<const uint8_t *>(block);
  bool zero = true;
  for (size_t i = 0; i < total_len; i++) zero = zero && p[i] == 0;
  // A nonzero flags value counts as a failed wipe, so the tests check this argument without a
  // variable of its own.
  g_last_block_zero = zero && flags == 0;
  g_last_block_len = total_len;
  free(block);
}

namespace {

TEST(MemTest, FreeWipesHeaderAndContents) {
  // Length 0 still yields a real pointer that must be freed: its block is the 8 header bytes
  // alone. Length 63 gives a block of 71.
  for (size_t len : {0, 1, 63, 4096}) {
    uint8_t *p = static_cast<uint8_t *>(mem_alloc(len));
    ASSERT_NE(p, nullptr);
    memset(p, 0xA5, len);
    mem_free(p);
    EXPECT_TRUE(g_last_block_zero) << len;
    EXPECT_EQ(g_last_block_len, len + 8);
  }
  mem_free(nullptr);  // nothing to do
}

// Even a shrink moves the data: going from 16 to 4 bytes releases the whole old block of 24 bytes,
// wiped, so p is dead afterwards and only q may be used.
TEST(MemTest, ReallocCopiesAndWipesTheOldBlock) {
  uint8_t *p = static_cast<uint8_t *>(mem_alloc(16));
  for (int i = 0; i < 16; i++) p[i] = static_cast<uint8_t>(i);
  uint8_t *q = static_cast<uint8_t *>(mem_realloc(p, 4));
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(g_last_block_zero);
  EXPECT_EQ(g_last_block_len, 16u + 8);
  EXPECT_EQ(memcmp(q, "\x00\x01\x02\x03", 4), 0);
  uint8_t *r = static_cast<uint8_t *>(mem_realloc(q, 100));
  EXPECT_EQ(memcmp(r, "\x00\x01\x02\x03", 4), 0);
  // A grow that cannot be satisfied leaves the old block intact.
  err_queue_clear();
  // Adding the 8 header bytes to SIZE_MAX - 4 would wrap round to 3. The call fails instead, and r
  // still belongs to the caller, who reads it and frees it below.
  EXPECT_EQ(mem_realloc(r, SIZE_MAX - 4), nullptr);
  EXPECT_EQ(err_get_error(), 0x0E000041u);
  EXPECT_EQ(memcmp(r, "\x00\x01\x02\x03", 4), 0);
  mem_free(r);
  void *fresh = mem_realloc(nullptr, 10);
  EXPECT_NE(fresh, nullptr);
  mem_free(fresh);
}

TEST(MemTest, AllocationFailuresRecordTheirReason) {
  err_queue_clear();
  EXPECT_EQ(mem_alloc(SIZE_MAX - 3), nullptr);  // len + 8 overflows
  EXPECT_EQ(err_get_error(), 0x0E000041u);
  // The product 2^63 * 2 wraps to 0, which would look like a valid empty request. It has its own
  // error code, different from the one for an overflow when the header is added.
  EXPECT_EQ(mem_calloc(size_t{1} << 63, 2), nullptr);
  EXPECT_EQ(err_get_error(), 0x0E000045u);
  // A zero count or size is no error: the result is a pointer to free, and the queue stays empty.
  // The later check for 0 also relies on err_get_error having removed the two errors read above.
  for (auto [count, size] : {std::pair<size_t, size_t>{0, 7}, {7, 0}}) {
    void *p = mem_calloc(count, size);
    EXPECT_NE(p, nullptr);
    mem_free(p);
  }
  EXPECT_EQ(err_get_error(), 0u);
  uint8_t *z = static_cast<uint8_t *>(mem_zalloc(32));
  for (int i = 0; i < 32; i++) EXPECT_EQ(z[i], 0);
  mem_free(z);
}

TEST(MemTest, DupBytesOfNothingIsNullWithoutError) {
  err_queue_clear();
  // Null means "nothing to copy" here, so a caller can tell it from a failed allocation only by
  // the error queue.
  EXPECT_EQ(mem_dup_bytes("x", 0), nullptr);
  EXPECT_EQ(err_peek_oldest(), 0u);
  char *d = mem_strdup("hello");
  EXPECT_STREQ(d, "hello");
  mem_free(d);
  EXPECT_EQ(mem_strdup(nullptr), nullptr);
  char *n = mem_strndup("hello", 3);
  EXPECT_STREQ(n, "hel");
  mem_free(n);
}

TEST(MemTest, HexToBytes) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"0aFf", true, {0x0A, 0xFF}},         {"", true, {}}, {"abc", false, {}}, {"0g", false, {}},
      {std::string(32768, 'a'), false, {}},  // only 32,767 digits are read: odd
  };
  for (const auto &c : cases) {
    // The 99 shows that the length is really written: for the empty text the call must succeed and
    // set it to 0, or the vector below would be built from 99 bytes.
    size_t len = 99;
    uint8_t *out = mem_hex_to_bytes(c.text.c_str(), &len);
    EXPECT_EQ(out != nullptr, c.ok) << c.text.substr(0, 10);
    if (out != nullptr) {
      EXPECT_EQ(std::vector<uint8_t>(out, out + len), c.bytes);
      mem_free(out);
    }
  }
  size_t len;
  EXPECT_EQ(mem_hex_to_bytes(nullptr, &len), nullptr);
}

// Only zero or nonzero is promised, not an order. The unequal pairs differ in the last and in the
// first byte, so a comparison that skips either end fails.
TEST(MemTest, ConstTimeCompareAndHash) {
  EXPECT_EQ(mem_const_time_compare(nullptr, nullptr, 0), 0);
  EXPECT_EQ(mem_const_time_compare("abcd", "abcd", 4), 0);
  EXPECT_NE(mem_const_time_compare("abcd", "abce", 4), 0);
  EXPECT_NE(mem_const_time_compare("xbcd", "abcd", 4), 0);
  EXPECT_EQ(mem_hash32("", 0), 0x811C9DC5u);
  EXPECT_EQ(mem_hash32("a", 1), 0xE40C292Cu);  // FNV-1a reference value
  EXPECT_EQ(mem_hash32_str("foobar"), 0xBF9CF968u);
}

TEST(MemTest, StringCopies) {
  char dst[3] = {'x', 'x', 'x'};
  // The result is the full source length, not the number of bytes copied: 5 is not below the size
  // 3, which tells the caller that the text was cut.
  EXPECT_EQ(mem_strlcpy(dst, "hello", sizeof(dst)), 5u);
  EXPECT_STREQ(dst, "he");
  char untouched[2] = {'q', 'q'};
  EXPECT_EQ(mem_strlcpy(untouched, "hello", 0), 5u);
  EXPECT_EQ(untouched[0], 'q');
  char cat[8] = "ab";
  // Returns the length it wanted, 2 + 8 = 10, while the 8-byte buffer takes 7 characters and the
  // terminator.
  EXPECT_EQ(mem_strlcat(cat, "cdefghij", sizeof(cat)), 10u);
  EXPECT_STREQ(cat, "abcdefg");
  EXPECT_EQ(mem_strnlen("abc", 2), 2u);
  EXPECT_EQ(mem_strnlen("abc", 10), 3u);
}

// 0xE9 and 0xC9 are letters in Latin-1, so they would show up a dependence on the locale.
TEST(MemTest, CharacterClassesAreAsciiOnly) {
  struct Case {
    int c, alpha, digit, xdigit, space;
  } cases[] = {{'a', 1, 0, 1, 0},  {'G', 1, 0, 0, 0},  {'7', 0, 1, 1, 0},  {' ', 0, 0, 0, 1},
               {'\t', 0, 0, 0, 1}, {'\r', 0, 0, 0, 1}, {0xE9, 0, 0, 0, 0}, {'_', 0, 0, 0, 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(mem_isalpha(c.c), c.alpha) << c.c;
    EXPECT_EQ(mem_isdigit(c.c), c.digit) << c.c;
    EXPECT_EQ(mem_isxdigit(c.c), c.xdigit) << c.c;
    EXPECT_EQ(mem_isspace(c.c), c.space) << c.c;
    EXPECT_EQ(mem_isalnum(c.c), c.alpha | c.digit) << c.c;
  }
  EXPECT_EQ(mem_tolower('Q'), 'q');
  EXPECT_EQ(mem_tolower(0xC9), 0xC9);
  EXPECT_EQ(mem_strcasecmp("HeLLo", "hello"), 0);
  // Exactly -1 or 1 is expected, not just a sign, and a text that is a prefix of the other sorts
  // first.
  EXPECT_EQ(mem_strcasecmp("abc", "abd"), -1);
  EXPECT_EQ(mem_strcasecmp("abd", "ABC"), 1);
  EXPECT_EQ(mem_strcasecmp("ab", "abc"), -1);
  EXPECT_EQ(mem_strncasecmp("abcX", "ABCy", 3), 0);
  EXPECT_EQ(mem_strncasecmp("ab", "ab", 10), 0);
}

TEST(MemTest, FormattedTexts) {
  std::string text64(64, 'z');
  char *out = nullptr;
  EXPECT_EQ(mem_asprintf(&out, "%s", text64.c_str()), 64);
  EXPECT_EQ(std::string(out), text64);
  mem_free(out);
  EXPECT_EQ(mem_asprintf(&out, "%d-%s", 7, "x"), 3);
  EXPECT_STREQ(out, "7-x");
  mem_free(out);
  char buf[4];
  // Returns the 6 characters the full text needs, though only 3 and the terminator fit.
  EXPECT_EQ(mem_snprintf(buf, sizeof(buf), "%s", "abcdef"), 6);
  EXPECT_STREQ(buf, "abc");
}

TEST(MemTest, SetFunctionsRefusesNullHooks) {
  // Installing real hooks would redirect the whole test process, so only
  // the refusals are exercised here.
  auto m = [](size_t n, const char *, int) { return malloc(n); };
  auto r = [](void *p, size_t n, const char *, int) { return realloc(p, n); };
  EXPECT_EQ(mem_set_functions(nullptr, r, [](void *p, const char *, int) { free(p); }), 0);
  EXPECT_EQ(mem_set_functions(m, nullptr, [](void *p, const char *, int) { free(p); }), 0);
  EXPECT_EQ(mem_set_functions(m, r, nullptr), 0);
  void *p = mem_alloc(4);
  mem_free(p);
  EXPECT_TRUE(g_last_block_zero);  // still the default, wiping path
}

TEST(MemTest, RunTimeHooksTakeOverOnce) {
  // In a child process: installing hooks is for the life of the process.
  EXPECT_EXIT(
      {
        static int calls = 0;
        static bool plain_args = true;
        auto m = [](size_t n, const char *file, int line) {
          // One allocation and one release make the count 2. The counters are static because a
          // lambda with captures does not convert to a plain function pointer.
          calls++;
          plain_args = plain_args && file[0] == '\0' && line == 0;
          return malloc(n);
        };
        auto r = [](void *p, size_t n, const char *, int) { return realloc(p, n); };
        auto f = [](void *p, const char *, int) {
          calls++;
          free(p);
        };
        int ok = mem_set_functions(m, r, f);
        void *p = mem_alloc(5);
        mem_free(p);
        int again = mem_set_functions(m, r, f);
        exit(ok == 1 && again == 0 && calls == 2 && plain_args ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Compares the stored bytes themselves, since a store and load that were both in the wrong order
// would still agree with each other.
TEST(MemTest, LittleEndianHelpersShareOneBody) {
  uint8_t b[8];
  store_le32(b, 0x11223344);
  EXPECT_EQ(memcmp(b, "\x44\x33\x22\x11", 4), 0);
  EXPECT_EQ(load_le32(b), 0x11223344u);
  store_le64(b, 0x0102030405060708ull);
  EXPECT_EQ(memcmp(b, "\x08\x07\x06\x05\x04\x03\x02\x01", 8), 0);
}

}  // namespace
}  // namespace ozm_lc
