// Digest methods and contexts: all seventeen methods against OpenSSL, and the
// context rules (binding, reuse, copies, the public-key attachment, errors).

#include <string.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "digest_test_util.h"
#include "ozm_lc/digest.h"
#include "ozm_lc/err.h"
#include "test_util.h"

namespace digest_ctx_test {

namespace {

using ozm_lc_test::Bytes;
using ozm_lc_test::to_hex;

// A row with md_size 0 marks a method with a caller-chosen output length. The tests take that from
// this field alone: it selects the final call and the expected flags. block_size also selects the
// message lengths tried.
struct MethodCase {
  const ozm_lc::DigestMethod *(*getter)(void);
  const char *openssl;  // null for MD5-SHA1, checked by concatenation
  uint32_t type, md_size, block_size;
};

// The thread test below hard-codes 17 rows, so adding one here means changing its loops and its
// result vector too. In the four SHA-3 rows the block is 200 minus twice the digest: for 28 bytes,
// 200 - 56 = 144.
const MethodCase kMethods[] = {
    {ozm_lc::digest_md4, "MD4", 257, 16, 64},
    {ozm_lc::digest_md5, "MD5", 4, 16, 64},
    {ozm_lc::digest_ripemd160, "RIPEMD160", 117, 20, 64},
    {ozm_lc::digest_sha1, "SHA1", 64, 20, 64},
    {ozm_lc::digest_sha224, "SHA224", 675, 28, 64},
    {ozm_lc::digest_sha256, "SHA256", 672, 32, 64},
    {ozm_lc::digest_sha384, "SHA384", 673, 48, 128},
    {ozm_lc::digest_sha512, "SHA512", 674, 64, 128},
    {ozm_lc::digest_sha512_224, "SHA512-224", 978, 28, 128},
    {ozm_lc::digest_sha512_256, "SHA512-256", 962, 32, 128},
    {ozm_lc::digest_sha3_224, "SHA3-224", 965, 28, 144},
    {ozm_lc::digest_sha3_256, "SHA3-256", 966, 32, 136},
    {ozm_lc::digest_sha3_384, "SHA3-384", 967, 48, 104},
    {ozm_lc::digest_sha3_512, "SHA3-512", 968, 64, 72},
    {ozm_lc::digest_shake128, "SHAKE128", 979, 0, 168},
    {ozm_lc::digest_shake256, "SHAKE256", 980, 0, 136},
    {ozm_lc::digest_md5_sha1, nullptr, 114, 36, 64},
};

// The size of the returned buffer is what the caller trims its own output to. For MD5-SHA1 that is
// 16 + 20 = 36 bytes, MD5 first, and xof_len plays no part.
Bytes expected(const MethodCase &c, const Bytes &data, size_t xof_len) {
  if (c.openssl != nullptr) {
    return ozm_lc_test::openssl_digest(c.openssl, data.data(), data.size(), xof_len);
  }
  Bytes md5 = ozm_lc_test::openssl_digest("MD5", data.data(), data.size());
  Bytes sha1 = ozm_lc_test::openssl_digest("SHA1", data.data(), data.size());
  md5.insert(md5.end(), sha1.begin(), sha1.end());
  return md5;
}

TEST(DigestMethodTest, RecordsAndResultsOfAllSeventeen) {
  for (const MethodCase &c : kMethods) {
    const ozm_lc::DigestMethod *md = c.getter();
    ASSERT_EQ(md, c.getter()) << "a method is one record";
    EXPECT_EQ(ozm_lc::digest_md_type(md), c.type);
    EXPECT_EQ(ozm_lc::EVP_MD_size(md), c.md_size);
    EXPECT_EQ(ozm_lc::digest_md_block_size(md), c.block_size);
    EXPECT_EQ(ozm_lc::digest_md_flags(md), c.md_size == 0 ? 4u : 0u);
    const bool xof = c.md_size == 0;

    for (size_t len : ozm_lc_test::boundary_lengths(c.block_size, 1)) {
      Bytes data = ozm_lc_test::random_bytes(len);
      // The wanted length is at least 1; zero has its own test below. Lengths above 168 or 136
      // make the SHAKE methods produce more than one block of output.
      size_t xof_len = 1 + ozm_lc_test::random_below(200);
      Bytes want = expected(c, data, xof_len);

      // One-shot.
      Bytes out(xof ? xof_len : 64);
      // For the extendable-output methods this is an input, the number of bytes wanted. A
      // fixed-length method must give its whole digest whatever comes in, even if the random value
      // is 3, so the buffer holds 64 bytes, the largest digest in the table.
      unsigned out_len = static_cast<unsigned>(xof_len);
      ASSERT_EQ(ozm_lc::digest_oneshot(data.data(), len, out.data(), &out_len, md, nullptr), 1);
      out.resize(want.size());
      ASSERT_EQ(to_hex(out), to_hex(want)) << c.type << " " << len;

      // Incremental with a random split point through a heap context.
      ozm_lc::DigestCtx *ctx = ozm_lc::digest_ctx_new();
      ASSERT_NE(ctx, nullptr);
      ASSERT_EQ(ozm_lc::digest_init_ex(ctx, md, nullptr), 1);
      // The cut may fall on 0 or on len, so an empty first or second update must leave the result
      // unchanged.
      size_t cut = ozm_lc_test::random_below(len + 1);
      ASSERT_EQ(ozm_lc::digest_update(ctx, data.data(), cut), 1);
      ASSERT_EQ(ozm_lc::digest_update(ctx, data.data() + cut, len - cut), 1);
      Bytes inc(want.size() + 1);
      if (xof) {
        ASSERT_EQ(ozm_lc::digest_final_xof(ctx, inc.data(), xof_len), 1);
      } else {
        unsigned n = 0;
        ASSERT_EQ(ozm_lc::digest_final_ex(ctx, inc.data(), &n), 1);
        EXPECT_EQ(n, c.md_size);
      }
      inc.resize(want.size());
      ASSERT_EQ(to_hex(inc), to_hex(want)) << c.type << " " << len;
      ozm_lc::digest_ctx_free(ctx);
    }
  }
}

TEST(DigestMethodTest, GettersFromManyThreadsSeeOneCompleteRecord) {
  // The getters build their records on first use; a process whose first use
  // is concurrent must still see one address and a filled record.
  std::vector<std::thread> threads;
  // Sized before the threads start, so nothing reallocates under them. Thread t writes only slots
  // t * 17 to t * 17 + 16 (thread 2, method 3 gives slot 37), which is why no lock is needed.
  std::vector<const ozm_lc::DigestMethod *> seen(8 * 17);
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t, &seen] {
      for (size_t i = 0; i < 17; i++) {
        const ozm_lc::DigestMethod *md = kMethods[i].getter();
        // An incomplete record is stored as null, which then fails the comparison with the
        // getter's result after the join.
        seen[t * 17 + i] = md->init != nullptr && md->ctx_size != 0 ? md : nullptr;
      }
    });
  }
  // Joining first makes the threads' writes visible to the reads below. The getters are first used
  // concurrently only when this test runs in its own process, since the test above already calls
  // each of them.
  for (auto &th : threads) th.join();
  for (int t = 0; t < 8; t++) {
    for (size_t i = 0; i < 17; i++) EXPECT_EQ(seen[t * 17 + i], kMethods[i].getter());
  }
}

// A fixed answer that does not depend on OpenSSL: the first 32 hex digits are the MD5 of "abc",
// the remaining 40 its SHA-1.
TEST(DigestMethodTest, Md5Sha1OfAbcIsTheConcatenation) {
  uint8_t out[36];
  unsigned n = 0;
  ASSERT_EQ(ozm_lc::digest_oneshot("abc", 3, out, &n, ozm_lc::digest_md5_sha1(), nullptr), 1);
  EXPECT_EQ(n, 36u);
  EXPECT_EQ(to_hex(out, 36),
            "900150983cd24fb0d6963f7d28e17f72a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(DigestCtxTest, UnboundContextRefusesWithoutEffect) {
  ozm_lc::DigestCtx ctx;
  ozm_lc::digest_ctx_zero(&ctx);
  uint8_t out[64];
  // An entry left by earlier work would make the empty-queue check below fail. That check is the
  // point here: calls on an unbound context return 0 but record no error.
  ozm_lc::err_queue_clear();
  EXPECT_EQ(ozm_lc::digest_update(&ctx, "x", 1), 0);
  EXPECT_EQ(ozm_lc::digest_final_ex(&ctx, out, nullptr), 0);
  EXPECT_EQ(ozm_lc::digest_final_xof(&ctx, out, 1), 0);
  EXPECT_EQ(ozm_lc::digest_squeeze(&ctx, out, 1), 0);
  EXPECT_EQ(ozm_lc::err_peek_oldest(), 0u);
  EXPECT_EQ(ctx.digest, nullptr);
}

TEST(DigestCtxTest, WrongFinishForTheMethodRecordsReason66) {
  ozm_lc::DigestCtx ctx;
  uint8_t out[64];
  // digest_init takes a context with indeterminate contents, as here. digest_init_ex looks at the
  // existing binding, so the tests give it only zeroed, new or already bound contexts.
  ASSERT_EQ(ozm_lc::digest_init(&ctx, ozm_lc::digest_shake128()), 1);
  ozm_lc::err_queue_clear();
  EXPECT_EQ(ozm_lc::digest_final_ex(&ctx, out, nullptr), 0);
  uint32_t code = ozm_lc::err_get_error();
  EXPECT_EQ(ozm_lc::err_code_lib(code), 29u);
  EXPECT_EQ(ozm_lc::err_code_reason_low12(code), 66u);
  // Still bound and squeezable; successive squeezes continue one stream.
  uint8_t a[10], b[20], whole[30];
  ASSERT_EQ(ozm_lc::digest_squeeze(&ctx, a, 10), 1);
  ASSERT_EQ(ozm_lc::digest_squeeze(&ctx, b, 20), 1);
  unsigned n = 30;
  // The empty message may be passed as a null pointer with length 0. Bytes 0 to 9 of this output
  // must equal the first squeeze and bytes 10 to 29 the second.
  ASSERT_EQ(ozm_lc::digest_oneshot(nullptr, 0, whole, &n, ozm_lc::digest_shake128(), nullptr), 1);
  EXPECT_EQ(to_hex(a, 10) + to_hex(b, 20), to_hex(whole, 30));
  // Release the SHAKE state before digest_init, which starts afresh and does not free what the
  // context held.
  ozm_lc::digest_ctx_cleanup(&ctx);

  ASSERT_EQ(ozm_lc::digest_init(&ctx, ozm_lc::digest_sha256()), 1);
  EXPECT_EQ(ozm_lc::digest_final_xof(&ctx, out, 32), 0);
  EXPECT_EQ(ozm_lc::err_code_reason_low12(ozm_lc::err_get_error()), 66u);
  EXPECT_EQ(ozm_lc::digest_squeeze(&ctx, out, 32), 0);
  EXPECT_EQ(ozm_lc::err_code_reason_low12(ozm_lc::err_get_error()), 66u);
  // Left bound and usable.
  EXPECT_EQ(ozm_lc::digest_update(&ctx, "abc", 3), 1);
  unsigned len = 0;
  // The correct digest of "abc" shows that the two refused calls did not disturb the state. No
  // cleanup follows because this final unbinds; digest_final_ex keeps the method and block, so its
  // callers must clean up.
  EXPECT_EQ(ozm_lc::EVP_DigestFinal(&ctx, out, &len), 1);
  EXPECT_EQ(to_hex(out, len), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ctx.digest, nullptr) << "EVP_DigestFinal unbinds";
}

TEST(DigestCtxTest, OneshotXofNeedsItsLength) {
  uint8_t out[8] = {0};
  ozm_lc::err_queue_clear();
  // With no length pointer there is no way to know how much output is wanted, so the call fails. A
  // length of zero, tried next, is a valid request that succeeds and writes nothing.
  EXPECT_EQ(ozm_lc::digest_oneshot("x", 1, out, nullptr, ozm_lc::digest_shake256(), nullptr), 0);
  EXPECT_EQ(ozm_lc::err_code_reason_low12(ozm_lc::err_get_error()), 67u);
  unsigned zero = 0;
  EXPECT_EQ(ozm_lc::digest_oneshot("x", 1, out, &zero, ozm_lc::digest_shake256(), nullptr), 1);
  EXPECT_EQ(to_hex(out, 8), "0000000000000000");
  // SHA-3 refuses a null pointer with a length; nothing stays allocated
  // (the sanitizer build would see a leak).
  EXPECT_EQ(ozm_lc::digest_oneshot(nullptr, 5, out, nullptr, ozm_lc::digest_sha3_256(), nullptr),
            0);
}

TEST(DigestCtxTest, FinalWipesStateAndReinitReusesTheBlock) {
  ozm_lc::DigestCtx ctx;
  ASSERT_EQ(ozm_lc::digest_init(&ctx, ozm_lc::digest_sha512()), 1);
  // Kept to tell reuse from a new allocation after the second init.
  void *block = ctx.md_data;
  ASSERT_EQ(ozm_lc::digest_update(&ctx, "abc", 3), 1);
  uint8_t out[64];
  ASSERT_EQ(ozm_lc::digest_final_ex(&ctx, out, nullptr), 1);
  EXPECT_EQ(ctx.digest, ozm_lc::digest_sha512());
  Bytes zeros(ozm_lc::digest_sha512()->ctx_size, 0);
  EXPECT_EQ(memcmp(ctx.md_data, zeros.data(), zeros.size()), 0);
  ASSERT_EQ(ozm_lc::digest_init_ex(&ctx, ozm_lc::digest_sha512(), nullptr), 1);
  EXPECT_EQ(ctx.md_data, block) << "same method, no new allocation";
  // A different method replaces the binding. The block address is deliberately not compared,
  // because an allocator may return the same one again.
  ASSERT_EQ(ozm_lc::digest_init_ex(&ctx, ozm_lc::digest_sha256(), nullptr), 1);
  EXPECT_EQ(ctx.digest, ozm_lc::digest_sha256());
  ozm_lc::digest_ctx_cleanup(&ctx);
}

// Every fixed-length method's state block is zero after its final, to the
// last byte, whatever its size leaves over past whole 16-byte stores.
TEST(DigestCtxTest, FinalWipesEveryMethodsWholeStateBlock) {
  // SHAKE128 and SHAKE256 are left out because digest_final_ex refuses them. The list is separate
  // from the table above, so a new fixed-length method has to be added here as well.
  const ozm_lc::DigestMethod *methods[] = {
      ozm_lc::digest_md4(),        ozm_lc::digest_md5(),      ozm_lc::digest_ripemd160(),
      ozm_lc::digest_sha1(),       ozm_lc::digest_sha224(),   ozm_lc::digest_sha256(),
      ozm_lc::digest_sha384(),     ozm_lc::digest_sha512(),   ozm_lc::digest_sha512_224(),
      ozm_lc::digest_sha512_256(), ozm_lc::digest_sha3_224(), ozm_lc::digest_sha3_256(),
      ozm_lc::digest_sha3_384(),   ozm_lc::digest_sha3_512(), ozm_lc::digest_md5_sha1(),
  };
  std::set<size_t> tails;
  for (const ozm_lc::DigestMethod *md : methods) {
    SCOPED_TRACE(md->type);
    ozm_lc::DigestCtx ctx;
    ASSERT_EQ(ozm_lc::digest_init(&ctx, md), 1);
    // These 23 bytes are fewer than the smallest block here, 64, so the final runs with a partly
    // filled block.
    ASSERT_EQ(ozm_lc::digest_update(&ctx, "a message of some bytes", 23), 1);
    Bytes zeros(md->ctx_size, 0);
    // Without this check a state that was zero all along would pass the wipe test.
    ASSERT_NE(memcmp(ctx.md_data, zeros.data(), zeros.size()), 0);
    uint8_t out[64];
    ASSERT_EQ(ozm_lc::digest_final_ex(&ctx, out, nullptr), 1);
    EXPECT_EQ(memcmp(ctx.md_data, zeros.data(), zeros.size()), 0);
    tails.insert(md->ctx_size % 16);
    ozm_lc::digest_ctx_cleanup(&ctx);
  }
  // If every size were a multiple of 16, the bytes past the last whole store would go untested. A
  // 92-byte state, for example, would leave 12 after five stores.
  EXPECT_GT(tails.size(), 1u) << "the sizes cover more than one remainder";
}

TEST(DigestCtxTest, CopyContinuesIndependently) {
  ozm_lc::DigestCtx a, b;
  // digest_ctx_copy_ex treats the destination as a live context that may hold a binding, so it
  // must be zeroed first. EVP_MD_CTX_copy, used further down, accepts an uninitialised one.
  ozm_lc::digest_ctx_zero(&b);
  ASSERT_EQ(ozm_lc::digest_init(&a, ozm_lc::digest_sha256()), 1);
  ASSERT_EQ(ozm_lc::digest_update(&a, "ab", 2), 1);
  ASSERT_EQ(ozm_lc::digest_ctx_copy_ex(&b, &a), 1);
  EXPECT_NE(a.md_data, b.md_data);
  // The two contexts now diverge, one hashing "abc" and the other "abx". A shared state block
  // would spoil at least one digest.
  ASSERT_EQ(ozm_lc::digest_update(&a, "c", 1), 1);
  ASSERT_EQ(ozm_lc::digest_update(&b, "x", 1), 1);
  uint8_t ha[32], hb[32];
  ASSERT_EQ(ozm_lc::EVP_DigestFinal(&a, ha, nullptr), 1);
  ASSERT_EQ(ozm_lc::EVP_DigestFinal(&b, hb, nullptr), 1);
  EXPECT_EQ(to_hex(ha, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(hb, 32), to_hex(ozm_lc_test::openssl_digest(
                                "SHA256", reinterpret_cast<const uint8_t *>("abx"), 3)));

  ozm_lc::DigestCtx empty, dst;
  ozm_lc::digest_ctx_zero(&empty);
  ozm_lc::err_queue_clear();
  // Unlike update or final on an unbound context, which fail silently, copying from one records an
  // error.
  EXPECT_EQ(ozm_lc::EVP_MD_CTX_copy(&dst, &empty), 0);
  uint32_t code = ozm_lc::err_get_error();
  EXPECT_EQ(ozm_lc::err_code_lib(code), 29u);
  EXPECT_EQ(ozm_lc::err_code_reason_low12(code), 100u);
}

// A stand-in for the envelope's public-key context, counting frees and
// copies, to check who owns an attached context.
struct FakePkey {
  int *frees;
};
// The callbacks receive only the context pointer, so the count and the failure switch are globals.
// A test that checks the count has to reset it first.
int g_frees = 0;
int g_fail_dup = 0;
void fake_free(ozm_lc::EvpPkeyCtx *p) {
  // A null context is not counted, so g_frees holds real releases only.
  if (p == nullptr) return;
  g_frees++;
  // The library only passes this pointer around. It must be cast back to the type that was
  // allocated before it is deleted.
  delete reinterpret_cast<FakePkey *>(p);
}
ozm_lc::EvpPkeyCtx *fake_dup(ozm_lc::EvpPkeyCtx *p) {
  if (g_fail_dup) return nullptr;
  return reinterpret_cast<ozm_lc::EvpPkeyCtx *>(new FakePkey(*reinterpret_cast<FakePkey *>(p)));
}
const ozm_lc::EvpMdPctxOps kFakeOps = {fake_free, fake_dup};

TEST(DigestCtxTest, CallersPublicKeyContextIsNeverFreedByTheContext) {
  g_frees = 0;
  auto *mine = reinterpret_cast<ozm_lc::EvpPkeyCtx *>(new FakePkey{nullptr});
  ozm_lc::DigestCtx src, copy;
  ASSERT_EQ(ozm_lc::digest_init(&src, ozm_lc::digest_sha1()), 1);
  // Attach after digest_init, which would discard fields set earlier. The flag set below marks the
  // attachment as borrowed, so cleaning up src must not free it.
  src.pctx = mine;
  src.pctx_ops = &kFakeOps;
  src.flags = ozm_lc::OZM_EVP_MD_CTX_FLAG_KEEP_PKEY_CTX;
  ASSERT_EQ(ozm_lc::EVP_MD_CTX_copy(&copy, &src), 1);
  EXPECT_NE(copy.pctx, mine);
  // The copy holds its own duplicate and must free it, so the borrowed mark must not be carried
  // over.
  EXPECT_EQ(copy.flags & ozm_lc::OZM_EVP_MD_CTX_FLAG_KEEP_PKEY_CTX, 0u);
  ozm_lc::digest_ctx_cleanup(&copy);
  EXPECT_EQ(g_frees, 1) << "the copy owns its duplicate";
  ozm_lc::digest_ctx_cleanup(&src);
  EXPECT_EQ(g_frees, 1) << "the caller's context stays";
  fake_free(mine);

  // A failing duplicate leaves the destination untouched.
  g_fail_dup = 1;
  auto *other = reinterpret_cast<ozm_lc::EvpPkeyCtx *>(new FakePkey{nullptr});
  // This init starts with clear flags, so src now owns what is attached to it.
  ASSERT_EQ(ozm_lc::digest_init(&src, ozm_lc::digest_sha1()), 1);
  src.pctx = other;
  src.pctx_ops = &kFakeOps;
  ozm_lc::DigestCtx dst;
  ASSERT_EQ(ozm_lc::digest_init(&dst, ozm_lc::digest_md5()), 1);
  // The duplicate has to be made before dst is altered; otherwise a failure would lose the MD5
  // binding checked next.
  EXPECT_EQ(ozm_lc::digest_ctx_copy_ex(&dst, &src), 0);
  EXPECT_EQ(dst.digest, ozm_lc::digest_md5());
  g_fail_dup = 0;
  ozm_lc::digest_ctx_cleanup(&dst);
  ozm_lc::digest_ctx_cleanup(&src);  // owns |other| and frees it
  // One free came from the copy's duplicate, one from the direct fake_free of mine, and one from
  // src releasing other. The failed copy added none.
  EXPECT_EQ(g_frees, 3);
}

TEST(DigestCtxTest, FlagsC00AreNotHmacMode) {
  auto *p = reinterpret_cast<ozm_lc::EvpPkeyCtx *>(new FakePkey{nullptr});
  ozm_lc::DigestCtx ctx;
  ozm_lc::digest_ctx_zero(&ctx);
  ctx.pctx = p;
  ctx.pctx_ops = &kFakeOps;
  // 0xC00 is 0x400 and 0x800 together. With both set and a context attached, init must still
  // allocate a state and hash normally.
  ctx.flags = 0xC00;
  // digest_init would clear the attachment and flags just set, so the _ex form is needed here.
  ASSERT_EQ(ozm_lc::digest_init_ex(&ctx, ozm_lc::digest_sha256(), nullptr), 1);
  EXPECT_NE(ctx.md_data, nullptr);
  ASSERT_EQ(ozm_lc::digest_update(&ctx, "abc", 3), 1);
  uint8_t out[32];
  ASSERT_EQ(ozm_lc::digest_final_ex(&ctx, out, nullptr), 1);
  EXPECT_EQ(to_hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ozm_lc::digest_ctx_cleanup(&ctx);  // bit 0x400 set: |p| stays ours
  fake_free(p);
}

TEST(DigestCtxTest, MoveHandsOverOwnership) {
  ozm_lc::DigestCtx a, b;
  ASSERT_EQ(ozm_lc::digest_init(&a, ozm_lc::digest_sha3_256()), 1);
  ozm_lc::digest_ctx_zero(&b);
  // Saved because the move empties the source. Finding the same address in b shows that the block
  // was handed over, not copied.
  void *state = a.md_data;
  ozm_lc::digest_ctx_move(&b, &a);
  EXPECT_EQ(b.md_data, state);
  EXPECT_EQ(a.md_data, nullptr);
  EXPECT_EQ(a.digest, nullptr);
  // Only b is cleaned up, as a no longer holds anything to release.
  ozm_lc::digest_ctx_cleanup(&b);
}

}  // namespace

}  // namespace digest_ctx_test
