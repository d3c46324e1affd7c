// ChaCha20, HChaCha20 and the ChaCha20-Poly1305 AEADs: the RFC files,
// OpenSSL's EVP and libsodium as references, every kernel and both AEAD
// paths in child processes under OPENSSL_ia32cap, and the cipher-context
// form against the AEAD over random chunking.

#include <openssl/evp.h>
#include <sodium.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "abi_check.h"
#include "chacha/internal.h"
#include "cipher_extra/internal.h"
#include "digest_test_util.h"
#include "ozm_lc/aead.h"
#include "ozm_lc/cipher.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/err.h"
#include "test_util.h"

namespace chacha_test {

namespace {

using namespace ozm_lc;
using ozm_lc_test::abi_arg;
using ozm_lc_test::Bytes;
using ozm_lc_test::hex;
using ozm_lc_test::random_below;
using ozm_lc_test::random_bytes;

// Empties the queue after reading it, so an error left by one refusal cannot satisfy the check of
// the next. Call it once, directly after the failing call.
uint32_t last_reason() {
  uint32_t code = err_peek_newest();
  err_queue_clear();
  return err_code_reason(code);
}

// OpenSSL's ChaCha20: its 16-byte IV is the little-endian counter, then
// the nonce.
Bytes openssl_chacha20(const Bytes &key, const Bytes &nonce, uint32_t counter, const Bytes &in) {
  // A counter of 0x01020304 becomes the bytes 04 03 02 01; the nonce then fills the twelve bytes
  // after them.
  uint8_t iv[16] = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8),
                    static_cast<uint8_t>(counter >> 16), static_cast<uint8_t>(counter >> 24)};
  memcpy(iv + 4, nonce.data(), 12);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size());
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv);
  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(OzmLcChacha20, RfcFileAndKernelsAgainstOpenSsl) {
  auto recs = ozm_lc_test::read_rsp("ciphers/ChaCha20/rfc7539.txt");
  // The floor keeps a missing or unreadable file from passing as an empty loop.
  ASSERT_GE(recs.size(), 3u);
  for (auto &r : recs) {
    Bytes key = hex(r["KEY"]), nonce = hex(r["NONCE"]), in = hex(r["PLAINTEXT"]);
    uint32_t counter = static_cast<uint32_t>(std::stoul(r["INITIAL_BLOCK_COUNTER"]));
    Bytes out(in.size());
    chacha20_xor_with_counter(out.data(), in.data(), in.size(), key.data(), nonce.data(), counter);
    EXPECT_EQ(ozm_lc_test::to_hex(out), r["CIPHERTEXT"]);
  }
  // Each kernel this processor runs, called directly, against OpenSSL.
  struct K {
    const char *name;
    bool runs;
    ChachaKernel k;
  };
  // A kernel whose instructions the processor lacks would stop the whole test with an illegal
  // instruction, so each entry carries the capability test that allows it to run.
  const uint32_t *w = cpu_capabilities();
  const K kernels[] = {{"generic", true, chacha20_ctr32_generic},
                       {"ssse3", cpu_cap_word1_bit9_in(w) != 0, chacha20_ctr32_ssse3},
                       {"ssse3_4x", cpu_cap_word1_bit9_in(w) != 0, chacha20_ctr32_ssse3_4x},
                       {"avx2", cpu_has_avx2_in(w) != 0, chacha20_ctr32_avx2}};
  for (const K &k : kernels) {
    if (!k.runs) continue;
    SCOPED_TRACE(k.name);
    // The lengths sit on and around the ends of one, three, four and eight 64-byte blocks, with
    // 5000 for a long run that ends in a partial block.
    for (size_t len : {1, 63, 64, 65, 129, 192, 193, 256, 257, 511, 512, 513, 1025, 5000}) {
      Bytes key = random_bytes(32), nonce = random_bytes(12), in = random_bytes(len);
      // Well clear of the counter wrap, where OpenSSL carries into the nonce.
      uint32_t counter = static_cast<uint32_t>(random_below(1u << 30));
      // The kernels take the last four state words ready made: the counter, then the nonce as
      // three words. Copying the bytes straight into words gives the right values on a
      // little-endian machine.
      uint32_t kw[8], block[4] = {counter, 0, 0, 0};
      memcpy(kw, key.data(), 32);
      memcpy(block + 1, nonce.data(), 12);
      Bytes out(len);
      // Calls the kernel itself, so it meets each length, including those for which the library
      // would choose another one.
      k.k(out.data(), in.data(), len, kw, block);
      ASSERT_EQ(out, openssl_chacha20(key, nonce, counter, in)) << len;
    }
  }
}

TEST(OzmLcChacha20, CounterWrapRestartsAtBlockZeroOfTheSameNonce) {
  Bytes key = random_bytes(32), nonce = random_bytes(12), zeros(128, 0);
  Bytes out(128), first(64), second(64);
  // Zero input makes the output the raw key stream. Its second block must use counter 0 with the
  // nonce unchanged, which the two single-block calls below produce separately.
  chacha20_xor_with_counter(out.data(), zeros.data(), 128, key.data(), nonce.data(), 0xFFFFFFFFu);
  chacha20_xor_with_counter(first.data(), zeros.data(), 64, key.data(), nonce.data(), 0xFFFFFFFFu);
  chacha20_xor_with_counter(second.data(), zeros.data(), 64, key.data(), nonce.data(), 0);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 64), first);
  EXPECT_EQ(Bytes(out.begin() + 64, out.end()), second);
  // Nothing is written for an empty input.
  uint8_t untouched = 0x5A;
  chacha20_xor_with_counter(&untouched, zeros.data(), 0, key.data(), nonce.data(), 0);
  EXPECT_EQ(untouched, 0x5A);
  // Bytes 0 to 9 and byte 9 overlap; bytes 0 to 9 and byte 10 merely touch. An empty range
  // overlaps nothing, even at the same address.
  EXPECT_TRUE(buffers_alias(out.data(), 10, out.data() + 9, 1));
  EXPECT_FALSE(buffers_alias(out.data(), 10, out.data() + 10, 1));
  EXPECT_FALSE(buffers_alias(out.data(), 0, out.data(), 5));
}

TEST(OzmLcChacha20, HChaChaAgainstLibsodium) {
  // sodium_init returns 1 when the library is already set up, so a repeated call must pass too; a
  // negative value is failure.
  ASSERT_GE(sodium_init(), 0);
  // The XChaCha construction's published example.
  Bytes key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  Bytes nonce = hex("000000090000004a0000000031415927");
  uint8_t out[32];
  hchacha20(out, key.data(), nonce.data());
  EXPECT_EQ(ozm_lc_test::to_hex(out, 32),
            "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc");
  for (int i = 0; i < 50; i++) {
    key = random_bytes(32);
    nonce = random_bytes(16);
    uint8_t want[32];
    // libsodium takes the nonce before the key, the reverse of hchacha20. The null constant
    // selects the standard one.
    crypto_core_hchacha20(want, nonce.data(), key.data(), nullptr);
    hchacha20(out, key.data(), nonce.data());
    ASSERT_EQ(memcmp(out, want, 32), 0);
  }
}

// Here the tag is kept apart from ct, unlike in the sealed records. aead_file_cases fills this by
// position, so the order of the fields must match its initializer.
struct AeadCase {
  Bytes key, nonce, ad, in, ct, tag;
  bool refused;  // the record's tag is wrong
};

// Every file of the ChaCha20-Poly1305 vector folder, in name order; their
// texts are hex or quoted.
std::vector<AeadCase> aead_file_cases() {
  std::vector<AeadCase> out;
  // A quoted value is taken as raw bytes without its quotes, so "ab" in quotes gives 61 62;
  // anything else is decoded as hex.
  auto value = [](const std::string &v) {
    if (v.size() >= 2 && v.front() == '"') return Bytes(v.begin() + 1, v.end() - 1);
    return hex(v);
  };
  std::vector<std::filesystem::path> files;
  // With an error code a missing folder gives an empty iteration instead of an exception. The
  // count in VectorFiles then reports it.
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(
           std::string(OZM_LC_VECTORS_DIR) + "/ciphers/ChaCha20Poly1305", ec))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // Directory order is unspecified; sorting gives the same order on each run.
  std::sort(files.begin(), files.end());
  for (const auto &file : files) {
    std::ifstream in(file);
    std::string line;
    std::map<std::string, std::string> cur;
    auto flush = [&] {
      // The tag, under either spelling, is what makes a block of lines a record. Blocks of
      // comments or stray blank lines are dropped.
      if (cur.count("TAG") || cur.count("Tag")) {
        // The files use two sets of field names; this takes the first where present and otherwise
        // the second.
        auto get = [&](const char *a, const char *b) {
          return value(cur.count(a) ? cur[a] : cur[b]);
        };
        // The mere presence of a Result line marks the record as refused; its value is not read.
        out.push_back({get("KEY", "Key"), get("NONCE", "IV"), get("AD", "AAD"),
                       get("IN", "Plaintext"), get("CT", "Ciphertext"), get("TAG", "Tag"),
                       cur.count("Result") != 0});
      }
      cur.clear();
    };
    while (std::getline(in, line)) {
      // A blank line ends a record, while a comment line may stand in the middle of one.
      if (line.empty() || line[0] == '#') {
        if (line.empty()) flush();
        continue;
      }
      // Splits at the first '=' and trims the spaces next to it, so "KEY = x" and "KEY=x" read the
      // same.
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string k = line.substr(0, eq), v = line.substr(eq + 1);
      while (!k.empty() && k.back() == ' ') k.pop_back();
      while (!v.empty() && v.front() == ' ') v.erase(v.begin());
      cur[k] = v;
    }
    // Stores the last record of a file that does not end in a blank line.
    flush();
  }
  return out;
}

// Owns an AEAD context for one scope. A constructor cannot return a failure, so the outcome is
// kept in ok. The context is zeroed before init, which gives the destructor's cleanup defined
// contents to work on even when init refuses its arguments.
struct Aead {
  AeadCtx ctx;
  Aead(const AeadMethod *m, const Bytes &key, size_t tag_len = 16) {
    aead_ctx_zero(&ctx);
    ok = EVP_AEAD_CTX_init(&ctx, m, key.data(), key.size(), tag_len, nullptr) == 1;
  }
  ~Aead() { aead_ctx_cleanup(&ctx); }
  bool ok;
  // An empty result means failure, since a sealed record holds at least its tag. Sixteen spare
  // bytes suit the longest tag, and the resize trims the buffer when the context uses a shorter
  // one.
  Bytes seal(const Bytes &nonce, const Bytes &in, const Bytes &ad) {
    Bytes out(in.size() + 16);
    size_t n = 0;
    if (!EVP_AEAD_CTX_seal(&ctx, out.data(), &n, out.size(), nonce.data(), nonce.size(), in.data(),
                           in.size(), ad.data(), ad.size()))
      return {};
    out.resize(n);
    return out;
  }
  // The plaintext is shortened to its true length on success alone. After a refusal it keeps the
  // size of the input, so callers can look for text left behind.
  bool open(const Bytes &nonce, const Bytes &in, const Bytes &ad, Bytes *plain) {
    plain->assign(in.size(), 0);
    size_t n = 0;
    if (!EVP_AEAD_CTX_open(&ctx, plain->data(), &n, plain->size(), nonce.data(), nonce.size(),
                           in.data(), in.size(), ad.data(), ad.size()))
      return false;
    plain->resize(n);
    return true;
  }
};

// The record OpenSSL seals: ciphertext, then the tag.
Bytes openssl_seal(const Bytes &key, const Bytes &nonce, const Bytes &ad, const Bytes &msg) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  Bytes out(msg.size() + 16);
  int len = 0, fin = 0;
  EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data());
  // A null output marks these bytes as additional data rather than text.
  EVP_EncryptUpdate(ctx, nullptr, &len, ad.data(), static_cast<int>(ad.size()));
  EVP_EncryptUpdate(ctx, out.data(), &len, msg.data(), static_cast<int>(msg.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + len, &fin);
  // The tag can be read only after the final call, and goes directly behind the ciphertext.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + msg.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Both paths: the processor's choice and the portable one.
class OzmLcChachaPoly : public ::testing::TestWithParam<bool> {
 protected:
  // The switch belongs to the library and not to a context, so it would carry over into later
  // tests; TearDown turns the fused path back on.
  void SetUp() override { chacha20_poly1305_set_fused_allowed(GetParam() ? 1 : 0); }
  void TearDown() override { chacha20_poly1305_set_fused_allowed(1); }
};

TEST_P(OzmLcChachaPoly, VectorFiles) {
  auto cases = aead_file_cases();
  // Also catches a vector folder that was not found, which aead_file_cases returns as an empty
  // list.
  ASSERT_GE(cases.size(), 60u);
  for (const AeadCase &c : cases) {
    Aead a(aead_chacha20_poly1305_descriptor(), c.key);
    ASSERT_TRUE(a.ok);
    Bytes want = c.ct;
    want.insert(want.end(), c.tag.begin(), c.tag.end());
    Bytes plain;
    // These records are not sealed: their tag is wrong, so there is nothing for the output to
    // match.
    if (c.refused) {
      EXPECT_FALSE(a.open(c.nonce, want, c.ad, &plain));
      continue;
    }
    ASSERT_EQ(ozm_lc_test::to_hex(a.seal(c.nonce, c.in, c.ad)), ozm_lc_test::to_hex(want));
    ASSERT_TRUE(a.open(c.nonce, want, c.ad, &plain));
    ASSERT_EQ(plain, c.in);
  }
}

TEST_P(OzmLcChachaPoly, AgainstOpenSslAndLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  for (int trial = 0; trial < 150; trial++) {
    Bytes key = random_bytes(32), nonce = random_bytes(12);
    // Messages of up to 2599 bytes take in the empty one, partial blocks and several eight-block
    // batches.
    Bytes ad = random_bytes(random_below(80)), msg = random_bytes(random_below(2600));
    Aead a(aead_chacha20_poly1305_descriptor(), key);
    Bytes sealed = a.seal(nonce, msg, ad);
    // libsodium.
    Bytes want(msg.size() + 16);
    unsigned long long n = 0;
    // The null pointer is the secret nonce, which this construction does not use. The combined
    // form appends the tag, so the whole output compares directly.
    crypto_aead_chacha20poly1305_ietf_encrypt(want.data(), &n, msg.data(), msg.size(), ad.data(),
                                              ad.size(), nullptr, nonce.data(), key.data());
    ASSERT_EQ(sealed, want) << msg.size();
    // OpenSSL.
    ASSERT_EQ(sealed, openssl_seal(key, nonce, ad, msg));
    Bytes plain;
    ASSERT_TRUE(a.open(nonce, sealed, ad, &plain));
    ASSERT_EQ(plain, msg);
    // Any flipped bit of the record or the additional data is refused.
    Bytes bad = sealed;
    // Picks a byte of the ciphertext or tag and flips one of its eight bits.
    bad[random_below(bad.size())] ^= static_cast<uint8_t>(1u << random_below(8));
    EXPECT_FALSE(a.open(nonce, bad, ad, &plain));
    // The refused text must have been wiped, not left in the caller's buffer.
    EXPECT_EQ(plain, Bytes(plain.size(), 0));
    if (!ad.empty()) {
      Bytes bad_ad = ad;
      bad_ad[random_below(ad.size())] ^= 4;
      EXPECT_FALSE(a.open(nonce, sealed, bad_ad, &plain));
    }
    // In place.
    Bytes buf = msg;
    // The buffer starts with the message and has room for the tag behind it, so sealing overwrites
    // the input and the open below then undoes it in the same place.
    buf.resize(msg.size() + 16);
    size_t out_len = 0;
    ASSERT_TRUE(EVP_AEAD_CTX_seal(&a.ctx, buf.data(), &out_len, buf.size(), nonce.data(), 12,
                                  buf.data(), msg.size(), ad.data(), ad.size()));
    ASSERT_EQ(buf, sealed);
    ASSERT_TRUE(EVP_AEAD_CTX_open(&a.ctx, buf.data(), &out_len, buf.size(), nonce.data(), 12,
                                  buf.data(), buf.size(), ad.data(), ad.size()));
    ASSERT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(out_len)), msg);
  }
}

// Each way a message ends against a batch of eight blocks: inside the
// first batch, one to 128 bytes into a later one (the two-block tail), more
// than that, and exactly at a batch's end; sealed against OpenSSL and
// opened both in place and into another buffer.
TEST_P(OzmLcChachaPoly, EveryBatchEndAgainstOpenSsl) {
  // Key-stream block 0 goes to the Poly1305 key, so the first batch of eight blocks covers seven
  // of text: 448 bytes. Later batches end 512 bytes apart, at 960 and 1472. 576 and 577 lie 128
  // and 129 bytes past the first end, on either side of the two-block tail's limit, and 1088 and
  // 1089 do the same after the second.
  for (size_t len : {448, 449, 512, 576, 577, 960, 961, 1024, 1088, 1089, 1472, 1473, 1600, 2048}) {
    SCOPED_TRACE(len);
    Bytes key = random_bytes(32), nonce = random_bytes(12), ad = random_bytes(13);
    Bytes msg = random_bytes(len);
    Aead a(aead_chacha20_poly1305_descriptor(), key);
    Bytes sealed = a.seal(nonce, msg, ad);
    ASSERT_EQ(sealed, openssl_seal(key, nonce, ad, msg));
    Bytes plain;
    ASSERT_TRUE(a.open(nonce, sealed, ad, &plain));
    EXPECT_EQ(plain, msg);
    Bytes buf = sealed;
    size_t out_len = 0;
    ASSERT_TRUE(EVP_AEAD_CTX_open(&a.ctx, buf.data(), &out_len, buf.size(), nonce.data(), 12,
                                  buf.data(), buf.size(), ad.data(), ad.size()));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(out_len)), msg);
    Bytes bad = sealed;
    // Changes the last ciphertext byte, which the code for the tail of the message has to
    // authenticate.
    bad[len - 1] ^= 0x10;
    EXPECT_FALSE(a.open(nonce, bad, ad, &plain));
  }
}

// Poly1305's carries at their limits: ciphertext blocks and additional
// data of all ones bytes, which make every block the largest it can be, and
// of zero bytes, sealed against OpenSSL and opened again.
TEST_P(OzmLcChachaPoly, ExtremeBlocksAgainstOpenSsl) {
  for (uint8_t fill : {0xff, 0x00}) {
    for (size_t len : {16, 448, 1024, 1600, 4097}) {
      SCOPED_TRACE(std::to_string(fill) + " " + std::to_string(len));
      Bytes key = random_bytes(32), nonce = random_bytes(12), ad(13, fill);
      // The plaintext whose ciphertext is |fill| throughout.
      Bytes stream(len), msg(len, fill);
      // Applying the key stream to the wanted ciphertext gives the plaintext that encrypts to it.
      // The counter is 1 because the AEAD uses block 0 for the Poly1305 key and starts the text at
      // block 1.
      chacha20_xor_with_counter(stream.data(), msg.data(), len, key.data(), nonce.data(), 1);
      Aead a(aead_chacha20_poly1305_descriptor(), key);
      Bytes sealed = a.seal(nonce, stream, ad);
      // Confirms that the construction worked; otherwise the case would no longer reach the
      // extreme blocks.
      ASSERT_EQ(Bytes(sealed.begin(), sealed.begin() + static_cast<long>(len)), msg);
      ASSERT_EQ(sealed, openssl_seal(key, nonce, ad, stream));
      Bytes plain;
      ASSERT_TRUE(a.open(nonce, sealed, ad, &plain));
      EXPECT_EQ(plain, stream);
    }
  }
}

TEST_P(OzmLcChachaPoly, XChachaAgainstLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  for (int trial = 0; trial < 100; trial++) {
    // XChaCha takes a 24-byte nonce, long enough to be drawn at random for each message.
    Bytes key = random_bytes(32), nonce = random_bytes(24);
    Bytes ad = random_bytes(random_below(40)), msg = random_bytes(random_below(700));
    Aead a(aead_xchacha20_poly1305_descriptor(), key);
    Bytes sealed = a.seal(nonce, msg, ad);
    Bytes want(msg.size() + 16);
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(want.data(), &n, msg.data(), msg.size(), ad.data(),
                                               ad.size(), nullptr, nonce.data(), key.data());
    ASSERT_EQ(sealed, want);
    Bytes plain;
    ASSERT_TRUE(a.open(nonce, sealed, ad, &plain));
    ASSERT_EQ(plain, msg);
    // The record is never empty. With an empty message this byte belongs to the tag, otherwise to
    // the ciphertext.
    sealed[0] ^= 1;
    EXPECT_FALSE(a.open(nonce, sealed, ad, &plain));
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, OzmLcChachaPoly, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Chosen" : "Portable"; });

// Records whose crafted 16-byte AD makes Poly1305's rarest carries fire:
// the last carry of the MULX step's word 1, and a final accumulator just
// above p; empty plaintext, tags that OpenSSL gives too. Sealed and opened
// on every path this processor has, the SSE one reached by hiding AVX2.
TEST(OzmLcChachaPolyCarries, TheRareCarriesOnEveryPath) {
  // The prime p is 2^130 - 5, so p + 1 to p + 4 still fit in 130 bits and need one last
  // subtraction. Random input almost never lands there, which is why these records are fixed. With
  // no plaintext, the tag is the whole sealed record.
  struct Record {
    const char *key, *nonce, *ad, *tag;
  } records[] = {
      // the MULX step's word-1 carry
      {"61d8b7fe49dc88c1e2b0ea4b10e3798517ea04ae46bbe4843659021ca7a72a77",
       "c7a8a1fa5d3eada00c693ca1", "a62a1f11eaa93bcb46a68ec6128245b2",
       "f7473c7dc8c969b2cc57d2e66ff09ac9"},
      {"167df9485467ce11a0975b9871f99a7a66d37905a072b68eee9027612ea666f3",
       "19b53f5c7ffa1db505470bd4", "989ff750d3dba344bc29e327d527710a",
       "633ac49e7d538d8f929a7201fae5642c"},
      {"6008ded351dde95366a103e94a3d9b353e456206f6203c6f9ac7dbc61fa2789f",
       "74a6ba8c4ed251ba9bee7ab0", "b10e6834bfccee38a6b3863bdf0cc371",
       "513001c721cafdd46edbe9302d70029f"},
      // final h = p + 3, p + 4, p + 1
      {"46c1c0ebc5348adc799adf849bad05d4a10ac0441eaaeeb4b48efa0b1f0abd80",
       "e998a35aba5ea0bd8799c135", "1a3b19bd292ec9c5f67b08d8b48ee532",
       "75cf9aa29c206fb686854cbdad47836d"},
      {"0d439e71897aa75fde3134a4aa72e05628ac6fe68a733d1161a15d8eae2bb042",
       "d7958aedb1d594d6d112d34f", "858e7c7df86e45bebea839cb455f4ab0",
       "1209acbb0cc445a93eb7889192c3fad8"},
      {"6602f4de7110e993ae7422923d7d171165dc1906f63d57997a0ad31b3aae4081",
       "f41fb471653e3d577a8c4103", "414dba6389e79b9023f2ae412eb7bf7a",
       "db67b3fa2414f2528ccedac882ba12a2"},
  };
  struct Path {
    const char *name;
    bool fused;
    bool hide_avx2;
  } paths[] = {{"portable", false, false}, {"sse", true, true}, {"avx2", true, false}};
  // Checks the table against OpenSSL first, so a failure further down points at a path and not at
  // a mistyped record.
  for (const Record &r : records)
    ASSERT_EQ(ozm_lc_test::to_hex(openssl_seal(hex(r.key), hex(r.nonce), hex(r.ad), {})), r.tag);
  // The capability words are global. The copy lets each round undo its change, so the next path
  // and later tests see the real processor.
  const CpuCapabilities saved = g_cpu_capabilities;
  std::set<std::string> ran;
  for (const Path &path : paths) {
    chacha20_poly1305_set_fused_allowed(path.fused ? 1 : 0);
    // Bit 5 of word 2 is AVX2. Clearing it steers the library to the SSE path on a processor that
    // would otherwise take the AVX2 one.
    if (path.hide_avx2) g_cpu_capabilities.words[2] &= ~(1u << 5);
    // Asks which path the library will really take. Where a path is unavailable, another name
    // comes back, and the round is skipped rather than credited to the wrong path.
    const std::string taken = chacha20_poly1305_fused_path();
    if (taken == path.name) {
      ran.insert(taken);
      for (const Record &r : records) {
        SCOPED_TRACE(std::string(path.name) + " " + r.tag);
        Aead a(aead_chacha20_poly1305_descriptor(), hex(r.key));
        ASSERT_TRUE(a.ok);
        const Bytes nonce = hex(r.nonce), ad = hex(r.ad);
        EXPECT_EQ(ozm_lc_test::to_hex(a.seal(nonce, {}, ad)), r.tag);
        Bytes plain;
        // With an empty plaintext the tag alone is a complete record to open.
        EXPECT_TRUE(a.open(nonce, hex(r.tag), ad, &plain));
        EXPECT_TRUE(plain.empty());
      }
    }
    g_cpu_capabilities = saved;
    chacha20_poly1305_set_fused_allowed(1);
  }
  EXPECT_TRUE(ran.count("portable"));
  // A processor without the fused kernels can show just the portable path, so more is demanded
  // only when they can run.
  if (chacha20_poly1305_fused_capable()) {
    EXPECT_TRUE(ran.count("sse"));
    // Asked of the processor, not of the library's own detection: the MULX
    // step runs only there, so a path that never runs cannot hide its fault.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) {
      EXPECT_TRUE(ran.count("avx2"));
    }
  }
}

TEST(OzmLcChachaPolyLimits, ErrorsTagLengthsAndExtraInput) {
  Bytes key = random_bytes(32), nonce = random_bytes(12), msg = random_bytes(70);
  AeadCtx ctx;
  aead_ctx_zero(&ctx);
  // Poly1305 tags have 16 bytes, so 17 is one too many.
  EXPECT_FALSE(
      EVP_AEAD_CTX_init(&ctx, aead_chacha20_poly1305_descriptor(), key.data(), 32, 17, nullptr));
  EXPECT_EQ(last_reason(), static_cast<uint32_t>(OZM_CIPHER_R_TOO_LARGE));
  // A tag of 8: seal writes 8 bytes, open takes only 8.
  {
    Aead a(aead_chacha20_poly1305_descriptor(), key, 8);
    ASSERT_TRUE(a.ok);
    Bytes sealed = a.seal(nonce, msg, {});
    ASSERT_EQ(sealed.size(), msg.size() + 8);
    Aead full(aead_chacha20_poly1305_descriptor(), key);
    Bytes long_tag = full.seal(nonce, msg, {});
    // A shorter tag is the front of the full one: the 86-byte record without its last 8 bytes
    // equals the 78-byte record.
    EXPECT_EQ(Bytes(sealed.begin(), sealed.end()), Bytes(long_tag.begin(), long_tag.end() - 8));
    Bytes plain;
    EXPECT_TRUE(a.open(nonce, sealed, {}, &plain));
    uint8_t out[100];
    EXPECT_FALSE(aead_ctx_open_gather(&a.ctx, out, nonce.data(), 12, msg.data(), msg.size(),
                                      long_tag.data() + 70, 16, nullptr, 0));
    EXPECT_EQ(last_reason(), static_cast<uint32_t>(OZM_CIPHER_R_BAD_DECRYPT));
  }
  Aead a(aead_chacha20_poly1305_descriptor(), key);
  // Wrong nonce sizes, each way.
  Bytes out(200);
  size_t n = 0;
  Bytes long_nonce = random_bytes(24);
  // Each AEAD is given the other's nonce size: 24 bytes where 12 are needed, and then 12 where 24
  // are needed.
  EXPECT_FALSE(EVP_AEAD_CTX_seal(&a.ctx, out.data(), &n, out.size(), long_nonce.data(), 24,
                                 msg.data(), msg.size(), nullptr, 0));
  EXPECT_EQ(last_reason(), static_cast<uint32_t>(OZM_CIPHER_R_UNSUPPORTED_NONCE_SIZE));
  Aead x(aead_xchacha20_poly1305_descriptor(), key);
  EXPECT_FALSE(EVP_AEAD_CTX_seal(&x.ctx, out.data(), &n, out.size(), nonce.data(), 12, msg.data(),
                                 msg.size(), nullptr, 0));
  EXPECT_EQ(last_reason(), static_cast<uint32_t>(OZM_CIPHER_R_UNSUPPORTED_NONCE_SIZE));
  // Extra input after a 70-byte message: it is the message's continuation,
  // and the tag covers both as one text.
  Bytes extra = random_bytes(40), ct(70), tag(56);
  size_t tag_len = 0;
  // The tag buffer also receives the encrypted extra input, so it needs 40 + 16 = 56 bytes; 55 is
  // one short.
  EXPECT_FALSE(aead_ctx_seal_scatter(&a.ctx, ct.data(), tag.data(), &tag_len, 55, nonce.data(), 12,
                                     msg.data(), 70, extra.data(), 40, nullptr, 0));
  EXPECT_EQ(last_reason(), static_cast<uint32_t>(OZM_CIPHER_R_BUFFER_TOO_SMALL));
  ASSERT_TRUE(aead_ctx_seal_scatter(&a.ctx, ct.data(), tag.data(), &tag_len, 56, nonce.data(), 12,
                                    msg.data(), 70, extra.data(), 40, nullptr, 0));
  EXPECT_EQ(tag_len, 56u);
  // Sealing all 110 bytes at once gives 126. The first 70 must equal ct, and the other 56 the
  // encrypted extra input with its tag. As 70 is not a multiple of 64, the extra input begins 6
  // bytes into a key-stream block.
  Bytes joined = msg;
  joined.insert(joined.end(), extra.begin(), extra.end());
  Bytes whole = a.seal(nonce, joined, {});
  EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 70), ct);
  EXPECT_EQ(Bytes(whole.begin() + 70, whole.end()), tag);
  // The empty message: the tag over the length block alone.
  Bytes empty_sealed = a.seal(nonce, {}, {});
  ASSERT_EQ(empty_sealed.size(), 16u);
  Bytes sodium_tag(16);
  unsigned long long sn = 0;
  ASSERT_GE(sodium_init(), 0);
  crypto_aead_chacha20poly1305_ietf_encrypt(sodium_tag.data(), &sn, nullptr, 0, nullptr, 0, nullptr,
                                            nonce.data(), key.data());
  EXPECT_EQ(empty_sealed, sodium_tag);
}

// The cipher-context form against the AEAD: additional data, then the text
// in pieces of 1, 63, 64 and 65 bytes.
TEST(OzmLcChachaPolyCipherCtx, MatchesTheAeadOverChunking) {
  const CipherMethod *m = evp_cipher_chacha20_poly1305();
  EXPECT_EQ(m->nid, 950);
  EXPECT_EQ(m->flags, 0x1F80u);
  const size_t kPieces[] = {1, 63, 64, 65};
  for (int trial = 0; trial < 40; trial++) {
    Bytes key = random_bytes(32), nonce = random_bytes(12);
    // Every fifth trial has no additional data and skips that call altogether.
    Bytes ad = random_bytes(trial % 5 == 0 ? 0 : 13 + random_below(40));
    Bytes msg = random_bytes(random_below(700));
    Aead a(aead_chacha20_poly1305_descriptor(), key);
    Bytes want = a.seal(nonce, msg, ad);
    for (int enc = 1; enc >= 0; enc--) {
      CipherCtx ctx;
      evp_cipher_ctx_init(&ctx);
      ASSERT_TRUE(evp_cipher_init_ex(&ctx, m, nullptr, key.data(), nonce.data(), enc));
      int n = 0;
      if (!ad.empty()) {
        // A null output makes this additional data; n still reports how many bytes were taken.
        ASSERT_TRUE(evp_cipher_update(&ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())));
        EXPECT_EQ(static_cast<size_t>(n), ad.size());
      }
      if (!enc) {
        // The expected tag must be set before the final call, which does the comparison.
        ASSERT_TRUE(evp_cipher_ctx_ctrl(&ctx, OZM_CTRL_AEAD_SET_TAG, 16, want.data() + msg.size()));
      }
      const Bytes &in = enc ? msg : Bytes(want.begin(), want.end() - 16);
      Bytes out(in.size());
      size_t at = 0;
      // Initialised even if no copy is made, as with an empty message, so that the cleanup at the
      // end is valid either way.
      CipherCtx copy;
      evp_cipher_ctx_init(&copy);
      bool copied = false;
      // Starting at the trial number rotates the piece sizes: trial 1 goes 63, 64, 65, 1. Block
      // edges are thus met at different offsets.
      for (int p = trial; at < in.size(); p++) {
        const size_t len = std::min(kPieces[p % 4], in.size() - at);
        // Once the copy exists it takes over, and the original receives no more text. State
        // missing from the copy would show up as wrong output or a wrong tag.
        CipherCtx *use = copied ? &copy : &ctx;
        ASSERT_TRUE(
            evp_cipher_update(use, out.data() + at, &n, in.data() + at, static_cast<int>(len)));
        at += len;
        // Copies once, after the first piece that passes a third of the input, which is often in
        // the middle of a block.
        if (!copied && at > in.size() / 3) {
          // The copy carries the stream and the half-done tag on.
          ASSERT_TRUE(evp_cipher_ctx_copy(&copy, &ctx));
          copied = true;
        }
      }
      CipherCtx *last = copied ? &copy : &ctx;
      // The stream cipher holds no text back, so the final call needs no output buffer; it settles
      // the tag.
      ASSERT_TRUE(evp_cipher_final_ex(last, nullptr, &n));
      if (enc) {
        uint8_t tag[16];
        // A tag has 16 bytes; a request for 17 is refused without spoiling the valid request that
        // follows.
        EXPECT_EQ(evp_cipher_ctx_ctrl(last, OZM_CTRL_AEAD_GET_TAG, 17, tag), 0);
        ASSERT_EQ(evp_cipher_ctx_ctrl(last, OZM_CTRL_AEAD_GET_TAG, 16, tag), 1);
        out.insert(out.end(), tag, tag + 16);
        ASSERT_EQ(ozm_lc_test::to_hex(out), ozm_lc_test::to_hex(want));
        // A second encryption under the same nonce is refused.
        EXPECT_FALSE(evp_cipher_update(last, out.data(), &n, msg.data(), 1));
      } else {
        ASSERT_EQ(out, msg);
      }
      evp_cipher_ctx_cleanup(&ctx);
      evp_cipher_ctx_cleanup(&copy);
    }
  }
}

TEST(OzmLcChachaPolyCipherCtx, RefusalsAndTheRfcRecord) {
  const CipherMethod *m = evp_cipher_chacha20_poly1305();
  // RFC 8439 section 2.8.2.
  Bytes key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  Bytes nonce = hex("070000004041424344454647"), ad = hex("50515253c0c1c2c3c4c5c6c7");
  std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  Bytes msg(text.begin(), text.end());
  Bytes tag = hex("1ae10b594f09e26a7e902ecbd0600691");
  CipherCtx ctx;
  evp_cipher_ctx_init(&ctx);
  ASSERT_TRUE(evp_encrypt_init_ex(&ctx, m, nullptr, key.data(), nonce.data()));
  // This cipher takes a 12-byte nonce. Asking for 12 succeeds although it changes nothing.
  EXPECT_EQ(evp_cipher_ctx_ctrl(&ctx, OZM_CTRL_AEAD_SET_IVLEN, 16, nullptr), 0);
  EXPECT_EQ(evp_cipher_ctx_ctrl(&ctx, OZM_CTRL_AEAD_SET_IVLEN, 12, nullptr), 1);
  uint8_t t[16];
  // An encrypting context produces its tag and does not accept one from the caller.
  EXPECT_EQ(evp_cipher_ctx_ctrl(&ctx, OZM_CTRL_AEAD_SET_TAG, 16, t), 0);
  int n;
  Bytes ct(msg.size());
  ASSERT_TRUE(evp_encrypt_update(&ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())));
  ASSERT_TRUE(evp_encrypt_update(&ctx, ct.data(), &n, msg.data(), static_cast<int>(msg.size())));
  ASSERT_TRUE(evp_encrypt_final_ex(&ctx, nullptr, &n));
  ASSERT_EQ(evp_cipher_ctx_ctrl(&ctx, OZM_CTRL_AEAD_GET_TAG, 16, t), 1);
  EXPECT_EQ(Bytes(t, t + 16), tag);
  // The refused second message; a new nonce lets the context go on.
  EXPECT_FALSE(evp_encrypt_update(&ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())));
  // Just the nonce is given, so the cipher and key from the first init stay in use.
  ASSERT_TRUE(evp_encrypt_init_ex(&ctx, nullptr, nullptr, nullptr, nonce.data()));
  ASSERT_TRUE(evp_encrypt_update(&ctx, ct.data(), &n, msg.data(), 5));
  // Decryption: a flipped tag bit fails in the final; no tag set fails too.
  for (int flip : {-1, 0, 77}) {
    CipherCtx dec;
    evp_cipher_ctx_init(&dec);
    ASSERT_TRUE(evp_decrypt_init_ex(&dec, m, nullptr, key.data(), nonce.data()));
    Bytes bad = tag;
    // Bit 77 is bit 5 of byte 9, as 77 = 9 * 8 + 5, so the mask is 0x20. The values 0 and -1 leave
    // the tag alone: 0 sets it unchanged and -1 sets none.
    if (flip > 0) bad[flip / 8] ^= static_cast<uint8_t>(1u << (flip % 8));
    if (flip >= 0) {
      ASSERT_EQ(evp_cipher_ctx_ctrl(&dec, OZM_CTRL_AEAD_SET_TAG, 16, bad.data()), 1);
    }
    // A decrypting context does not hand out a tag, whether or not one was set.
    EXPECT_EQ(evp_cipher_ctx_ctrl(&dec, OZM_CTRL_AEAD_GET_TAG, 16, t), 0);
    Bytes pt(msg.size());
    // The sealed record ends in its tag, but the update below passes just msg.size() bytes, which
    // leaves the tag out.
    Bytes full_ct = Aead(aead_chacha20_poly1305_descriptor(), key).seal(nonce, msg, ad);
    ASSERT_TRUE(evp_decrypt_update(&dec, nullptr, &n, ad.data(), static_cast<int>(ad.size())));
    ASSERT_TRUE(
        evp_decrypt_update(&dec, pt.data(), &n, full_ct.data(), static_cast<int>(msg.size())));
    // The updates succeed whatever the tag is, so this call alone tells the three cases apart.
    // Just the unchanged tag, flip 0, may pass.
    EXPECT_EQ(evp_decrypt_final_ex(&dec, nullptr, &n) == 1, flip == 0) << flip;
    evp_cipher_ctx_cleanup(&dec);
  }
  evp_cipher_ctx_cleanup(&ctx);
}

// The fused kernels keep the callee-saved registers and, once they return,
// leave no word of the key, the Poly1305 key, the key stream or the text in
// the stack below the caller, nor anything in XMM0-XMM15: the lengths run
// through the short form, the first batch alone, a partial batch and the
// steady batches.
TEST(OzmLcChachaPolyFused, KernelsKeepTheAbiAndLeaveNoSecretBehind) {
  if (!chacha20_poly1305_fused_capable()) GTEST_SKIP() << "no fused kernels here";
  // How many bytes of stack below the caller are captured and searched after the call.
  constexpr size_t kSnapshot = 8192;
  for (size_t len : {0, 13, 200, 447, 449, 700, 1024, 1600, 4100}) {
    for (bool seal : {true, false}) {
      SCOPED_TRACE(std::to_string(len) + (seal ? " seal" : " open"));
      // The extra output byte gives a valid pointer when the length is 0.
      Bytes key = random_bytes(32), nonce = random_bytes(12), ad = random_bytes(13);
      Bytes in = random_bytes(len), out(len + 1);
      std::set<uint64_t> secrets;
      // Records the data as aligned 8-byte words, the unit in which the stack is searched. Zero
      // words are left out, since an ordinary stack is full of them, and a tail of fewer than 8
      // bytes is not recorded.
      auto add = [&](const uint8_t *p, size_t n) {
        for (size_t i = 0; i + 8 <= n; i += 8) {
          uint64_t w;
          memcpy(&w, p + i, 8);
          if (w != 0) secrets.insert(w);
        }
      };
      // The Poly1305 key is the first key-stream block's first half.
      Bytes zeros(64 + len, 0), stream(64 + len);
      // Starts at counter 0, so the first 64 bytes contain the Poly1305 key and the text's key
      // stream begins at offset 64.
      chacha20_xor_with_counter(stream.data(), zeros.data(), stream.size(), key.data(),
                                nonce.data(), 0);
      add(key.data(), 32);
      add(stream.data(), stream.size());
      // Each key word as the eight kernel lanes hold it.
      for (size_t i = 0; i < 32; i += 4) {
        uint32_t w;
        memcpy(&w, key.data() + i, 4);
        // In a vector that repeats one 32-bit word in each lane, 8 neighbouring bytes hold that
        // word twice. The words added from the plain key would not match that.
        secrets.insert((uint64_t{w} << 32) | w);
      }
      add(in.data(), len);
      ChaChaPolyKernelBlock block;
      memcpy(block.in.key, key.data(), 32);
      block.in.counter = 0;
      memcpy(block.in.nonce, nonce.data(), 12);
      block.in.extra_ciphertext = nullptr;
      block.in.extra_ciphertext_len = 0;
      const void *fn = seal ? reinterpret_cast<const void *>(chacha20_poly1305_seal_fused)
                            : reinterpret_cast<const void *>(chacha20_poly1305_open_fused);
      uint64_t broken = 0;
      // The kernel writes its tag into this block, so each of the two calls gets a fresh copy of
      // the same inputs.
      ChaChaPolyKernelBlock first = block;
      const uint64_t args[8] = {
          abi_arg(out.data()), abi_arg(in.data()), len, abi_arg(ad.data()), 13, abi_arg(&first)};
      // Calls the kernel through a checker that reports callee-saved registers it failed to
      // restore; 0 means none.
      ozm_lc_abi_check_call(fn, args, &broken);
      EXPECT_EQ(broken, 0u);
      // The text both ways round.
      for (size_t i = 0; i < len; i++) out[i] = in[i] ^ stream[64 + i];
      add(out.data(), len);
      // The stack bytes come first, followed by 256 bytes for sixteen XMM registers of 16 bytes
      // each.
      Bytes snap(kSnapshot + 256);
      ChaChaPolyKernelBlock second = block;
      const uint64_t again[8] = {
          abi_arg(out.data()), abi_arg(in.data()), len, abi_arg(ad.data()), 13, abi_arg(&second)};
      ozm_lc_abi_snapshot_call(fn, again, snap.data(), kSnapshot);
      // Equal tags show that the call whose stack was captured did the same work as the one before
      // it.
      EXPECT_EQ(memcmp(first.out.tag, second.out.tag, 16), 0);
      std::string found;
      for (size_t off = 0; off + 8 <= kSnapshot; off += 8) {
        uint64_t w;
        memcpy(&w, snap.data() + off, 8);
        // Reports the distance below the top of the captured area: a hit at offset 8184 reads
        // "stack-8".
        if (secrets.count(w)) found += " stack-" + std::to_string(kSnapshot - off);
      }
      for (int r = 0; r < 16; r++) {
        // The registers are held to a stricter rule than the stack: any value other than zero is
        // reported, known secret or not.
        if (Bytes(snap.begin() + kSnapshot + 16 * r, snap.begin() + kSnapshot + 16 * r + 16) !=
            Bytes(16, 0))
          found += " xmm" + std::to_string(r);
      }
      EXPECT_EQ(found, "");
    }
  }
}

// What the child process printed, split into fields. The status stays -1 until a run fills it in.
struct ProbeResult {
  uint32_t words[4] = {0, 0, 0, 0};
  std::string k129, k193, fused, path, verdict;
  int status = -1;
};

ProbeResult run_probe(const char *ia32cap) {
  // Removes a value inherited from the caller's environment first, so a null argument really means
  // the processor as detected. The single quotes keep the shell from interpreting the '~'.
  std::string cmd = std::string("env -u OPENSSL_ia32cap ") +
                    (ia32cap ? std::string("OPENSSL_ia32cap='") + ia32cap + "' " : "") +
                    OZM_LC_CHACHA_PROBE;
  ProbeResult r;
  std::istringstream in(ozm_lc_test::run_command(cmd, &r.status));
  in >> std::hex >> r.words[0] >> r.words[1] >> r.words[2] >> r.words[3];
  std::string field;
  while (in >> field) {
    if (field.rfind("k129=", 0) == 0) r.k129 = field.substr(5);
    if (field.rfind("k193=", 0) == 0) r.k193 = field.substr(5);
    if (field.rfind("fused=", 0) == 0) r.fused = field.substr(6);
    if (field.rfind("path=", 0) == 0) r.path = field.substr(5);
    // Overwritten by each field, so it ends as the last word printed: "ok" or "mismatch" when the
    // probe runs to its end.
    r.verdict = field;
  }
  return r;
}

// Every kernel and both AEAD paths, forced in turn.
TEST(OzmLcChacha20, EveryKernelAndAeadPathInItsOwnProcess) {
  // A leading '~' clears the given bits. The number before the colon covers words 0 and 1, the one
  // after it words 2 and 3. So 0x400000000000000 is bit 58, which is bit 26 of word 1, and 0x20
  // after the colon is bit 5 of word 2.
  const char *overrides[] = {
      nullptr,                     // as detected
      "~0:~0x20",                  // no AVX2: the SSSE3 kernels, the AEAD's SSE path
      "~0:~0x100",                 // no BMI2: the AEAD's SSE path beside the AVX2 kernels
      "~0x400000000000000:~0x20",  // no XSAVE: MOVBE processors' one-way rule
      "~0x8000000000000:~0",       // no SSE4.1: the portable AEAD
      "~0x8020000000000:~0x20",    // no SSSE3, SSE4.1 or AVX2: portable throughout
  };
  int ran = 0;
  for (const char *cap : overrides) {
    SCOPED_TRACE(cap ? cap : "(as detected)");
    ProbeResult r = run_probe(cap);
    ASSERT_EQ(r.status, 0) << r.verdict;
    ASSERT_EQ(r.verdict, "ok");
    // The expectations come from the words the probe itself printed, after the override. The test
    // therefore also holds on a processor that lacks some of these features to begin with.
    const bool avx2 = (r.words[2] >> 5) & 1, ssse3 = (r.words[1] >> 9) & 1;
    // Bit 22 of word 1 is MOVBE and bit 26 XSAVE; the rule applies when the first is set and the
    // second is clear.
    const bool slow_movbe = !((r.words[1] >> 26) & 1) && ((r.words[1] >> 22) & 1);
    // That rule matters at 129 bytes, where it selects the one-way kernel. At 193 bytes the
    // four-way kernel is used with or without it.
    const char *want129 = avx2 ? "avx2" : !ssse3 ? "generic" : slow_movbe ? "ssse3" : "ssse3_4x";
    const char *want193 = avx2 ? "avx2" : ssse3 ? "ssse3_4x" : "generic";
    EXPECT_EQ(r.k129, want129);
    EXPECT_EQ(r.k193, want193);
    const bool sse41 = (r.words[1] >> 19) & 1, bmi2 = (r.words[2] >> 8) & 1;
    EXPECT_EQ(r.fused, sse41 ? "1" : "0");
    // AVX2 alone does not give the AEAD's AVX2 path. It needs BMI2 as well, while the stream
    // kernels above look at AVX2 only.
    EXPECT_EQ(r.path, !sse41 ? "portable" : avx2 && bmi2 ? "avx2" : "sse");
    ran++;
  }
  // Must match the number of entries in the list above; change both together.
  EXPECT_EQ(ran, 6);
}

}  // namespace

}  // namespace chacha_test
