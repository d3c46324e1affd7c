// Four-way SHAKE, the ML-KEM arithmetic layer, and ML-KEM-512/768/1024
// against the test oracle's implementation of FIPS 203.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "digest_test_util.h"
#include "fipsmodule/ml_kem/internal.h"
#include "missing_tool.h"
#include "oracle_util.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/mlkem.h"
#include "ozm_lc/sha3.h"
#include "test_util.h"

namespace ml_kem_test {

using namespace ozm_lc;
using ozm_lc_test::Bytes;
using ozm_lc_test::hex;
using ozm_lc_test::random_bytes;
using ozm_lc_test::rng;
using ozm_lc_test::to_hex;

namespace {

// Checks the ML-KEM code from the bottom up: four-lane SHAKE against single runs, then coefficient
// arithmetic and packing, then whole key encapsulation. The AVX2 kernels are compared with the
// portable ones on the same inputs. The deterministic entry points are driven through the kKemSets
// table with random seeds, and their results go to an outside oracle as one JSON batch. Answers
// are matched to cases by position alone, so requests must be built in the order in which the
// answers are read. The randomised entry points are checked by round trip, since their output
// cannot be predicted.
TEST(FourWayShake, Shake256LanesEqualSingleRuns) {
  // The SHAKE256 rate is 136 bytes, so 135, 136 and 137 end just before, on and just after a block
  // boundary, and 272 ends on the second one.
  std::vector<size_t> out_lens = {0, 1, 135, 136, 137, 192, 272};
  for (int i = 0; i < 6; i++) out_lens.push_back(rng()() % 700);
  for (size_t out_len : out_lens) {
    size_t in_len = rng()() % 400;
    Bytes in[4], out[4];
    for (int l = 0; l < 4; l++) in[l] = random_bytes(in_len), out[l].assign(out_len, 0xee);
    ASSERT_EQ(
        shake256_x4_oneshot(in[0].data(), in[1].data(), in[2].data(), in[3].data(), in_len,
                            out[0].data(), out[1].data(), out[2].data(), out[3].data(), out_len),
        1);
    for (int l = 0; l < 4; l++) {
      Bytes single(out_len);
      shake256_oneshot(in[l].data(), in_len, single.data(), out_len);
      EXPECT_EQ(out[l], single) << "lane " << l << " out " << out_len << " in " << in_len;
    }
  }
}

TEST(FourWayShake, Shake128BlocksContinueTheStream) {
  // SHAKE128 absorbs 168 bytes a block. An input of 167 leaves a single byte for the padding, so
  // its first and last bits share that byte, while 168 fills the block and pushes the padding into
  // a block of its own. 34 is the size of a 32-byte seed with two index bytes.
  for (size_t in_len : {size_t{0}, size_t{34}, size_t{167}, size_t{168}, size_t{169}}) {
    Bytes in[4];
    for (int l = 0; l < 4; l++) in[l] = random_bytes(in_len);
    in[3] = in[2];  // identical inputs, identical outputs
    KeccakStateX4 one, three;
    shake128_x4_init(&one);
    shake128_x4_init(&three);
    shake128_x4_absorb_once(&one, in[0].data(), in[1].data(), in[2].data(), in[3].data(), in_len);
    shake128_x4_absorb_once(&three, in[0].data(), in[1].data(), in[2].data(), in[3].data(), in_len);
    Bytes a[4], b[4];
    for (int l = 0; l < 4; l++) a[l].assign(504, 0), b[l].assign(504, 0);
    // One state is squeezed three times for one block, at offsets 0, 168 and 336, the other once
    // for three blocks. The outputs agree only if the position in the stream carries over between
    // calls.
    for (int blk = 0; blk < 3; blk++) {
      size_t o = 168 * blk;
      shake128_x4_squeezeblocks(a[0].data() + o, a[1].data() + o, a[2].data() + o, a[3].data() + o,
                                &one, 1);
    }
    shake128_x4_squeezeblocks(b[0].data(), b[1].data(), b[2].data(), b[3].data(), &three, 3);
    for (int l = 0; l < 4; l++) {
      Bytes single(504);
      shake128_oneshot(in[l].data(), in_len, single.data(), 504);
      EXPECT_EQ(a[l], single) << l << " " << in_len;
      EXPECT_EQ(b[l], single) << l << " " << in_len;
    }
    EXPECT_EQ(a[2], a[3]);
  }
}

// Rounds num / den to the nearest integer, halves upwards, by flooring num / den + 1/2. Needs a
// non-negative num, since C++ division truncates towards zero. With d = 1, x = 833 gives (2 * 1666
// + 3329) / 6658 = 6661 / 6658 = 1, and x = 832 gives 6657 / 6658 = 0.
int round_div(long num, long den) {
  return static_cast<int>((2 * num + den) / (2 * den));
}

TEST(MlkemArithmetic, CompressionMatchesRoundingForEveryCoefficient) {
  struct Row {
    int d;
    uint32_t (*fn)(uint16_t);
  } rows[] = {{1, mlkem_compress_d1},
              {4, mlkem_compress_d4},
              {5, mlkem_compress_d5},
              {10, mlkem_compress_d10},
              {11, mlkem_compress_d11}};
  for (const auto &row : rows) {
    for (int x = 0; x < MLKEM_Q; x++) {
      // The mask wraps the top of the range to zero: for d = 4 and x = 3328 the quotient rounds to
      // 16, which becomes 0, as a value just below q is close to 0 modulo q.
      uint32_t want =
          static_cast<uint32_t>(round_div((1L << row.d) * x, MLKEM_Q)) & ((1u << row.d) - 1);
      ASSERT_EQ(row.fn(static_cast<uint16_t>(x)), want) << "d " << row.d << " x " << x;
    }
  }
  int16_t p[256] = {0};
  // These are the two edges where a message bit changes: 833 to 2496 decode to 1, the rest of the
  // range to 0. The four coefficients give 0, 1, 1, 0, and coefficient i lands in bit i, lowest
  // first.
  p[0] = 832, p[1] = 833, p[2] = 2496, p[3] = 2497;
  uint8_t msg[32];
  mlkem_poly_tomsg(msg, p);
  EXPECT_EQ(msg[0], 0b0110);
}

TEST(MlkemArithmetic, PackingNttAndConstantTimeHelpers) {
  uint8_t bytes[384];
  // 384 bytes hold 256 coefficients of 12 bits, so all-ones input unpacks to 4095, which is above
  // q. Unpacking leaves it as it is; the separate reduction brings it to 4095 - 3329 = 766.
  memset(bytes, 0xff, sizeof(bytes));
  int16_t p[256];
  mlkem_poly_frombytes(p, bytes);
  EXPECT_EQ(p[0], 4095);
  EXPECT_EQ(p[1], 4095);
  mlkem_poly_reduce(p);
  EXPECT_EQ(p[0], 766);
  EXPECT_EQ(p[255], 766);

  // Every compressed width round-trips its packing.
  int16_t a[256], b[256];
  for (int i = 0; i < 256; i++) a[i] = static_cast<int16_t>(rng()() % MLKEM_Q);
  uint8_t buf[384];
  mlkem_poly_tobytes(buf, a);
  mlkem_poly_frombytes(b, buf);
  EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);
  for (int d : {4, 5, 10, 11}) {
    int16_t c[256];
    // Starting from a decompressed d-bit value makes the round trip exact, because compressing it
    // returns the same d bits. An arbitrary coefficient would only come back close to its old
    // value. Packing takes 32 * d bytes, so 352 covers d = 11.
    for (int i = 0; i < 256; i++) c[i] = mlkem_decompress_d(rng()() % (1u << d), d);
    uint8_t packed[352];
    int16_t back[256];
    if (d == 4) mlkem_poly_compress_d4(packed, c), mlkem_poly_decompress_d4(back, packed);
    if (d == 5) mlkem_poly_compress_d5(packed, c), mlkem_poly_decompress_d5(back, packed);
    if (d == 10) mlkem_poly_compress_d10(packed, c), mlkem_poly_decompress_d10(back, packed);
    if (d == 11) mlkem_poly_compress_d11(packed, c), mlkem_poly_decompress_d11(back, packed);
    EXPECT_EQ(memcmp(c, back, sizeof(c)), 0) << d;
  }

  // NTT then inverse NTT multiplies by 2^16; one Montgomery step undoes it.
  for (int i = 0; i < 256; i++)
    a[i] = static_cast<int16_t>(static_cast<int>(rng()() % 6657) - 3328);
  memcpy(b, a, sizeof(a));
  mlkem_poly_ntt(b);
  mlkem_poly_invntt_tomont(b);
  for (int i = 0; i < 256; i++) {
    // Multiplying by 1 in Montgomery form divides by 2^16 modulo q. The result may be another
    // representative of the same residue, such as a[i] - q, so the difference is normalised into 0
    // to q - 1 before it is compared with 0.
    int back = mlkem_fqmul(b[i], 1);
    EXPECT_EQ(((back - a[i]) % MLKEM_Q + MLKEM_Q) % MLKEM_Q, 0) << i;
  }
  // The table holds signed residues in Montgomery form. Entry 0 stands for 1, so it is 2^16 mod
  // 3329 = 2285, written as 2285 - 3329 = -1044.
  EXPECT_EQ(mlkem_zetas[0], -1044);
  EXPECT_EQ(mlkem_zetas[1], -758);

  uint8_t x[16], y[16];
  memset(x, 7, sizeof(x));
  memcpy(y, x, sizeof(y));
  EXPECT_EQ(mlkem_ct_memcmp(x, y, 16), 0);
  y[15] ^= 1;
  EXPECT_EQ(mlkem_ct_memcmp(x, y, 16), 0xff);
  uint8_t r[16];
  memset(r, 1, sizeof(r));
  // The copy happens for a flag of 0 and is skipped for 0xff and 1, the reverse of a usual
  // conditional move. It fits mlkem_ct_memcmp, where 0 means equal.
  mlkem_ct_cmov(r, x, 16, 0xff);
  EXPECT_EQ(r[3], 1);
  mlkem_ct_cmov(r, x, 16, 1);
  EXPECT_EQ(r[3], 1);
  mlkem_ct_cmov(r, x, 16, 0);
  EXPECT_EQ(r[3], 7);
}

// The AVX2 NTT, inverse NTT, base multiplication, reduction, eta = 2
// sampler and rejection sampler write the very coefficients of the portable
// ones (not merely equal modulo q), over random inputs and the extremes of
// the ranges they are given.
TEST(MlkemArithmetic, VectorFormsWriteThePortableCoefficients) {
  // Placed before the skip, so that a processor without AVX2 still checks which kernel is
  // reported.
  EXPECT_STREQ(mlkem_poly_kernel_name(), cpu_has_avx2() ? "avx2" : "portable");
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  auto random_poly = [](int lo, int hi) {
    std::vector<int16_t> p(256);
    for (auto &c : p) c = static_cast<int16_t>(lo + static_cast<int>(rng()() % (hi - lo + 1)));
    return p;
  };
  auto constant_poly = [](int v) { return std::vector<int16_t>(256, static_cast<int16_t>(v)); };
  auto alternating_poly = [](int v) {
    std::vector<int16_t> p(256);
    for (int i = 0; i < 256; i++) p[i] = static_cast<int16_t>(i % 2 ? -v : v);
    return p;
  };
  std::vector<std::vector<int16_t>> inputs = {constant_poly(MLKEM_Q - 1),
                                              constant_poly(-(MLKEM_Q - 1)),
                                              alternating_poly(MLKEM_Q - 1), constant_poly(0)};
  for (int i = 0; i < 16; i++) inputs.push_back(random_poly(-(MLKEM_Q - 1), MLKEM_Q - 1));
  for (size_t n = 0; n < inputs.size(); n++) {
    std::vector<int16_t> want = inputs[n], got = inputs[n];
    mlkem_poly_ntt_portable(want.data());
    mlkem_poly_ntt_avx2(got.data());
    EXPECT_EQ(want, got) << "NTT of input " << n;
    // Both buffers go back to the untransformed input, so the inverse is compared on its own and a
    // forward mismatch cannot carry over into it.
    want = got = inputs[n];
    mlkem_poly_invntt_tomont_portable(want.data());
    mlkem_poly_invntt_tomont_avx2(got.data());
    EXPECT_EQ(want, got) << "inverse NTT of input " << n;
  }
  for (int k : {2, 3, 4}) {
    for (int trial = 0; trial < 8; trial++) {
      std::vector<int16_t> a(256 * k), b(256 * k), cache(128 * k);
      for (int p = 0; p < k; p++) {
        std::vector<int16_t> ap =
            trial == 0 ? constant_poly(MLKEM_Q - 1) : random_poly(0, MLKEM_Q - 1);
        std::vector<int16_t> bp =
            trial == 0 ? alternating_poly(MLKEM_Q - 1) : random_poly(-(MLKEM_Q - 1), MLKEM_Q - 1);
        // The base multiplication works on transformed polynomials, so b goes through the NTT
        // first, and its cache of 128 values per polynomial must be computed after that. Using the
        // portable NTT here gives both kernels the same operands whatever the AVX2 NTT does.
        mlkem_poly_ntt_portable(bp.data());
        std::copy(ap.begin(), ap.end(), a.begin() + 256 * p);
        std::copy(bp.begin(), bp.end(), b.begin() + 256 * p);
        mlkem_poly_mulcache(cache.data() + 128 * p, b.data() + 256 * p);
      }
      // The two buffers start out different, so a coefficient that neither kernel writes shows up
      // as a mismatch.
      std::vector<int16_t> want(256), got(256, 0x5555);
      mlkem_polyvec_basemul_acc_portable(want.data(), a.data(), b.data(), cache.data(), k);
      mlkem_polyvec_basemul_acc_avx2(got.data(), a.data(), b.data(), cache.data(), k);
      EXPECT_EQ(want, got) << "base multiplication, k = " << k << ", trial " << trial;
    }
  }
  // The reduction over every 16-bit value; the sampler over edge and random
  // bytes.
  std::vector<int16_t> all(65536), want(256), got(256);
  // Index v holds v - 32768, so the table runs from -32768 to 32767 and the loop below feeds it to
  // the reduction in 256 polynomials of 256 values.
  for (int v = 0; v < 65536; v++) all[v] = static_cast<int16_t>(v - 32768);
  for (int base = 0; base < 65536; base += 256) {
    std::copy(all.begin() + base, all.begin() + base + 256, want.begin());
    got = want;
    mlkem_poly_reduce_portable(want.data());
    mlkem_poly_reduce_avx2(got.data());
    ASSERT_EQ(want, got) << "reduction from " << all[base];
  }
  // Each coefficient uses four bits: the ones in the low pair minus the ones in the high pair,
  // hence 128 bytes for 256 coefficients. 0x33 gives 2 throughout and 0xCC gives -2, the two
  // extremes, while 0x00 and 0xFF cancel to 0.
  std::vector<Bytes> noise = {Bytes(128, 0x00), Bytes(128, 0xFF), Bytes(128, 0x0F),
                              Bytes(128, 0xF0), Bytes(128, 0x33), Bytes(128, 0xCC)};
  for (int i = 0; i < 8; i++) noise.push_back(random_bytes(128));
  for (size_t n = 0; n < noise.size(); n++) {
    mlkem_poly_cbd2_portable(want.data(), noise[n].data());
    mlkem_poly_cbd2_avx2(got.data(), noise[n].data());
    EXPECT_EQ(want, got) << "eta = 2 sample of input " << n;
  }
  // The rejection sampler from several starting counts, over streams that
  // keep everything, nothing, or a random share, and never past the target.
  std::vector<Bytes> streams = {Bytes(504, 0x00), Bytes(504, 0xFF), random_bytes(504),
                                random_bytes(168), random_bytes(31)};
  Bytes edge(504);
  for (size_t i = 0; i < edge.size(); i++) edge[i] = i % 3 == 1 ? 0x0C : (i % 3 ? 0xD0 : 0x00);
  streams.push_back(edge);  // 0xC00 and 0xD00: just under and just over q
  // Three bytes yield two 12-bit candidates: 504 bytes offer 336, more than the target of 256, and
  // 168 bytes offer only 112. 31 bytes leave one over after ten triples. A start of 250 leaves six
  // free slots, fewer than the sixteen coefficients of an AVX2 register.
  for (size_t n = 0; n < streams.size(); n++) {
    for (unsigned start : {0u, 5u, 200u, 240u, 250u}) {
      // The 16 entries past the target act as a guard area: a wide store that runs over the end
      // changes the 0x7777 fill there.
      std::vector<int16_t> w(256 + 16, 0x7777), g(256 + 16, 0x7777);
      unsigned cw =
          mlkem_rej_uniform_portable(w.data(), 256, start, streams[n].data(), streams[n].size());
      unsigned cg =
          mlkem_rej_uniform_avx2(g.data(), 256, start, streams[n].data(), streams[n].size());
      ASSERT_EQ(cw, cg) << "stream " << n << " from " << start;
      // Past the count the vector form may leave scratch, up to the target.
      EXPECT_TRUE(std::equal(w.begin(), w.begin() + cw, g.begin()))
          << "stream " << n << " from " << start;
      EXPECT_TRUE(std::equal(w.begin() + 256, w.end(), g.begin() + 256))
          << "stream " << n << " from " << start;
    }
  }
}

TEST(MlkemArithmetic, TransposedMatrixIsTheTranspose) {
  Bytes rho = random_bytes(32);
  std::vector<int16_t> a(9 * 256), t(9 * 256);
  // Entries are stored row by row, 256 coefficients each, and the third argument selects the
  // transposed order. Entry (0, 2) at index 512 of one matrix must therefore equal entry (2, 0) at
  // index 1536 of the other.
  mlkem_gen_matrix(a.data(), rho.data(), 0, 3);
  mlkem_gen_matrix(t.data(), rho.data(), 1, 3);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      EXPECT_EQ(memcmp(&a[256 * (3 * i + j)], &t[256 * (3 * j + i)], 512), 0) << i << j;
    }
  }
}

// One parameter set: buffer sizes and the deterministic entry points. Each size_t pointer carries
// the capacity of the buffer before it on the way in and the written size on the way out. The last
// argument of keypair is a 64-byte seed, that of encaps a 32-byte message. Decaps takes the
// ciphertext and then dk without lengths, so both must have the full size for the set.
struct KemSet {
  int name;
  size_t ek, dk, ct;
  int (*keypair)(uint8_t *, size_t *, uint8_t *, size_t *, const uint8_t *);
  int (*encaps)(uint8_t *, size_t *, uint8_t *, size_t *, const uint8_t *, const uint8_t *);
  int (*decaps)(uint8_t *, size_t *, const uint8_t *, const uint8_t *);
};

// The order matters: the second oracle's test picks the 768 and 1024 sets by index.
const KemSet kKemSets[] = {
    {512, OZM_MLKEM512_EK_BYTES, OZM_MLKEM512_DK_BYTES, OZM_MLKEM512_CT_BYTES,
     mlkem512_entry_keypair_derand, mlkem512_entry_encaps_derand, mlkem512_entry_decaps},
    {768, OZM_MLKEM768_EK_BYTES, OZM_MLKEM768_DK_BYTES, OZM_MLKEM768_CT_BYTES,
     mlkem768_entry_keypair_derand, mlkem768_entry_encaps_derand, mlkem768_entry_decaps},
    {1024, OZM_MLKEM1024_EK_BYTES, OZM_MLKEM1024_DK_BYTES, OZM_MLKEM1024_CT_BYTES,
     mlkem1024_entry_keypair_derand, mlkem1024_entry_encaps_derand, mlkem1024_entry_decaps},
};

// Inputs and results of one run, kept until the oracle has answered. The set pointer refers to the
// constant table, so copying a case into the vector is fine.
struct KemCase {
  const KemSet *set;
  Bytes seed, m, ek, dk, c, k, bad_c, bad_k;
};

TEST(Mlkem, AgreesWithTheOracleForAllSets) {
  std::string why = ozm_lc_test::oracle_unavailable();
  if (!why.empty()) OZM_LC_MISSING_TOOL(why);
  std::vector<KemCase> cases;
  std::string requests = "[";
  for (const auto &set : kKemSets) {
    for (int n = 0; n < 4; n++) {
      KemCase c{&set, random_bytes(64), random_bytes(32), {}, {}, {}, {}, {}, {}};
      c.ek.resize(set.ek);
      c.dk.resize(set.dk);
      c.c.resize(set.ct);
      c.k.resize(32);
      size_t ek_len = set.ek, dk_len = set.dk, c_len = set.ct, k_len = 32;
      EXPECT_EQ(set.keypair(c.ek.data(), &ek_len, c.dk.data(), &dk_len, c.seed.data()), 0);
      EXPECT_EQ(set.encaps(c.c.data(), &c_len, c.k.data(), &k_len, c.ek.data(), c.m.data()), 0);
      Bytes k2(32);
      EXPECT_EQ(set.decaps(k2.data(), &k_len, c.c.data(), c.dk.data()), 0);
      EXPECT_EQ(k2, c.k);
      // A flipped bit: implicit rejection, no error.
      c.bad_c = c.c;
      // Flipping exactly one bit ensures that bad_c differs from c. The call still returns 0, so a
      // caller learns of the rejection only because the keys do not match.
      c.bad_c[rng()() % set.ct] ^= static_cast<uint8_t>(1u << (rng()() % 8));
      c.bad_k.resize(32);
      EXPECT_EQ(set.decaps(c.bad_k.data(), &k_len, c.bad_c.data(), c.dk.data()), 0);
      EXPECT_NE(c.bad_k, c.k);
      std::string s = std::to_string(set.name);
      // Each case adds three requests, so its answers sit at 3 * i, 3 * i + 1 and 3 * i + 2. The
      // decapsulation request carries the altered ciphertext, which has the oracle confirm the
      // rejection key. The case must be stored after this line, as the empty vector is what
      // suppresses the leading comma.
      requests += std::string(cases.empty() ? "" : ",") + "{\"op\":\"mlkem_keygen\",\"set\":" + s +
                  ",\"seed\":\"" + to_hex(c.seed) + "\"},{\"op\":\"mlkem_encaps\",\"set\":" + s +
                  ",\"ek\":\"" + to_hex(c.ek) + "\",\"m\":\"" + to_hex(c.m) +
                  "\"},{\"op\":\"mlkem_decaps\",\"set\":" + s + ",\"c\":\"" + to_hex(c.bad_c) +
                  "\",\"dk\":\"" + to_hex(c.dk) + "\"}";
      cases.push_back(c);
    }
  }
  requests += "]";
  auto answers = ozm_lc_test::run_oracle(requests);
  ASSERT_EQ(answers.size(), 3 * cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    const auto &c = cases[i];
    EXPECT_EQ(answers[3 * i]["ek"], to_hex(c.ek)) << c.set->name;
    EXPECT_EQ(answers[3 * i]["dk"], to_hex(c.dk)) << c.set->name;
    EXPECT_EQ(answers[3 * i + 1]["c"], to_hex(c.c)) << c.set->name;
    EXPECT_EQ(answers[3 * i + 1]["k"], to_hex(c.k)) << c.set->name;
    EXPECT_EQ(answers[3 * i + 2]["k"], to_hex(c.bad_k)) << c.set->name;
    // The rejection key is SHAKE256(z || c).
    Bytes zc(c.dk.end() - 32, c.dk.end()), want(32);
    zc.insert(zc.end(), c.bad_c.begin(), c.bad_c.end());
    shake256_oneshot(zc.data(), zc.size(), want.data(), 32);
    EXPECT_EQ(c.bad_k, want);
  }
}

// Pins the return codes: 0 for success, -1 for a key that fails its check, 1 for an output buffer
// that is missing or too short. The fill patterns in the key buffers show that a refused call left
// them alone.
TEST(Mlkem, InputChecksAndBufferChecks) {
  for (const auto &set : kKemSets) {
    Bytes seed = random_bytes(64), m = random_bytes(32), ek(set.ek), dk(set.dk), c(set.ct),
          k(32, 0x55);
    size_t ek_len = set.ek, dk_len = set.dk + 10, c_len = set.ct, k_len = 32;
    ASSERT_EQ(set.keypair(ek.data(), &ek_len, dk.data(), &dk_len, seed.data()), 0);
    EXPECT_EQ(dk_len, set.dk);  // a larger buffer gets the exact size
    // The decapsulation key ends with ek, then the 32-byte hash of ek, then z, which is the second
    // half of the seed. The offsets used further down rely on this layout.
    EXPECT_EQ(Bytes(dk.end() - 32, dk.end()), Bytes(seed.begin() + 32, seed.end()));
    Bytes h(32);
    sha3_256_oneshot(ek.data(), ek.size(), h.data());
    EXPECT_EQ(Bytes(dk.end() - 64, dk.end() - 32), h);

    // The first coefficient spelled 3329 is refused, 3328 accepted.
    Bytes bad = ek;
    // A coefficient takes the first byte as its low eight bits and the low nibble of the second as
    // its high four, so 0x01 and 0xd spell 0xd01 = 3329. The high nibble belongs to the next
    // coefficient and is kept.
    bad[0] = 0x01;
    bad[1] = static_cast<uint8_t>((bad[1] & 0xf0) | 0x0d);
    c_len = set.ct;
    k_len = 32;
    EXPECT_EQ(set.encaps(c.data(), &c_len, k.data(), &k_len, bad.data(), m.data()), -1);
    EXPECT_EQ(k, Bytes(32, 0x55));
    EXPECT_EQ(k_len, 32u);
    bad[0] = 0x00;
    EXPECT_EQ(set.encaps(c.data(), &c_len, k.data(), &k_len, bad.data(), m.data()), 0);

    // A flipped bit in the embedded ek fails the hash check; one in z only
    // changes the rejection key.
    ASSERT_EQ(set.encaps(c.data(), &c_len, k.data(), &k_len, ek.data(), m.data()), 0);
    Bytes dk_bad = dk, k2(32, 0x33);
    // The embedded ek ends 64 bytes before the end of dk, so this offset falls 100 bytes before
    // the end of ek.
    dk_bad[set.dk - 64 - 100] ^= 4;
    EXPECT_EQ(set.decaps(k2.data(), &k_len, c.data(), dk_bad.data()), -1);
    EXPECT_EQ(k2, Bytes(32, 0x33));
    Bytes dk_z = dk;
    // This is the last byte of z, which only the rejection path uses, so a valid ciphertext still
    // yields k.
    dk_z[set.dk - 1] ^= 1;
    EXPECT_EQ(set.decaps(k2.data(), &k_len, c.data(), dk_z.data()), 0);
    EXPECT_EQ(k2, k);

    // Short or missing output buffers: 1, nothing written, no length changed.
    size_t short_len = set.ek - 1, dk_ok = set.dk;
    EXPECT_EQ(set.keypair(ek.data(), &short_len, dk.data(), &dk_ok, seed.data()), 1);
    EXPECT_EQ(short_len, set.ek - 1);
    size_t k_short = 31;
    Bytes k3(32, 0x77);
    c_len = set.ct;
    EXPECT_EQ(set.encaps(c.data(), &c_len, k3.data(), &k_short, ek.data(), m.data()), 1);
    EXPECT_EQ(k3, Bytes(32, 0x77));
    EXPECT_EQ(set.encaps(nullptr, &c_len, k3.data(), &k_len, ek.data(), m.data()), 1);
    EXPECT_EQ(k3, Bytes(32, 0x77));
    EXPECT_EQ(set.decaps(k3.data(), &k_short, c.data(), dk.data()), 1);
    EXPECT_EQ(set.decaps(nullptr, &k_len, c.data(), dk.data()), 1);
    EXPECT_EQ(k_short, 31u);
  }
}

}  // namespace

namespace {

// The second oracle (Python's cryptography, or the Node.js oracle where that
// is too old): key
// generation from the same seeds, encapsulation in both directions.
TEST(Mlkem, AgreesWithThePythonOracle) {
  struct Case {
    const KemSet *set;
    Bytes seed, ek, dk, c, k;
  };
  std::vector<Case> cases;
  std::string requests = "[";
  // Only the 768 and 1024 sets are sent to this oracle.
  for (const KemSet *set : {&kKemSets[1], &kKemSets[2]}) {
    for (int n = 0; n < 3; n++) {
      Case c{set, random_bytes(64), Bytes(set->ek), Bytes(set->dk), Bytes(set->ct), Bytes(32)};
      size_t ek_len = set->ek, dk_len = set->dk, c_len = set->ct, k_len = 32;
      ASSERT_EQ(set->keypair(c.ek.data(), &ek_len, c.dk.data(), &dk_len, c.seed.data()), 0);
      Bytes m = random_bytes(32);
      ASSERT_EQ(set->encaps(c.c.data(), &c_len, c.k.data(), &k_len, c.ek.data(), m.data()), 0);
      std::string s = std::to_string(set->name), seed = to_hex(c.seed);
      // Two requests per case: the oracle derives the key pair from the seed and encapsulates to
      // it, then decapsulates our ciphertext under the same seed.
      requests += std::string(cases.empty() ? "" : ",") +
                  "{\"op\":\"mlkem_keygen_encaps\",\"set\":" + s + ",\"seed\":\"" + seed +
                  "\"},{\"op\":\"mlkem_decaps\",\"set\":" + s + ",\"seed\":\"" + seed +
                  "\",\"c\":\"" + to_hex(c.c) + "\"}";
      cases.push_back(c);
    }
  }
  requests += "]";
  auto answers = ozm_lc_test::run_second_oracle(requests);
  if (answers[0].count("unavailable")) OZM_LC_MISSING_TOOL(answers[0]["unavailable"]);
  // Answer 0 describes the oracle itself, so the two answers for case i are at 1 + 2 * i and 2 + 2
  // * i.
  ASSERT_EQ(answers.size(), 1 + 2 * cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    auto &gen = answers[1 + 2 * i], &dec = answers[2 + 2 * i];
    if (gen.count("error")) OZM_LC_MISSING_TOOL(answers[0]["interpreter"] + ": " + gen["error"]);
    const Case &c = cases[i];
    EXPECT_EQ(gen["ek"], to_hex(c.ek)) << c.set->name;
    Bytes their_c = hex(gen["c"]), k(32);
    size_t k_len = 32;
    // Has to stop the test on a mismatch, because decaps is given no ciphertext length and reads
    // the full size for the set.
    ASSERT_EQ(their_c.size(), c.set->ct);
    EXPECT_EQ(c.set->decaps(k.data(), &k_len, their_c.data(), c.dk.data()), 0);
    EXPECT_EQ(to_hex(k), gen["k"]) << c.set->name;
    EXPECT_EQ(dec["k"], to_hex(c.k)) << c.set->name;
  }
  std::printf("second oracle: %s, %s\n", answers[0]["interpreter"].c_str(),
              answers[0]["version"].c_str());
}

}  // namespace

namespace {

TEST(Mlkem, RandomisedEntryPointsRoundTrip) {
  // Same shape as KemSet but without the seed and message arguments, as these entry points draw
  // their own randomness.
  struct Set {
    size_t ek, dk, ct;
    int (*keypair)(uint8_t *, size_t *, uint8_t *, size_t *);
    int (*encaps)(uint8_t *, size_t *, uint8_t *, size_t *, const uint8_t *);
    int (*decaps)(uint8_t *, size_t *, const uint8_t *, const uint8_t *);
  } sets[] = {
      {OZM_MLKEM512_EK_BYTES, OZM_MLKEM512_DK_BYTES, OZM_MLKEM512_CT_BYTES, mlkem512_entry_keypair,
       mlkem512_entry_encaps, mlkem512_entry_decaps},
      {OZM_MLKEM768_EK_BYTES, OZM_MLKEM768_DK_BYTES, OZM_MLKEM768_CT_BYTES, mlkem768_entry_keypair,
       mlkem768_entry_encaps, mlkem768_entry_decaps},
      {OZM_MLKEM1024_EK_BYTES, OZM_MLKEM1024_DK_BYTES, OZM_MLKEM1024_CT_BYTES,
       mlkem1024_entry_keypair, mlkem1024_entry_encaps, mlkem1024_entry_decaps},
  };
  for (const auto &set : sets) {
    Bytes ek(set.ek), dk(set.dk), ek2(set.ek), dk2(set.dk), c(set.ct), c2(set.ct), k(32), k2(32),
        k3(32);
    size_t ek_len = set.ek, dk_len = set.dk, c_len = set.ct, k_len = 32;
    ASSERT_EQ(set.keypair(ek.data(), &ek_len, dk.data(), &dk_len), 0);
    // A second key pair and, below, a second encapsulation to the same ek must differ from the
    // first; equal results would mean that the randomness was repeated.
    ASSERT_EQ(set.keypair(ek2.data(), &ek_len, dk2.data(), &dk_len), 0);
    EXPECT_NE(ek, ek2);
    ASSERT_EQ(set.encaps(c.data(), &c_len, k.data(), &k_len, ek.data()), 0);
    ASSERT_EQ(set.encaps(c2.data(), &c_len, k2.data(), &k_len, ek.data()), 0);
    EXPECT_NE(k, k2);
    ASSERT_EQ(set.decaps(k3.data(), &k_len, c.data(), dk.data()), 0);
    EXPECT_EQ(k3, k);
    // One byte short on dk here, and on the ciphertext below, must give 1, as in the deterministic
    // forms.
    size_t short_len = set.dk - 1;
    EXPECT_EQ(set.keypair(ek.data(), &ek_len, dk.data(), &short_len), 1);
    size_t c_short = set.ct - 1;
    EXPECT_EQ(set.encaps(c.data(), &c_short, k.data(), &k_len, ek.data()), 1);
  }
}

}  // namespace

}  // namespace ml_kem_test
