// GHASH, POLYVAL and the GCM core: every GHASH implementation against the
// others, POLYVAL against a reference written from its definition, the GCM
// core against OpenSSL with random cut points, its limits, and the NIST GCM
// vectors.

#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cipher_oracle.h"
#include "fipsmodule/aes/internal.h"
#include "fipsmodule/modes/gcm.h"
#include "ozm_lc/cpu.h"
#include "test_util.h"

namespace gcm_test {

namespace {

using ozm_lc_test::Bytes;

struct Ghash {
  const char *name;
  bool available;
  void (*init)(uint8_t[16][16], const uint8_t[16]);
  ozm_lc::GmultFunction gmult;
  ozm_lc::GhashFunction ghash;
};

std::vector<Ghash> ghash_implementations() {
  bool clmul = ozm_lc::cpu_has_pclmulqdq() && ozm_lc::cpu_has_fxsr();
  return {
      {"portable", true, ozm_lc::gcm_init_nohw, ozm_lc::gcm_gmult_nohw, ozm_lc::gcm_ghash_nohw},
      {"clmul", clmul, ozm_lc::ghash_init_clmul, ozm_lc::gcm_gmult_clmul, ozm_lc::gcm_ghash_clmul},
      {"avx", clmul && ozm_lc::cpu_has_avx(), ozm_lc::ghash_init_clmul_avx, ozm_lc::gcm_gmult_clmul,
       ozm_lc::gcm_ghash_avx},
      {"ssse3", ozm_lc::cpu_has_ssse3() != 0, ozm_lc::gcm_init_ssse3, ozm_lc::ghash_gmult_ssse3,
       ozm_lc::ghash_blocks_ssse3},
  };
}

TEST(GhashTest, ImplementationsAgreeOnEveryLength) {
  std::mt19937_64 gen(21);
  for (int t = 0; t < 40; t++) {
    Bytes h = ozm_lc_test::random_bytes(gen, 16), x = ozm_lc_test::random_bytes(gen, 16);
    Bytes msg = ozm_lc_test::random_bytes(gen, 16 * (gen() % 40));
    Bytes want_mult, want_hash;
    for (const Ghash &g : ghash_implementations()) {
      if (!g.available) continue;
      alignas(16) uint8_t table[16][16];
      g.init(table, h.data());
      Bytes a = x, b = x;
      g.gmult(a.data(), table);
      g.ghash(b.data(), table, msg.data(), msg.size());
      if (want_mult.empty()) {
        want_mult = a;
        want_hash = b;
      }
      EXPECT_EQ(a, want_mult) << g.name;
      EXPECT_EQ(b, want_hash) << g.name << " over " << msg.size();
    }
  }
}

TEST(GhashTest, PortableFieldHelpers) {
  // x^128 mod the polynomial is POLYVAL's one: Xi comes back unchanged.
  uint64_t xi[2] = {0x0123456789abcdefull, 0xfedcba9876543210ull};
  const uint64_t one[2] = {0xC200000000000000ull, 1};  // high word first
  ozm_lc::gf128_mul_nohw(xi, one);
  EXPECT_EQ(xi[0], 0x0123456789abcdefull);
  EXPECT_EQ(xi[1], 0xfedcba9876543210ull);
  std::mt19937_64 gen(22);
  for (int t = 0; t < 200; t++) {
    uint32_t a = static_cast<uint32_t>(gen()), b = static_cast<uint32_t>(gen());
    uint64_t want = 0;
    for (int i = 0; i < 32; i++)
      if (b >> i & 1) want ^= uint64_t{a} << i;
    ASSERT_EQ(ozm_lc::clmul32_portable(a, b), want);
  }
  uint64_t v[2] = {1, 0};
  ozm_lc::gf128_mul_x(v);
  EXPECT_EQ(v[0], 0u);
  EXPECT_EQ(v[1], 0xE100000000000000ull);
}

TEST(PolyvalTest, MatchesTheReferenceOfItsDefinition) {
  std::mt19937_64 gen(23);
  std::vector<std::pair<Bytes, Bytes>> cases = {
      // The worked example of its RFC.
      {ozm_lc_test::hex("25629347589242761d31f826ba4b757b"),
       ozm_lc_test::hex("4f4f95668c83dfb6401762bb2d01a262d1a24ddd2721d006bbe45f20d3c9f362")}};
  for (size_t blocks : {0u, 1u, 2u, 7u, 8u, 9u, 33u, 40u})
    cases.push_back(
        {ozm_lc_test::random_bytes(gen, 16), ozm_lc_test::random_bytes(gen, 16 * blocks)});
  std::string input;
  for (auto &[key, msg] : cases)
    input += ozm_lc_test::to_hex(key) + " " + ozm_lc_test::to_hex(msg) + "\n";
  std::string path = testing::TempDir() + "polyval_cases.txt";
  std::ofstream(path) << input;
  int status = -1;
  std::istringstream ref(ozm_lc_test::run_command(
      ozm_lc_test::python() + " " OZM_LC_TEST_TOOLS "/polyval_ref.py < " + path, &status));
  ASSERT_EQ(status, 0);
  std::string line;
  std::getline(ref, line);
  EXPECT_EQ(line, "f7a3b47b846119fae5b7866cf5e5b77e");
  ref.seekg(0);
  for (auto &[key, msg] : cases) {
    ASSERT_TRUE(std::getline(ref, line));
    ozm_lc::PolyvalContext ctx;
    ozm_lc::polyval_init(&ctx, key.data());
    // In two pieces: the context takes more after a finish.
    size_t half = msg.size() / 32 * 16;
    uint8_t mid[16], out[16];
    ozm_lc::polyval_update_blocks(&ctx, msg.data(), half);
    ozm_lc::polyval_finish(&ctx, mid);
    ozm_lc::polyval_update_blocks(&ctx, msg.data() + half, msg.size() - half);
    ozm_lc::polyval_finish(&ctx, out);
    EXPECT_EQ(ozm_lc_test::to_hex(out, 16), line) << msg.size();
  }
}

TEST(GcmTest, AgreesWithOpenSslAtRandomCutPoints) {
  std::mt19937_64 gen(24);
  std::string why;
  EXPECT_TRUE(ozm_lc_test::gcm_agrees(gen, 40, &why)) << why;
}

TEST(GcmTest, EveryPieceSizeGivesTheSameRecord) {
  std::mt19937_64 gen(25);
  Bytes key = ozm_lc_test::random_bytes(gen, 16), iv = ozm_lc_test::random_bytes(gen, 12);
  Bytes aad = ozm_lc_test::random_bytes(gen, 50), msg = ozm_lc_test::random_bytes(gen, 600);
  Bytes want = ozm_lc_test::evp_gcm(key, iv, aad, msg, true);
  for (size_t piece = 1; piece <= 17; piece++) {
    std::vector<size_t> cuts;
    for (size_t at = piece; at < 600; at += piece) cuts.push_back(at);
    for (bool ctr32 : {true, false}) {
      EXPECT_EQ(ozm_lc_test::ours_gcm(key, iv, aad, msg, true, cuts, ctr32), want) << piece;
    }
  }
}

// A context keyed with |key| and a 12-byte IV.
struct Fixture {
  ozm_lc::AesKey aes;
  ozm_lc::GcmContext ctx;
  ozm_lc::Ctr32Function ctr;
  explicit Fixture(const uint8_t key[16]) {
    memset(&ctx, 0, sizeof(ctx));
    ctr = ozm_lc::aes_ctr_set_key(&aes, &ctx.key, nullptr, key, 16);
    uint8_t iv[12] = {0};
    ozm_lc::gcm_setiv(&ctx, &aes, iv, sizeof(iv));
  }
};

TEST(GcmTest, LimitsOfAdditionalDataMessageAndTag) {
  uint8_t key[16] = {1}, buf[32] = {0}, tag[32];
  {
    Fixture f(key);
    f.ctx.aad_len = (uint64_t{1} << 61) - 1;
    EXPECT_EQ(ozm_lc::gcm_aad(&f.ctx, buf, 1), 1);
    EXPECT_EQ(ozm_lc::gcm_aad(&f.ctx, buf, 1), 0);
    EXPECT_EQ(f.ctx.aad_len, uint64_t{1} << 61);
  }
  {
    Fixture f(key);
    f.ctx.msg_len = (uint64_t{1} << 36) - 33;
    EXPECT_EQ(ozm_lc::gcm_encrypt_ctr32(&f.ctx, &f.aes, buf, buf, 1, f.ctr), 1);
    uint8_t before[32];
    memcpy(before, buf, 32);
    EXPECT_EQ(ozm_lc::gcm_encrypt_ctr32(&f.ctx, &f.aes, buf, buf, 1, f.ctr), 0);
    EXPECT_EQ(ozm_lc::gcm_encrypt(&f.ctx, &f.aes, buf, buf, 1), 0);
    EXPECT_EQ(memcmp(before, buf, 32), 0);
    // Additional data after message data is refused.
    EXPECT_EQ(ozm_lc::gcm_aad(&f.ctx, buf, 1), 0);
  }
  {
    Fixture f(key);
    ozm_lc::gcm_tag(&f.ctx, tag, 32);
    memset(tag + 16, 0xEE, 16);
    Fixture g(key);
    EXPECT_EQ(ozm_lc::gcm_finish(&g.ctx, tag, 17), 0);
    Fixture h(key);
    EXPECT_EQ(ozm_lc::gcm_finish(&h.ctx, tag, 16), 1);
    Fixture i(key);
    EXPECT_EQ(ozm_lc::gcm_finish(&i.ctx, nullptr, 16), 0);
    tag[3] ^= 1;
    Fixture j(key);
    EXPECT_EQ(ozm_lc::gcm_finish(&j.ctx, tag, 16), 0);
    Fixture k(key);
    EXPECT_EQ(ozm_lc::gcm_finish(&k.ctx, tag, 3), 1);  // a shorter tag compares less
  }
}

TEST(GcmTest, CounterBlocksOfIvsOfEveryLength) {
  uint8_t key[16] = {2};
  // A 12-byte IV: IV || 00000001 for the tag mask, ...02 for the first block.
  Fixture f(key);
  const uint8_t want[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  EXPECT_EQ(memcmp(f.ctx.counter, want, 16), 0);
  // Other lengths against OpenSSL.
  std::mt19937_64 gen(26);
  for (size_t iv_len : {1u, 8u, 11u, 13u, 16u, 17u, 64u, 128u}) {
    Bytes k = ozm_lc_test::random_bytes(gen, 32), iv = ozm_lc_test::random_bytes(gen, iv_len);
    Bytes msg = ozm_lc_test::random_bytes(gen, 100);
    EXPECT_EQ(ozm_lc_test::ours_gcm(k, iv, {}, msg, true, {}),
              ozm_lc_test::evp_gcm(k, iv, {}, msg, true))
        << iv_len;
  }
}

TEST(GcmTest, StitchedBoundsGiveTheSameRecords) {
  std::mt19937_64 gen(27);
  for (size_t len : {95u, 96u, 127u, 128u, 287u, 288u, 289u, 4096u + 15}) {
    Bytes key = ozm_lc_test::random_bytes(gen, 16), iv = ozm_lc_test::random_bytes(gen, 12);
    Bytes msg = ozm_lc_test::random_bytes(gen, len), aad = ozm_lc_test::random_bytes(gen, 13);
    Bytes want = ozm_lc_test::evp_gcm(key, iv, aad, msg, true);
    // The counter-function path takes the stitched kernels where they run;
    // the block path never does.
    EXPECT_EQ(ozm_lc_test::ours_gcm(key, iv, aad, msg, true, {}, true), want) << len;
    EXPECT_EQ(ozm_lc_test::ours_gcm(key, iv, aad, msg, true, {}, false), want) << len;
    EXPECT_EQ(ozm_lc_test::ours_gcm(key, iv, aad, want, false, {}, true), msg) << len;
  }
}

// A message over a stored key it only points at seals and opens as the
// context with its own copy does, on both sides of every block, step and
// IV-length boundary; a changed tag or ciphertext byte is refused.
TEST(GcmTest, MessageOverAStoredKeyMatchesTheContextWithItsCopy) {
  std::mt19937_64 gen(30);
  const struct {
    size_t aad_len, msg_len, iv_len;
  } cases[] = {{0, 0, 12},  {5, 16, 12},   {13, 1, 12},   {16, 15, 12},   {17, 17, 12},
               {0, 95, 12}, {13, 96, 12},  {20, 287, 12}, {5, 288, 12},   {64, 1000, 12},
               {3, 33, 8},  {16, 100, 16}, {1, 47, 60},   {13, 16400, 12}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.aad_len) + " " + std::to_string(c.msg_len) + " " +
                 std::to_string(c.iv_len));
    for (size_t key_len : {16u, 32u}) {
      Bytes key = ozm_lc_test::random_bytes(gen, key_len);
      Bytes iv = ozm_lc_test::random_bytes(gen, c.iv_len);
      Bytes aad = ozm_lc_test::random_bytes(gen, c.aad_len);
      Bytes msg = ozm_lc_test::random_bytes(gen, c.msg_len);
      Bytes want = ozm_lc_test::evp_gcm(key, iv, aad, msg, true);
      ASSERT_EQ(ozm_lc_test::ours_gcm(key, iv, aad, msg, true, {}), want);
      ozm_lc::AesKey aes;
      ozm_lc::GcmKey gcm_key;
      ozm_lc::Ctr32Function ctr =
          ozm_lc::aes_ctr_set_key(&aes, &gcm_key, nullptr, key.data(), key.size());
      ozm_lc::GcmMessage m;
      Bytes sealed(msg.size() + 16);
      ozm_lc::gcm_message_setiv(&m, &gcm_key, &aes, iv.data(), iv.size());
      ASSERT_EQ(ozm_lc::gcm_message_aad(&m, &gcm_key, aad.data(), aad.size()), 1);
      ASSERT_EQ(ozm_lc::gcm_message_encrypt_ctr32(&m, &gcm_key, &aes, msg.data(), sealed.data(),
                                                  msg.size(), ctr),
                1);
      ozm_lc::gcm_message_tag(&m, &gcm_key, sealed.data() + msg.size(), 16);
      EXPECT_EQ(sealed, want);
      for (int flip : {0, 1, 2}) {
        Bytes in = want;
        if (flip == 1) in.back() ^= 1;
        if (flip == 2 && !msg.empty()) in[0] ^= 0x80;
        Bytes opened(msg.size());
        uint8_t tag[16];
        ozm_lc::gcm_message_setiv(&m, &gcm_key, &aes, iv.data(), iv.size());
        ASSERT_EQ(ozm_lc::gcm_message_aad(&m, &gcm_key, aad.data(), aad.size()), 1);
        ASSERT_EQ(ozm_lc::gcm_message_decrypt_ctr32(&m, &gcm_key, &aes, in.data(), opened.data(),
                                                    msg.size(), ctr),
                  1);
        ozm_lc::gcm_message_tag(&m, &gcm_key, tag, 16);
        const bool tag_ok = memcmp(tag, in.data() + msg.size(), 16) == 0;
        EXPECT_EQ(tag_ok, flip == 0 || (flip == 2 && msg.empty())) << flip;
        if (flip == 0) {
          EXPECT_EQ(opened, msg);
        }
      }
    }
  }
}

TEST(GcmTest, StitchedKernelsTakeWholeSixBlockSteps) {
  if (!ozm_lc::aes_hw_capable() || !ozm_lc::cpu_has_avx() || !ozm_lc::cpu_has_pclmulqdq()) {
    GTEST_SKIP() << "no AES and carry-less multiply instructions";
  }
  std::mt19937_64 gen(29);
  Bytes msg = ozm_lc_test::random_bytes(gen, 400);
  struct Case {
    int encrypting;
    size_t len, done;
  } cases[] = {{1, 287, 0}, {1, 288, 288}, {1, 383, 288}, {1, 384, 384},
               {0, 95, 0},  {0, 96, 96},   {0, 191, 96},  {0, 400, 384}};
  // Each key size has its own round schedule in the kernel.
  for (unsigned bits : {128u, 192u, 256u}) {
    Bytes key = ozm_lc_test::random_bytes(gen, bits / 8), h(16, 0);
    ozm_lc::AesKey aes;
    ASSERT_EQ(ozm_lc::aes_hw_set_encrypt_key(key.data(), bits, &aes), 0);
    ozm_lc::aes_hw_encrypt_block(h.data(), h.data(), &aes);
    uint8_t htable[16][16];
    ozm_lc::ghash_init_clmul_avx(htable, h.data());
    for (const Case &c : cases) {
      // 0xf9 is the last start whose six blocks leave the last byte without
      // a carry; from 0xfa on a step carries into byte 14.
      for (uint8_t start : {0x10, 0xf9, 0xfa, 0xff}) {
        SCOPED_TRACE(std::to_string(bits) + " " + std::to_string(c.len) +
                     (c.encrypting ? " seal " : " open ") + std::to_string(start));
        // Counter bytes 12 to 15 at ff ff ff <start>: the 32-bit counter wraps
        // inside the call for the larger starts.
        Bytes ctr = ozm_lc_test::random_bytes(gen, 16), xi = ozm_lc_test::random_bytes(gen, 16);
        memset(ctr.data() + 12, 0xff, 3);
        ctr[15] = start;
        Bytes out(c.len), c_ctr = ctr, c_xi = xi;
        size_t done =
            (c.encrypting ? ozm_lc::aes_gcm_stitched_encrypt : ozm_lc::aes_gcm_stitched_decrypt)(
                msg.data(), out.data(), c.len, &aes, c_ctr.data(), htable, c_xi.data());
        ASSERT_EQ(done, c.done);
        // The same bytes by the counter kernel and the hash kernel.
        Bytes want(c.done), w_ctr = ctr, w_xi = xi;
        ozm_lc::aes_hw_ctr32_blocks(msg.data(), want.data(), c.done / 16, &aes, w_ctr.data());
        uint32_t n =
            (uint32_t{ctr[12]} << 24 | uint32_t{ctr[13]} << 16 | uint32_t{ctr[14]} << 8 | ctr[15]) +
            static_cast<uint32_t>(c.done / 16);
        for (int i = 0; i < 4; i++) w_ctr[12 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
        if (c.done > 0) {
          ozm_lc::gcm_ghash_avx(w_xi.data(), htable, c.encrypting ? want.data() : msg.data(),
                                c.done);
        }
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.done)), want);
        EXPECT_EQ(c_ctr, w_ctr);
        EXPECT_EQ(c_xi, w_xi);
        // In place: the same bytes, counter and hash.
        Bytes buf(msg.begin(), msg.begin() + static_cast<long>(c.len)), i_ctr = ctr, i_xi = xi;
        ASSERT_EQ(
            (c.encrypting ? ozm_lc::aes_gcm_stitched_encrypt : ozm_lc::aes_gcm_stitched_decrypt)(
                buf.data(), buf.data(), c.len, &aes, i_ctr.data(), htable, i_xi.data()),
            c.done);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(c.done)), want);
        EXPECT_EQ(i_ctr, w_ctr);
        EXPECT_EQ(i_xi, w_xi);
      }
    }
  }
}

TEST(GcmTest, PortableKeyNeverEnablesTheStitchedKernels) {
  uint8_t key[16] = {3};
  ozm_lc::AesKey aes;
  ozm_lc::GcmKey gcm;
  ozm_lc::aes_nohw_set_encrypt_key(key, 128, &aes);
  ozm_lc::gcm_init_key(&gcm, &aes, ozm_lc::aes_nohw_encrypt, 0);
  EXPECT_EQ(gcm.flags & GCM_USE_HW_CRYPT, 0u);
}

}  // namespace

}  // namespace gcm_test
