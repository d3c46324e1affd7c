// Kyber round 3: its sponge against OpenSSL's SHA-3 and SHAKE, its
// arithmetic against plain modular arithmetic, the three sets against the
// round-3 oracle package both ways, and the points where it parts from ML-KEM
// against the test oracle's FIPS 203.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest_test_util.h"
#include "kyber/arith.h"
#include "kyber/internal.h"
#include "missing_tool.h"
#include "oracle_util.h"
#include "test_util.h"

namespace kyber_r3_test {

namespace kr = ozm_lc::kyber_r3;
using ozm_lc_test::Bytes;
using ozm_lc_test::hex;
using ozm_lc_test::openssl_digest;
using ozm_lc_test::random_bytes;
using ozm_lc_test::rng;
using ozm_lc_test::to_hex;

namespace {

// --- Sponge ---------------------------------------------------------------

const std::vector<size_t> kInputLengths = {0, 1, 3, 71, 72, 73, 135, 136, 137, 167, 168, 169, 400};

// The lengths step across the block sizes: 72 bytes for SHA3-512, 136 for SHA3-256 and 168 for
// SHAKE128. One byte short of a block (71, 135) leaves a single byte for all the padding, and a
// full block (72, 136) forces a further block that holds nothing else.
TEST(KyberKeccak, Sha3MatchesOpenSsl) {
  uint8_t out[64];
  ozm_lc::kyber_sha3_256(out, reinterpret_cast<const uint8_t *>("abc"), 3);
  EXPECT_EQ(to_hex(out, 32), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
  for (size_t len : kInputLengths) {
    Bytes in = random_bytes(len);
    ozm_lc::kyber_sha3_256(out, in.data(), len);
    EXPECT_EQ(Bytes(out, out + 32), openssl_digest("SHA3-256", in.data(), len)) << len;
    ozm_lc::kyber_sha3_512(out, in.data(), len);
    EXPECT_EQ(Bytes(out, out + 64), openssl_digest("SHA3-512", in.data(), len)) << len;
  }
}

// Output lengths of 136 and 168 end on a block of SHAKE256 and SHAKE128; 137 and 500 need a
// further permutation partway through the output.
TEST(KyberKeccak, ShakeFormsMatchOpenSsl) {
  for (size_t in_len : kInputLengths) {
    Bytes in = random_bytes(in_len);
    for (size_t out_len : {size_t{32}, size_t{136}, size_t{137}, size_t{168}, size_t{500}}) {
      Bytes want128 = openssl_digest("SHAKE128", in.data(), in_len, out_len);
      Bytes want256 = openssl_digest("SHAKE256", in.data(), in_len, out_len);
      Bytes got(out_len);
      // Despite its name this is a complete SHAKE256: it pads, permutes and writes out_len bytes,
      // as the comparison with want256 shows.
      ozm_lc::kyber_keccak_absorb_136(got.data(), out_len, in.data(), in_len);
      EXPECT_EQ(got, want256) << in_len << " " << out_len;
      ozm_lc::kyber_shake128(got.data(), out_len, in.data(), in_len);
      EXPECT_EQ(got, want128) << in_len << " " << out_len;

      // Incremental: absorbed in two calls, squeezed in two calls.
      size_t cut_in = in_len / 3, cut_out = out_len / 2 + 1;
      // The cuts fall off the block edges, so the state must remember its position between calls.
      // With in_len 400 the absorbs take 133 and 267 bytes; with out_len 500 the squeezes give 251
      // and 249. For in_len 0 or 1 the first absorb has length zero. Finalize must come between
      // the last absorb and the first squeeze.
      ozm_lc::KyberKeccakState st;
      ozm_lc::kyber_shake128_init(&st);
      ozm_lc::kyber_shake128_absorb_more(&st, in.data(), cut_in);
      ozm_lc::kyber_shake128_absorb_more(&st, in.data() + cut_in, in_len - cut_in);
      ozm_lc::kyber_shake128_finalize(&st);
      ozm_lc::kyber_shake128_squeeze(got.data(), cut_out, &st);
      ozm_lc::kyber_shake128_squeeze(got.data() + cut_out, out_len - cut_out, &st);
      EXPECT_EQ(got, want128) << in_len << " " << out_len;
      // The state has just been squeezed as SHAKE128, so init has to clear all of it for the
      // SHAKE256 result to match.
      ozm_lc::kyber_shake256_init(&st);
      ozm_lc::kyber_shake256_absorb_more(&st, in.data(), cut_in);
      ozm_lc::kyber_shake256_absorb_more(&st, in.data() + cut_in, in_len - cut_in);
      ozm_lc::kyber_shake256_finalize(&st);
      ozm_lc::kyber_shake256_squeeze(got.data(), cut_out, &st);
      ozm_lc::kyber_shake256_squeeze(got.data() + cut_out, out_len - cut_out, &st);
      EXPECT_EQ(got, want256) << in_len << " " << out_len;
    }
    // Whole blocks of the SHAKE128 stream, as the matrix expansion reads it.
    ozm_lc::KyberKeccakState st;
    // This absorb takes a fresh state and the whole input at once; neither init nor finalize is
    // called around it. Squeezing then counts in blocks of 168 bytes, so the second call writes at
    // 2 * 168 = 336.
    ozm_lc::kyber_shake128_absorb(&st, in.data(), in_len);
    Bytes blocks(3 * 168);
    ozm_lc::kyber_shake128_squeeze_blocks(blocks.data(), 2, &st);
    ozm_lc::kyber_shake128_squeeze_blocks(blocks.data() + 336, 1, &st);
    EXPECT_EQ(blocks, openssl_digest("SHAKE128", in.data(), in_len, blocks.size())) << in_len;
  }
}

TEST(KyberKeccak, PrfAndXofFrameTheirInputs) {
  Bytes key = random_bytes(32);
  Bytes out(128);
  ozm_lc::kyber_shake256_prf(out.data(), out.size(), key.data(), 7);
  Bytes framed = key;
  framed.push_back(7);
  EXPECT_EQ(out, openssl_digest("SHAKE256", framed.data(), framed.size(), 128));

  ozm_lc::KyberKeccakState st;
  // The two index bytes differ (1, then 2), so swapping them would change the block and fail the
  // comparison below.
  ozm_lc::kyber_xof_absorb(&st, key.data(), 1, 2);
  Bytes block(168);
  ozm_lc::kyber_shake128_squeeze_blocks(block.data(), 1, &st);
  framed = key;
  framed.push_back(1);
  framed.push_back(2);
  EXPECT_EQ(block, openssl_digest("SHAKE128", framed.data(), framed.size(), 168));
}

// --- Arithmetic ------------------------------------------------------------

int mod_q(long v) {
  // The % operator keeps the sign of its left operand, hence the second step: -1 gives -1, then
  // 3328. Results lie in 0..q-1, so two values are congruent exactly when their mod_q results are
  // equal.
  return static_cast<int>(((v % kr::Q) + kr::Q) % kr::Q);
}

kr::Poly random_poly(int bound) {
  kr::Poly p;
  for (int i = 0; i < kr::N; i++) {
    p.coeffs[i] = static_cast<int16_t>(static_cast<int>(rng()() % (2 * bound + 1)) - bound);
  }
  return p;
}

TEST(KyberArithmetic, Reductions) {
  // Reduction divides by 2^16 modulo q, so a * 65536 must come back congruent to a. The largest
  // input here, 3329 * 65536, still fits int32_t but exceeds q 2^15, which is why only congruence
  // is checked in this loop and not the size of the result.
  for (int a = -kr::Q; a <= kr::Q; a++) {
    int16_t m = kr::kyber_r3_montgomery_reduce(static_cast<int32_t>(a) * 65536);
    ASSERT_EQ(mod_q(m), mod_q(a)) << a;
  }
  // Inputs below q 2^15 in size come out within (-q, q).
  for (int32_t a : {-kr::Q * 32768 + 1, kr::Q * 32768 - 1, -1, 1}) {
    ASSERT_LT(std::abs(kr::kyber_r3_montgomery_reduce(a)), kr::Q) << a;
  }
  for (int i = 0; i < 2000; i++) {
    // The remainder runs from 0 to 2 q 2^15 - 2, so after the shift a covers -(q 2^15 - 1) to q
    // 2^15 - 1, exactly the range for which the size bound is tested.
    int32_t a = static_cast<int32_t>(rng()() % (2L * kr::Q * 32768 - 1)) - kr::Q * 32768 + 1;
    int16_t m = kr::kyber_r3_montgomery_reduce(a);
    // Multiplying the result back by 2^16 checks the division without needing the inverse of 2^16
    // modulo q.
    ASSERT_EQ(mod_q(static_cast<long>(m) * 65536), mod_q(a)) << a;
    ASSERT_LT(std::abs(m), kr::Q) << a;
  }
  EXPECT_EQ(kr::kyber_r3_barrett_reduce(3329), 0);
  // The result is the centred representative: -1665 + 3329 = 1664, the upper end of the range
  // -1664..1664. The loop below tries every int16_t value.
  EXPECT_EQ(kr::kyber_r3_barrett_reduce(-1665), 1664);
  for (int a = -32768; a <= 32767; a++) {
    int16_t r = kr::kyber_r3_barrett_reduce(static_cast<int16_t>(a));
    ASSERT_EQ(mod_q(r), mod_q(a)) << a;
    ASSERT_LE(std::abs(r), (kr::Q - 1) / 2) << a;
  }
}

TEST(KyberArithmetic, TransformsAndProducts) {
  EXPECT_EQ(kr::kyber_r3_zetas[1], -758);
  for (int round = 0; round < 4; round++) {
    kr::Poly a = random_poly(kr::Q - 1), b = random_poly(kr::Q - 1);
    kr::Poly t = a;
    kr::kyber_r3_poly_ntt(&t);
    kr::kyber_r3_poly_invntt_tomont(&t);
    // Forward and inverse transform together leave a factor of 2^16, which is 65536 - 19 * 3329 =
    // 2285 modulo q. A caller that wants the original coefficients back has to remove it.
    for (int i = 0; i < kr::N; i++) ASSERT_EQ(mod_q(t.coeffs[i]), mod_q(2285L * a.coeffs[i])) << i;

    // Negacyclic schoolbook product modulo X^256 + 1.
    long want[kr::N] = {0};
    // X^256 equals -1 here, so a term that runs past the end wraps round with its sign changed: i
    // = 255, j = 2 subtracts from coefficient 1. A sum can reach 256 * 3328^2, about 2.8e9, so
    // long has to be wider than 32 bits.
    for (int i = 0; i < kr::N; i++) {
      for (int j = 0; j < kr::N; j++) {
        long p = static_cast<long>(a.coeffs[i]) * b.coeffs[j];
        if (i + j < kr::N) {
          want[i + j] += p;
        } else {
          want[i + j - kr::N] -= p;
        }
      }
    }
    kr::Poly na = a, nb = b, prod;
    kr::kyber_r3_poly_ntt(&na);
    kr::kyber_r3_poly_ntt(&nb);
    // The product of the transforms carries a factor of 2^-16 from Montgomery multiplication. The
    // inverse transform's 2^16 cancels it, so the result equals the plain product with no
    // correction, unlike the bare round trip above.
    kr::kyber_r3_poly_basemul(&prod, &na, &nb);
    kr::kyber_r3_poly_reduce(&prod);
    kr::kyber_r3_poly_invntt_tomont(&prod);
    for (int i = 0; i < kr::N; i++) ASSERT_EQ(mod_q(prod.coeffs[i]), mod_q(want[i])) << i;
  }
}

TEST(KyberArithmetic, CompressionAndMessageBits) {
  struct Row {
    // The bound is q / 2^(d+1) rounded to the nearest integer, the largest distance that
    // compressing and decompressing can move a value: for d = 4, 3329 / 32 = 104.03 gives 104. The
    // test demands equality, so the worst case must actually occur.
    int d, bound;
  } rows[] = {{4, 104}, {5, 52}, {10, 2}, {11, 1}};
  for (const Row &row : rows) {
    int worst = 0;
    for (int x = 0; x < kr::Q; x++) {
      uint32_t c = kr::kyber_r3_compress(static_cast<int16_t>(x), row.d);
      // Adding q before dividing by 2q rounds 2^d x / q to the nearest integer, and the mask wraps
      // 2^d to 0. For d = 4 and x = 3328, (32 * 3328 + 3329) / 6658 = 16, which becomes 0.
      uint32_t want =
          static_cast<uint32_t>(((2L << row.d) * x + kr::Q) / (2L * kr::Q)) & ((1u << row.d) - 1);
      ASSERT_EQ(c, want) << "d " << row.d << " x " << x;
      // A negative representative compresses like its positive one.
      if (x > 0) {
        ASSERT_EQ(kr::kyber_r3_compress(static_cast<int16_t>(x - kr::Q), row.d), c);
      }
      int diff = mod_q(kr::kyber_r3_decompress(c, row.d) - x);
      // Distance is taken round the circle modulo q, since values near q compress to 0: x = 3328
      // with d = 4 decompresses to 0, which is 1 away, not 3328.
      worst = std::max(worst, std::min(diff, kr::Q - diff));
    }
    EXPECT_EQ(worst, row.bound) << "d " << row.d;
  }
  // Message bits: round(2c / q) mod 2 over the whole reduced range.
  kr::Poly p;
  // Each pass fills one polynomial with 256 consecutive values. The last starts at 3136, where the
  // cap repeats 3329 once the range is used up.
  for (int c = -2496; c <= 3329; c += kr::N) {
    for (int i = 0; i < kr::N; i++) p.coeffs[i] = static_cast<int16_t>(std::min(c + i, 3329));
    uint8_t msg[32];
    kr::kyber_r3_poly_tomsg(msg, &p);
    for (int i = 0; i < kr::N; i++) {
      int v = mod_q(p.coeffs[i]);
      // Bit 1 comes out for v in 833..2496. At 832 the sum is 3328 and the quotient 0; at 833 it
      // is 3330, giving 1; at 2497 it is 6658, giving 2 and so bit 0.
      int want = ((2 * v + kr::Q / 2) / kr::Q) & 1;
      ASSERT_EQ((msg[i / 8] >> (i % 8)) & 1, want) << p.coeffs[i];
    }
  }
  uint8_t msg[32], back[32];
  for (int i = 0; i < 32; i++) msg[i] = static_cast<uint8_t>(rng()());
  // A set bit becomes 1665, (q + 1) / 2, well inside the range that reads back as 1, so the return
  // trip is exact. Bits are taken from the low end of each byte.
  kr::kyber_r3_poly_frommsg(&p, msg);
  for (int i = 0; i < kr::N; i++) {
    ASSERT_EQ(p.coeffs[i], ((msg[i / 8] >> (i % 8)) & 1) ? 1665 : 0) << i;
  }
  kr::kyber_r3_poly_tomsg(back, &p);
  EXPECT_EQ(memcmp(msg, back, 32), 0);
}

TEST(KyberArithmetic, EncodingsKeepTheirValues) {
  uint8_t bytes[384];
  memset(bytes, 0xff, sizeof(bytes));
  kr::Poly p;
  // Decoding does not reduce: twelve set bits stay 4095 although q is 3329. The encapsulation test
  // with an oversized public-key coefficient rests on this.
  kr::kyber_r3_poly_frombytes(&p, bytes);
  EXPECT_EQ(p.coeffs[0], 4095);
  EXPECT_EQ(p.coeffs[255], 4095);

  // The input holds negative coefficients, and encoding must store the representative in 0..q-1:
  // -1 is written as 3328.
  kr::Poly a = random_poly((kr::Q - 1) / 2), b;
  kr::kyber_r3_poly_tobytes(bytes, &a);
  kr::kyber_r3_poly_frombytes(&b, bytes);
  for (int i = 0; i < kr::N; i++) ASSERT_EQ(b.coeffs[i], mod_q(a.coeffs[i])) << i;
  // 12-bit values, the first in the low bits of the first byte.
  kr::Poly small = {};
  // Both values are below q (2748 and 291), so encoding leaves them as they are. The middle byte
  // holds the top nibble of the first in its low half and the bottom nibble of the second in its
  // high half: 0x3a.
  small.coeffs[0] = 0xABC;
  small.coeffs[1] = 0x123;
  kr::kyber_r3_poly_tobytes(bytes, &small);
  EXPECT_EQ(to_hex(bytes, 3), "bc3a12");

  for (int d : {4, 5, 10, 11}) {
    kr::Poly c, back;
    for (int i = 0; i < kr::N; i++) {
      // Compression loses information, so the round trip is exact only for values that
      // decompression can produce. Starting from random d-bit codes guarantees that.
      c.coeffs[i] = kr::kyber_r3_decompress(static_cast<uint32_t>(rng()() % (1u << d)), d);
    }
    // Room for the largest case: 256 coefficients of 11 bits fill 352 bytes.
    uint8_t packed[352];
    kr::kyber_r3_poly_compress(packed, &c, d);
    kr::kyber_r3_poly_decompress(&back, packed, d);
    EXPECT_EQ(memcmp(c.coeffs, back.coeffs, sizeof(c.coeffs)), 0) << d;
  }
  kr::Poly nib = {};
  nib.coeffs[0] = kr::kyber_r3_decompress(1, 4);
  nib.coeffs[1] = kr::kyber_r3_decompress(2, 4);
  uint8_t packed[128];
  kr::kyber_r3_poly_compress(packed, &nib, 4);
  // The first coefficient goes into the low nibble, so codes 1 and 2 pack to 0x21.
  EXPECT_EQ(packed[0], 0x21);
}

TEST(KyberArithmetic, SamplersFollowTheirBitLayouts) {
  // Candidates 0x201 and 0x302 from 01 22 30; 3329 = 0xD01 is refused.
  const uint8_t buf[] = {0x01, 0x22, 0x30, 0x01, 0xfd, 0xff};
  int16_t r[4] = {0};
  // Four values are asked for and two come back: the second triple yields 0xD01 and 0xFFF, both at
  // least q. The sampler returns a short count when its bytes run out, and the caller has to
  // supply more.
  EXPECT_EQ(kr::kyber_r3_rej_uniform(r, 4, buf, sizeof(buf)), 2u);
  EXPECT_EQ(r[0], 0x201);
  EXPECT_EQ(r[1], 0x302);
  // With room for one value it stops there, although the next candidate would be accepted.
  EXPECT_EQ(kr::kyber_r3_rej_uniform(r, 1, buf, sizeof(buf)), 1u);
  const uint8_t low[] = {0x01, 0xdd, 0x00};  // 3329 refused, then 0x00D
  EXPECT_EQ(kr::kyber_r3_rej_uniform(r, 4, low, sizeof(low)), 1u);
  // A refused candidate takes up no output slot, so the accepted one lands in r[0].
  EXPECT_EQ(r[0], 0x00D);

  // cbd3 uses six bits per coefficient, 256 * 6 / 8 = 192 bytes; cbd2 uses four bits and so only
  // the first 128.
  uint8_t noise[192];
  for (uint8_t &b : noise) b = static_cast<uint8_t>(rng()());
  kr::Poly p2, p3;
  kr::kyber_r3_cbd2(&p2, noise);
  kr::kyber_r3_cbd3(&p3, noise);
  for (int i = 0; i < kr::N; i++) {
    // Bits are numbered from the low end of byte 0. In cbd3, coefficient 1 takes bits 6 to 11 and
    // so straddles two bytes. A low nibble of 0x3 gives +2 in cbd2, and 0xC gives -2.
    auto bit = [&](int n) { return (noise[n / 8] >> (n % 8)) & 1; };
    int a2 = bit(4 * i) + bit(4 * i + 1), b2 = bit(4 * i + 2) + bit(4 * i + 3);
    ASSERT_EQ(p2.coeffs[i], a2 - b2) << i;
    int a3 = bit(6 * i) + bit(6 * i + 1) + bit(6 * i + 2);
    int b3 = bit(6 * i + 3) + bit(6 * i + 4) + bit(6 * i + 5);
    ASSERT_EQ(p3.coeffs[i], a3 - b3) << i;
  }
}

TEST(KyberArithmetic, VerifyAndConditionalMove) {
  Bytes a = random_bytes(1088), b = a;
  EXPECT_EQ(kr::kyber_r3_verify(a.data(), b.data(), b.size()), 0);
  // First, middle and last byte, so a comparison that stops early is caught. The difference is in
  // the top bit, yet the result must be exactly 1.
  for (size_t at : {size_t{0}, size_t{500}, size_t{1087}}) {
    b = a;
    b[at] ^= 0x80;
    EXPECT_EQ(kr::kyber_r3_verify(a.data(), b.data(), b.size()), 1) << at;
  }
  struct Row {
    // Any nonzero condition copies, not just 1; values such as 0x80 and 0xff would expose a mask
    // built from the low bit alone.
    uint8_t cond;
    bool copies;
  } rows[] = {{0, false}, {1, true}, {0x80, true}, {0xff, true}};
  for (const Row &row : rows) {
    Bytes dst = random_bytes(64), src = random_bytes(64), before = dst;
    kr::kyber_r3_cmov(dst.data(), src.data(), dst.size(), row.cond);
    EXPECT_EQ(dst, row.copies ? src : before) << int{row.cond};
  }
}

// --- The three sets -------------------------------------------------------

struct KyberSet {
  // Divided by 256 this gives the module rank k (2, 3 or 4), used below to find the public key
  // inside the secret key. It also names the set in oracle requests.
  int bits;
  // Byte lengths, with pk_len = 384k + 32 and sk_len = 768k + 96. The functions below take bare
  // pointers, so every buffer has to be sized from these.
  size_t pk_len, sk_len, ct_len;
  // Outputs come first: public key then secret key, or ciphertext then 32-byte secret. Key
  // generation takes 64 bytes of coins, encapsulation 32.
  int (*keypair_derand)(uint8_t *, uint8_t *, const uint8_t *);
  int (*keypair)(uint8_t *, uint8_t *);
  int (*enc_derand)(uint8_t *, uint8_t *, const uint8_t *, const uint8_t *);
  int (*enc)(uint8_t *, uint8_t *, const uint8_t *);
  int (*dec)(uint8_t *, const uint8_t *, const uint8_t *);
};

// The order matters: the oracle tests match results to sets by position in this array.
const KyberSet kSets[] = {
    {512, 800, 1632, 768, ozm_lc::kyber512_r3_keypair_derand, ozm_lc::kyber512_r3_keypair,
     ozm_lc::kyber512_r3_enc_derand, ozm_lc::kyber512_r3_enc, ozm_lc::kyber512_r3_dec},
    {768, 1184, 2400, 1088, ozm_lc::kyber768_r3_keypair_derand, ozm_lc::kyber768_r3_keypair,
     ozm_lc::kyber768_r3_enc_derand, ozm_lc::kyber768_r3_enc, ozm_lc::kyber768_r3_dec},
    {1024, 1568, 3168, 1568, ozm_lc::kyber1024_r3_keypair_derand, ozm_lc::kyber1024_r3_keypair,
     ozm_lc::kyber1024_r3_enc_derand, ozm_lc::kyber1024_r3_enc, ozm_lc::kyber1024_r3_dec},
};

struct KeyPair {
  Bytes pk, sk;
};

// The first 32 bytes of coins seed the key pair and the last 32 become z, the rejection value
// stored at the end of the secret key.
KeyPair keypair_from(const KyberSet &set, const Bytes &coins) {
  KeyPair kp{Bytes(set.pk_len), Bytes(set.sk_len)};
  EXPECT_EQ(set.keypair_derand(kp.pk.data(), kp.sk.data(), coins.data()), 0);
  return kp;
}

// Expected hashes come from OpenSSL, so they do not depend on the sponge under test.
Bytes sha3_256(const Bytes &in) {
  return openssl_digest("SHA3-256", in.data(), in.size());
}
Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes kdf(const Bytes &in) {
  return openssl_digest("SHAKE256", in.data(), in.size(), 32);
}

TEST(KyberR3, KeysCiphertextsAndSecretsFitTogether) {
  for (const KyberSet &set : kSets) {
    Bytes coins = random_bytes(64);
    KeyPair kp = keypair_from(set, coins);
    EXPECT_EQ(keypair_from(set, coins).sk, kp.sk) << set.bits;
    // sk = s-hat || pk || H(pk) || z.
    EXPECT_EQ(Bytes(kp.sk.begin() + 384 * (set.bits / 256), kp.sk.end() - 64), kp.pk);
    // For Kyber512 the parts are 768 + 800 + 32 + 32 = 1632 bytes, so the public-key hash begins
    // 64 bytes before the end.
    EXPECT_EQ(Bytes(kp.sk.end() - 64, kp.sk.end() - 32), sha3_256(kp.pk));
    EXPECT_EQ(Bytes(kp.sk.end() - 32, kp.sk.end()), Bytes(coins.begin() + 32, coins.end()));

    Bytes ct(set.ct_len), ss(32), ss2(32), ct2(set.ct_len), ss3(32);
    Bytes m = random_bytes(32);
    EXPECT_EQ(set.enc_derand(ct.data(), ss.data(), kp.pk.data(), m.data()), 0);
    EXPECT_EQ(set.enc_derand(ct2.data(), ss2.data(), kp.pk.data(), m.data()), 0);
    EXPECT_EQ(ct, ct2);
    EXPECT_EQ(ss, ss2);
    EXPECT_EQ(set.dec(ss3.data(), ct.data(), kp.sk.data()), 0);
    EXPECT_EQ(ss3, ss) << set.bits;

    // The randomised forms draw fresh coins each time.
    KeyPair r1{Bytes(set.pk_len), Bytes(set.sk_len)}, r2 = r1;
    EXPECT_EQ(set.keypair(r1.pk.data(), r1.sk.data()), 0);
    EXPECT_EQ(set.keypair(r2.pk.data(), r2.sk.data()), 0);
    EXPECT_NE(r1.pk, r2.pk);
    EXPECT_EQ(set.enc(ct.data(), ss.data(), r1.pk.data()), 0);
    // Both encapsulations use the same public key, so a difference in ciphertext can come only
    // from the coins.
    EXPECT_EQ(set.enc(ct2.data(), ss2.data(), r1.pk.data()), 0);
    EXPECT_NE(ct, ct2);
    EXPECT_EQ(set.dec(ss3.data(), ct2.data(), r1.sk.data()), 0);
    EXPECT_EQ(ss3, ss2) << set.bits;
  }
}

TEST(KyberR3, WrongCiphertextGivesTheImplicitRejectionSecret) {
  for (const KyberSet &set : kSets) {
    KeyPair kp = keypair_from(set, random_bytes(64));
    Bytes ct(set.ct_len), ss(32), got(32);
    set.enc_derand(ct.data(), ss.data(), kp.pk.data(), random_bytes(32).data());
    Bytes z(kp.sk.end() - 32, kp.sk.end());
    for (size_t at : {size_t{0}, set.ct_len / 2, set.ct_len - 1}) {
      Bytes bad = ct;
      bad[at] ^= 0x01;
      set.dec(got.data(), bad.data(), kp.sk.data());
      // The hash covers the altered ciphertext, so each altered copy gets its own secret. Its
      // derivation needs z from the secret key.
      EXPECT_EQ(got, kdf(cat(z, sha3_256(bad)))) << set.bits << " " << at;
    }
  }
}

TEST(KyberR3, PublicKeyCoefficientsAreNotRangeChecked) {
  for (const KyberSet &set : kSets) {
    KeyPair kp = keypair_from(set, random_bytes(64));
    Bytes pk = kp.pk;
    pk[0] = 0xff;
    // Only the low nibble belongs to the first coefficient; the high nibble is the start of the
    // second and is left alone.
    pk[1] |= 0x0f;  // the first coefficient is 4095
    Bytes ct(set.ct_len, 0), ss(32, 0), ct2(set.ct_len), ss2(32);
    Bytes coins = random_bytes(32);
    EXPECT_EQ(set.enc_derand(ct.data(), ss.data(), pk.data(), coins.data()), 0);
    EXPECT_EQ(set.enc_derand(ct2.data(), ss2.data(), kp.pk.data(), coins.data()), 0);
    // The buffer started as zeros, so this shows that a ciphertext was really written and not just
    // a success code returned.
    EXPECT_NE(ct, Bytes(set.ct_len, 0));
    EXPECT_NE(ct, ct2) << set.bits;
  }
}

// Runs |requests| through the test oracle, failing the test on any error.
std::vector<ozm_lc_test::OracleRecord> ask(const std::string &requests, size_t want) {
  // A wrong count is recorded but does not stop the caller, so callers must check the size before
  // they index the result.
  std::vector<ozm_lc_test::OracleRecord> out = ozm_lc_test::run_oracle("[" + requests + "]");
  EXPECT_EQ(out.size(), want);
  return out;
}

std::string field(const char *key, const std::string &value) {
  // Begins with a comma, so it has to follow another member of the JSON object. The value is not
  // escaped; hex strings need no escaping.
  return std::string(",\"") + key + "\":\"" + value + "\"";
}

TEST(KyberR3Oracle, InteroperatesWithTheRoundThreePackage) {
  std::string why = ozm_lc_test::oracle_unavailable("crystals-kyber");
  if (!why.empty()) OZM_LC_MISSING_TOOL(why);
  constexpr int kPerSet = 3;
  // Ours: keys to encapsulate to there.
  std::vector<KeyPair> ours;
  std::string requests;
  for (const KyberSet &set : kSets) {
    for (int i = 0; i < kPerSet; i++) {
      ours.push_back(keypair_from(set, random_bytes(64)));
      if (!requests.empty()) requests += ",";
      // Each key adds two requests, a key pair made there and an encapsulation to our key, so the
      // answers for key n sit at 2n and 2n + 1.
      requests += "{\"op\":\"kyber_keygen\",\"set\":" + std::to_string(set.bits) + "},";
      requests += "{\"op\":\"kyber_encaps\",\"set\":" + std::to_string(set.bits) +
                  field("pk", to_hex(ours.back().pk)) + "}";
    }
  }
  auto first = ask(requests, 2 * std::size(kSets) * kPerSet);
  if (first.size() != 2 * std::size(kSets) * kPerSet) return;

  // Theirs to ours decapsulates here; ours to theirs goes back.
  std::vector<Bytes> our_secrets;
  requests.clear();
  size_t n = 0;
  for (const KyberSet &set : kSets) {
    // n runs on across the sets while i restarts: the second set's key 1 is n = 4, answered by
    // records 8 and 9.
    for (int i = 0; i < kPerSet; i++, n++) {
      const auto &keys = first[2 * n];
      const auto &enc = first[2 * n + 1];
      // The message after << is evaluated only when the check fails, so at("error") is not reached
      // on a record without that entry.
      ASSERT_EQ(keys.count("error"), 0u) << keys.at("error");
      ASSERT_EQ(enc.count("error"), 0u) << enc.at("error");
      Bytes their_pk = hex(keys.at("pk")), their_sk = hex(keys.at("sk"));
      ASSERT_EQ(their_pk.size(), set.pk_len);
      ASSERT_EQ(their_sk.size(), set.sk_len);
      Bytes c = hex(enc.at("c")), k(32);
      ASSERT_EQ(c.size(), set.ct_len);
      set.dec(k.data(), c.data(), ours[n].sk.data());
      EXPECT_EQ(to_hex(k), enc.at("k")) << set.bits << " key " << i;

      Bytes ct(set.ct_len), ss(32);
      set.enc_derand(ct.data(), ss.data(), their_pk.data(), random_bytes(32).data());
      our_secrets.push_back(ss);
      if (!requests.empty()) requests += ",";
      requests += "{\"op\":\"kyber_decaps\",\"set\":" + std::to_string(set.bits) +
                  field("c", to_hex(ct)) + field("sk", to_hex(their_sk)) + "}";
    }
  }
  auto second = ask(requests, our_secrets.size());
  for (size_t i = 0; i < second.size() && i < our_secrets.size(); i++) {
    // Indexing with [] yields an empty string for a missing entry, so an error record fails the
    // comparison and prints its text instead of throwing.
    EXPECT_EQ(second[i]["k"], to_hex(our_secrets[i]))
        << "request " << i << " " << second[i]["error"];
  }
}

// Kyber round 3 and ML-KEM share K-PKE and every byte format: the oracle's
// ML-KEM takes our keys and ciphertexts, and the outputs differ exactly where
// the two schemes' hashing does.
TEST(KyberR3Oracle, DiffersFromMlKemExactlyAtItsFiveDeltas) {
  std::string why = ozm_lc_test::oracle_unavailable();
  if (!why.empty()) OZM_LC_MISSING_TOOL(why);
  struct Case {
    Bytes coins, enc_coins;
    KeyPair kp;
    Bytes ct, ss, bad_ct, bad_pk, bad_sk;
  };
  std::vector<Case> cases;
  std::string requests;
  for (const KyberSet &set : kSets) {
    Case c;
    c.coins = random_bytes(64);
    c.enc_coins = random_bytes(32);
    c.kp = keypair_from(set, c.coins);
    c.ct.resize(set.ct_len);
    c.ss.resize(32);
    set.enc_derand(c.ct.data(), c.ss.data(), c.kp.pk.data(), c.enc_coins.data());
    c.bad_ct = c.ct;
    c.bad_ct[7] ^= 0x04;
    c.bad_pk = c.kp.pk;
    c.bad_pk[0] = 0xff, c.bad_pk[1] |= 0x0f;
    c.bad_sk = c.kp.sk;
    // The hash slot starts 64 bytes before the end, ahead of z. Flipping a bit there leaves the
    // key material and the embedded public key intact.
    c.bad_sk[set.sk_len - 64] ^= 1;  // the stored H(pk)
    std::string s = "\"set\":" + std::to_string(set.bits);
    if (!requests.empty()) requests += ",";
    // Six requests per set, in the order in which r[0] to r[5] are read below; adding one means
    // changing kPerCase as well.
    requests += "{\"op\":\"mlkem_keygen\"," + s + field("seed", to_hex(c.coins)) + "},";
    // Round 3 hashes its coins before using them as the message, while ML-KEM takes the message as
    // given. Passing the hash of our coins therefore makes both encrypt the same message with the
    // same randomness.
    requests += "{\"op\":\"mlkem_encaps\"," + s + field("ek", to_hex(c.kp.pk)) +
                field("m", to_hex(sha3_256(c.enc_coins))) + "},";
    requests += "{\"op\":\"mlkem_decaps\"," + s + field("c", to_hex(c.ct)) +
                field("dk", to_hex(c.kp.sk)) + "},";
    requests += "{\"op\":\"mlkem_decaps\"," + s + field("c", to_hex(c.bad_ct)) +
                field("dk", to_hex(c.kp.sk)) + "},";
    requests += "{\"op\":\"mlkem_encaps\"," + s + field("ek", to_hex(c.bad_pk)) +
                field("m", to_hex(c.enc_coins)) + "},";
    requests += "{\"op\":\"mlkem_decaps\"," + s + field("c", to_hex(c.ct)) +
                field("dk", to_hex(c.bad_sk)) + "}";
    cases.push_back(c);
  }
  constexpr size_t kPerCase = 6;
  auto out = ask(requests, kPerCase * cases.size());
  if (out.size() != kPerCase * cases.size()) return;
  for (size_t i = 0; i < cases.size(); i++) {
    const KyberSet &set = kSets[i];
    const Case &c = cases[i];
    auto *r = &out[kPerCase * i];
    SCOPED_TRACE(set.bits);
    // 1: G(d), not G(d || k): same sizes, other keys; rho shows which.
    Bytes ek = hex(r[0]["ek"]);
    ASSERT_EQ(ek.size(), set.pk_len) << r[0]["error"];
    EXPECT_NE(ek, c.kp.pk);
    Bytes d(c.coins.begin(), c.coins.begin() + 32);
    Bytes g = openssl_digest("SHA3-512", d.data(), d.size());
    // The public key ends with rho, the first half of the G output, so its last 32 bytes reveal
    // which input was hashed.
    EXPECT_EQ(Bytes(c.kp.pk.end() - 32, c.kp.pk.end()), Bytes(g.begin(), g.begin() + 32));
    Bytes dk_byte = d;
    dk_byte.push_back(static_cast<uint8_t>(set.bits / 256));
    Bytes g_mlkem = openssl_digest("SHA3-512", dk_byte.data(), dk_byte.size());
    EXPECT_EQ(Bytes(ek.end() - 32, ek.end()), Bytes(g_mlkem.begin(), g_mlkem.begin() + 32));
    // 2: ML-KEM with m = H(coins) makes the same ciphertext; 3: its secret
    // is K-bar, ours KDF(K-bar || H(ct)).
    EXPECT_EQ(r[1]["c"], to_hex(c.ct)) << r[1]["error"];
    Bytes k_bar = hex(r[1]["k"]);
    // Both schemes reach the same intermediate key; round 3 then hashes it together with the
    // ciphertext hash, so the final secrets differ.
    EXPECT_EQ(c.ss, kdf(cat(k_bar, sha3_256(c.ct))));
    EXPECT_EQ(r[2]["k"], to_hex(k_bar)) << r[2]["error"];
    // 4: rejection secrets SHAKE256(z || ct) there, KDF(z || H(ct)) here.
    Bytes z(c.kp.sk.end() - 32, c.kp.sk.end()), got(32);
    set.dec(got.data(), c.bad_ct.data(), c.kp.sk.data());
    EXPECT_EQ(r[3]["k"], to_hex(kdf(cat(z, c.bad_ct)))) << r[3]["error"];
    EXPECT_EQ(got, kdf(cat(z, sha3_256(c.bad_ct))));
    // 5: ML-KEM refuses the unreduced key and the wrong key hash; we do not.
    EXPECT_EQ(r[4].count("error"), 1u);
    EXPECT_EQ(r[5].count("error"), 1u);
    Bytes ct(set.ct_len), ss(32);
    EXPECT_EQ(set.enc_derand(ct.data(), ss.data(), c.bad_pk.data(), c.enc_coins.data()), 0);
    // The ciphertext is genuine, and the call still reports success with a damaged hash slot. Only
    // the secret, compared below, shows that something was wrong.
    EXPECT_EQ(set.dec(got.data(), c.ct.data(), c.bad_sk.data()), 0);
    // The hash slot feeds G: a changed slot changes the secret, silently.
    EXPECT_NE(got, c.ss);
  }
}

}  // namespace

}  // namespace kyber_r3_test
