/*
 * Tests the provider's frame rather than its algorithms: the library context it lives in, its
 * random generator, and the helpers that read, write and find OSSL_PARAM entries. The context
 * tests work through the one shared context from ours(), so they balance every reference they take
 * and clear the errors they cause on purpose. The integer readers are compared with libcrypto's
 * own on the same parameter, so the core defines the right answer there. The other helpers are
 * checked against fixed values, with refusals tested next to the successes that border them.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "internal.h"
#include "provider_test_util.h"

namespace ozm_lc_rs::provider::frame_test {
namespace {

using test::ours;
using test::take_errors;

TEST(ProviderContext, HoldsOnlyOzmlcAndBaseAndIsMadeOnce) {
  OSSL_LIB_CTX* ctx = ours();
  ASSERT_NE(ctx, nullptr);
  // Asking again with the same entries must give back the same pointer, not a second context.
  EXPECT_EQ(library_context(test::libcrypto_entries()).ctx, ctx);
  EXPECT_EQ(OSSL_PROVIDER_available(ctx, "ozmlc"), 1);
  EXPECT_EQ(OSSL_PROVIDER_available(ctx, "base"), 1);
  // With the default provider absent, a fetch in this context cannot quietly be answered by
  // another implementation.
  EXPECT_EQ(OSSL_PROVIDER_available(ctx, "default"), 0);
  EXPECT_EQ(OSSL_PROVIDER_available(ctx, "fips"), 0);
}

TEST(ProviderContext, ReportsItsNameAndStatus) {
  OSSL_PROVIDER* prov = OSSL_PROVIDER_load(ours(), "ozmlc");  // one more reference
  ASSERT_NE(prov, nullptr);
  const char* name = nullptr;
  int status = 0;
  // A utf8_ptr parameter receives a pointer to the provider's string instead of a copy, so the
  // name is read before the unload below.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_ptr(OSSL_PROV_PARAM_NAME, const_cast<char**>(&name), 0),
      OSSL_PARAM_construct_int(OSSL_PROV_PARAM_STATUS, &status),
      OSSL_PARAM_construct_end(),
  };
  ASSERT_EQ(OSSL_PROVIDER_get_params(prov, params), 1);
  EXPECT_STREQ(name, "OZM-LC provider");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(OSSL_PROVIDER_self_test(prov), 1);
  // Gives back only the reference taken by the load above; the shared context keeps its own for
  // the other tests.
  OSSL_PROVIDER_unload(prov);
}

// libssl draws from the context's public and private generators; both are
// the provider's, and they work without any seed source in the context.
TEST(ProviderContext, RandomBytesComeFromTheProvidersGenerator) {
  OSSL_LIB_CTX* ctx = ours();
  for (EVP_RAND_CTX* drbg :
       {RAND_get0_primary(ctx), RAND_get0_public(ctx), RAND_get0_private(ctx)}) {
    ASSERT_NE(drbg, nullptr) << take_errors();
    const EVP_RAND* rand = EVP_RAND_CTX_get0_rand(drbg);
    EXPECT_STREQ(EVP_RAND_get0_name(rand), kRandName);
    EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_RAND_get0_provider(rand)), "ozmlc");
    EXPECT_EQ(EVP_RAND_get_state(drbg), EVP_RAND_STATE_READY);
    EXPECT_EQ(EVP_RAND_get_strength(drbg), 256u);
  }
  // Over the largest request the generator takes at once, so it comes in pieces.
  std::vector<unsigned char> a(70000), b(70000);
  ASSERT_EQ(RAND_bytes_ex(ctx, a.data(), a.size(), 0), 1) << take_errors();
  // 256 is exactly the strength the generators report above, so it must still be granted; 512
  // below must not be.
  ASSERT_EQ(RAND_priv_bytes_ex(ctx, b.data(), b.size(), 256), 1) << take_errors();
  EXPECT_NE(a, b);
  // The vector starts as zeros, so a request served in pieces that stopped early would leave its
  // last 32 bytes zero.
  EXPECT_NE(std::vector<unsigned char>(a.end() - 32, a.end()), std::vector<unsigned char>(32, 0));
  // More strength than it has is refused.
  EXPECT_EQ(RAND_bytes_ex(ctx, a.data(), 16, 512), 0);
  // The refused request leaves entries in the thread's error queue, which a later take_errors()
  // could otherwise report as its own.
  ERR_clear_error();
}

TEST(ProviderContext, UnknownOperationsFindNothing) {
  OSSL_LIB_CTX* ctx = ours();
  EVP_MD* md = EVP_MD_fetch(ctx, "MD5", nullptr);
  EXPECT_EQ(md, nullptr);
  // Only matters when the expectation above fails and the test goes on; freeing null does nothing.
  EVP_MD_free(md);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(ctx, "AES-128-CBC", nullptr);
  EXPECT_EQ(cipher, nullptr);
  EVP_CIPHER_free(cipher);
  ERR_clear_error();
}

// The provider's integer readers against the core's, one parameter of each
// type and width at a time.
struct IntegerCase {
  unsigned type;
  std::size_t size;
  // Kept signed for both types: -1 with an unsigned type and size 8 stands for 2^64 - 1.
  std::int64_t value;  // what the parameter holds, in its width
};

class IntegerReaders : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerReaders, AgreeWithTheCore) {
  const IntegerCase& c = GetParam();
  unsigned char storage[8] = {};
  switch (c.size) {
    case 1: {
      // Narrowing to a variable of the exact width before copying keeps the low bits on either
      // byte order; -128 becomes the single byte 0x80.
      auto v = static_cast<std::uint8_t>(c.value);
      std::memcpy(storage, &v, 1);
      break;
    }
    case 2: {
      auto v = static_cast<std::uint16_t>(c.value);
      std::memcpy(storage, &v, 2);
      break;
    }
    case 4: {
      auto v = static_cast<std::uint32_t>(c.value);
      std::memcpy(storage, &v, 4);
      break;
    }
    // Stands for size 8, the whole of storage; a case of any other width needs its own branch.
    default:
      std::memcpy(storage, &c.value, 8);
  }
  OSSL_PARAM p = {"n", c.type, storage, c.size, 0};

  int ours_int = 0, core_int = 0;
  bool got = param_get_int(&p, &ours_int);
  // Both must accept or both refuse, and values are compared only on success. For example,
  // 0x80000000 in a signed 8-byte parameter is one too large for an int but fits an unsigned.
  EXPECT_EQ(got, OSSL_PARAM_get_int(&p, &core_int) == 1);
  if (got) {
    EXPECT_EQ(ours_int, core_int);
  }

  unsigned ours_uint = 0, core_uint = 0;
  got = param_get_uint(&p, &ours_uint);
  EXPECT_EQ(got, OSSL_PARAM_get_uint(&p, &core_uint) == 1);
  if (got) {
    EXPECT_EQ(ours_uint, core_uint);
  }

  std::size_t ours_size = 0, core_size = 0;
  got = param_get_size_t(&p, &ours_size);
  EXPECT_EQ(got, OSSL_PARAM_get_size_t(&p, &core_size) == 1);
  if (got) {
    EXPECT_EQ(ours_size, core_size);
  }
}

constexpr unsigned kInt = OSSL_PARAM_INTEGER;
constexpr unsigned kUint = OSSL_PARAM_UNSIGNED_INTEGER;

// The values sit on both sides of the 32-bit limits, such as -0x80000000 and -0x80000001 for int,
// plus narrow widths that need sign or zero extension. The octet string has an integer's size but
// not its type.
INSTANTIATE_TEST_SUITE_P(
    Widths, IntegerReaders,
    ::testing::Values(IntegerCase{kInt, 4, 0}, IntegerCase{kInt, 4, 12}, IntegerCase{kInt, 4, -1},
                      IntegerCase{kInt, 4, std::numeric_limits<std::int32_t>::min()},
                      IntegerCase{kInt, 8, 0x7fffffff}, IntegerCase{kInt, 8, 0x80000000},
                      IntegerCase{kInt, 8, -0x80000000LL}, IntegerCase{kInt, 8, -0x80000001LL},
                      IntegerCase{kInt, 8, std::numeric_limits<std::int64_t>::max()},
                      IntegerCase{kUint, 4, 0xffffffff}, IntegerCase{kUint, 4, 0x7fffffff},
                      IntegerCase{kUint, 8, 0x100000000LL}, IntegerCase{kUint, 8, -1},
                      IntegerCase{kUint, 8, 16}, IntegerCase{kInt, 2, -2},
                      IntegerCase{kUint, 2, 65535}, IntegerCase{kInt, 1, -128},
                      IntegerCase{kUint, 1, 255}, IntegerCase{OSSL_PARAM_OCTET_STRING, 4, 1}));

TEST(ParameterWriters, IntegersFitTheParametersWidthOrFail) {
  std::uint32_t u32 = 0;
  OSSL_PARAM p32 = OSSL_PARAM_construct_uint32("n", &u32);
  EXPECT_TRUE(param_set_size_t(&p32, 0xffffffffu));
  EXPECT_EQ(u32, 0xffffffffu);
  EXPECT_EQ(p32.return_size, 4u);
  // 2^32 needs 33 bits, one more than the parameter holds, so it is refused rather than cut to 0.
  EXPECT_FALSE(param_set_size_t(&p32, std::size_t{1} << 32));
  EXPECT_FALSE(param_set_int(&p32, -1));

  std::int64_t i64 = 0;
  OSSL_PARAM p64 = OSSL_PARAM_construct_int64("n", &i64);
  EXPECT_TRUE(param_set_int(&p64, -5));
  EXPECT_EQ(i64, -5);
  EXPECT_TRUE(param_set_int(&p64, std::numeric_limits<int>::min()));
  EXPECT_EQ(i64, std::numeric_limits<int>::min());
  std::int32_t i32 = 0;
  OSSL_PARAM pi32 = OSSL_PARAM_construct_int32("n", &i32);
  // The width matches, but 0x80000000 would land in the sign bit and read back negative;
  // 0x7fffffff is the largest that fits.
  EXPECT_FALSE(param_set_uint(&pi32, 0x80000000u));
  EXPECT_TRUE(param_set_uint(&pi32, 0x7fffffffu));
  EXPECT_EQ(i32, 0x7fffffff);

  // A size query: no buffer, the width comes back.
  OSSL_PARAM query = {"n", OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(std::size_t), 0};
  EXPECT_TRUE(param_set_size_t(&query, 7));
  EXPECT_EQ(query.return_size, sizeof(std::size_t));

  char text[4];
  OSSL_PARAM wrong = OSSL_PARAM_construct_utf8_string("n", text, sizeof(text));
  EXPECT_FALSE(param_set_int(&wrong, 1));
  // Null is refused without a crash, so the result of a param_find that found nothing can be
  // passed straight in.
  EXPECT_FALSE(param_set_int(nullptr, 1));
}

TEST(ParameterReaders, OctetsAndTextsFromStringsAndPointers) {
  // The zero in the middle shows that the length comes from the parameter's size, not from a
  // terminator.
  unsigned char bytes[] = {1, 2, 3, 0, 5};
  OSSL_PARAM s = OSSL_PARAM_construct_octet_string("k", bytes, sizeof(bytes));
  std::span<const std::uint8_t> got;
  ASSERT_TRUE(param_get_octets(&s, &got));
  // The span points into the caller's buffer, so it is valid only as long as that buffer is.
  EXPECT_EQ(got.data(), bytes);
  EXPECT_EQ(got.size(), 5u);

  void* ptr = bytes;
  // Here the parameter holds the address of a pointer, so the reader has one more step to follow
  // to reach the bytes.
  OSSL_PARAM ps = OSSL_PARAM_construct_octet_ptr("k", &ptr, 3);
  ASSERT_TRUE(param_get_octets(&ps, &got));
  EXPECT_EQ(got.data(), bytes);
  EXPECT_EQ(got.size(), 3u);

  OSSL_PARAM empty = OSSL_PARAM_construct_octet_string("k", nullptr, 0);
  ASSERT_TRUE(param_get_octets(&empty, &got));
  EXPECT_TRUE(got.empty());
  // Null with size 0 is an empty value, but null with a size of 4 promises bytes that are not
  // there.
  OSSL_PARAM broken = OSSL_PARAM_construct_octet_string("k", nullptr, 4);
  EXPECT_FALSE(param_get_octets(&broken, &got));

  char name[] = "SHA2-256";
  std::string_view text;
  // The core's constructor counts no terminator when given a length of 0.
  OSSL_PARAM u = OSSL_PARAM_construct_utf8_string("d", name, 0);
  ASSERT_TRUE(param_get_utf8(&u, &text));
  EXPECT_EQ(text, "SHA2-256");
  // sizeof(name) is 9 with the terminator, yet the text must come back as its 8 characters.
  OSSL_PARAM counted = OSSL_PARAM_construct_utf8_string("d", name, sizeof(name));
  ASSERT_TRUE(param_get_utf8(&counted, &text));
  EXPECT_EQ(text, "SHA2-256");
  char* name_ptr = name;
  OSSL_PARAM up = OSSL_PARAM_construct_utf8_ptr("d", &name_ptr, 0);
  ASSERT_TRUE(param_get_utf8(&up, &text));
  EXPECT_EQ(text, "SHA2-256");

  EXPECT_FALSE(param_get_utf8(&s, &text));
  EXPECT_FALSE(param_get_octets(&u, &got));
  EXPECT_FALSE(param_get_octets(nullptr, &got));
}

TEST(ParameterWriters, OctetsAndTextsReportTheirSizeAndRefuseShortBuffers) {
  const std::uint8_t value[] = {9, 8, 7, 6};
  unsigned char out[4] = {};
  OSSL_PARAM p = OSSL_PARAM_construct_octet_string("t", out, sizeof(out));
  ASSERT_TRUE(param_set_octets(&p, value));
  EXPECT_EQ(p.return_size, 4u);
  EXPECT_EQ(std::memcmp(out, value, 4), 0);

  // Four bytes do not fit in three, and the value is refused rather than truncated.
  OSSL_PARAM short_buffer = OSSL_PARAM_construct_octet_string("t", out, 3);
  EXPECT_FALSE(param_set_octets(&short_buffer, value));
  OSSL_PARAM query = OSSL_PARAM_construct_octet_string("t", nullptr, 0);
  EXPECT_TRUE(param_set_octets(&query, value));
  EXPECT_EQ(query.return_size, 4u);

  // Filled with x so that reading back "abc" proves a terminator was written after it; the
  // reported size of 3 leaves that terminator out.
  char text[6] = "xxxxx";
  OSSL_PARAM u = OSSL_PARAM_construct_utf8_string("n", text, sizeof(text));
  ASSERT_TRUE(param_set_utf8(&u, "abc"));
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(u.return_size, 3u);
  // Three characters may fill a three-byte buffer with no room for a terminator; a fourth is
  // refused.
  OSSL_PARAM exact = OSSL_PARAM_construct_utf8_string("n", text, 3);
  EXPECT_TRUE(param_set_utf8(&exact, "xyz"));
  EXPECT_FALSE(param_set_utf8(&exact, "wxyz"));
  EXPECT_FALSE(param_set_utf8(&p, "abc"));
}

TEST(ParameterReaders, FindMatchesWholeKeysOnly) {
  int a = 1, b = 2;
  // "keylen" stands before "key" so that a match on a prefix would return the wrong entry.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_int("keylen", &a),
                         OSSL_PARAM_construct_int("key", &b), OSSL_PARAM_construct_end()};
  EXPECT_EQ(param_find(params, "key"), &params[1]);
  EXPECT_EQ(param_find(params, "keylen"), &params[0]);
  EXPECT_EQ(param_find(params, "ke"), nullptr);
  EXPECT_EQ(param_find(static_cast<OSSL_PARAM*>(nullptr), "key"), nullptr);
  // Case is ignored, but length and every other character count: one pair differs by a missing
  // last character, the other has equal lengths and one different character.
  EXPECT_TRUE(name_equals("sha2-256", "SHA2-256"));
  EXPECT_FALSE(name_equals("SHA2-256", "SHA2-25"));
  EXPECT_FALSE(name_equals("SHA256", "SHA-56"));
}

}  // namespace
}  // namespace ozm_lc_rs::provider::frame_test
