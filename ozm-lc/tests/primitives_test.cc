/*
 * Checks the Poly1305 and BLAKE2b-256 code against published values and against independent
 * implementations, libsodium and Python's hashlib. The helpers poly_tag and blake run init, update
 * and final over a message cut into chunks, so one expected value is tested under many splits.
 * Differences between splits point at the buffering of partial blocks, not at the arithmetic.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "missing_tool.h"
#include "ozm_lc/blake2.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/poly1305.h"
#include "test_util.h"

namespace ozm_lc::primitives_test {
namespace {

using ozm_lc_test::hex;
using ozm_lc_test::to_hex;

// The key must hold 32 bytes and chunk must not be 0, or the loop would not advance. The offset
// may go up to 64, the spare room in storage.
std::vector<uint8_t> poly_tag(const std::vector<uint8_t> &key, const uint8_t *msg, size_t len,
                              size_t chunk, size_t offset = 0) {
  // A state buffer at an odd offset proves that the state aligns itself.
  alignas(64) uint8_t storage[sizeof(poly1305_state) + 64];
  poly1305_state *st = reinterpret_cast<poly1305_state *>(storage + offset);
  poly1305_init(st, key.data());
  for (size_t i = 0; i < len; i += chunk) {
    poly1305_update(st, msg + i, chunk < len - i ? chunk : len - i);
  }
  // An empty update after the data must leave the tag unchanged.
  poly1305_update(st, msg, 0);
  std::vector<uint8_t> tag(16);
  poly1305_finish(st, tag.data());
  return tag;
}

TEST(Poly1305Test, Rfc8439Section252) {
  auto key = hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
  std::string msg = "Cryptographic Forum Research Group";
  auto m = reinterpret_cast<const uint8_t *>(msg.data());
  EXPECT_EQ(to_hex(poly_tag(key, m, msg.size(), msg.size())), "a8061dc1305136c6c22b8baf0c0127a9");
  // The same message fed byte by byte, with the state at offset 3, must give the same tag.
  EXPECT_EQ(to_hex(poly_tag(key, m, msg.size(), 1, 3)), "a8061dc1305136c6c22b8baf0c0127a9");
  // An empty message gives the key's second half.
  EXPECT_EQ(to_hex(poly_tag(key, m, 0, 1)), to_hex(key.data() + 16, 16));
}

// KEY and MSG lines are remembered until a TAG line triggers the check, so the tag has to follow
// both in the file. Other lines are ignored.
TEST(Poly1305Test, PublishedVectors) {
  std::ifstream f(std::string(OZM_LC_VECTORS_DIR) + "/poly1305/rfc7539.txt");
  if (!f) OZM_LC_MISSING_TOOL("python3-cryptography-vectors not installed");
  std::string line, key, msg;
  int checked = 0;
  while (std::getline(f, line)) {
    if (line.rfind("KEY = ", 0) == 0) key = line.substr(6);
    if (line.rfind("MSG = ", 0) == 0) msg = line.substr(6);
    if (line.rfind("TAG = ", 0) == 0) {
      auto k = hex(key), m = hex(msg);
      std::string want = line.substr(6);
      // to_hex gives lowercase digits, so the expected tag is lowered before the text comparison.
      for (auto &ch : want) ch = static_cast<char>(mem_tolower(static_cast<unsigned char>(ch)));
      // Sizes just below, at and above the 16-byte block, plus the whole message at once. The + 1
      // keeps chunk nonzero for an empty message.
      for (size_t chunk : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, m.size() + 1}) {
        EXPECT_EQ(to_hex(poly_tag(k, m.data(), m.size(), chunk)), want) << "count " << checked;
      }
      checked++;
    }
  }
  // Without this, a file in which no line matched would pass with nothing checked.
  EXPECT_GE(checked, 10);
}

TEST(Poly1305Test, AgreesWithLibsodium) {
  // sodium_init returns 1 when the library was already initialised, so only a negative value is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  std::mt19937 rng(99);
  for (int i = 0; i < 300; i++) {
    std::vector<uint8_t> key(32), msg(rng() % 600);
    for (auto &b : key) b = static_cast<uint8_t>(rng());
    for (auto &b : msg) b = static_cast<uint8_t>(rng());
    if (i % 10 == 0) std::fill(msg.begin(), msg.end(), 0xFF);  // carries everywhere
    // The first 16 key bytes form the multiplier; all ones gives its largest value after clamping.
    if (i % 10 == 1) std::fill(key.begin(), key.begin() + 16, 0xFF);
    uint8_t want[16];
    crypto_onetimeauth_poly1305(want, msg.data(), msg.size(), key.data());
    // Gives 1 to 40, so chunk is not 0. The state offset drawn below is 0 to 63 and stays inside
    // the spare bytes.
    size_t chunk = 1 + rng() % 40;
    EXPECT_EQ(to_hex(poly_tag(key, msg.data(), msg.size(), chunk, rng() % 64)), to_hex(want, 16))
        << i;
  }
}

// Chunk must not be 0. The last slice is cut to what remains: 129 bytes by 64 go in as 64, 64 and
// 1.
std::string blake(const std::vector<uint8_t> &data, size_t chunk) {
  Blake2bCtx ctx;
  blake2b256_init(&ctx);
  for (size_t i = 0; i < data.size(); i += chunk) {
    blake2b256_update(&ctx, data.data() + i, chunk < data.size() - i ? chunk : data.size() - i);
  }
  blake2b256_update(&ctx, nullptr, 0);
  uint8_t out[32];
  blake2b256_final(out, &ctx);
  return to_hex(out, 32);
}

TEST(Blake2bTest, KnownValuesAndBlockEdges) {
  uint8_t out[32];
  blake2b256(nullptr, 0, out);
  EXPECT_EQ(to_hex(out, 32), "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
  std::vector<uint8_t> abc = {'a', 'b', 'c'};
  EXPECT_EQ(blake(abc, 3), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  // Pins the size of the context, so a change to its fields fails here.
  EXPECT_EQ(sizeof(Blake2bCtx), 216u);
  // Exactly one block: compressed once, as the final block.
  Blake2bCtx ctx;
  blake2b256_init(&ctx);
  std::vector<uint8_t> block(128, 7);
  blake2b256_update(&ctx, block.data(), block.size());
  // A full buffer has to wait, because the last block is compressed with a final flag and update
  // cannot know whether more data follows. The byte counter thus goes from 0 to 128 only in the
  // final call, which must leave it readable.
  EXPECT_EQ(ctx.t_low, 0u);
  EXPECT_EQ(ctx.block_used, 128u);
  blake2b256_final(out, &ctx);
  EXPECT_EQ(ctx.t_low, 128u);
}

TEST(Blake2bTest, AgreesWithPythonHashlib) {
  int status = -1;
  ozm_lc_test::run_command(ozm_lc_test::python() + " -c 'import hashlib' 2>/dev/null", &status);
  if (status != 0) OZM_LC_MISSING_TOOL("python3 not available");
  std::mt19937 rng(5);
  std::vector<std::vector<uint8_t>> inputs;
  // Lengths sit on and beside multiples of the 128-byte block, where holding back the last block
  // matters.
  for (size_t n : {0, 1, 127, 128, 129, 255, 256, 257, 1000, 4096}) {
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    inputs.push_back(v);
  }
  std::string path = ::testing::TempDir() + "/ozm_lc_blake.txt";
  {
    std::ofstream f(path);
    for (const auto &v : inputs) f << to_hex(v) << "\n";
  }
  // The newline after the imports is needed, as Python does not allow a for statement after
  // another on the same line. digest_size=32 is needed because blake2b gives 64 bytes by default.
  // The empty input is a blank line, which strip turns into zero bytes.
  std::string out = ozm_lc_test::run_command(
      ozm_lc_test::python() +
          " -c 'import sys,hashlib\nfor l in open(sys.argv[1]): "
          "print(hashlib.blake2b(bytes.fromhex(l.strip()), digest_size=32).hexdigest())' '" +
          path + "'",
      &status);
  ASSERT_EQ(status, 0);
  std::istringstream lines(out);
  for (const auto &v : inputs) {
    std::string want;
    ASSERT_TRUE(lines >> want);
    // 200 makes a single update cross a block boundary with bytes left over.
    for (size_t chunk : {size_t{1}, size_t{64}, size_t{128}, size_t{200}, v.size() + 1}) {
      EXPECT_EQ(blake(v, chunk), want) << v.size() << " by " << chunk;
    }
  }
  remove(path.c_str());
}

}  // namespace
}  // namespace ozm_lc::primitives_test
