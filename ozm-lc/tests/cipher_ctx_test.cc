// The cipher context and its AES records: the context's poisoning, padding
// and copy rules as a table, every record against OpenSSL's EVP with random
// chunking, the GCM, XTS and key-wrap controls and limits, and the NIST
// CFB and key-wrap files.

#include <openssl/evp.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cipher_oracle.h"
#include "digest_test_util.h"
#include "fipsmodule/aes/internal.h"
#include "ozm_lc/cipher.h"
#include "ozm_lc/err.h"
#include "test_util.h"

namespace cipher_ctx_test {

namespace {

using namespace ozm_lc;
using ozm_lc_test::Bytes;
using ozm_lc_test::hex;
using ozm_lc_test::random_bytes;
using ozm_lc_test::rng;

// These reasons are paired with the common library code through common_reason. The rule table
// expects kReasonCalled for a context that was not initialised or was poisoned by a failed update,
// kReasonNull for a missing context and kReasonOverflow for an update length too close to INT_MAX.
constexpr int kReasonCalled = 66, kReasonNull = 67, kReasonOverflow = 69;

// The newest queued error as (library, reason); the queue is cleared.
std::pair<uint32_t, uint32_t> last_error() {
  // The code is read before the queue is cleared, since clearing drops the entry. The caller
  // therefore starts its next check from an empty queue.
  uint32_t code = err_peek_newest();
  err_queue_clear();
  return {err_code_library(code), err_code_reason(code)};
}

// The casts give the same pair type as last_error, so a row's expected value can be compared with
// it directly.
std::pair<uint32_t, uint32_t> cipher_reason(int reason) {
  return {static_cast<uint32_t>(OZM_ERR_LIB_CIPHER), static_cast<uint32_t>(reason)};
}
std::pair<uint32_t, uint32_t> common_reason(int reason) {
  return {static_cast<uint32_t>(OZM_ERR_LIB_CRYPTO), static_cast<uint32_t>(reason)};
}

// Ties a context's cleanup to scope, so an ASSERT that returns early from a test still releases
// it. The overloaded & makes &ctx a CipherCtx pointer that goes straight into the library calls. A
// Ctx must not be copied by value, because both copies would then clean up the same raw state;
// tests that need a second context use evp_cipher_ctx_copy.
struct Ctx {
  CipherCtx c;
  Ctx() { evp_cipher_ctx_init(&c); }
  ~Ctx() { evp_cipher_ctx_cleanup(&c); }
  CipherCtx *operator&() { return &c; }
};

// Random cut points, some pieces empty.
std::vector<size_t> random_pieces(size_t len) {
  // The pieces add up to len, and a length of 5 may come out as 2, 0, 3, 0. Empty pieces do not
  // shorten what is left, so they can turn up anywhere without changing the total.
  std::vector<size_t> pieces;
  size_t left = len;
  while (left > 0) {
    size_t n = ozm_lc_test::random_below(4) == 0 ? 0 : 1 + ozm_lc_test::random_below(left);
    if (n > left) n = left;
    pieces.push_back(n);
    left -= n;
  }
  // The closing empty piece means that even len 0 yields one update call, and that a zero-length
  // update directly before the final is covered as well.
  pieces.push_back(0);
  return pieces;
}

// The library's context over |in| in |pieces|; false when a call fails.
bool ours(const CipherMethod *m, const Bytes &key, const Bytes &iv, const Bytes &in, bool enc,
          bool padding, const std::vector<size_t> &pieces, Bytes *out, uint32_t flags = 0) {
  Ctx ctx;
  // An empty IV is passed as an explicit null, because data() of an empty vector is not guaranteed
  // to be null.
  if (!evp_cipher_init_ex(&ctx, m, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), enc))
    return false;
  // Padding has to be set after the init, since installing a different cipher turns it back on, as
  // PaddingLengthsAndCipherChangeResetsPadding checks.
  evp_cipher_ctx_set_padding(&ctx, padding ? 1 : 0);
  if (flags != 0) evp_cipher_ctx_set_flags(&ctx, flags);
  // The 64 spare bytes leave room for the padding block, which can make the output up to 16 bytes
  // longer than the input.
  out->assign(in.size() + 64, 0);
  size_t at = 0, written = 0;
  for (size_t n : pieces) {
    // Starting from -1 makes an update that succeeds without storing a length show up as a shifted
    // output position instead of passing for zero bytes.
    int got = -1;
    if (!evp_cipher_update(&ctx, out->data() + written, &got, in.data() + at, static_cast<int>(n)))
      return false;
    at += n;
    // Input and output positions are tracked apart because a block mode holds bytes back: a 5-byte
    // piece moves the input by 5 and may write nothing until a later piece completes the block.
    written += static_cast<size_t>(got);
  }
  int fin = -1;
  if (!evp_cipher_final_ex(&ctx, out->data() + written, &fin)) return false;
  out->resize(written + static_cast<size_t>(fin));
  return true;
}

// OpenSSL's EVP over the same input in one call; false on refusal.
bool theirs(const std::string &name, const Bytes &key, const Bytes &iv, const Bytes &in, bool enc,
            bool padding, Bytes *out, int flags = 0) {
  // The reference result is built in two init steps: the method and direction first, then the key
  // and IV. That leaves a point in between where flags can be set, which the key-wrap test needs
  // for its wrap-allow flag.
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  out->assign(in.size() + 64, 0);
  int len = 0, fin = 0;
  // From here on each step runs only if the ones before it succeeded, so a failed fetch or
  // allocation never reaches a call that needs the object. The two frees below accept null, so
  // they run on success and failure alike.
  bool ok = cipher != nullptr && ctx != nullptr &&
            EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, enc) == 1;
  if (ok && flags != 0) EVP_CIPHER_CTX_set_flags(ctx, flags);
  ok = ok &&
       EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                         enc) == 1 &&
       EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
       EVP_CipherUpdate(ctx, out->data(), &len, in.data(), static_cast<int>(in.size())) == 1 &&
       EVP_CipherFinal_ex(ctx, out->data() + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  // On refusal the buffer keeps its scratch size and contents, so callers must look at the result
  // before using it.
  if (ok) out->resize(static_cast<size_t>(len + fin));
  return ok;
}

// Pairs a library method with the OpenSSL cipher that judges it. The name serves twice: it is what
// EVP_CIPHER_fetch looks up and what evp_cipher_name must return.
struct Record {
  const char *name;  // OpenSSL's
  const CipherMethod *(*get)(void);
  bool block;  // ECB and CBC: padding applies
};

const std::vector<Record> &records() {
  // The _select getters carry the same OpenSSL name as the plain ECB ones, so both are held to the
  // same reference output. The 192-bit and 256-bit CFB rows use the cfb128 getters, while the NIST
  // test goes through the cfb ones.
  static const std::vector<Record> r = {
      {"AES-128-ECB", evp_cipher_aes_128_ecb, true},
      {"AES-128-ECB", evp_cipher_aes_128_ecb_select, true},
      {"AES-128-CBC", evp_cipher_aes_128_cbc, true},
      {"AES-128-CTR", evp_cipher_aes_128_ctr, false},
      {"AES-128-OFB", evp_cipher_aes_128_ofb, false},
      {"AES-128-CFB", cipher_aes_128_cfb, false},
      {"AES-128-CFB8", cipher_aes_128_cfb8, false},
      {"AES-128-CFB1", cipher_aes_128_cfb1, false},
      {"AES-192-ECB", evp_cipher_aes_192_ecb, true},
      {"AES-192-ECB", evp_cipher_aes_192_ecb_select, true},
      {"AES-192-CBC", evp_cipher_aes_192_cbc, true},
      {"AES-192-CTR", evp_cipher_aes_192_ctr, false},
      {"AES-192-OFB", evp_cipher_aes_192_ofb, false},
      {"AES-192-CFB", cipher_aes_192_cfb128, false},
      {"AES-192-CFB8", cipher_aes_192_cfb8, false},
      {"AES-192-CFB1", cipher_aes_192_cfb1, false},
      {"AES-256-ECB", evp_cipher_aes_256_ecb, true},
      {"AES-256-ECB", evp_cipher_aes_256_ecb_select, true},
      {"AES-256-CBC", evp_cipher_aes_256_cbc, true},
      {"AES-256-CTR", evp_cipher_aes_256_ctr, false},
      {"AES-256-OFB", evp_cipher_aes_256_ofb, false},
      {"AES-256-CFB", cipher_aes_256_cfb128, false},
      {"AES-256-CFB8", cipher_aes_256_cfb8, false},
      {"AES-256-CFB1", cipher_aes_256_cfb1, false},
  };
  return r;
}

// Each record encrypts in random pieces and must match OpenSSL's single call byte for byte. It
// then decrypts OpenSSL's ciphertext, cut up afresh, back to the plaintext. Comparing with an
// independent implementation catches an error that encryption and decryption share, which a round
// trip alone would miss.
TEST(OzmLcCipherCtx, EveryAesRecordMatchesOpenSslOverRandomChunking) {
  for (const Record &r : records()) {
    const CipherMethod *m = r.get();
    SCOPED_TRACE(r.name);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(evp_cipher_name(m), r.name);
    for (int trial = 0; trial < 12; trial++) {
      Bytes key = random_bytes(m->key_len), iv = random_bytes(m->iv_len);
      // Even trials of the block records run with padding and odd ones without; the stream records
      // never use it.
      const bool padding = r.block && trial % 2 == 0;
      size_t len = ozm_lc_test::random_below(200);
      // Without padding the final refuses leftover bytes, so the length is rounded down to whole
      // blocks: 199 becomes 192.
      if (r.block && !padding) len -= len % 16;
      Bytes plain = random_bytes(len), want, got, back;
      ASSERT_TRUE(theirs(r.name, key, iv, plain, true, padding, &want));
      ASSERT_TRUE(ours(m, key, iv, plain, true, padding, random_pieces(len), &got));
      ASSERT_EQ(ozm_lc_test::to_hex(got), ozm_lc_test::to_hex(want)) << "length " << len;
      // The cuts are drawn for the ciphertext's own length, which is longer than the plaintext
      // when padding is on: 20 bytes of text become 32.
      ASSERT_TRUE(ours(m, key, iv, want, false, padding, random_pieces(want.size()), &back));
      ASSERT_EQ(back, plain);
    }
  }
}

TEST(OzmLcCipherCtx, Cfb1CountsBitsWithTheLengthFlag) {
  for (int trial = 0; trial < 20; trial++) {
    Bytes key = random_bytes(16), iv = random_bytes(16), plain = random_bytes(8);
    // The bit count of a single update; the bits after it stay zero.
    size_t bits = 1 + ozm_lc_test::random_below(60);
    Bytes want, got;
    // OpenSSL encrypts the whole 64 bits. In CFB-1 a ciphertext bit depends on no later plaintext
    // bit, so the first bits of this result are the reference for a shorter message under the same
    // key and IV.
    ASSERT_TRUE(theirs("AES-128-CFB1", key, iv, plain, true, false, &want));
    Ctx ctx;
    ASSERT_TRUE(evp_encrypt_init_ex(&ctx, cipher_aes_128_cfb1(), nullptr, key.data(), iv.data()));
    // With this flag the length given to update and the length it reports are bits, not bytes.
    evp_cipher_ctx_set_flags(&ctx, OZM_CIPH_FLAG_LENGTH_BITS);
    // The zero fill matters: the loop below expects each bit past the message to be zero, which
    // shows that the last partial byte is not filled with extra output.
    got.assign(8, 0);
    int n = 0;
    ASSERT_TRUE(evp_encrypt_update(&ctx, got.data(), &n, plain.data(), static_cast<int>(bits)));
    EXPECT_EQ(static_cast<size_t>(n), bits);
    for (size_t b = 0; b < 64; b++) {
      // Bits count from the top of each byte: bit 10 is in byte 1, shifted down by 7 - 2 = 5.
      int bit = (got[b / 8] >> (7 - b % 8)) & 1;
      int ref = b < bits ? (want[b / 8] >> (7 - b % 8)) & 1 : 0;
      ASSERT_EQ(bit, ref) << "bit " << b << " of " << bits;
    }
  }
}

// One rule of the context per row: |run| returns whether the last call
// succeeded; |want| is the reason it must have queued (none when it
// succeeds).
struct RuleCase {
  const char *name;
  std::function<bool(CipherCtx *)> run;
  // When this is true the loop does not compare want, so the {0, 0} in those rows is just a
  // filler.
  bool ok;
  std::pair<uint32_t, uint32_t> want;
};

TEST(OzmLcCipherCtx, PoisoningPaddingAndCopyRules) {
  // The key array is longer than AES-128 needs because the rows also use it as input, for updates
  // of 16 and 20 bytes. Static storage lets the cbc lambda use both arrays without capturing them.
  static const uint8_t key[32] = {1, 2, 3}, iv[16] = {9};
  uint8_t out[128];
  auto cbc = [](CipherCtx *c, int enc) {
    return evp_cipher_init_ex(c, evp_cipher_aes_128_cbc(), nullptr, key, iv, enc) == 1;
  };
  // Decrypts |block| (16 bytes of plaintext encrypted raw) through the
  // padding check.
  auto decrypt_raw = [&](CipherCtx *c, const Bytes &last) {
    Bytes ct;
    ozm_lc_test::Bytes k(key, key + 16), v(iv, iv + 16);
    // Encrypting with padding off gives a single ciphertext block that decrypts to exactly the
    // chosen bytes, so a row can place padding that a normal encryption would not produce.
    theirs("AES-128-CBC", k, v, last, true, false, &ct);
    int n;
    cbc(c, 0);
    // The result of this update is not looked at; the row's verdict comes from the final, which is
    // where the padding is judged.
    evp_decrypt_update(c, out, &n, ct.data(), static_cast<int>(ct.size()));
    return evp_decrypt_final_ex(c, out, &n) == 1;
  };
  auto block_ending = [](std::vector<uint8_t> tail) {
    // The tail overwrites the end of a block of 0x41 bytes. The last byte is the claimed padding
    // length, so {17} claims more bytes than a block has.
    Bytes b(16, 0x41);
    std::copy(tail.begin(), tail.end(), b.end() - static_cast<long>(tail.size()));
    return b;
  };
  const std::vector<RuleCase> cases = {
      {"update on a fresh context",
       [&](CipherCtx *c) {
         int n;
         return evp_encrypt_update(c, out, &n, key, 16) == 1;
       },
       false, common_reason(kReasonCalled)},
      {"overflowing update",
       [&](CipherCtx *c) {
         int n;
         cbc(c, 1);
         // The length is 2147483640, seven below INT_MAX, so adding one 16-byte block no longer
         // fits an int. The key array holds just 32 bytes, so the refusal must come before any
         // input is read.
         return evp_encrypt_update(c, out, &n, key, 0x7FFFFFF8) == 1;
       },
       false, common_reason(kReasonOverflow)},
      {"update after a failed update",
       [&](CipherCtx *c) {
         int n;
         cbc(c, 1);
         evp_encrypt_update(c, out, &n, key, 0x7FFFFFF8);
         // Dropping the overflow error here makes sure that the reason found afterwards was queued
         // by the second call. The rows below do this for the same purpose.
         err_queue_clear();
         return evp_encrypt_update(c, out, &n, key, 16) == 1;
       },
       false, common_reason(kReasonCalled)},
      {"final after a failed update",
       [&](CipherCtx *c) {
         int n;
         cbc(c, 1);
         evp_encrypt_update(c, out, &n, key, 0x7FFFFFF8);
         err_queue_clear();
         return evp_encrypt_final_ex(c, out, &n) == 1;
       },
       false, common_reason(kReasonCalled)},
      {"copy of a poisoned context",
       [&](CipherCtx *c) {
         int n;
         cbc(c, 1);
         evp_encrypt_update(c, out, &n, key, 0x7FFFFFF8);
         err_queue_clear();
         Ctx other;
         return evp_cipher_ctx_copy(&other, c) == 1;
       },
       false, common_reason(kReasonCalled)},
      {"init clears the poison",
       [&](CipherCtx *c) {
         int n;
         cbc(c, 1);
         evp_encrypt_update(c, out, &n, key, 0x7FFFFFF8);
         err_queue_clear();
         cbc(c, 1);
         // An encrypting update hands out a completed block at once, so n of 16 shows that the new
         // init left a working context with nothing held over from the failed one.
         return evp_encrypt_update(c, out, &n, key, 16) == 1 && n == 16;
       },
       true,
       {0, 0}},
      {"update without a context",
       [&](CipherCtx *) {
         int n;
         return evp_encrypt_update(nullptr, out, &n, key, 16) == 1;
       },
       false, common_reason(kReasonNull)},
      {"padding byte 0", [&](CipherCtx *c) { return decrypt_raw(c, block_ending({0})); }, false,
       cipher_reason(OZM_CIPHER_R_BAD_DECRYPT)},
      {"padding byte 17", [&](CipherCtx *c) { return decrypt_raw(c, block_ending({17})); }, false,
       cipher_reason(OZM_CIPHER_R_BAD_DECRYPT)},
      {"a wrong padding byte",
       [&](CipherCtx *c) {
         // The last byte claims three padding bytes, but the third from the end is 2, so the check
         // must look at the whole run and not just at the last byte.
         return decrypt_raw(c, block_ending({3, 2, 3, 3}));
       },
       false, cipher_reason(OZM_CIPHER_R_BAD_DECRYPT)},
      {"a byte before the padding is free",
       [&](CipherCtx *c) {
         // Here the last three bytes agree and the 4 in front of them is plaintext, so it must not
         // affect the verdict.
         return decrypt_raw(c, block_ending({4, 3, 3, 3}));
       },
       true,
       {0, 0}},
      {"a full padding block",
       [&](CipherCtx *c) { return decrypt_raw(c, Bytes(16, 16)); },
       true,
       {0, 0}},
      {"sixteen bytes, one of them wrong",
       [&](CipherCtx *c) {
         Bytes b(16, 16);
         // The wrong byte is the first of the block, the farthest one that a padding length of 16
         // has to cover.
         b[0] = 15;
         return decrypt_raw(c, b);
       },
       false, cipher_reason(OZM_CIPHER_R_BAD_DECRYPT)},
      {"ciphertext not a whole number of blocks",
       [&](CipherCtx *c) {
         int n;
         cbc(c, 0);
         // Twenty bytes are one whole block and four left over. The final has no full block to
         // check for padding, which gives a different reason from bad padding.
         evp_decrypt_update(c, out, &n, key, 20);
         return evp_decrypt_final_ex(c, out, &n) == 1;
       },
       false, cipher_reason(OZM_CIPHER_R_WRONG_FINAL_BLOCK_LENGTH)},
      {"leftover bytes without padding",
       [&](CipherCtx *c) {
         int n;
         cbc(c, 1);
         evp_cipher_ctx_set_padding(c, 0);
         // With padding off, the four bytes beyond the first block have nothing to complete them,
         // and the final must report that instead of dropping them.
         evp_encrypt_update(c, out, &n, key, 20);
         return evp_encrypt_final_ex(c, out, &n) == 1;
       },
       false, cipher_reason(OZM_CIPHER_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH)},
      {"key length 24 on AES-128",
       [&](CipherCtx *c) {
         cbc(c, 1);
         return evp_cipher_ctx_set_key_length(c, 24) == 1;
       },
       false, cipher_reason(OZM_CIPHER_R_INVALID_KEY_LENGTH)},
      {"key length 16 on AES-128",
       [&](CipherCtx *c) {
         cbc(c, 1);
         return evp_cipher_ctx_set_key_length(c, 16) == 1;
       },
       true,
       {0, 0}},
      {"init without any cipher",
       [&](CipherCtx *c) { return evp_cipher_init_ex(c, nullptr, nullptr, key, iv, 1) == 1; },
       false, cipher_reason(OZM_CIPHER_R_NO_CIPHER_SET)},
      {"control on a method without one",
       [&](CipherCtx *c) {
         cbc(c, 1);
         return evp_cipher_ctx_ctrl(c, OZM_CTRL_AEAD_SET_IVLEN, 12, nullptr) == 1;
       },
       false, cipher_reason(OZM_CIPHER_R_CTRL_NOT_IMPLEMENTED)},
      {"a control the method does not know",
       [&](CipherCtx *c) {
         // GCM has a control function but no command 99, so the reason differs from the CBC row
         // above, where the method has no control function at all.
         evp_cipher_init_ex(c, evp_cipher_aes_128_gcm(), nullptr, key, nullptr, 1);
         return evp_cipher_ctx_ctrl(c, 99, 0, nullptr) == 1;
       },
       false, cipher_reason(OZM_CIPHER_R_CTRL_OPERATION_NOT_IMPLEMENTED)},
      {"copy of an empty context",
       [&](CipherCtx *c) {
         // The source was set up but never given a cipher. That is reported with its own cipher
         // reason, unlike the copy of a poisoned context.
         Ctx other;
         return evp_cipher_ctx_copy(&other, c) == 1;
       },
       false, cipher_reason(OZM_CIPHER_R_INPUT_NOT_INITIALIZED)},
  };
  for (const RuleCase &rc : cases) {
    SCOPED_TRACE(rc.name);
    // The queue is emptied before each row so that an error left by an earlier row cannot pass for
    // this one's.
    err_queue_clear();
    Ctx ctx;
    EXPECT_EQ(rc.run(&ctx), rc.ok);
    if (!rc.ok) {
      EXPECT_EQ(last_error(), rc.want);
    }
  }
}

TEST(OzmLcCipherCtx, PaddingLengthsAndCipherChangeResetsPadding) {
  static const uint8_t key[16] = {7}, iv[16] = {8};
  uint8_t in[32] = {0}, out[64];
  for (int len : {0, 15, 16, 31}) {
    Ctx ctx;
    ASSERT_TRUE(evp_encrypt_init_ex(&ctx, evp_cipher_aes_128_cbc(), nullptr, key, iv));
    int n = 0, fin = 0;
    ASSERT_TRUE(evp_encrypt_update(&ctx, out, &n, in, len));
    ASSERT_TRUE(evp_encrypt_final_ex(&ctx, out + n, &fin));
    // Padding adds at least one byte, so a whole number of blocks grows by a full block: lengths
    // 0, 15, 16 and 31 give 16, 16, 32 and 32.
    EXPECT_EQ(n + fin, (len / 16 + 1) * 16) << len;
    // Decrypt raw and look at the padding bytes.
    Ctx dec;
    ASSERT_TRUE(evp_decrypt_init_ex(&dec, evp_cipher_aes_128_cbc(), nullptr, key, iv));
    // With padding off the decryption keeps the padding bytes in its output, where the loop below
    // can compare them.
    evp_cipher_ctx_set_padding(&dec, 0);
    uint8_t plain[64];
    int m = 0;
    ASSERT_TRUE(evp_decrypt_update(&dec, plain, &m, out, n + fin));
    // Each padding byte holds the number of padding bytes: length 31 needs one byte of 1, and
    // length 16 needs sixteen bytes of 16.
    const int pad = 16 - len % 16;
    for (int i = len; i < m; i++) EXPECT_EQ(plain[i], pad) << len;
  }
  Ctx ctx;
  ASSERT_TRUE(evp_encrypt_init_ex(&ctx, evp_cipher_aes_128_cbc(), nullptr, key, iv));
  evp_cipher_ctx_set_padding(&ctx, 0);
  // Changing to AES-256 must switch padding on again. The five bytes below then come out as one
  // block of 16; had the earlier setting survived, the final would refuse them. The zeroed 32-byte
  // input array serves as the key.
  ASSERT_TRUE(evp_encrypt_init_ex(&ctx, evp_cipher_aes_256_cbc(), nullptr, in, iv));
  int n = 0, fin = 0;
  ASSERT_TRUE(evp_encrypt_update(&ctx, out, &n, in, 5));
  ASSERT_TRUE(evp_encrypt_final_ex(&ctx, out + n, &fin));
  EXPECT_EQ(n + fin, 16);
}

// GCM through the context, additional data and text in random pieces,
// against OpenSSL; IV lengths 12, 16 and 20 (a buffer of its own).
TEST(OzmLcCipherCtx, GcmRecordsMatchOpenSsl) {
  const CipherMethod *(*gets[3])(void) = {evp_cipher_aes_128_gcm, evp_cipher_aes_192_gcm,
                                          evp_cipher_aes_256_gcm};
  for (auto get : gets) {
    const CipherMethod *m = get();
    for (int trial = 0; trial < 15; trial++) {
      Bytes key = random_bytes(m->key_len);
      const int ivlen = trial % 3 == 0 ? 12 : trial % 3 == 1 ? 16 : 20;
      Bytes iv = random_bytes(static_cast<size_t>(ivlen));
      Bytes aad = random_bytes(ozm_lc_test::random_below(40));
      Bytes msg = random_bytes(ozm_lc_test::random_below(300));
      // The reference is the ciphertext followed by its 16-byte tag, so it is not empty even for
      // an empty message.
      Bytes want = ozm_lc_test::evp_gcm(key, iv, aad, msg, true);
      ASSERT_FALSE(want.empty());
      for (int enc = 1; enc >= 0; enc--) {
        Ctx ctx;
        // The order of the three steps matters. The method must be there to take the IV length,
        // and the length must be set before the init that reads the IV. The -1 in that last init
        // keeps the direction chosen here.
        ASSERT_TRUE(evp_cipher_init_ex(&ctx, m, nullptr, nullptr, nullptr, enc));
        ASSERT_TRUE(evp_cipher_ctx_ctrl(&ctx, OZM_CTRL_AEAD_SET_IVLEN, ivlen, nullptr));
        EXPECT_EQ(EVP_CIPHER_CTX_iv_length(&ctx), static_cast<unsigned>(ivlen));
        ASSERT_TRUE(evp_cipher_init_ex(&ctx, nullptr, nullptr, key.data(), iv.data(), -1));
        int n = 0;
        size_t at = 0;
        for (size_t piece : random_pieces(aad.size())) {
          // A null input is the final call.
          if (piece == 0) continue;
          ASSERT_TRUE(
              evp_cipher_update(&ctx, nullptr, &n, aad.data() + at, static_cast<int>(piece)));
          at += piece;
        }
        // The two branches have different value categories, so the result is a temporary whose
        // life the reference extends to the end of this loop pass.
        const Bytes &in = enc ? msg : Bytes(want.begin(), want.end() - 16);
        if (!enc) {
          // The expected tag follows the ciphertext in the reference. It has to be in place before
          // the final, which compares it with the computed one.
          ASSERT_TRUE(evp_cipher_ctx_ctrl(&ctx, OZM_CTRL_AEAD_SET_TAG, 16,
                                          const_cast<uint8_t *>(want.data() + msg.size())));
        }
        Bytes out(in.size() + 16);
        at = 0;
        // Halfway, a copy carries the message on.
        Ctx copy;
        bool copied = false;
        for (size_t piece : random_pieces(in.size())) {
          if (piece == 0) continue;
          CipherCtx *use = copied ? &copy : &ctx;
          ASSERT_TRUE(
              evp_cipher_update(use, out.data() + at, &n, in.data() + at, static_cast<int>(piece)));
          // GCM holds no output back, so input and output share the one position.
          ASSERT_EQ(static_cast<size_t>(n), piece);
          at += piece;
          // The copy is made after the first piece that reaches the middle. With pieces 3, 4 and 3
          // of a 10-byte message it happens at 7, and the last 3 bytes and the final go through
          // the copy. An empty message makes no copy and finishes on the first context.
          if (!copied && at >= in.size() / 2) {
            ASSERT_TRUE(evp_cipher_ctx_copy(&copy, &ctx));
            copied = true;
          }
        }
        CipherCtx *last = copied ? &copy : &ctx;
        ASSERT_TRUE(evp_cipher_final_ex(last, out.data() + at, &n));
        EXPECT_EQ(n, 0);
        if (enc) {
          // The tag goes right behind the ciphertext, so the buffer can be compared with the
          // reference in one step.
          ASSERT_TRUE(evp_cipher_ctx_ctrl(last, OZM_CTRL_AEAD_GET_TAG, 16, out.data() + at));
          ASSERT_EQ(ozm_lc_test::to_hex(out), ozm_lc_test::to_hex(want));
        } else {
          out.resize(at);
          ASSERT_EQ(out, msg);
        }
      }
      // A changed tag fails in the final.
      Ctx ctx;
      ASSERT_TRUE(evp_cipher_init_ex(&ctx, m, nullptr, nullptr, nullptr, 0));
      ASSERT_TRUE(evp_cipher_ctx_ctrl(&ctx, OZM_CTRL_AEAD_SET_IVLEN, ivlen, nullptr));
      ASSERT_TRUE(evp_cipher_init_ex(&ctx, nullptr, nullptr, key.data(), iv.data(), 0));
      Bytes tag(want.end() - 16, want.end());
      // One bit of the tag is flipped, in a different byte on each trial. Key, IV, additional data
      // and ciphertext are unchanged, so the failure can come from nothing else.
      tag[trial % 16] ^= 1;
      ASSERT_TRUE(evp_cipher_ctx_ctrl(&ctx, OZM_CTRL_AEAD_SET_TAG, 16, tag.data()));
      Bytes out(want.size());
      int n;
      if (!aad.empty()) {
        ASSERT_TRUE(evp_cipher_update(&ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())));
      }
      if (!msg.empty()) {
        ASSERT_TRUE(
            evp_cipher_update(&ctx, out.data(), &n, want.data(), static_cast<int>(msg.size())));
      }
      EXPECT_FALSE(evp_cipher_final_ex(&ctx, out.data(), &n));
    }
  }
}

TEST(OzmLcCipherCtx, GcmControls) {
  static const uint8_t key[16] = {3};
  // The tag buffer has 17 bytes so that the oversized request further down would still have room
  // if it were wrongly granted.
  uint8_t tag[17], buf[16];
  Ctx enc;
  ASSERT_TRUE(evp_encrypt_init_ex(&enc, evp_cipher_aes_128_gcm(), nullptr, key, nullptr));
  // No tag before a final.
  EXPECT_EQ(evp_cipher_ctx_ctrl(&enc, OZM_CTRL_AEAD_GET_TAG, 16, tag), 0);
  // Fixed part of 5 leaves 7 bytes: refused.
  EXPECT_EQ(evp_cipher_ctx_ctrl(&enc, OZM_CTRL_AEAD_SET_IV_FIXED, 5, buf), 0);
  static const uint8_t fixed[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  // Four fixed bytes leave eight of the 12-byte IV for the invocation field.
  ASSERT_EQ(evp_cipher_ctx_ctrl(&enc, OZM_CTRL_AEAD_SET_IV_FIXED, 4, const_cast<uint8_t *>(fixed)),
            1);
  uint8_t inv1[8], inv2[8];
  // This both reports the last eight IV bytes and installs the IV for the next message, which is
  // why the update below works although no IV was ever passed to an init.
  ASSERT_EQ(evp_cipher_ctx_ctrl(&enc, OZM_CTRL_GCM_IV_GEN, 8, inv1), 1);
  int n;
  uint8_t msg[5] = {1, 2, 3, 4, 5}, ct[5];
  ASSERT_TRUE(evp_encrypt_update(&enc, ct, &n, msg, 5));
  ASSERT_TRUE(evp_encrypt_final_ex(&enc, ct, &n));
  EXPECT_EQ(evp_cipher_ctx_ctrl(&enc, OZM_CTRL_AEAD_GET_TAG, 17, tag), 0);
  ASSERT_EQ(evp_cipher_ctx_ctrl(&enc, OZM_CTRL_AEAD_GET_TAG, 16, tag), 1);
  ASSERT_EQ(evp_cipher_ctx_ctrl(&enc, OZM_CTRL_GCM_IV_GEN, 8, inv2), 1);
  // The invocation field counts up by one.
  uint64_t a = 0, b = 0;
  // The field is read as a big-endian 64-bit number. Unsigned arithmetic lets the comparison below
  // hold even if the random start is the largest value and wraps to zero.
  for (int i = 0; i < 8; i++) a = (a << 8) | inv1[i], b = (b << 8) | inv2[i];
  EXPECT_EQ(b, a + 1);

  // The receiver installs the fixed part and the invocation field.
  Bytes iv(fixed, fixed + 4);
  iv.insert(iv.end(), inv1, inv1 + 8);
  Ctx dec;
  ASSERT_TRUE(evp_decrypt_init_ex(&dec, evp_cipher_aes_128_gcm(), nullptr, key, nullptr));
  EXPECT_EQ(evp_cipher_ctx_ctrl(&dec, OZM_CTRL_AEAD_GET_TAG, 16, tag), 0);
  // Decrypting without a tag fails in the final.
  ASSERT_TRUE(evp_cipher_init_ex(&dec, nullptr, nullptr, nullptr, iv.data(), 0));
  uint8_t back[5];
  ASSERT_TRUE(evp_decrypt_update(&dec, back, &n, ct, 5));
  EXPECT_FALSE(evp_decrypt_final_ex(&dec, back, &n));
  // The length -1 stands for the whole 12-byte IV instead of a fixed part. The next control then
  // puts the received invocation field into its last eight bytes. The key from the first init
  // stays in use even though the previous final failed.
  ASSERT_EQ(evp_cipher_ctx_ctrl(&dec, OZM_CTRL_AEAD_SET_IV_FIXED, -1, iv.data()), 1);
  ASSERT_EQ(evp_cipher_ctx_ctrl(&dec, OZM_CTRL_GCM_SET_IV_INV, 8, inv1), 1);
  ASSERT_EQ(evp_cipher_ctx_ctrl(&dec, OZM_CTRL_AEAD_SET_TAG, 16, tag), 1);
  ASSERT_TRUE(evp_decrypt_update(&dec, back, &n, ct, 5));
  ASSERT_TRUE(evp_decrypt_final_ex(&dec, back, &n));
  EXPECT_EQ(memcmp(back, msg, 5), 0);
  // Two encryptions under IV generation never share a random part.
  Ctx other;
  // This context has the same key and fixed part as the first, so a different invocation field is
  // what keeps the two IVs apart.
  ASSERT_TRUE(evp_encrypt_init_ex(&other, evp_cipher_aes_128_gcm(), nullptr, key, nullptr));
  evp_cipher_ctx_ctrl(&other, OZM_CTRL_AEAD_SET_IV_FIXED, 4, const_cast<uint8_t *>(fixed));
  evp_cipher_ctx_ctrl(&other, OZM_CTRL_GCM_IV_GEN, 8, inv2);
  EXPECT_NE(memcmp(inv1, inv2, 8), 0);
}

TEST(OzmLcCipherCtx, XtsMatchesOpenSslAndKeepsItsLimits) {
  const CipherMethod *m = evp_cipher_aes_256_xts();
  for (int trial = 0; trial < 20; trial++) {
    Bytes key = random_bytes(64), iv = random_bytes(16);
    // XTS needs at least one whole block, so lengths start at 16. Most of the drawn lengths are
    // not multiples of 16 and so exercise ciphertext stealing.
    Bytes plain = random_bytes(16 + ozm_lc_test::random_below(300)), want, got, back;
    ASSERT_TRUE(theirs("AES-256-XTS", key, iv, plain, true, false, &want));
    // One data unit per update.
    ASSERT_TRUE(ours(m, key, iv, plain, true, false, {plain.size()}, &got));
    ASSERT_EQ(got, want);
    ASSERT_TRUE(ours(m, key, iv, want, false, false, {want.size()}, &back));
    ASSERT_EQ(back, plain);
  }
  Bytes key = random_bytes(64), iv(16, 0);
  Ctx ctx;
  // Both 32-byte halves of this key are equal, which XTS must refuse at init. The same context
  // accepts a proper key afterwards.
  Bytes dup(64, 0x55);
  EXPECT_FALSE(evp_encrypt_init_ex(&ctx, m, nullptr, dup.data(), iv.data()));
  EXPECT_EQ(last_error(), cipher_reason(OZM_CIPHER_R_XTS_DUPLICATED_KEYS));
  ASSERT_TRUE(evp_encrypt_init_ex(&ctx, m, nullptr, key.data(), iv.data()));
  // One byte more than the limit of 2^24 bytes, which is 2^20 blocks of 16.
  Bytes big((size_t{1} << 24) + 1), out(big.size());
  int n;
  err_queue_clear();
  // Fifteen bytes are less than one block. The update fails but queues no error, so callers cannot
  // count on finding a reason here.
  EXPECT_FALSE(evp_encrypt_update(&ctx, out.data(), &n, big.data(), 15));
  EXPECT_EQ(err_peek_newest(), 0u);
  // The failed update poisoned the context, so it needs an init before it can be used again.
  // Passing just the IV keeps the cipher and the key.
  ASSERT_TRUE(evp_encrypt_init_ex(&ctx, nullptr, nullptr, nullptr, iv.data()));
  EXPECT_TRUE(evp_encrypt_update(&ctx, out.data(), &n, big.data(), 1 << 24));
  ASSERT_TRUE(evp_encrypt_init_ex(&ctx, nullptr, nullptr, nullptr, iv.data()));
  EXPECT_FALSE(evp_encrypt_update(&ctx, out.data(), &n, big.data(), (1 << 24) + 1));
  EXPECT_EQ(last_error(), cipher_reason(OZM_CIPHER_R_XTS_DATA_UNIT_IS_TOO_LARGE));
}

// One update wraps or unwraps one key; OpenSSL needs its wrap-allow flag.
TEST(OzmLcCipherCtx, KeyWrapRecordMatchesOpenSsl) {
  const CipherMethod *m = evp_cipher_aes_256_wrap();
  // RFC 3394 section 4.6: 256 bits of key data under a 256-bit key.
  Bytes kek = hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
  Bytes data = hex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F");
  Bytes want =
      hex("28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21");
  for (int trial = 0; trial < 12; trial++) {
    // Odd trials use an IV of their own and even ones the default, chosen by a null IV. Trial 0 is
    // even, as the known answer requires.
    Bytes iv = trial % 2 ? random_bytes(8) : Bytes();
    Bytes k = trial == 0 ? kek : random_bytes(32);
    // Key data comes in multiples of eight bytes and needs at least two of them, so the random
    // lengths run from 16 to 72.
    Bytes in = trial == 0 ? data : random_bytes(16 + 8 * ozm_lc_test::random_below(8));
    Bytes ref;
    ASSERT_TRUE(
        theirs("id-aes256-wrap", k, iv, in, true, true, &ref, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW));
    // Checking the reference against the published answer first shows that OpenSSL is being called
    // the right way before the other trials rely on it.
    if (trial == 0) {
      ASSERT_EQ(ref, want);
    }
    Ctx ctx;
    ASSERT_TRUE(evp_encrypt_init_ex(&ctx, m, nullptr, k.data(), iv.empty() ? nullptr : iv.data()));
    Bytes out(in.size() + 8);
    int n = 0;
    ASSERT_TRUE(evp_encrypt_update(&ctx, out.data(), &n, in.data(), static_cast<int>(in.size())));
    ASSERT_EQ(static_cast<size_t>(n), out.size());
    ASSERT_EQ(out, ref);
    Ctx dec;
    ASSERT_TRUE(evp_decrypt_init_ex(&dec, m, nullptr, k.data(), iv.empty() ? nullptr : iv.data()));
    // Unwrapping gives eight bytes less than it takes in, so this buffer fits exactly.
    Bytes back(in.size());
    ASSERT_TRUE(
        evp_decrypt_update(&dec, back.data(), &n, ref.data(), static_cast<int>(ref.size())));
    ASSERT_EQ(back, in);
    // A wrong key fails the update and leaves nothing behind.
    Bytes wrong = k;
    wrong[5] ^= 0x10;
    Ctx bad;
    ASSERT_TRUE(
        evp_decrypt_init_ex(&bad, m, nullptr, wrong.data(), iv.empty() ? nullptr : iv.data()));
    // The fill is not zero, so finding zeros afterwards shows that the failed update wiped the
    // buffer and did not merely leave it alone.
    Bytes junk(in.size(), 0xEE);
    EXPECT_FALSE(
        evp_decrypt_update(&bad, junk.data(), &n, ref.data(), static_cast<int>(ref.size())));
    EXPECT_EQ(junk, Bytes(in.size(), 0));
  }
}

// One record of the NIST key-wrap and CFB files: the key/value pairs, the
// section it sits in and whether it is marked FAIL.
struct NistRecord {
  std::map<std::string, std::string> v;
  std::string section;
  bool fail = false;
};

// Reads blocks of "name = value" lines separated by blank lines. A file that cannot be opened
// gives an empty list, which both callers reject with an assertion.
std::vector<NistRecord> read_nist(const std::string &relative) {
  std::vector<NistRecord> out;
  std::ifstream in(std::string(OZM_LC_VECTORS_DIR) + "/" + relative);
  std::string line, section;
  NistRecord cur;
  auto flush = [&] {
    // A block without any pair, such as a comment or a section heading on its own, gives no
    // record. The reset keeps a FAIL mark from reaching the next record.
    if (!cur.v.empty()) out.push_back(cur);
    cur = NistRecord();
  };
  while (std::getline(in, line)) {
    // Without this a blank line ending in CR LF would not count as empty, and neighbouring records
    // would run together.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      flush();
      continue;
    }
    // The section is kept outside the current record because it applies to the records after it
    // until the next heading.
    if (line[0] == '[') section = line;
    if (line == "FAIL") cur.fail = true;
    size_t eq = line.find(" = ");
    // Headings are skipped by their first character because they may contain " = " themselves and
    // would otherwise be stored as a pair.
    if (line[0] == '#' || line[0] == '[' || eq == std::string::npos) continue;
    cur.v[line.substr(0, eq)] = line.substr(eq + 3);
    cur.section = section;
  }
  // The last record may end at the end of the file with no blank line after it.
  flush();
  return out;
}

TEST(OzmLcKeyWrap, NistFilesIncludingTheInverseCipherForms) {
  int checked = 0, refused = 0;
  for (const char *kind : {"KW", "KWP"}) {
    for (const char *dir : {"AE", "AD"}) {
      for (const char *bits : {"128", "192", "256"}) {
        for (const char *inv : {"", "_inv"}) {
          std::string file =
              std::string("keywrap/kwtestvectors/") + kind + "_" + dir + "_" + bits + inv + ".txt";
          SCOPED_TRACE(file);
          auto recs = read_nist(file);
          ASSERT_FALSE(recs.empty());
          // For "KW" the index 2 is the terminating zero, so this read stays inside the string.
          const bool inverse = inv[0] != 0, padded = kind[2] == 'P';
          // The _inv files swap the AES directions.
          BlockFunction fwd = inverse ? aes_decrypt_block : aes_encrypt_block;
          // The unwrapping direction is always the opposite of the wrapping one, in the _inv files
          // too.
          BlockFunction back = inverse ? aes_encrypt_block : aes_decrypt_block;
          for (const NistRecord &r : recs) {
            Bytes k = hex(r.v.at("K")), c = hex(r.v.at("C"));
            // Each schedule must fit the block function it is used with, so fk goes with fwd and
            // bk with back, and both swap together for the _inv files.
            AesKey fk, bk;
            const unsigned kb = static_cast<unsigned>(k.size() * 8);
            (inverse ? AES_set_decrypt_key : AES_set_encrypt_key)(k.data(), kb, &fk);
            (inverse ? AES_set_encrypt_key : AES_set_decrypt_key)(k.data(), kb, &bk);
            // The fill and the odd starting length make it visible whether a refused unwrap
            // cleared the output, left it alone or forgot to set the length.
            Bytes out(c.size() + 8, 0xCC);
            size_t out_len = 99;
            int ok;
            if (padded) {
              ok = aes_key_unwrap_padded_with(&bk, out.data(), &out_len, out.size(), c.data(),
                                              c.size(), back);
            } else {
              int r2 = aes_key_unwrap_with(&bk, nullptr, out.data(), c.data(), c.size(), back);
              // The plain unwrap returns a length or -1, while the padded one returns 1 or 0 and
              // stores the length. This brings both to one form for the checks below.
              ok = r2 >= 0;
              out_len = ok ? static_cast<size_t>(r2) : 0;
            }
            if (r.fail) {
              ASSERT_EQ(ok, 0) << r.v.at("C");
              EXPECT_EQ(out_len, 0u);
              // No unverified byte stays in the output; a refused length
              // writes nothing.
              const bool length_ok = c.size() % 8 == 0 && c.size() >= (padded ? 16u : 24u);
              // Writing the bound as i + 8 keeps it from wrapping around when the ciphertext is
              // shorter than eight bytes. The loop covers the room that the plaintext would take.
              for (size_t i = 0; i + 8 < c.size(); i++)
                ASSERT_EQ(out[i], length_ok ? 0 : 0xCC) << i;
              refused++;
              continue;
            }
            ASSERT_EQ(ok, 1) << r.v.at("C");
            Bytes p = hex(r.v.at("P"));
            out.resize(out_len);
            ASSERT_EQ(out, p);
            // And wrapping gives the same bytes back.
            Bytes w(p.size() + 16);
            size_t w_len = 0;
            if (padded) {
              ASSERT_EQ(aes_key_wrap_padded_with(&fk, w.data(), &w_len, w.size(), p.data(),
                                                 p.size(), fwd),
                        1);
            } else {
              int r3 = aes_key_wrap_with(&fk, nullptr, w.data(), p.data(), p.size(), fwd);
              ASSERT_GT(r3, 0);
              w_len = static_cast<size_t>(r3);
            }
            w.resize(w_len);
            ASSERT_EQ(w, c);
            checked++;
          }
        }
      }
    }
  }
  // These floors keep the test from passing when the files parse into few or no usable records.
  EXPECT_GT(checked, 1000);
  EXPECT_GT(refused, 500);
}

TEST(OzmLcKeyWrap, LengthLimitsAndPaddedEdges) {
  AesKey enc, dec;
  Bytes k = random_bytes(16);
  AES_set_encrypt_key(k.data(), 128, &enc);
  AES_set_decrypt_key(k.data(), 128, &dec);
  uint8_t in[64] = {1, 2, 3}, out[80];
  // A single group of eight bytes is too short to wrap, and 20 is not a multiple of eight; 16 is
  // the smallest length accepted here.
  EXPECT_EQ(aes_key_wrap(&enc, nullptr, out, in, 8), -1);
  EXPECT_EQ(aes_key_wrap(&enc, nullptr, out, in, 20), -1);
  EXPECT_EQ(aes_key_wrap(&enc, nullptr, out, in, 16), 24);
  EXPECT_EQ(aes_key_unwrap(&dec, nullptr, in, out, 16), -1);
  // Another IV on one side only.
  static const uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(aes_key_wrap(&enc, iv, out, in, 16), 24);
  uint8_t back[16];
  EXPECT_EQ(aes_key_unwrap(&dec, nullptr, back, out, 24), -1);
  EXPECT_EQ(aes_key_unwrap(&dec, iv, back, out, 24), 16);
  size_t n = 7;
  for (size_t len : {1, 8, 9, 16, 17}) {
    ASSERT_EQ(aes_key_wrap_padded(&enc, out, &n, sizeof(out), in, len), 1);
    // The text is rounded up to a multiple of eight and grows by eight: lengths 1 and 8 give 16, 9
    // and 16 give 24, and 17 gives 32.
    EXPECT_EQ(n, len <= 8 ? 16 : (len + 7) / 8 * 8 + 8);
    // The room needed is the padded length, not the real one: for length 9 the wrapped size is 24,
    // so 16 bytes are needed and 15 are refused. For length 17 the stated room of 23 is more than
    // back holds, so the refusal must come before anything is written.
    size_t wrapped = n, got = 0;
    // One byte short of room.
    EXPECT_EQ(aes_key_unwrap_padded(&dec, back, &got, wrapped - 9, out, wrapped), 0);
    uint8_t plain[72];
    ASSERT_EQ(aes_key_unwrap_padded(&dec, plain, &got, sizeof(plain), out, wrapped), 1);
    EXPECT_EQ(got, len);
    EXPECT_EQ(memcmp(plain, in, len), 0);
    // The expression gives one byte less than needed above length 8 and exactly enough up to it:
    // length 9 gets 23 of 24 bytes and fails, while length 1 gets 16 of 16 and succeeds.
    EXPECT_EQ(
        aes_key_wrap_padded(&enc, out, &n, (len + 7) / 8 * 8 + 7 + (len <= 8 ? 1 : 0), in, len),
        len <= 8 ? 1 : 0);
  }
  EXPECT_EQ(aes_key_wrap_padded(&enc, out, &n, sizeof(out), in, 0), 0);
  EXPECT_EQ(n, 0u);
  // A recorded length of 0, one outside the last semiblock, and a non-zero
  // padding byte, each made by wrapping a chosen block under the plain wrap.
  struct Forged {
    const char *name;
    uint32_t claimed;
    uint8_t pad_byte;
  };
  // Twenty-four bytes of padded text can stand for 17 to 24 real ones, so 0, 16 and 25 are out of
  // range. Length 20 is valid, which leaves the non-zero last byte as the one reason to refuse the
  // fourth case.
  for (Forged f : {Forged{"length 0", 0, 0}, Forged{"length 25 in 24 bytes", 25, 0},
                   Forged{"length 16 in 24 bytes", 16, 0}, Forged{"non-zero padding", 20, 1}}) {
    SCOPED_TRACE(f.name);
    // This is the integrity block of the padded wrap in RFC 5649: four constant bytes, then the
    // length in big-endian order, so 25 ends in 00 00 00 19.
    uint8_t a[8] = {0xA6,
                    0x59,
                    0x59,
                    0xA6,
                    static_cast<uint8_t>(f.claimed >> 24),
                    static_cast<uint8_t>(f.claimed >> 16),
                    static_cast<uint8_t>(f.claimed >> 8),
                    static_cast<uint8_t>(f.claimed)};
    uint8_t data[24] = {0};
    data[23] = f.pad_byte;
    uint8_t wrapped[32];
    // The plain wrap takes this block as its IV, so the result unwraps correctly as far as the
    // cipher goes, and only the checks on length and padding can refuse it.
    ASSERT_EQ(aes_key_wrap(&enc, a, wrapped, data, 24), 32);
    uint8_t plain[24];
    size_t got = 5;
    EXPECT_EQ(aes_key_unwrap_padded(&dec, plain, &got, sizeof(plain), wrapped, 32), 0);
    EXPECT_EQ(got, 0u);
  }
}

// CFB-1, CFB-8 and CFB-128 known answers through the context; CFB-1's files
// give one bit per digit.
TEST(OzmLcCipherCtx, NistCfbFiles) {
  int checked = 0;
  for (const char *mode : {"CFB1", "CFB8", "CFB128"}) {
    for (const char *set : {"GFSbox", "KeySbox", "MMT", "VarKey", "VarTxt"}) {
      for (const char *bits : {"128", "192", "256"}) {
        std::string file = std::string("ciphers/AES/CFB/") + mode + set + bits + ".rsp";
        SCOPED_TRACE(file);
        auto recs = read_nist(file);
        ASSERT_FALSE(recs.empty());
        const int kb = std::stoi(bits);
        const CipherMethod *m = nullptr;
        // The mode is a char pointer, so it is compared through a std::string; == on two pointers
        // would compare addresses.
        if (mode == std::string("CFB1"))
          m = kb == 128   ? cipher_aes_128_cfb1()
              : kb == 192 ? cipher_aes_192_cfb1()
                          : cipher_aes_256_cfb1();
        else if (mode == std::string("CFB8"))
          m = kb == 128   ? cipher_aes_128_cfb8()
              : kb == 192 ? cipher_aes_192_cfb8()
                          : cipher_aes_256_cfb8();
        else
          m = kb == 128   ? cipher_aes_128_cfb()
              : kb == 192 ? cipher_aes_192_cfb()
                          : cipher_aes_256_cfb();
        const bool bitwise = mode == std::string("CFB1");
        auto unpack = [&](const std::string &s) {
          if (!bitwise) return hex(s);
          Bytes b((s.size() + 7) / 8, 0);
          // The first digit goes to the top bit, so "1011" becomes the single byte 0xB0. The
          // length in bits is then known only from the digit string.
          for (size_t i = 0; i < s.size(); i++)
            if (s[i] == '1') b[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
          return b;
        };
        for (const NistRecord &r : recs) {
          // A record belongs to the encrypt half or the decrypt half by its section, and that
          // decides which of its two texts is the input.
          const bool enc = r.section == "[ENCRYPT]";
          Bytes key = hex(r.v.at("KEY")), iv = hex(r.v.at("IV"));
          const std::string &from = r.v.at(enc ? "PLAINTEXT" : "CIPHERTEXT");
          const std::string &to = r.v.at(enc ? "CIPHERTEXT" : "PLAINTEXT");
          Bytes in = unpack(from), want = unpack(to), got;
          // CFB-1 does not go through ours, which would pass byte counts. The update here gets the
          // number of digits as its length in bits, so a one-digit text is a one-bit message in a
          // one-byte buffer.
          if (bitwise) {
            Ctx ctx;
            ASSERT_TRUE(evp_cipher_init_ex(&ctx, m, nullptr, key.data(), iv.data(), enc));
            evp_cipher_ctx_set_flags(&ctx, OZM_CIPH_FLAG_LENGTH_BITS);
            got.assign(in.size(), 0);
            int n = 0;
            ASSERT_TRUE(
                evp_cipher_update(&ctx, got.data(), &n, in.data(), static_cast<int>(from.size())));
          } else {
            ASSERT_TRUE(ours(m, key, iv, in, enc, false, random_pieces(in.size()), &got));
          }
          ASSERT_EQ(ozm_lc_test::to_hex(got), ozm_lc_test::to_hex(want)) << r.v.at("COUNT");
          checked++;
        }
      }
    }
  }
  EXPECT_GT(checked, 1000);
}

}  // namespace

}  // namespace cipher_ctx_test
