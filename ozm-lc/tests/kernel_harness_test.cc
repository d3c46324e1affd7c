// Every cipher kernel over buffers that end at a page whose neighbour is
// unmapped, for each length class (empty, tail only, bulk only, bulk plus
// tail, the stitched bounds): a read or write past the end faults. Results
// are checked against the portable code.

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "cipher_oracle.h"
#include "guarded_buffer.h"
#include "fipsmodule/aes/internal.h"
#include "fipsmodule/modes/gcm.h"
#include "fipsmodule/modes/internal.h"
#include "ozm_lc/cpu.h"

namespace kernel_harness_test {

namespace {

using ozm_lc::AesKey;
using ozm_lc_test::Bytes;

using ozm_lc_test::GuardedBuffer;

// One AES implementation as a set of entry points with common signatures, so a test body can run
// unchanged over each. Key sizes are given in bits, and the last argument of cbc is 1 to encrypt
// and 0 to decrypt.
struct Impl {
  const char *name;
  int (*set_enc)(const uint8_t *, unsigned, AesKey *);
  int (*set_dec)(const uint8_t *, unsigned, AesKey *);
  ozm_lc::BlockFunction enc, dec;
  ozm_lc::Ctr32Function ctr32;
  void (*cbc)(const uint8_t *, uint8_t *, size_t, const AesKey *, uint8_t *, int);
};

// The portable code is listed too, so it runs over the guarded buffers like the kernels and is not
// just the source of expected values.
const Impl kImpls[] = {
    {"portable", ozm_lc::aes_nohw_set_encrypt_key, ozm_lc::aes_nohw_set_decrypt_key,
     ozm_lc::aes_nohw_encrypt, ozm_lc::aes_nohw_decrypt, ozm_lc::aes_nohw_ctr32_encrypt_blocks,
     ozm_lc::aes_nohw_cbc_encrypt},
    {"aesni", ozm_lc::aes_hw_set_encrypt_key, ozm_lc::aes_hw_set_decrypt_key,
     ozm_lc::aes_hw_encrypt_block, ozm_lc::aes_hw_decrypt_block, ozm_lc::aes_hw_ctr32_blocks,
     ozm_lc::aes_hw_cbc_crypt},
};

// Needed before any call through an entry, since the table names the AES instruction kernels
// whether or not the processor has them. The choice goes by name, so a new entry with its own
// processor needs must get a test here, or it will run everywhere.
bool runs(const Impl &impl) {
  return strcmp(impl.name, "aesni") != 0 || ozm_lc::aes_hw_capable();
}

TEST(KernelHarnessTest, BlockKernelsStayInsideTheirBuffers) {
  // A fixed seed makes each run use the same keys and data, so a failure can be repeated.
  std::mt19937_64 gen(31);
  Bytes key = ozm_lc_test::random_bytes(gen, 32), iv = ozm_lc_test::random_bytes(gen, 16);
  AesKey ref_enc, ref_dec;
  ozm_lc::aes_nohw_set_encrypt_key(key.data(), 256, &ref_enc);
  ozm_lc::aes_nohw_set_decrypt_key(key.data(), 256, &ref_dec);
  // Blocks: empty, tail only, one bulk pass, bulk plus tail, two passes.
  for (size_t blocks : {0u, 1u, 3u, 7u, 8u, 11u, 16u}) {
    size_t len = 16 * blocks;
    Bytes plain = ozm_lc_test::random_bytes(gen, len);
    Bytes want_ctr(len), want_cbc(len);
    ozm_lc::aes_nohw_ctr32_encrypt_blocks(plain.data(), want_ctr.data(), blocks, &ref_enc,
                                          iv.data());
    // The CBC functions take a writable IV and carry the chaining value through it, so each call
    // works on a fresh copy and iv itself stays usable for the next kernel.
    Bytes v = iv;
    ozm_lc::aes_nohw_cbc_encrypt(plain.data(), want_cbc.data(), len, &ref_enc, v.data(), 1);
    for (const Impl &impl : kImpls) {
      if (!runs(impl)) continue;
      SCOPED_TRACE(std::string(impl.name) + " " + std::to_string(blocks) + " blocks");
      AesKey enc, dec;
      // Each implementation expands its own keys, so a schedule is read by the code that wrote it
      // and the expansion is tested along with the cipher.
      impl.set_enc(key.data(), 256, &enc);
      impl.set_dec(key.data(), 256, &dec);
      GuardedBuffer in(len), out(len);
      in.fill(plain);
      // The counter function counts in blocks, whereas the CBC and ECB calls below take a length
      // in bytes.
      impl.ctr32(in.data(), out.data(), blocks, &enc, iv.data());
      EXPECT_EQ(out.bytes(), want_ctr);
      v = iv;
      impl.cbc(in.data(), out.data(), len, &enc, v.data(), 1);
      EXPECT_EQ(out.bytes(), want_cbc);
      // In place at the page end, back again.
      v = iv;
      // out still holds the CBC ciphertext from the call above. Decrypting over it works if each
      // ciphertext block is kept until the next block has been XORed with it, which an in-place
      // bulk pass can easily get wrong.
      impl.cbc(out.data(), out.data(), len, &dec, v.data(), 0);
      EXPECT_EQ(out.bytes(), plain);
      if (strcmp(impl.name, "aesni") == 0) {
        // ECB has no slot in the table, so it is called directly. It is checked as a round trip,
        // the second call working in place with the decryption schedule.
        ozm_lc::aes_hw_ecb_blocks(in.data(), out.data(), len, &enc, 1);
        ozm_lc::aes_hw_ecb_blocks(out.data(), out.data(), len, &dec, 0);
        EXPECT_EQ(out.bytes(), plain);
      }
    }
  }
}

TEST(KernelHarnessTest, XtsStaysInsideItsBuffersWhenStealing) {
  std::mt19937_64 gen(32);
  Bytes key = ozm_lc_test::random_bytes(gen, 64), iv = ozm_lc_test::random_bytes(gen, 16);
  // XTS needs at least one full block, hence the start at 16. Lengths 17, 31 and 103 are not
  // multiples of 16 and end in stolen tails of 1, 15 and 7 bytes; 16, 32 and 208 involve no
  // stealing.
  for (size_t len : {16u, 17u, 31u, 32u, 16u * 6 + 7, 16u * 13}) {
    Bytes plain = ozm_lc_test::random_bytes(gen, len);
    Bytes want = ozm_lc_test::evp_crypt("AES-256-XTS", key, iv, plain, true);
    for (const Impl &impl : kImpls) {
      if (!runs(impl)) continue;
      SCOPED_TRACE(std::string(impl.name) + " " + std::to_string(len));
      AesKey k1e, k1d, k2;
      impl.set_enc(key.data(), 256, &k1e);
      impl.set_dec(key.data(), 256, &k1d);
      // The 64-byte key is two AES-256 keys. The second half gets an encryption schedule alone,
      // because XTS encrypts the tweak in both directions.
      impl.set_enc(key.data() + 32, 256, &k2);
      GuardedBuffer in(len), out(len);
      in.fill(plain);
      ozm_lc::XtsContext enc = {&k1e, &k2, impl.enc, impl.enc};
      ASSERT_EQ(ozm_lc::xts128_crypt(&enc, iv.data(), in.data(), out.data(), len, 1), 1);
      EXPECT_EQ(out.bytes(), want);
      // For decryption the data key and the data block function change, while the tweak key and
      // its function stay those of encryption.
      ozm_lc::XtsContext dec = {&k1d, &k2, impl.dec, impl.enc};
      // The roles of the two guarded buffers are swapped, so in is now written right up to its end
      // and out is read there.
      ASSERT_EQ(ozm_lc::xts128_crypt(&dec, iv.data(), out.data(), in.data(), len, 0), 1);
      EXPECT_EQ(in.bytes(), plain);
      if (strcmp(impl.name, "aesni") == 0) {
        // The contexts above were given single-block functions, so the AES instruction XTS routine
        // is also entered directly here.
        ASSERT_EQ(ozm_lc::aes_hw_xts_crypt(plain.data(), out.data(), len, &k1e, &k2, iv.data(), 1),
                  1);
        EXPECT_EQ(out.bytes(), want);
      }
    }
  }
}

TEST(KernelHarnessTest, GhashAndGcmStayInsideTheirBuffers) {
  std::mt19937_64 gen(33);
  Bytes key = ozm_lc_test::random_bytes(gen, 16), iv = ozm_lc_test::random_bytes(gen, 12);
  Bytes h = ozm_lc_test::random_bytes(gen, 16);
  // Empty, tail only, bulk only, bulk plus tail, and the stitched bounds.
  for (size_t len :
       {0u, 5u, 16u, 48u, 128u, 128u + 16, 128u + 37, 95u, 96u, 287u, 288u, 3072u + 9}) {
    SCOPED_TRACE(len);
    Bytes msg = ozm_lc_test::random_bytes(gen, len);
    // GHASH over the whole blocks.
    size_t whole = len - len % 16;
    GuardedBuffer blocks(whole);
    blocks.fill(Bytes(msg.begin(), msg.begin() + static_cast<long>(whole)));
    uint8_t table[16][16], want[16] = {0};
    ozm_lc::gcm_init_nohw(table, h.data());
    ozm_lc::gcm_ghash_nohw(want, table, msg.data(), whole);
    struct G {
      bool available;
      void (*init)(uint8_t[16][16], const uint8_t[16]);
      ozm_lc::GhashFunction ghash;
    };
    bool clmul = ozm_lc::cpu_has_pclmulqdq() && ozm_lc::cpu_has_fxsr();
    // Each entry pairs a table builder with the hash function that reads that table, so the two
    // must be changed together. The AVX pair needs AVX on top of the carry-less multiply
    // condition.
    for (G g :
         {G{clmul, ozm_lc::ghash_init_clmul, ozm_lc::gcm_ghash_clmul},
          G{clmul && ozm_lc::cpu_has_avx(), ozm_lc::ghash_init_clmul_avx, ozm_lc::gcm_ghash_avx}}) {
      if (!g.available) continue;
      // A new zero hash value for each kernel, matching the zero start of want.
      uint8_t t[16][16], xi[16] = {0};
      g.init(t, h.data());
      g.ghash(xi, t, blocks.data(), whole);
      EXPECT_EQ(memcmp(xi, want, 16), 0);
    }
    // GCM through the dispatch, both forms, sealing into a guarded buffer.
    Bytes sealed = ozm_lc_test::evp_gcm(key, iv, {}, msg, true);
    // Both ways of driving GCM, with a counter function and with single blocks, must give the same
    // sealed bytes.
    for (bool ctr32 : {true, false}) {
      GuardedBuffer in(len), out(len);
      in.fill(msg);
      ozm_lc::AesKey aes;
      ozm_lc::GcmContext ctx;
      // This has to come before the key setup, which fills ctx.key; clearing afterwards would
      // erase it. The key length passed there is 16 bytes, not a count of bits as in the table's
      // functions.
      memset(&ctx, 0, sizeof(ctx));
      ozm_lc::Ctr32Function ctr = ozm_lc::aes_ctr_set_key(&aes, &ctx.key, nullptr, key.data(), 16);
      ozm_lc::gcm_setiv(&ctx, &aes, iv.data(), 12);
      ASSERT_EQ(ctr32 ? ozm_lc::gcm_encrypt_ctr32(&ctx, &aes, in.data(), out.data(), len, ctr)
                      : ozm_lc::gcm_encrypt(&ctx, &aes, in.data(), out.data(), len),
                1);
      uint8_t tag[16];
      ozm_lc::gcm_tag(&ctx, tag, 16);
      Bytes got = out.bytes();
      // evp_gcm returns the ciphertext with the tag at its end, so one comparison covers both. At
      // length 0 it checks the tag alone.
      got.insert(got.end(), tag, tag + 16);
      EXPECT_EQ(got, sealed) << (ctr32 ? "counter function" : "block function");
    }
  }
}

}  // namespace

}  // namespace kernel_harness_test
