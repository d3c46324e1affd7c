// The hash functions against OpenSSL and the published vectors: one-shot and
// incremental with random split points, over lengths around every block
// boundary, plus the state rules of each family.

#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "digest_test_util.h"
#include "missing_tool.h"
#include "ozm_lc/md5.h"
#include "ozm_lc/ripemd.h"
#include "ozm_lc/sha.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/sha3.h"
#include "test_util.h"

namespace hash_test {

namespace {

using ozm_lc_test::Bytes;
using ozm_lc_test::hex;
using ozm_lc_test::to_hex;

// One fixed-length hash through its incremental interface.
struct Hash {
  std::string name;  // OpenSSL's name
  size_t block;      // block (rate) in bytes
  size_t md_len;
  // Hashes |data| in the pieces that |splits| gives (cut points).
  std::function<Bytes(const Bytes &data, const std::vector<size_t> &splits)> incremental;
  std::function<Bytes(const Bytes &data)> oneshot;
};

template <typename State, typename Init, typename Update, typename Final>
std::function<Bytes(const Bytes &, const std::vector<size_t> &)> incremental_of(Init init,
                                                                                Update update,
                                                                                Final final,
                                                                                size_t md_len) {
  return [=](const Bytes &data, const std::vector<size_t> &splits) {
    State st;
    EXPECT_EQ(init(&st), 1);
    size_t pos = 0;
    for (size_t cut : splits) {
      EXPECT_EQ(update(&st, data.data() + pos, cut - pos), 1);
      pos = cut;
    }
    EXPECT_EQ(update(&st, data.data() + pos, data.size() - pos), 1);
    Bytes out(md_len);
    EXPECT_EQ(final(out.data(), &st), 1);
    return out;
  };
}

template <typename F>
std::function<Bytes(const Bytes &)> oneshot_of(F f, size_t md_len) {
  return [=](const Bytes &data) {
    Bytes out(md_len);
    EXPECT_EQ(f(data.data(), data.size(), out.data()), out.data());
    return out;
  };
}

std::vector<Hash> all_hashes() {
  using namespace ozm_lc;
  return {
      {"MD4", 64, 16, incremental_of<Md4State>(ozm_lc::MD4_Init, md4_update, ozm_lc::MD4_Final, 16),
       oneshot_of(md4_oneshot, 16)},
      {"MD5", 64, 16, incremental_of<Md5State>(ozm_lc::MD5_Init, md5_update, ozm_lc::MD5_Final, 16),
       oneshot_of(md5_oneshot, 16)},
      {"RIPEMD160", 64, 20,
       incremental_of<Ripemd160State>(ozm_lc::RIPEMD160_Init, ripemd160_update,
                                      ozm_lc::RIPEMD160_Final, 20),
       oneshot_of(ripemd160_oneshot, 20)},
      {"SHA1", 64, 20,
       incremental_of<Sha1State>(ozm_lc::SHA1_Init, sha1_update, ozm_lc::SHA1_Final, 20),
       oneshot_of(sha1_oneshot, 20)},
      {"SHA224", 64, 28,
       incremental_of<Sha256State>(ozm_lc::SHA224_Init, sha224_update, ozm_lc::SHA224_Final, 28),
       oneshot_of(sha224_oneshot, 28)},
      {"SHA256", 64, 32,
       incremental_of<Sha256State>(ozm_lc::SHA256_Init, sha256_update, ozm_lc::SHA256_Final, 32),
       oneshot_of(sha256_oneshot, 32)},
      {"SHA384", 128, 48,
       incremental_of<Sha512State>(ozm_lc::SHA384_Init, sha384_update, ozm_lc::SHA384_Final, 48),
       oneshot_of(sha384_oneshot, 48)},
      {"SHA512", 128, 64,
       incremental_of<Sha512State>(ozm_lc::SHA512_Init, sha512_update, ozm_lc::SHA512_Final, 64),
       oneshot_of(sha512_oneshot, 64)},
      {"SHA512-224", 128, 28,
       incremental_of<Sha512State>(SHA512_224_Init, sha512_224_update, SHA512_224_Final, 28),
       oneshot_of(sha512_224_oneshot, 28)},
      {"SHA512-256", 128, 32,
       incremental_of<Sha512State>(SHA512_256_Init, sha512_256_update, SHA512_256_Final, 32),
       oneshot_of(sha512_256_oneshot, 32)},
      {"SHA3-224", 144, 28,
       incremental_of<KeccakState>(sha3_224_init, sha3_224_update, sha3_224_final, 28),
       oneshot_of(sha3_224_oneshot, 28)},
      {"SHA3-256", 136, 32,
       incremental_of<KeccakState>(sha3_256_init, sha3_256_update, sha3_256_final, 32),
       oneshot_of(sha3_256_oneshot, 32)},
      {"SHA3-384", 104, 48,
       incremental_of<KeccakState>(sha3_384_init, sha3_384_update, sha3_384_final, 48),
       oneshot_of(sha3_384_oneshot, 48)},
      {"SHA3-512", 72, 64,
       incremental_of<KeccakState>(sha3_512_init, sha3_512_update, sha3_512_final, 64),
       oneshot_of(sha3_512_oneshot, 64)},
  };
}

std::vector<size_t> random_splits(size_t len) {
  std::vector<size_t> cuts;
  size_t n = ozm_lc_test::random_below(5);
  for (size_t i = 0; i < n; i++) cuts.push_back(ozm_lc_test::random_below(len + 1));
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

TEST(HashTest, MatchesOpenSslAroundEveryBlockBoundary) {
  for (const Hash &h : all_hashes()) {
    for (size_t len : ozm_lc_test::boundary_lengths(h.block)) {
      Bytes data = ozm_lc_test::random_bytes(len);
      std::string want = to_hex(ozm_lc_test::openssl_digest(h.name, data.data(), len));
      ASSERT_EQ(to_hex(h.oneshot(data)), want) << h.name << " length " << len;
      ASSERT_EQ(to_hex(h.incremental(data, {})), want) << h.name << " length " << len;
      auto splits = random_splits(len);
      ASSERT_EQ(to_hex(h.incremental(data, splits)), want) << h.name << " length " << len;
    }
  }
}

TEST(HashTest, ByteByByteEqualsOnePiece) {
  for (const Hash &h : all_hashes()) {
    Bytes data = ozm_lc_test::random_bytes(3 * h.block + 7);
    std::vector<size_t> every;
    for (size_t i = 1; i < data.size(); i++) every.push_back(i);
    EXPECT_EQ(to_hex(h.incremental(data, every)), to_hex(h.oneshot(data))) << h.name;
  }
}

// The published example values for "abc" and the empty message.
TEST(HashTest, PublishedExamples) {
  struct Case {
    const char *name, *empty, *abc;
  } cases[] = {
      {"MD4", "31d6cfe0d16ae931b73c59d7e0c089c0", "a448017aaf21d8525fc10ae87aa6729d"},
      {"MD5", "d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72"},
      {"RIPEMD160", "9c1185a5c5e9fc54612808977ee8f548b2258d31",
       "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"SHA1", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"SHA224", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f",
       "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {"SHA256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"SHA384",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1489"
       "8b95b",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c"
       "825a7"},
      {"SHA512",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877"
       "eec2f63b931bd47417a81a538327af927da3e",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "eebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"SHA512-224", "6ed0dd02806fa89e25de060c19d3ac86cabb87d6a0ddd05c333b84f4",
       "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
      {"SHA512-256", "c672b8d1ef56ed28ab87c3622c5114069bdd3ad7b8f9737498d0c01ecef0967a",
       "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
      {"SHA3-224", "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7",
       "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
      {"SHA3-256", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a",
       "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
      {"SHA3-384",
       "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e058d"
       "5f004",
       "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf2283"
       "76d25"},
      {"SHA3-512",
       "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3"
       "ac558f500199d95b6d3e301758586281dcd26",
       "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e"
       "3934057340b4cf408d5a56592f8274eec53f0"},
  };
  auto hashes = all_hashes();
  for (const Case &c : cases) {
    auto it =
        std::find_if(hashes.begin(), hashes.end(), [&](const Hash &h) { return h.name == c.name; });
    ASSERT_NE(it, hashes.end());
    EXPECT_EQ(to_hex(it->oneshot({})), c.empty) << c.name;
    EXPECT_EQ(to_hex(it->oneshot({'a', 'b', 'c'})), c.abc) << c.name;
  }
}

// The test suites of RFC 1320 and RFC 1321.
TEST(HashTest, RfcSuitesOfMd4AndMd5) {
  const char *messages[] = {"",
                            "a",
                            "abc",
                            "message digest",
                            "abcdefghijklmnopqrstuvwxyz",
                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                            "1234567890123456789012345678901234567890123456789012345678901234567890"
                            "1234567890"};
  const char *md4[] = {"31d6cfe0d16ae931b73c59d7e0c089c0", "bde52cb31de33e46245e05fbdbd6fb24",
                       "a448017aaf21d8525fc10ae87aa6729d", "d9130a8164549fe818874806e1c7014b",
                       "d79e1c308aa5bbcdeea8ed63df412da9", "043f8582f241db351ce627e153e7f0e4",
                       "e33b4ddc9c38f2199c3e7b164fcc0536"};
  const char *md5[] = {"d41d8cd98f00b204e9800998ecf8427e", "0cc175b9c0f1b6a831c399e269772661",
                       "900150983cd24fb0d6963f7d28e17f72", "f96b697d7cb7938d525a2f31aaf161d0",
                       "c3fcd3d76192e4007dfb496cca67e13b", "d174ab98d277d9f5a5611c2c9f419d9f",
                       "57edf4a22be3c955ac49da2e2107b67a"};
  for (int i = 0; i < 7; i++) {
    const uint8_t *m = reinterpret_cast<const uint8_t *>(messages[i]);
    uint8_t out[16];
    EXPECT_EQ(to_hex(ozm_lc::md4_oneshot(m, strlen(messages[i]), out), 16), md4[i]) << i;
    EXPECT_EQ(to_hex(ozm_lc::md5_oneshot(m, strlen(messages[i]), out), 16), md5[i]) << i;
  }
}

// NIST's short and long message files of every fixed-length function.
TEST(HashTest, NistMessageFiles) {
  if (!ozm_lc_test::have_vectors())
    OZM_LC_MISSING_TOOL("python3-cryptography-vectors not installed");
  struct File {
    const char *name, *dir, *stem;
  } files[] = {{"SHA1", "SHA1", "SHA1"},
               {"SHA224", "SHA2", "SHA224"},
               {"SHA256", "SHA2", "SHA256"},
               {"SHA384", "SHA2", "SHA384"},
               {"SHA512", "SHA2", "SHA512"},
               {"SHA512-224", "SHA2", "SHA512_224"},
               {"SHA512-256", "SHA2", "SHA512_256"},
               {"SHA3-224", "SHA3", "SHA3_224"},
               {"SHA3-256", "SHA3", "SHA3_256"},
               {"SHA3-384", "SHA3", "SHA3_384"},
               {"SHA3-512", "SHA3", "SHA3_512"}};
  auto hashes = all_hashes();
  for (const File &f : files) {
    auto it =
        std::find_if(hashes.begin(), hashes.end(), [&](const Hash &h) { return h.name == f.name; });
    ASSERT_NE(it, hashes.end());
    size_t checked = 0;
    for (const char *kind : {"ShortMsg", "LongMsg"}) {
      for (const auto &rec :
           ozm_lc_test::read_rsp(std::string("hashes/") + f.dir + "/" + f.stem + kind + ".rsp")) {
        if (!rec.count("Len") || !rec.count("Msg") || !rec.count("MD")) continue;
        size_t bits = std::stoul(rec.at("Len"));
        if (bits % 8 != 0) continue;
        Bytes msg = hex(rec.at("Msg"));
        msg.resize(bits / 8);
        ASSERT_EQ(to_hex(it->oneshot(msg)), rec.at("MD")) << f.name << " Len " << bits;
        checked++;
      }
    }
    EXPECT_GT(checked, 50u) << f.name;
  }
}

TEST(HashTest, ShakeMatchesOpenSslAndNist) {
  for (size_t rate : {168u, 136u}) {
    const std::string name = rate == 168 ? "SHAKE128" : "SHAKE256";
    for (size_t len : ozm_lc_test::boundary_lengths(rate, 2)) {
      Bytes data = ozm_lc_test::random_bytes(len);
      size_t out_len = 1 + ozm_lc_test::random_below(3 * rate);
      Bytes ours(out_len);
      auto f = rate == 168 ? ozm_lc::shake128_oneshot : ozm_lc::shake256_oneshot;
      ASSERT_EQ(f(data.data(), len, ours.data(), out_len), ours.data());
      ASSERT_EQ(to_hex(ours), to_hex(ozm_lc_test::openssl_digest(name, data.data(), len, out_len)))
          << name << " in " << len << " out " << out_len;
    }
  }
  if (!ozm_lc_test::have_vectors()) return;
  for (const char *stem : {"SHAKE128", "SHAKE256"}) {
    size_t checked = 0;
    for (const auto &rec :
         ozm_lc_test::read_rsp(std::string("hashes/SHAKE/") + stem + "VariableOut.rsp")) {
      if (!rec.count("Msg") || !rec.count("Output")) continue;
      Bytes msg = hex(rec.at("Msg"));
      Bytes want = hex(rec.at("Output"));
      Bytes ours(want.size());
      auto f =
          std::string(stem) == "SHAKE128" ? ozm_lc::shake128_oneshot : ozm_lc::shake256_oneshot;
      ASSERT_NE(f(msg.data(), msg.size(), ours.data(), ours.size()), nullptr);
      ASSERT_EQ(to_hex(ours), rec.at("Output")) << stem;
      checked++;
    }
    EXPECT_GT(checked, 100u) << stem;
  }
}

// ---- the 32- and 64-bit word update and padding rules ----------------------

TEST(HashTest, PaddingFitsOrSpillsAtTheLengthField) {
  // 55 bytes pad within one block of SHA-256 and MD5, 56 need a second; 111
  // and 112 for SHA-512. A wrong limit corrupts the length field there.
  for (auto [name, len] : {std::pair<const char *, size_t>{"SHA256", 55},
                           {"SHA256", 56},
                           {"MD5", 55},
                           {"MD5", 56},
                           {"SHA512", 111},
                           {"SHA512", 112}}) {
    Bytes data = ozm_lc_test::random_bytes(len);
    for (const Hash &h : all_hashes()) {
      if (h.name == name) {
        EXPECT_EQ(to_hex(h.oneshot(data)),
                  to_hex(ozm_lc_test::openssl_digest(name, data.data(), len)));
      }
    }
  }
}

TEST(HashTest, Md32UpdateZeroFillsTheBufferAfterCompletingABlock) {
  ozm_lc::Sha256State st;
  ozm_lc::SHA256_Init(&st);
  Bytes data = ozm_lc_test::random_bytes(100);
  ozm_lc::sha256_update(&st, data.data(), 10);
  ozm_lc::sha256_update(&st, data.data() + 10, 54);  // completes the block
  EXPECT_EQ(st.block_len, 0u);
  EXPECT_EQ(to_hex(st.block, 64), std::string(128, '0'));
  EXPECT_EQ(st.bits_low, 64u * 8);
}

TEST(HashTest, Md32CountCarriesIntoTheHighWord) {
  ozm_lc::Sha1State st;
  ozm_lc::SHA1_Init(&st);
  st.bits_low = 0xFFFFFFF8u;  // one byte short of a wrap
  uint8_t b[2] = {1, 2};
  ozm_lc::sha1_update(&st, b, 2);
  EXPECT_EQ(st.bits_low, 8u);
  EXPECT_EQ(st.bits_high, 1u);
}

TEST(HashTest, Sha224FinalOnASha256StateFails) {
  ozm_lc::Sha256State st;
  ozm_lc::SHA256_Init(&st);
  uint8_t out[32];
  EXPECT_EQ(ozm_lc::SHA224_Final(out, &st), 0);
}

TEST(HashTest, Sha512FinalWithoutOutputFails) {
  ozm_lc::Sha512State st;
  ozm_lc::SHA512_Init(&st);
  EXPECT_EQ(ozm_lc::sha512_final_md(nullptr, 64, &st), 0);
}

TEST(HashTest, OneshotsLeaveTheOutputPointer) {
  uint8_t out[64];
  EXPECT_EQ(ozm_lc::sha512_224_oneshot(nullptr, 0, out), out);
  EXPECT_EQ(to_hex(out, 28), "6ed0dd02806fa89e25de060c19d3ac86cabb87d6a0ddd05c333b84f4");
}

// ---- chaining-state export and import --------------------------------------

template <typename State>
void check_round_trip(int (*init)(State *), int (*update)(State *, const void *, size_t),
                      int (*final)(uint8_t *, State *),
                      int (*export_state)(const State *, uint8_t *, uint64_t *),
                      int (*import_state)(State *, const uint8_t *, uint64_t), size_t block,
                      size_t chain_len, size_t md_len, const char *name) {
  SCOPED_TRACE(name);
  Bytes data = ozm_lc_test::random_bytes(5 * block + 17);
  State st;
  init(&st);
  update(&st, data.data(), block - 1);
  uint8_t chain[64];
  uint64_t bits = 0;
  EXPECT_EQ(export_state(&st, chain, &bits), 0) << "off a block boundary";
  update(&st, data.data() + block - 1, block + 1);  // now two blocks
  ASSERT_EQ(export_state(&st, chain, &bits), 1);
  EXPECT_EQ(bits, 2 * block * 8);

  State fresh;
  EXPECT_EQ(import_state(&fresh, chain, 8), 0) << "not a whole block";
  ASSERT_EQ(import_state(&fresh, chain, bits), 1);
  update(&fresh, data.data() + 2 * block, data.size() - 2 * block);
  Bytes got(md_len);
  ASSERT_EQ(final(got.data(), &fresh), 1);

  State whole;
  init(&whole);
  update(&whole, data.data(), data.size());
  Bytes want(md_len);
  final(want.data(), &whole);
  EXPECT_EQ(to_hex(got), to_hex(want));
  (void)chain_len;
}

TEST(HashTest, ChainingStateRoundTrips) {
  using namespace ozm_lc;
  check_round_trip<Sha1State>(SHA1_Init, sha1_update, SHA1_Final, sha1_export_state,
                              sha1_init_from_state, 64, 20, 20, "SHA-1");
  check_round_trip<Sha256State>(SHA224_Init, sha224_update, SHA224_Final, sha224_export_state,
                                sha224_init_from_state, 64, 32, 28, "SHA-224");
  check_round_trip<Sha256State>(SHA256_Init, sha256_update, SHA256_Final, sha256_export_state,
                                sha256_init_from_state, 64, 32, 32, "SHA-256");
  check_round_trip<Sha512State>(SHA384_Init, sha384_update, SHA384_Final, sha384_export_state,
                                sha384_init_from_state, 128, 64, 48, "SHA-384");
  check_round_trip<Sha512State>(SHA512_Init, sha512_update, SHA512_Final, sha512_export_state,
                                sha512_init_from_state, 128, 64, 64, "SHA-512");
  check_round_trip<Sha512State>(SHA512_224_Init, sha512_224_update, SHA512_224_Final,
                                sha512_224_export_state, sha512_224_init_from_state, 128, 64, 28,
                                "SHA-512/224");
  check_round_trip<Sha512State>(SHA512_256_Init, sha512_256_update, SHA512_256_Final,
                                sha512_256_export_state, sha512_256_init_from_state, 128, 64, 32,
                                "SHA-512/256");
  check_round_trip<Md5State>(MD5_Init, md5_update, MD5_Final, md5_export_state, md5_init_from_state,
                             64, 16, 16, "MD5");
}

TEST(HashTest, ExportWritesChainingWordsBigEndian) {
  uint8_t block[64] = {0};
  ozm_lc::Md5State md5;
  ozm_lc::MD5_Init(&md5);
  ozm_lc::md5_update(&md5, block, 64);
  uint8_t chain[16];
  uint64_t bits = 0;
  ASSERT_EQ(ozm_lc::md5_export_state(&md5, chain, &bits), 1);
  EXPECT_EQ(bits, 512u);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(chain[4 * i], md5.h[i] >> 24);
    EXPECT_EQ(chain[4 * i + 3], md5.h[i] & 0xff);
  }

  ozm_lc::Sha256State s224;
  ozm_lc::SHA224_Init(&s224);
  ozm_lc::sha224_update(&s224, block, 64);
  uint8_t chain32[32];
  ASSERT_EQ(ozm_lc::sha224_export_state(&s224, chain32, &bits), 1);
  EXPECT_EQ(chain32[28], s224.h[7] >> 24) << "all eight words, also for SHA-224";
}

TEST(HashTest, Sha512ExportRefusesAHugeCount) {
  ozm_lc::Sha512State st;
  ozm_lc::SHA512_Init(&st);
  st.bits_high = 1;
  uint8_t chain[64];
  uint64_t bits;
  EXPECT_EQ(ozm_lc::sha512_export_state(&st, chain, &bits), 0);
}

// ---- SHA-3 and SHAKE state rules -------------------------------------------

TEST(KeccakTest, SqueezesInPiecesGiveOneStream) {
  Bytes data = ozm_lc_test::random_bytes(300);
  Bytes whole(505);
  ASSERT_NE(ozm_lc::shake128_oneshot(data.data(), data.size(), whole.data(), whole.size()),
            nullptr);
  ozm_lc::KeccakState st;
  ASSERT_EQ(ozm_lc::SHAKE_Init(&st, 168), 1);
  ASSERT_EQ(ozm_lc::shake_absorb(&st, data.data(), data.size()), 1);
  Bytes pieces;
  for (size_t n : {1u, 167u, 168u, 169u}) {
    Bytes part(n);
    ASSERT_EQ(ozm_lc::SHAKE_Squeeze(part.data(), &st, n), 1);
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  EXPECT_EQ(to_hex(pieces), to_hex(whole));

  // Random piece sizes against one longer OpenSSL output.
  for (int trial = 0; trial < 20; trial++) {
    Bytes in = ozm_lc_test::random_bytes(ozm_lc_test::random_below(400));
    Bytes want = ozm_lc_test::openssl_digest("SHAKE256", in.data(), in.size(), 1000);
    ASSERT_EQ(ozm_lc::SHAKE_Init(&st, 136), 1);
    ASSERT_EQ(ozm_lc::shake_absorb(&st, in.data(), in.size()), 1);
    Bytes got;
    while (got.size() < 1000) {
      size_t n = std::min<size_t>(1000 - got.size(), ozm_lc_test::random_below(300));
      Bytes part(n + 1);  // never a null buffer, also for n = 0
      ASSERT_EQ(ozm_lc::SHAKE_Squeeze(part.data(), &st, n), 1);
      got.insert(got.end(), part.begin(), part.begin() + n);
    }
    ASSERT_EQ(to_hex(got), to_hex(want));
  }
}

TEST(KeccakTest, PhaseRules) {
  ozm_lc::KeccakState st;
  uint8_t out[64];
  uint8_t one = 1;
  ASSERT_EQ(ozm_lc::SHAKE_Init(&st, 168), 1);
  ASSERT_EQ(ozm_lc::SHAKE_Squeeze(out, &st, 10), 1);
  EXPECT_EQ(ozm_lc::shake_absorb(&st, &one, 1), 0);
  EXPECT_EQ(ozm_lc::shake_absorb(&st, &one, 0), 1);
  EXPECT_EQ(ozm_lc::shake_final(out, &st, 5), 0);
  EXPECT_EQ(ozm_lc::shake_final(out, &st, 0), 1);

  ASSERT_EQ(ozm_lc::SHAKE_Init(&st, 136), 1);
  ASSERT_EQ(ozm_lc::shake_final(out, &st, 32), 1);
  EXPECT_EQ(ozm_lc::SHAKE_Squeeze(out, &st, 1), 0);
  EXPECT_EQ(ozm_lc::sha3_update(&st, &one, 1), 0);

  EXPECT_EQ(ozm_lc::SHA3_Init(&st, 160), 0);
  EXPECT_EQ(ozm_lc::SHAKE_Init(&st, 144), 0);
  ASSERT_EQ(ozm_lc::SHA3_Init(&st, 256), 1);
  EXPECT_EQ(ozm_lc::sha3_update(&st, nullptr, 0), 1);
  EXPECT_EQ(ozm_lc::sha3_update(&st, nullptr, 1), 0);
  EXPECT_EQ(ozm_lc::keccak_init(&st, 0x07, 136, 256), 0);

  // SHA3_Final on a SHAKE state writes nothing and succeeds.
  ASSERT_EQ(ozm_lc::SHAKE_Init(&st, 136), 1);
  memset(out, 0xAA, sizeof(out));
  EXPECT_EQ(ozm_lc::SHA3_Final(out, &st), 1);
  EXPECT_EQ(out[0], 0xAA);

  EXPECT_EQ(ozm_lc::sha3_256_oneshot(nullptr, 1, out), nullptr);
  EXPECT_EQ(ozm_lc::shake128_oneshot(nullptr, 1, out, 16), nullptr);
}

TEST(KeccakTest, PaddingByteSharesTheLastByteOfTheRate) {
  ozm_lc::KeccakState st;
  Bytes msg = ozm_lc_test::random_bytes(135);
  ASSERT_EQ(ozm_lc::SHA3_Init(&st, 256), 1);
  ASSERT_EQ(ozm_lc::sha3_update(&st, msg.data(), msg.size()), 1);
  ASSERT_EQ(st.buf_used, 135u);
  ASSERT_EQ(ozm_lc::keccak_pad(nullptr, &st), 1);
  EXPECT_EQ(st.buf[135], 0x86);
  ASSERT_EQ(ozm_lc::SHAKE_Init(&st, 136), 1);
  ASSERT_EQ(ozm_lc::shake_absorb(&st, msg.data(), msg.size()), 1);
  ASSERT_EQ(ozm_lc::keccak_pad(nullptr, &st), 1);
  EXPECT_EQ(st.buf[135], 0x9F);
}

TEST(KeccakTest, FourWayEqualsFourSingleShakes) {
  Bytes in[4];
  for (auto &b : in) b = ozm_lc_test::random_bytes(135);
  for (size_t len : {0u, 1u, 135u, 136u, 300u}) {
    Bytes ins[4];
    for (int i = 0; i < 4; i++) ins[i] = ozm_lc_test::random_bytes(len);
    ozm_lc::KeccakStateX4 x4;
    memset(&x4, 0, sizeof(x4));
    ASSERT_EQ(ozm_lc::shake256_absorb_once_x4(&x4, ins[0].data(), ins[1].data(), ins[2].data(),
                                              ins[3].data(), len),
              1);
    Bytes out[4];
    for (auto &o : out) o.resize(3 * 136);
    ASSERT_EQ(ozm_lc::shake256_squeezeblocks_x4(out[0].data(), out[1].data(), out[2].data(),
                                                out[3].data(), &x4, 3),
              1);
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(to_hex(out[i]),
                to_hex(ozm_lc_test::openssl_digest("SHAKE256", ins[i].data(), len, 3 * 136)))
          << "lane " << i << " length " << len;
    }
  }
}

// Both forms of the four-way permutation on states whose lanes differ, run
// several times over so that every round constant and lane position counts.
TEST(KeccakTest, FourWayPermutationFormsAgreeWithTheSingleOne) {
  EXPECT_STREQ(ozm_lc::keccak1600_permute_x4_name(), ozm_lc::cpu_has_avx2() ? "avx2" : "portable");
  for (int trial = 0; trial < 8; trial++) {
    ozm_lc::KeccakStateX4 start;
    Bytes noise = ozm_lc_test::random_bytes(sizeof(start));
    memcpy(&start, noise.data(), sizeof(start));
    if (trial == 0) memset(&start, 0, sizeof(start));
    ozm_lc::KeccakStateX4 want = start, portable = start, vec = start, chosen = start;
    for (int round = 0; round < 3; round++) {
      for (auto &lanes : want.A) ozm_lc::keccak1600_permute(lanes);
      ozm_lc::keccak1600_permute_x4_portable(&portable);
      ozm_lc::keccak1600_permute_x4(&chosen);
      if (ozm_lc::cpu_has_avx2()) ozm_lc::keccak1600_permute_x4_avx2(&vec);
    }
    EXPECT_EQ(memcmp(&portable, &want, sizeof(want)), 0) << "trial " << trial;
    EXPECT_EQ(memcmp(&chosen, &want, sizeof(want)), 0) << "trial " << trial;
    if (ozm_lc::cpu_has_avx2()) {
      EXPECT_EQ(memcmp(&vec, &want, sizeof(want)), 0) << "trial " << trial;
    }
  }
  // The zero state's first lane is the published permutation of zero.
  ozm_lc::KeccakStateX4 zero;
  memset(&zero, 0, sizeof(zero));
  ozm_lc::keccak1600_permute_x4(&zero);
  for (int l = 0; l < 4; l++) EXPECT_EQ(zero.A[l][0][0], 0xF1258F7940E1DDE7ull) << "state " << l;
}

}  // namespace

}  // namespace hash_test
