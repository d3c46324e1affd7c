// RSA: the key record and its rules, signature padding, the public
// operation and signatures (NIST vectors), the private operation with its
// cache, blinding and CRT, key checks and key generation.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "rsa_test_util.h"
#include "test_util.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

namespace rsa_test {

using namespace ozm_lc;
using namespace ozm_lc_test;

namespace {

// An odd number of exactly |bits| bits: 2^(bits-1) + 1.
Bn odd_of_bits(int bits) {
  Bn n = new_bn();
  bn_set_bit(n.get(), bits - 1);
  bn_set_bit(n.get(), 0);
  return n;
}

Bn word_bn(uint64_t w) {
  Bn n = new_bn();
  bn_set_u64(n.get(), w);
  return n;
}

Bn clone(const BigNum *b) {
  return Bn(bn_clone(b));
}

std::vector<uint8_t> sha(const DigestMethod *md, const std::vector<uint8_t> &msg) {
  // 64 bytes hold the longest digest used here, SHA-512; the vector is then cut to the length the
  // digest call reports, e.g. 20 for SHA-1.
  std::vector<uint8_t> out(64);
  unsigned len = 0;
  digest_oneshot(msg.data(), msg.size(), out.data(), &len, md, nullptr);
  out.resize(len);
  return out;
}

// Maps the SHAAlg text of the vector files to a digest. An unknown name gives null, which the
// vector tests pass straight on, so a vector file with another algorithm needs its own branch here
// first.
const DigestMethod *md_by_name(const std::string &name) {
  if (name == "SHA1") return digest_sha1();
  if (name == "SHA224") return digest_sha224();
  if (name == "SHA256") return digest_sha256();
  if (name == "SHA384") return digest_sha384();
  if (name == "SHA512") return digest_sha512();
  return nullptr;
}

int md_type(const DigestMethod *md) {
  return static_cast<int>(digest_md_type(md));
}

// A key of ours holding n, e and optionally d, without any check.
Rsa raw_key(Bn n, Bn e, Bn d = nullptr) {
  Rsa key(rsa_alloc());
  // release() gives the numbers up because the setter takes ownership when it succeeds. With d
  // left at its default the key is a public one.
  EXPECT_TRUE(rsa_set0_key(key.get(), n.release(), e.release(), d.release()));
  return key;
}

Rsa key2048() {
  Rsa key = load_rsa_key(2048, 65537);
  // ASSERT_NE cannot be used in a function that returns a value, so a failed load is only recorded
  // here. Callers repeat the test with ASSERT_NE before they dereference the key.
  EXPECT_NE(key, nullptr);
  return key;
}

// ---- Key record ----

TEST(OzmLcRsaKey, PublicPartRule) {
  Bn n2048 = odd_of_bits(2048);
  struct Case {
    const char *name;
    Bn n, e;
    int flags;
    int reason;  // 0: passes
  };
  // The rows sit on both sides of each limit. Without a flag, 2^33 - 1 (33 bits) is the largest e
  // accepted and 2^33 + 1 (34 bits) is refused; with the large flag the limit moves up to n
  // itself, which is still refused. The 16385-bit row has two defects, the size and e = 1, so the
  // reason it reports fixes the order of the checks.
  Case cases[] = {
      {"16384-bit modulus", odd_of_bits(16384), word_bn(65537), 0, 0},
      {"16385-bit modulus, checked before e", odd_of_bits(16385), word_bn(1), 0,
       OZM_RSA_R_MODULUS_TOO_LARGE},
      {"even modulus", word_bn(1u << 20), word_bn(3), 0, OZM_RSA_R_BAD_RSA_PARAMETERS},
      {"e = 1", clone(n2048.get()), word_bn(1), 0, OZM_RSA_R_BAD_E_VALUE},
      {"e = 0", clone(n2048.get()), word_bn(0), 0, OZM_RSA_R_BAD_E_VALUE},
      {"even e", clone(n2048.get()), word_bn(65536), 0, OZM_RSA_R_BAD_E_VALUE},
      {"e = 3", clone(n2048.get()), word_bn(3), 0, 0},
      {"e = 2^33 - 1", clone(n2048.get()), word_bn((1ull << 33) - 1), 0, 0},
      {"e = 2^33 + 1", clone(n2048.get()), word_bn((1ull << 33) + 1), 0, OZM_RSA_R_BAD_E_VALUE},
      {"e = 2^33 + 1, large flag", clone(n2048.get()), word_bn((1ull << 33) + 1),
       RSA_KEY_LARGE_PUBLIC_EXPONENT, 0},
      {"e = n - 2, large flag", clone(n2048.get()), nullptr, RSA_KEY_LARGE_PUBLIC_EXPONENT, 0},
      {"e = n, large flag", clone(n2048.get()), clone(n2048.get()), RSA_KEY_LARGE_PUBLIC_EXPONENT,
       OZM_RSA_R_BAD_E_VALUE},
      {"no e", clone(n2048.get()), nullptr, 0, OZM_RSA_R_VALUE_MISSING},
      {"no e, flag", clone(n2048.get()), nullptr, RSA_KEY_NO_PUBLIC_EXPONENT, 0},
  };
  // The loop variable is not const because each row gives its numbers away to the key built from
  // it.
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // This e depends on the row's own n, so the table holds null and the row is found by its name.
    // If the name changed in one place only, e would stay null and the row would report a missing
    // value. As n is odd, n - 2 is the largest odd number below it.
    if (std::string(c.name) == "e = n - 2, large flag") {
      c.e = clone(c.n.get());
      bn_sub_word(c.e.get(), 2);
    }
    // The fields are written directly because rsa_set0_key refuses n on its own, and the rows
    // without e need just such a key. The key owns both numbers from here on.
    Rsa key(rsa_alloc());
    // Or-ing keeps whatever flags the allocation has set.
    key->flags |= c.flags;
    key->n = c.n.release();
    key->e = c.e.release();
    err_queue_clear();
    EXPECT_EQ(rsa_check_public_key(key.get()), c.reason == 0 ? 1 : 0);
    if (c.reason != 0) {
      EXPECT_EQ(last_error(), std::make_pair(OZM_ERR_LIB_RSA, c.reason));
    }
  }
  Rsa empty(rsa_alloc());
  EXPECT_EQ(rsa_check_public_key(empty.get()), 0);
  EXPECT_EQ(last_error().second, OZM_RSA_R_VALUE_MISSING);
}

// A key's kind comes only from which components are there. Partial sets are invalid: 0x0f has p
// without q, 0x3f has dmp1 without dmq1 and iqmp, and 0xfe has all but n.
TEST(OzmLcRsaKey, KindsFollowTheComponentsPresent) {
  // Bit i: component i of n, e, d, p, q, dmp1, dmq1, iqmp is present.
  struct Case {
    unsigned present;
    int kind;
  } cases[] = {{0x03, RSA_KIND_PUBLIC},         {0x07, RSA_KIND_PRIVATE_NO_FACTORS},
               {0x1f, RSA_KIND_PRIVATE_NO_CRT}, {0xff, RSA_KIND_PRIVATE_CRT},
               {0x05, RSA_KIND_PRIVATE_NO_E},   {0x0f, RSA_KIND_INVALID},
               {0xfe, RSA_KIND_INVALID},        {0x3f, RSA_KIND_INVALID},
               {0x01, RSA_KIND_INVALID},        {0x00, RSA_KIND_INVALID}};
  for (const Case &c : cases) {
    Rsa key(rsa_alloc());
    // The order of this array gives the bits of the mask their meaning, so 0x05 (binary 101) sets
    // n and d and gives the private kind without e.
    BigNum **fields[8] = {&key->n, &key->e,    &key->d,    &key->p,
                          &key->q, &key->dmp1, &key->dmq1, &key->iqmp};
    for (int i = 0; i < 8; i++) {
      // The shift binds tighter than the &, so this tests bit i. The value 3 has no meaning, since
      // the kind does not look at values; the key frees it.
      if (c.present >> i & 1) *fields[i] = word_bn(3).release();
    }
    EXPECT_EQ(rsa_key_kind(key.get()), c.kind) << std::hex << c.present;
  }
}

TEST(OzmLcRsaKey, SettersTakeOwnershipAndRefuseIncompleteKeys) {
  Rsa key(rsa_alloc());
  Bn e = word_bn(3), d = word_bn(7);
  // No n: refused, e and d stay with the caller and the key stays empty.
  EXPECT_EQ(rsa_set0_key(key.get(), nullptr, e.get(), d.get()), 0);
  EXPECT_EQ(key->e, nullptr);
  EXPECT_EQ(key->d, nullptr);
  // A refused setter leaves what it was given with the caller.
  Bn lone_n = word_bn(33);
  // get() rather than release(): the call must fail, and lone_n is still freed by this test. If
  // the setter kept the pointer, the number would be freed twice.
  EXPECT_EQ(rsa_set0_key(key.get(), lone_n.get(), nullptr, nullptr), 0);
  // Now n and e arrive together and are accepted; d may be absent. 33 is 11 * 3, the factors set
  // below.
  ASSERT_EQ(rsa_set0_key(key.get(), word_bn(33).release(), e.release(), nullptr), 1);
  Bn lone_p = word_bn(11);
  EXPECT_EQ(rsa_set0_factors(key.get(), lone_p.get(), nullptr), 0);
  ASSERT_EQ(rsa_set0_factors(key.get(), word_bn(11).release(), word_bn(3).release()), 1);
  // Set by hand to mimic a key whose cached values have been built. The next setter has to clear
  // it, or later operations would go on using values derived from the old q.
  key->cache_ready = 1;
  const BigNum *p = key->p;
  // A null p is fine this time because the key already has one; the earlier call with only p was
  // refused because there was no q to keep.
  ASSERT_EQ(rsa_set0_factors(key.get(), nullptr, word_bn(5).release()), 1);
  EXPECT_EQ(key->p, p) << "p is kept when only q is given";
  EXPECT_TRUE(bn_is_word(key->q, 5));
  EXPECT_EQ(key->cache_ready, 0u);
  Bn dmp1 = word_bn(1), dmq1 = word_bn(1);
  // The three CRT values come together or not at all. The null check on dmp1 that follows shows
  // that nothing is stored before the refusal.
  EXPECT_EQ(rsa_set0_crt_params(key.get(), dmp1.get(), dmq1.get(), nullptr), 0);
  EXPECT_EQ(key->dmp1, nullptr);

  BigNum *field = nullptr;
  err_queue_clear();
  EXPECT_EQ(rsa_set_bn_dup(&field, nullptr), 0);
  EXPECT_EQ(last_error(), std::make_pair(OZM_ERR_LIB_RSA, OZM_ERR_R_PASSED_NULL_PARAMETER));
  ASSERT_EQ(rsa_set_bn_dup(&field, key->q), 1);
  // A different pointer with the same value proves a real copy, so the test releases field while
  // the key goes on owning q.
  EXPECT_NE(field, key->q);
  EXPECT_TRUE(bn_is_word(field, 5));
  bn_release(field);
}

// The hooks are plain functions without a context of their own, so they report through these
// globals. The test resets each one before the calls it counts.
int g_finish_calls = 0;
int g_freed_extra = 0;
int failing_init(RsaKey *) {
  return 0;
}
int counting_finish(RsaKey *) {
  g_finish_calls++;
  return 1;
}
void free_extra(void *, void *ptr, ExData *, int, long argl, void *) {
  // Adds the number registered with the index instead of 1, so the total shows both that the
  // callback ran and that it was given the right argument. Keys that never stored a value pass
  // null and add nothing.
  if (ptr != nullptr) g_freed_extra += static_cast<int>(argl);
}

TEST(OzmLcRsaKey, MethodHooksFlagsAndExtraData) {
  RsaMethod *opaque = rsa_meth_new("ignored", RSA_METHOD_OPAQUE_KEY);
  RsaMethod *other = rsa_meth_new("ignored", 2);
  ASSERT_NE(opaque, nullptr);
  ASSERT_NE(other, nullptr);
  // The flag value 2 given to rsa_meth_new is not kept, while the opaque flag is, as the key made
  // from that method shows below.
  EXPECT_EQ(other->flags, 0);
  Engine *engine = engine_new();
  engine_set_rsa_method(engine, opaque);
  Rsa key(rsa_new_method(engine));
  EXPECT_EQ(rsa_get_method(key.get()), opaque);
  EXPECT_EQ(rsa_meth_is_opaque(key.get()), 1);
  EXPECT_EQ(rsa_get_flags(key.get()), RSA_METHOD_OPAQUE_KEY) << "copied from the method";
  rsa_set_flags(key.get(), RSA_KEY_SKIP_BLINDING);
  EXPECT_EQ(rsa_test_flags(key.get(), RSA_KEY_SKIP_BLINDING), RSA_KEY_SKIP_BLINDING);
  err_queue_clear();
  // A null key reads as 0, the same as a key without flags; only the error queue tells the two
  // apart.
  EXPECT_EQ(rsa_get_flags(nullptr), 0);
  EXPECT_EQ(last_error().second, OZM_ERR_R_PASSED_NULL_PARAMETER);
  EXPECT_EQ(rsa_meth_set_init(nullptr, failing_init), 0);
  EXPECT_EQ(last_error().second, OZM_ERR_R_PASSED_NULL_PARAMETER);

  // A failing init hook: no key, and finish is never called.
  ASSERT_TRUE(rsa_meth_set_init(other, failing_init));
  ASSERT_TRUE(rsa_meth_set_finish(other, counting_finish));
  engine_set_rsa_method(engine, other);
  g_finish_calls = 0;
  EXPECT_EQ(rsa_new_method(engine), nullptr);
  EXPECT_EQ(g_finish_calls, 0);
  ASSERT_TRUE(rsa_meth_set_init(other, nullptr));
  // A bare pointer, not the owning Rsa type, because this test counts the references by hand.
  RsaKey *shared = rsa_new_method(engine);
  ASSERT_NE(shared, nullptr);
  // The 5 is handed back to free_extra as its long argument and turns up in g_freed_extra at the
  // end.
  int index = rsa_ex_new_index(5, nullptr, nullptr, nullptr, free_extra);
  ASSERT_GE(index, 0);
  // Only the address matters. free_extra does not free what it is given, so a static variable will
  // do.
  static int value;
  ASSERT_TRUE(rsa_ex_set(shared, index, &value));
  EXPECT_EQ(rsa_ex_get(shared, index), &value);
  // Two references now: the first release must leave the finish hook and the extra data alone, and
  // the second runs each of them once.
  rsa_up_ref(shared);
  g_freed_extra = 0;
  rsa_release(shared);
  EXPECT_EQ(g_finish_calls, 0) << "a reference is left";
  rsa_release(shared);
  EXPECT_EQ(g_finish_calls, 1);
  EXPECT_EQ(g_freed_extra, 5);
  key.reset();  // it still points at its method
  // The engine and the two methods are freed by the test itself, and only after the last key that
  // points at them is gone.
  engine_free(engine);
  rsa_meth_free(opaque);
  rsa_meth_free(other);
}

// ---- Padding ----

TEST(OzmLcRsaPadding, BlockTypeOne) {
  // 11 bytes is the smallest block: 00 01, eight ff bytes, the closing 00 and an empty message.
  std::vector<uint8_t> block(11);
  ASSERT_TRUE(rsa_pkcs1_type1_pad(block.data(), 11, nullptr, 0));
  EXPECT_EQ(to_hex(block), "0001ffffffffffffffff00");
  err_queue_clear();
  EXPECT_FALSE(rsa_pkcs1_type1_pad(block.data(), 10, nullptr, 0));
  EXPECT_EQ(last_error().second, OZM_RSA_R_KEY_SIZE_TOO_SMALL);
  uint8_t msg[2] = {1, 2};
  // Two message bytes need 2 + 11 = 13 bytes, one more than the 12 claimed. The buffer really has
  // 11, so the refusal has to come before anything is written.
  EXPECT_FALSE(rsa_pkcs1_type1_pad(block.data(), 12, msg, 2));
  EXPECT_EQ(last_error().second, OZM_RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY);

  struct Case {
    const char *block;
    size_t capacity;
    int reason;
    const char *message;
  } cases[] = {
      {"0001ffffffffffffffff00abcd", 2, 0, "abcd"},
      {"0001ffffffffffffffff00", 0, 0, ""},
      {"0001ffffffffffffff00abcd", 2, OZM_RSA_R_BAD_PAD_BYTE_COUNT, nullptr},
      {"0001fffeffffffffffffffff00ab", 1, OZM_RSA_R_BAD_FIXED_HEADER_DECRYPT, nullptr},
      {"0002ffffffffffffffff00ab", 1, OZM_RSA_R_BLOCK_TYPE_IS_NOT_01, nullptr},
      {"0001ffffffffffffffffffff", 4, OZM_RSA_R_NULL_BEFORE_BLOCK_MISSING, nullptr},
      {"00", 4, OZM_RSA_R_DATA_TOO_SMALL, nullptr},
      {"0001ffffffffffffffff00abcd", 1, OZM_RSA_R_DATA_TOO_LARGE, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.block);
    // 16 bytes of room are more than any capacity in the table, so the limit being tested is the
    // one passed in c.capacity.
    std::vector<uint8_t> in = hex(c.block), out(16);
    // 99 is a length no row expects, so a success that forgets to set it cannot pass unnoticed.
    size_t out_len = 99;
    err_queue_clear();
    int ok = rsa_pkcs1_type1_check(out.data(), &out_len, c.capacity, in.data(), in.size());
    if (c.reason == 0) {
      ASSERT_EQ(ok, 1);
      EXPECT_EQ(to_hex(out.data(), out_len), c.message);
    } else {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(last_error().second, c.reason);
    }
  }
  uint8_t in[4] = {1, 2, 3, 4}, out[4];
  // Without padding the input must match the block size exactly: 4 bytes into 3 are too many, and
  // 3 into 4 are refused rather than filled up with zeros.
  EXPECT_FALSE(rsa_no_padding_copy(out, 3, in, 4));
  EXPECT_EQ(last_error().second, OZM_RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  EXPECT_FALSE(rsa_no_padding_copy(out, 4, in, 3));
  EXPECT_EQ(last_error().second, OZM_RSA_R_DATA_TOO_SMALL);
  EXPECT_TRUE(rsa_no_padding_copy(out, 4, in, 4));
  EXPECT_EQ(memcmp(in, out, 4), 0);
}

TEST(OzmLcRsaPadding, Mgf1CountsBlocks) {
  // MGF1(seed, 33) with SHA-256: H(seed || 0) || first byte of H(seed || 1).
  std::vector<uint8_t> seed = hex("0102030405");
  // 33 is one byte more than a SHA-256 digest, which forces a second block and the cutting off of
  // its last 31 bytes.
  std::vector<uint8_t> out(33);
  ASSERT_TRUE(rsa_mgf1_mask(out.data(), out.size(), seed.data(), seed.size(), digest_sha256()));
  std::vector<uint8_t> s0 = seed, s1 = seed;
  // The counter is appended as four bytes, most significant first, so block 1 ends in 00 00 00 01.
  for (uint8_t b : {0, 0, 0, 0}) s0.push_back(b);
  for (uint8_t b : {0, 0, 0, 1}) s1.push_back(b);
  std::vector<uint8_t> expected = sha(digest_sha256(), s0);
  expected.push_back(sha(digest_sha256(), s1)[0]);
  EXPECT_EQ(to_hex(out), to_hex(expected));
  // A mask of length zero succeeds, and the null output is never written to.
  EXPECT_TRUE(rsa_mgf1_mask(nullptr, 0, seed.data(), seed.size(), digest_sha1()));
}

// Signs with the longest salt and then with 32 bytes, and checks which salt lengths the verifier
// takes for each. An explicit length has to match the salt found in the block, so 221 fails where
// 222 passes.
TEST(OzmLcRsaPadding, PssSaltLengths) {
  Rsa key = key2048();
  ASSERT_NE(key, nullptr);
  std::vector<uint8_t> digest = sha(digest_sha256(), {1, 2, 3});
  std::vector<uint8_t> sig(256);
  size_t sig_len = 0;
  ASSERT_TRUE(rsa_sign_pss(key.get(), &sig_len, sig.data(), sig.size(), digest.data(), 32,
                           digest_sha256(), nullptr, PSS_SALT_LEN_MAX_OR_FOUND));
  // 256 - 32 - 2 = 222 bytes of salt.
  EXPECT_TRUE(rsa_verify_pss(key.get(), digest.data(), 32, digest_sha256(), nullptr, 222,
                             sig.data(), sig_len));
  EXPECT_TRUE(rsa_verify_pss(key.get(), digest.data(), 32, digest_sha256(), nullptr,
                             PSS_SALT_LEN_MAX_OR_FOUND, sig.data(), sig_len));
  err_queue_clear();
  EXPECT_FALSE(rsa_verify_pss(key.get(), digest.data(), 32, digest_sha256(), nullptr, 221,
                              sig.data(), sig_len));
  EXPECT_EQ(last_error().second, OZM_RSA_R_SLEN_CHECK_FAILED);
  ASSERT_TRUE(rsa_sign_pss(key.get(), &sig_len, sig.data(), sig.size(), digest.data(), 32,
                           digest_sha256(), nullptr, 32));
  EXPECT_FALSE(rsa_verify_pss(key.get(), digest.data(), 32, digest_sha256(), nullptr, 20,
                              sig.data(), sig_len));
  EXPECT_EQ(last_error().second, OZM_RSA_R_SLEN_CHECK_FAILED);
  // PSS_SALT_LEN_HASH means as long as the digest, here 32 bytes, which is what the second
  // signature was made with.
  EXPECT_TRUE(rsa_verify_pss(key.get(), digest.data(), 32, digest_sha256(), nullptr,
                             PSS_SALT_LEN_HASH, sig.data(), sig_len));
  // -3 names no salt rule, and both signing and verifying refuse it with the same reason.
  EXPECT_FALSE(rsa_sign_pss(key.get(), &sig_len, sig.data(), sig.size(), digest.data(), 32,
                            digest_sha256(), nullptr, -3));
  EXPECT_EQ(last_error().second, OZM_RSA_R_SLEN_CHECK_FAILED);
  EXPECT_FALSE(rsa_verify_pss(key.get(), digest.data(), 32, digest_sha256(), nullptr, -3,
                              sig.data(), sig_len));
  EXPECT_EQ(last_error().second, OZM_RSA_R_SLEN_CHECK_FAILED);
  // One byte over the limit: 223 + 32 + 2 = 257, and the block has 256.
  EXPECT_FALSE(rsa_sign_pss(key.get(), &sig_len, sig.data(), sig.size(), digest.data(), 32,
                            digest_sha256(), nullptr, 223));
  EXPECT_EQ(last_error().second, OZM_RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  // The digest length must be that of the digest method, so 31 bytes are refused for SHA-256
  // whatever the signature holds.
  EXPECT_FALSE(rsa_verify_pss(key.get(), digest.data(), 31, digest_sha256(), nullptr, 32,
                              sig.data(), sig_len));
  EXPECT_EQ(last_error().second, OZM_RSA_R_INVALID_MESSAGE_LENGTH);
}

// Signs |block| raw and checks what PSS verification says of it.
int pss_reason_of_block(RsaKey *key, std::vector<uint8_t> block) {
  // Signing without padding turns any block into a signature that the public operation maps back
  // to the same block, so PSS verification gets to see exactly these bytes. The block must be as
  // long as the modulus and numerically below it.
  std::vector<uint8_t> sig(rsa_size(key));
  size_t sig_len;
  EXPECT_TRUE(rsa_sign_raw_core(key, &sig_len, sig.data(), sig.size(), block.data(), block.size(),
                                RSA_PAD_NONE));
  std::vector<uint8_t> digest(32, 7);
  // Cleared after the signing step, so the reason returned can only come from the verification.
  err_queue_clear();
  EXPECT_FALSE(
      rsa_verify_pss(key, digest.data(), 32, digest_sha256(), nullptr, -2, sig.data(), sig_len));
  return last_error().second;
}

TEST(OzmLcRsaPadding, PssBlockDefects) {
  Rsa key = key2048();
  ASSERT_NE(key, nullptr);
  std::vector<uint8_t> block(256, 0x11);
  // A PSS block ends in bc; bd differs from it in the lowest bit only.
  block[255] = 0xbd;
  EXPECT_EQ(pss_reason_of_block(key.get(), block), OZM_RSA_R_LAST_OCTET_INVALID);
  block[255] = 0xbc;
  block[0] = 0x91;  // top bit set where the 2,048-bit modulus allows 7 bits
  EXPECT_EQ(pss_reason_of_block(key.get(), block), OZM_RSA_R_FIRST_OCTET_INVALID);
  // First and last byte are now acceptable, so the refusal has to come from the content between
  // them. Which reason that gives is left open; the test only asks that there is one.
  block[0] = 0x11;
  EXPECT_NE(pss_reason_of_block(key.get(), block), 0);
}

// ---- NIST vectors ----

std::string vectors(const char *name) {
  return std::string(OZM_LC_VECTORS_DIR) + "/asymmetric/RSA/FIPS_186-2/" + name;
}

Rsa public_key_of(const std::map<std::string, std::string> &r) {
  // The vector files hold bare hex digits, so the prefix is added to have them read as hex. No d
  // is passed, which leaves a public key.
  return raw_key(bn_from_text(("0x" + r.at("n")).c_str()),
                 bn_from_text(("0x" + r.at("e")).c_str()));
}

TEST(OzmLcRsaVectors, Pkcs1SignaturesAreOurEncoding) {
  auto records = read_rsp(vectors("SigGen15_186-3.rsp"), "S");
  // The exact count guards against a cut or misread file, for which the loop would pass while
  // testing little or nothing.
  ASSERT_EQ(records.size(), 250u);
  for (const auto &r : records) {
    SCOPED_TRACE(r.at("Msg").substr(0, 16));
    Rsa key = public_key_of(r);
    const DigestMethod *md = md_by_name(r.at("SHAAlg"));
    std::vector<uint8_t> digest = sha(md, hex(r.at("Msg"))), sig = hex(r.at("S"));
    ASSERT_TRUE(rsa_verify_pkcs1(md_type(md), digest.data(), digest.size(), sig.data(), sig.size(),
                                 key.get()));
    // The recovered block is byte for byte the one we would sign.
    const size_t k = rsa_size(key.get());
    std::vector<uint8_t> raw(k), ours(k);
    size_t raw_len;
    // Without padding removal, the public operation returns the whole block of k bytes, header and
    // ff bytes included.
    ASSERT_TRUE(
        rsa_verify_raw(key.get(), &raw_len, raw.data(), k, sig.data(), sig.size(), RSA_PAD_NONE));
    uint8_t *info;
    size_t info_len;
    int alloced;
    ASSERT_TRUE(
        rsa_add_digest_info(&info, &info_len, &alloced, md_type(md), digest.data(), digest.size()));
    ASSERT_TRUE(rsa_pkcs1_type1_pad(ours.data(), k, info, info_len));
    // alloced tells whether info is a buffer made for this call; only then is it ours to free.
    if (alloced) mem_free(info);
    // Comparing whole blocks asks for more than a verification: our digest header and padding must
    // equal those in the NIST signature to the byte.
    EXPECT_EQ(to_hex(raw), to_hex(ours));
  }
}

TEST(OzmLcRsaVectors, Pkcs1Verification) {
  auto records = read_rsp(vectors("SigVer15_186-3.rsp"), "Result");
  ASSERT_EQ(records.size(), 450u);
  int passed = 0;
  for (const auto &r : records) {
    Rsa key = public_key_of(r);
    const DigestMethod *md = md_by_name(r.at("SHAAlg"));
    std::vector<uint8_t> digest = sha(md, hex(r.at("Msg"))), sig = hex(r.at("S"));
    bool expected = r.at("Result")[0] == 'P';
    // Counts the records expected to pass. If there were none, a verifier that refuses everything
    // would satisfy the loop, which is why the count is checked at the end.
    passed += expected;
    EXPECT_EQ(rsa_verify_pkcs1(md_type(md), digest.data(), digest.size(), sig.data(), sig.size(),
                               key.get()) == 1,
              expected)
        << r.at("Result") << " " << r.at("Msg").substr(0, 16);
  }
  EXPECT_GT(passed, 0);
  // The records that are rightly refused leave errors in the queue, which later tests must not
  // find.
  err_queue_clear();
}

TEST(OzmLcRsaVectors, PssSignaturesVerify) {
  auto records = read_rsp(vectors("SigGenPSS_186-3.rsp"), "S");
  ASSERT_EQ(records.size(), 250u);
  for (const auto &r : records) {
    Rsa key = public_key_of(r);
    const DigestMethod *md = md_by_name(r.at("SHAAlg"));
    std::vector<uint8_t> digest = sha(md, hex(r.at("Msg"))), sig = hex(r.at("S"));
    // No salt length is stated, so the verifier has to find it from the block itself.
    EXPECT_TRUE(rsa_verify_pss(key.get(), digest.data(), digest.size(), md, nullptr,
                               PSS_SALT_LEN_MAX_OR_FOUND, sig.data(), sig.size()))
        << r.at("Msg").substr(0, 16);
  }
}

TEST(OzmLcRsaVectors, PssVerification) {
  auto records = read_rsp(vectors("SigVerPSS_186-3.rsp"), "Result");
  ASSERT_EQ(records.size(), 450u);
  for (const auto &r : records) {
    Rsa key = public_key_of(r);
    const DigestMethod *md = md_by_name(r.at("SHAAlg"));
    std::vector<uint8_t> digest = sha(md, hex(r.at("Msg"))), sig = hex(r.at("S"));
    // hex() gives bytes, so the length is half the number of digits. A SaltVal of 00 stands for an
    // empty salt and would otherwise count as one byte, hence the next line.
    int salt_len = static_cast<int>(hex(r.at("SaltVal")).size());
    if (r.at("SaltVal") == "00") salt_len = 0;
    bool expected = r.at("Result")[0] == 'P';
    EXPECT_EQ(rsa_verify_pss(key.get(), digest.data(), digest.size(), md, nullptr, salt_len,
                             sig.data(), sig.size()) == 1,
              expected)
        << r.at("Result") << " " << r.at("Msg").substr(0, 16);
  }
  err_queue_clear();
}

// ---- Public operation and signature errors ----

TEST(OzmLcRsaSignatures, Refusals) {
  Rsa key = key2048();
  ASSERT_NE(key, nullptr);
  std::vector<uint8_t> msg = {'m'};
  std::vector<uint8_t> d256 = sha(digest_sha256(), msg), d1 = sha(digest_sha1(), msg);
  std::vector<uint8_t> sig(256);
  unsigned sig_len = 0;
  ASSERT_TRUE(
      rsa_sign_pkcs1(md_type(digest_sha256()), d256.data(), 32, sig.data(), &sig_len, key.get()));
  ASSERT_EQ(sig_len, 256u);
  // Wrong digests give two reasons. A SHA-1 digest with its header takes 15 + 20 = 35 bytes
  // against 19 + 32 = 51 for SHA-256, and is a bad signature; another SHA-256 digest has the same
  // length and header and is a mismatch. The combined MD5 and SHA-1 value must have 16 + 20 = 36
  // bytes, so 35 are refused.
  struct Case {
    const char *name;
    int type;
    std::vector<uint8_t> digest, sig;
    int reason;
  } cases[] = {
      {"valid", md_type(digest_sha256()), d256, sig, 0},
      {"one byte short", md_type(digest_sha256()), d256,
       std::vector<uint8_t>(sig.begin() + 1, sig.end()), OZM_RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN},
      {"SHA-1 digest", md_type(digest_sha1()), d1, sig, OZM_RSA_R_BAD_SIGNATURE},
      {"other digest", md_type(digest_sha256()), sha(digest_sha256(), {'n'}), sig,
       OZM_RSA_R_MISMATCHED_SIGNATURE},
      {"MD4", 257, std::vector<uint8_t>(16), sig, OZM_RSA_R_UNKNOWN_ALGORITHM_TYPE},
      {"MD5+SHA-1, 35 bytes", RSA_MD5_SHA1_TYPE, std::vector<uint8_t>(35), sig,
       OZM_RSA_R_INVALID_MESSAGE_LENGTH},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    err_queue_clear();
    int ok = rsa_verify_pkcs1(c.type, c.digest.data(), c.digest.size(), c.sig.data(), c.sig.size(),
                              key.get());
    EXPECT_EQ(ok, c.reason == 0);
    if (c.reason != 0) {
      EXPECT_EQ(last_error().second, c.reason);
    }
  }
  // The modulus itself as a signature.
  std::vector<uint8_t> n_bytes(256);
  // A signature has to be below the modulus, so n itself is the smallest value that must be
  // refused.
  bn_to_be_bytes_padded(n_bytes.data(), 256, key->n);
  std::vector<uint8_t> out(256);
  size_t out_len;
  EXPECT_FALSE(
      rsa_verify_raw(key.get(), &out_len, out.data(), 256, n_bytes.data(), 256, RSA_PAD_NONE));
  EXPECT_EQ(last_error().second, OZM_RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
  // The recovered block is as long as the modulus, so 255 bytes of output are one too few.
  EXPECT_FALSE(rsa_verify_raw(key.get(), &out_len, out.data(), 255, sig.data(), 256, RSA_PAD_NONE));
  EXPECT_EQ(last_error().second, OZM_RSA_R_OUTPUT_BUFFER_TOO_SMALL);
  // Padding code 2 is refused after the exponentiation: the key's context
  // of n exists afterwards.
  Rsa pub = raw_key(clone(key->n), clone(key->e));
  // Only a key that has done no operation yet can show this; the one above has already been used,
  // so its context proves nothing.
  EXPECT_FALSE(rsa_verify_raw(pub.get(), &out_len, out.data(), 256, sig.data(), 256, 2));
  EXPECT_EQ(last_error().second, OZM_RSA_R_UNKNOWN_PADDING_TYPE);
  EXPECT_NE(pub->mont_n, nullptr);

  // MD5+SHA-1 signs its 36 bytes as they are.
  std::vector<uint8_t> both(36, 0x5a);
  ASSERT_TRUE(rsa_sign_pkcs1(RSA_MD5_SHA1_TYPE, both.data(), 36, sig.data(), &sig_len, key.get()));
  ASSERT_TRUE(rsa_verify_raw(pub.get(), &out_len, out.data(), 256, sig.data(), 256, RSA_PAD_PKCS1));
  EXPECT_EQ(to_hex(out.data(), out_len), to_hex(both));
  EXPECT_FALSE(rsa_sign_pkcs1(RSA_MD5_SHA1_TYPE, both.data(), 35, sig.data(), &sig_len, key.get()));
  EXPECT_EQ(last_error().second, OZM_RSA_R_INVALID_MESSAGE_LENGTH);

  // A 16,385-bit modulus verifies nothing.
  Rsa huge = raw_key(odd_of_bits(16385), word_bn(65537));
  // 16,385 bits take 2,049 bytes. The input has the right length and e is valid, which leaves the
  // size of the modulus as the one thing to refuse.
  std::vector<uint8_t> big(2049, 1);
  EXPECT_FALSE(rsa_verify_raw(huge.get(), &out_len, big.data(), big.size(), big.data(), big.size(),
                              RSA_PAD_NONE));
  EXPECT_EQ(last_error().second, OZM_RSA_R_MODULUS_TOO_LARGE);
}

int g_hook_calls = 0;
int echo_hook(int capacity, const uint8_t *, uint8_t *, RsaKey *, int) {
  g_hook_calls++;
  // A result of zero or more is taken as the length written, and -1 as a failure. The hook writes
  // nothing, since the test looks only at the result and at the number of calls.
  return capacity > 4 ? 4 : -1;
}

TEST(OzmLcRsaSignatures, RawHooksTakeOver) {
  RsaMethod *method = rsa_meth_new(nullptr, 0);
  rsa_meth_set_verify_raw(method, echo_hook);
  rsa_meth_set_sign_raw(method, echo_hook);
  Engine *engine = engine_new();
  engine_set_rsa_method(engine, method);
  Rsa key(rsa_new_method(engine));
  // An even, oversized modulus is never looked at.
  key->n = odd_of_bits(16390).release();
  // Together with its size this would make the public key check fail, so success below shows that
  // the hook is called before any such check.
  bn_clear_bit(key->n, 0);
  uint8_t buf[8];
  size_t len = 99;
  g_hook_calls = 0;
  // Capacity 8 gives 4, which arrives in len. The signing call below passes capacity 2, gets -1
  // and must fail with len set to 0 rather than left at 4.
  EXPECT_TRUE(rsa_verify_raw(key.get(), &len, buf, 8, buf, 8, RSA_PAD_NONE));
  EXPECT_EQ(len, 4u);
  EXPECT_FALSE(rsa_sign_raw_dispatch(key.get(), &len, buf, 2, buf, 8, RSA_PAD_NONE));
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(g_hook_calls, 2);
  // The key goes first because it still points at the method; then the engine and the method can
  // be freed.
  key.reset();
  engine_free(engine);
  rsa_meth_free(method);
}

// ---- Private operation ----

std::vector<uint8_t> private_op(RsaKey *key, const std::vector<uint8_t> &in, bool *ok) {
  // Input and output share one length. The aa filler makes an output that was never written easy
  // to recognise.
  std::vector<uint8_t> out(in.size(), 0xaa);
  *ok = rsa_private_transform(key, out.data(), in.data(), in.size()) == 1;
  return out;
}

std::vector<uint8_t> random_below_n(const RsaKey *key, uint8_t seed) {
  std::vector<uint8_t> in(rsa_size(key));
  // Not random at all: byte i is seed * 31 + i * 7 modulo 256, so seed 1 gives 31 + 7 = 38 for
  // byte 1, and the same seed gives the same input on every run. The zero put in front afterwards
  // keeps the number below n, whose first byte is not zero.
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  in[0] = 0;
  return in;
}

// Runs the same inputs through five forms of one key and expects equal results, then looks into
// the keys to see that they really took different paths.
TEST(OzmLcRsaPrivate, CrtAndPlainPathsAgree) {
  Pkey oracle = load_pem_key(rsa_key_path(2048, 65537));
  std::vector<Bn> c = oracle_rsa_components(oracle.get());
  // The components come in the order n, e, d, p, q, dmp1, dmq1, iqmp, and the indexes below rely
  // on it.
  ASSERT_EQ(c.size(), 8u);
  Rsa crt = rsa_from_components(c);
  // Without the factors this key cannot use CRT and has to do the full exponentiation with d.
  Rsa plain(rsa_new_private_key(c[0].get(), c[1].get(), c[2].get()));
  Rsa no_blinding = rsa_from_components(c);
  rsa_set_flags(no_blinding.get(), RSA_KEY_SKIP_BLINDING);
  // p, q, dmp1 and dmq1 without iqmp: iqmp is computed at first use.
  Rsa no_iqmp(rsa_alloc());
  rsa_set0_key(no_iqmp.get(), clone(c[0].get()).release(), clone(c[1].get()).release(),
               clone(c[2].get()).release());
  rsa_set0_factors(no_iqmp.get(), clone(c[3].get()).release(), clone(c[4].get()).release());
  // Written directly because rsa_set0_crt_params refuses a set without iqmp, which is the very
  // state wanted here.
  no_iqmp->dmp1 = clone(c[5].get()).release();
  no_iqmp->dmq1 = clone(c[6].get()).release();
  Rsa no_e(rsa_new_private_key_no_e(c[0].get(), c[2].get()));
  ASSERT_NE(no_e, nullptr);
  for (uint8_t seed = 1; seed <= 3; seed++) {
    std::vector<uint8_t> in = random_below_n(crt.get(), seed);
    bool ok1, ok2, ok3, ok4, ok5;
    std::vector<uint8_t> a = private_op(crt.get(), in, &ok1);
    EXPECT_EQ(to_hex(private_op(plain.get(), in, &ok2)), to_hex(a));
    EXPECT_EQ(to_hex(private_op(no_blinding.get(), in, &ok3)), to_hex(a));
    EXPECT_EQ(to_hex(private_op(no_iqmp.get(), in, &ok4)), to_hex(a));
    EXPECT_EQ(to_hex(private_op(no_e.get(), in, &ok5)), to_hex(a));
    // The flags have to be checked as well: if all five operations failed without writing, their
    // outputs would be five equal buffers of aa bytes.
    EXPECT_TRUE(ok1 && ok2 && ok3 && ok4 && ok5);
    // The public operation undoes it.
    std::vector<uint8_t> back(in.size());
    size_t len;
    ASSERT_TRUE(rsa_verify_raw(crt.get(), &len, back.data(), back.size(), a.data(), a.size(),
                               RSA_PAD_NONE));
    EXPECT_EQ(to_hex(back), to_hex(in));
  }
  EXPECT_NE(crt->mont_p, nullptr) << "the CRT path built its contexts";
  EXPECT_EQ(plain->mont_p, nullptr);
  ASSERT_NE(no_iqmp->iqmp, nullptr);
  // The value computed at first use must equal the one the oracle read from the key file.
  EXPECT_EQ(BN_cmp(no_iqmp->iqmp, c[7].get()), 0);
  EXPECT_EQ(no_e->num_blindings, 0u) << "no blinding without e";

  // The same components without the flag cannot blind.
  Rsa bare(rsa_alloc());
  rsa_set0_key(bare.get(), clone(c[0].get()).release(), nullptr, clone(c[2].get()).release());
  std::vector<uint8_t> in = random_below_n(bare.get(), 9);
  bool ok;
  err_queue_clear();
  private_op(bare.get(), in, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(last_error().second, OZM_RSA_R_NO_PUBLIC_EXPONENT);

  // An input equal to n fails before any cache exists.
  Rsa fresh = rsa_from_components(c);
  std::vector<uint8_t> n_bytes(256);
  bn_to_be_bytes_padded(n_bytes.data(), 256, c[0].get());
  private_op(fresh.get(), n_bytes, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(last_error().second, OZM_RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
  EXPECT_EQ(fresh->cache_ready, 0u);
  EXPECT_EQ(fresh->mont_n, nullptr);
}

void flip_one_word(BigNum *r) {
  // Flips a single bit in the second word to imitate a calculation fault. The number must have at
  // least two words, which a 2,048-bit result has.
  r->d[1] ^= 0x10;
}

TEST(OzmLcRsaPrivate, FaultsAndMismatchedFactorsAreRefused) {
  Rsa key = key2048();
  ASSERT_NE(key, nullptr);
  std::vector<uint8_t> digest(32, 3);
  std::vector<uint8_t> sig(256, 0xaa);
  unsigned sig_len = 0;
  // The hook is global, so it is set around this one call and taken off before the first check;
  // left in place, it would spoil each later CRT operation in the process.
  rsa_crt_fault_hook = flip_one_word;
  err_queue_clear();
  int ok =
      rsa_sign_pkcs1(md_type(digest_sha256()), digest.data(), 32, sig.data(), &sig_len, key.get());
  rsa_crt_fault_hook = nullptr;
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(last_error(), std::make_pair(OZM_ERR_LIB_RSA, OZM_ERR_R_INTERNAL_ERROR));
  EXPECT_EQ(sig, std::vector<uint8_t>(256, 0xaa)) << "nothing written";
  EXPECT_TRUE(
      rsa_sign_pkcs1(md_type(digest_sha256()), digest.data(), 32, sig.data(), &sig_len, key.get()))
      << "the key stays usable";

  // Factors of another key under this key's n, put in without the check.
  Rsa other = load_rsa_key(2048, 3);
  ASSERT_NE(other, nullptr);
  // raw_key and the setters look only at which parts are present, so a key with foreign factors
  // can be put together. p, q and the CRT values fit each other but not this n.
  Rsa mixed = raw_key(clone(key->n), clone(key->e), clone(key->d));
  rsa_set0_factors(mixed.get(), clone(other->p).release(), clone(other->q).release());
  rsa_set0_crt_params(mixed.get(), clone(other->dmp1).release(), clone(other->dmq1).release(),
                      clone(other->iqmp).release());
  // Confirms that the key really is inconsistent. Signing must then refuse it too, with the same
  // error as for a calculation fault.
  ASSERT_EQ(rsa_check_key(mixed.get()), 0);
  // rsa_check_key has just failed, so the queue is emptied to make the error checked below the one
  // from signing.
  err_queue_clear();
  EXPECT_FALSE(rsa_sign_pkcs1(md_type(digest_sha256()), digest.data(), 32, sig.data(), &sig_len,
                              mixed.get()));
  EXPECT_EQ(last_error(), std::make_pair(OZM_ERR_LIB_RSA, OZM_ERR_R_INTERNAL_ERROR));
}

TEST(OzmLcRsaPrivate, BlindingPairIsDrawnAgainAfter32Uses) {
  Rsa key = key2048();
  ASSERT_NE(key, nullptr);
  std::vector<uint8_t> in = random_below_n(key.get(), 5);
  bool ok;
  std::vector<uint64_t> draws;
  for (int i = 0; i < 33; i++) {
    // The count runs on for the whole process, so each operation is measured by the difference.
    uint64_t before = rsa_blinding_draw_count();
    private_op(key.get(), in, &ok);
    ASSERT_TRUE(ok);
    draws.push_back(rsa_blinding_draw_count() - before);
  }
  // Operation 0 draws the first pair, operations 1 to 31 use it again, and operation 32, the 33rd,
  // draws a new one.
  for (int i = 0; i < 33; i++) EXPECT_EQ(draws[i], (i == 0 || i == 32) ? 1u : 0u) << i;
  // The operations run one after the other, so the new pair replaces the old one in its slot and
  // no second slot is added.
  EXPECT_EQ(key->num_blindings, 1u);
}

TEST(OzmLcRsaPrivate, BlindingSlotsGrowByDoublingUpTo1024) {
  Rsa key = key2048();
  ASSERT_NE(key, nullptr);
  Pool pool = new_pool();
  std::vector<std::pair<RsaBlinding *, size_t>> taken;
  // The slot count after each acquire with nothing given back: the third makes 2 into 4, the
  // fourth still fits, and the fifth makes 4 into 8.
  const size_t expected_counts[] = {1, 2, 4, 4, 8};
  for (size_t i = 0; i < 5; i++) {
    size_t index;
    RsaBlinding *b = rsa_blinding_acquire(key.get(), &index, pool.get());
    ASSERT_NE(b, nullptr);
    // As all earlier slots are still in use, each call gets the next free one.
    EXPECT_EQ(index, i);
    EXPECT_EQ(key->num_blindings, expected_counts[i]);
    taken.push_back({b, index});
  }
  for (size_t i = 5; i < MAX_BLINDINGS_PER_RSA; i++) {
    size_t index;
    RsaBlinding *b = rsa_blinding_acquire(key.get(), &index, pool.get());
    ASSERT_EQ(index, i);
    taken.push_back({b, index});
  }
  EXPECT_EQ(key->num_blindings, static_cast<size_t>(MAX_BLINDINGS_PER_RSA));
  size_t index;
  RsaBlinding *extra = rsa_blinding_acquire(key.get(), &index, pool.get());
  ASSERT_NE(extra, nullptr);
  // An index equal to the maximum lies outside the slots and marks a pair made for this caller
  // alone. It has to be handed back with the pair, since the release call is told by it which kind
  // it gets.
  EXPECT_EQ(index, static_cast<size_t>(MAX_BLINDINGS_PER_RSA));
  // A full set of slots still signs, with a pair of its own.
  std::vector<uint8_t> in = random_below_n(key.get(), 2);
  bool ok;
  // Runs while all slots are still taken, so it also has to make do with a pair outside them.
  private_op(key.get(), in, &ok);
  EXPECT_TRUE(ok);
  rsa_blinding_release(key.get(), extra, index);
  for (auto &t : taken) rsa_blinding_release(key.get(), t.first, t.second);
  // All in-use marks must be back to zero. The slots themselves stay, so the count equals the
  // maximum and not zero.
  EXPECT_EQ(std::count(key->blindings_inuse, key->blindings_inuse + key->num_blindings, 0),
            MAX_BLINDINGS_PER_RSA);
}

TEST(OzmLcRsaPrivate, ThreadsShareOneKey) {
  Rsa key = key2048();
  ASSERT_NE(key, nullptr);
  std::vector<uint8_t> digest(32, 9);
  std::vector<uint8_t> expected(256);
  unsigned len;
  // This signature has no random part, so each thread must produce these same bytes. Signing once
  // here also means that the threads start with a key whose cached values exist.
  ASSERT_TRUE(rsa_sign_pkcs1(md_type(digest_sha256()), digest.data(), 32, expected.data(), &len,
                             key.get()));
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; t++) {
    // The lambda refers to the key, the digest and the counter on this stack, which works because
    // all threads are joined before the test ends. The counter is atomic since six threads add to
    // it.
    threads.emplace_back([&] {
      for (int i = 0; i < 8; i++) {
        std::vector<uint8_t> sig(256);
        unsigned n;
        if (rsa_sign_pkcs1(md_type(digest_sha256()), digest.data(), 32, sig.data(), &n,
                           key.get()) &&
            sig == expected &&
            rsa_verify_pkcs1(md_type(digest_sha256()), digest.data(), 32, sig.data(), n,
                             key.get())) {
          good++;
        }
      }
    });
  }
  for (std::thread &t : threads) t.join();
  // 6 threads times 8 rounds. Any failed signature, different bytes or failed verification leaves
  // the sum short.
  EXPECT_EQ(good.load(), 48);
  // How many slots were needed depends on how the threads overlapped, so only the lower bound is
  // fixed.
  EXPECT_GE(key->num_blindings, 1u);
}

TEST(OzmLcRsaPrivate, ForkedChildDrawsFreshBlinding) {
  Rsa key = key2048();
  ASSERT_NE(key, nullptr);
  std::vector<uint8_t> in = random_below_n(key.get(), 4);
  bool ok;
  // Draws a pair before the fork, so the child starts with a copy of it in memory. If it went on
  // using that copy, both processes would blind with the same values.
  private_op(key.get(), in, &ok);
  ASSERT_TRUE(ok);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The counter was copied by the fork too, so the child compares with its own value and not
    // with the parent's.
    uint64_t before = rsa_blinding_draw_count();
    bool child_ok;
    private_op(key.get(), in, &child_ok);
    // _exit skips the exit handlers and the rest of the test run, which belong to the parent. A
    // failed check in the child would not be seen there, so the outcome travels as the exit
    // status, 0 for success.
    _exit(child_ok && rsa_blinding_draw_count() == before + 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child drew a fresh pair";
  // The child's draw happened in its own memory, so the parent's count and pair must be unchanged:
  // this is only the second use of the pair.
  uint64_t before = rsa_blinding_draw_count();
  private_op(key.get(), in, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(rsa_blinding_draw_count(), before) << "the parent keeps its pair";
}

}  // namespace

}  // namespace rsa_test
