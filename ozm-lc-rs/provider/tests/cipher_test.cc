/*
 * Runs AEAD ciphers from two library contexts, ours() and reference(), over the same inputs and
 * compares ciphertexts, tags, reported lengths and refusals. Plain messages and TLS 1.3 records go
 * through seal and open, with one init per message. TLS 1.2 records go through tls12_init once,
 * then through tls12_seal or tls12_open per record, with the sequence number carried in the
 * additional data. A context keeps its key between messages, and a sealing GCM record context also
 * holds sequence numbers to growing order, so the order of calls matters wherever a test reuses
 * one. Inputs come from pattern with equal arguments on both sides, which makes results comparable
 * byte for byte.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/prov_ssl.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "provider_test_util.h"
#include "test_util.h"

namespace ozm_lc_rs::provider::cipher_test {
namespace {

using ozm_lc_rs::test::hex;
using ozm_lc_rs::test::pattern;
using test::ours;
using test::reference;
using test::take_errors;
using Bytes = std::vector<std::uint8_t>;

struct Free {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER, Free>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Free>;

// Gives null when no provider in |lib| offers the name; seal and open turn that into an empty
// result.
Cipher fetch(OSSL_LIB_CTX* lib, const char* name) {
  return Cipher(EVP_CIPHER_fetch(lib, name, nullptr));
}

// Asks the default provider, not ours, so a wrong key length in ours shows up as a failure instead
// of quietly changing the test's key. Gives 0 when the name cannot be fetched.
std::size_t key_len_of(const char* name) {
  Cipher cipher = fetch(reference(), name);
  return cipher ? static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher.get())) : 0;
}

class CipherNames : public ::testing::TestWithParam<const char*> {};

// The two GCM ciphers each appear under three names, one of them an object identifier, so the
// tests below also prove that the aliases lead to a working cipher.
INSTANTIATE_TEST_SUITE_P(Names, CipherNames,
                         ::testing::Values("AES-128-GCM", "id-aes128-GCM", "2.16.840.1.101.3.4.1.6",
                                           "aes-256-gcm", "id-aes256-GCM",
                                           "2.16.840.1.101.3.4.1.46", "ChaCha20-Poly1305"));

TEST_P(CipherNames, DescribeThemselvesAsTheDefaultProvidersDo) {
  Cipher mine = fetch(ours(), GetParam()), theirs = fetch(reference(), GetParam());
  ASSERT_NE(mine, nullptr) << take_errors();
  ASSERT_NE(theirs, nullptr);
  // Confirms that the fetch landed in the provider under test; otherwise the comparisons below
  // could set the default provider against itself.
  EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_CIPHER_get0_provider(mine.get())), "ozmlc");
  EXPECT_EQ(EVP_CIPHER_get_key_length(mine.get()), EVP_CIPHER_get_key_length(theirs.get()));
  EXPECT_EQ(EVP_CIPHER_get_iv_length(mine.get()), EVP_CIPHER_get_iv_length(theirs.get()));
  EXPECT_EQ(EVP_CIPHER_get_block_size(mine.get()), EVP_CIPHER_get_block_size(theirs.get()));
  EXPECT_EQ(EVP_CIPHER_get_mode(mine.get()), EVP_CIPHER_get_mode(theirs.get()));
  EXPECT_EQ(EVP_CIPHER_get_flags(mine.get()), EVP_CIPHER_get_flags(theirs.get()));
}

// The ciphertext is as long as the plaintext, and the 16-byte tag is held apart from it.
struct Sealed {
  Bytes ciphertext;
  Bytes tag;
};

// A message as libssl's TLS 1.3 records go: nonce at init, additional data
// in updates without output, the data in one update, final, the tag.
std::optional<Sealed> seal(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const Bytes& key,
                           const Bytes& iv, const std::vector<Bytes>& aad, const Bytes& plain) {
  // A null cipher and an empty key leave those from the context's last init in place, so a later
  // message needs just a new nonce. The nonce is read through a bare pointer, so |iv| must hold
  // the 12 bytes the cipher expects.
  if (EVP_EncryptInit_ex(ctx, cipher, nullptr, key.empty() ? nullptr : key.data(), iv.data()) != 1)
    return std::nullopt;
  int len = 0;
  // A null output pointer is what marks an update as additional data. Parts are fed one by one, so
  // splitting them must not change the tag.
  for (const auto& part : aad)
    if (EVP_EncryptUpdate(ctx, nullptr, &len, part.data(), static_cast<int>(part.size())) != 1)
      return std::nullopt;
  Sealed out;
  out.ciphertext.resize(plain.size() + 16);
  int n = 0;
  if (EVP_EncryptUpdate(ctx, out.ciphertext.data(), &n, plain.data(),
                        static_cast<int>(plain.size())) != 1)
    return std::nullopt;
  int f = 0;
  // The data update has already produced the whole ciphertext, so final may add no bytes; it must
  // still run before the tag is read.
  if (EVP_EncryptFinal_ex(ctx, out.ciphertext.data() + n, &f) != 1 || f != 0) return std::nullopt;
  out.ciphertext.resize(n);
  out.tag.resize(16);
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.tag.data()) != 1) return std::nullopt;
  return out;
}

// Works on a fresh context, so nothing carries over from an earlier message and |key| must not be
// empty.
std::optional<Sealed> seal(OSSL_LIB_CTX* lib, const char* name, const Bytes& key, const Bytes& iv,
                           const std::vector<Bytes>& aad, const Bytes& plain) {
  Cipher cipher = fetch(lib, name);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!cipher) return std::nullopt;
  return seal(ctx.get(), cipher.get(), key, iv, aad, plain);
}

// The plaintext when the tag checks; |out| is what the output buffer holds
// afterwards either way.
std::optional<Bytes> open(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const Bytes& key,
                          const Bytes& iv, const std::vector<Bytes>& aad, const Sealed& sealed,
                          Bytes* out = nullptr) {
  // The 0xee filling makes bytes the cipher never wrote recognisable. The copy made at once gives
  // |out| a defined value even when init or the tag is refused.
  Bytes buffer(sealed.ciphertext.size() + 16, 0xee);
  if (out) *out = buffer;
  if (EVP_DecryptInit_ex(ctx, cipher, nullptr, key.empty() ? nullptr : key.data(), iv.data()) != 1)
    return std::nullopt;
  // The tag goes in before the data because our cipher checks it within the data update. It is
  // copied because the control takes a pointer to non-const.
  Bytes tag = sealed.tag;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) != 1) return std::nullopt;
  int len = 0;
  for (const auto& part : aad)
    if (EVP_DecryptUpdate(ctx, nullptr, &len, part.data(), static_cast<int>(part.size())) != 1)
      return std::nullopt;
  int n = 0;
  bool ok = EVP_DecryptUpdate(ctx, buffer.data(), &n, sealed.ciphertext.data(),
                              static_cast<int>(sealed.ciphertext.size())) == 1;
  int f = 0;
  // Final runs only after a good update, and it too may add no bytes.
  ok = ok && EVP_DecryptFinal_ex(ctx, buffer.data() + n, &f) == 1 && f == 0;
  // Copied before the result is looked at, so that a caller can see what a failed opening left in
  // the buffer.
  if (out) *out = buffer;
  if (!ok) return std::nullopt;
  buffer.resize(n);
  return buffer;
}

std::optional<Bytes> open(OSSL_LIB_CTX* lib, const char* name, const Bytes& key, const Bytes& iv,
                          const std::vector<Bytes>& aad, const Sealed& sealed,
                          Bytes* out = nullptr) {
  Cipher cipher = fetch(lib, name);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!cipher) return std::nullopt;
  return open(ctx.get(), cipher.get(), key, iv, aad, sealed, out);
}

// Two missing results count as different, so a failure shared by both providers cannot pass as
// agreement.
bool same(const std::optional<Sealed>& a, const std::optional<Sealed>& b) {
  return a && b && a->ciphertext == b->ciphertext && a->tag == b->tag;
}

// The lengths a context reports, in the core's size_t and in a narrower
// integer, and the tag after a seal: the IV and key lengths and the tag as
// the default provider's, the tag length (which the default provider's
// ChaCha20-Poly1305 leaves unanswered) the fixed 16.
TEST_P(CipherNames, ContextParametersAnswerAsTheDefaultProvidersDo) {
  const char* name = GetParam();
  Bytes key = pattern(key_len_of(name), 1), iv = pattern(12, 2), plain = pattern(100, 3);
  // The same parameter read at two widths. Everything starts at 0, so an answer that was never
  // written stands out.
  struct Answer {
    std::size_t wide = 0;
    unsigned narrow = 0;
    std::size_t wide_size = 0, narrow_size = 0;
    int ok = 0;
  };
  const struct {
    const char* param;
    // Set where our answer is held to a constant; empty where it is held to the default provider's
    // answer.
    std::optional<std::size_t> fixed;
  } params[] = {{OSSL_CIPHER_PARAM_IVLEN, std::nullopt},
                {OSSL_CIPHER_PARAM_KEYLEN, std::nullopt},
                {OSSL_CIPHER_PARAM_AEAD_TAGLEN, 16}};
  for (const auto& [param, fixed] : params) {
    SCOPED_TRACE(param);
    Answer answers[2];
    Bytes tags[2];
    OSSL_LIB_CTX* libs[2] = {ours(), reference()};
    // Index 0 is ours and index 1 the default provider; the checks after the loop rely on that
    // order.
    for (int i = 0; i < 2; ++i) {
      Cipher cipher = fetch(libs[i], name);
      CipherCtx ctx(EVP_CIPHER_CTX_new());
      ASSERT_NE(cipher, nullptr);
      auto sealed = seal(ctx.get(), cipher.get(), key, iv, {pattern(13, 4)}, plain);
      ASSERT_TRUE(sealed) << take_errors();
      OSSL_PARAM wide[] = {OSSL_PARAM_construct_size_t(param, &answers[i].wide),
                           OSSL_PARAM_construct_end()};
      OSSL_PARAM narrow[] = {OSSL_PARAM_construct_uint(param, &answers[i].narrow),
                             OSSL_PARAM_construct_end()};
      // Each call returns 1 on success, so a sum of 2 means that both widths were answered.
      answers[i].ok =
          EVP_CIPHER_CTX_get_params(ctx.get(), wide) + EVP_CIPHER_CTX_get_params(ctx.get(), narrow);
      answers[i].wide_size = wide[0].return_size;
      answers[i].narrow_size = narrow[0].return_size;
      // Read through the parameter interface, while seal read it by control; the two ways must
      // give the same 16 bytes.
      tags[i].assign(16, 0);
      OSSL_PARAM tag[] = {
          OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tags[i].data(), 16),
          OSSL_PARAM_construct_end()};
      ASSERT_EQ(EVP_CIPHER_CTX_get_params(ctx.get(), tag), 1) << take_errors();
      EXPECT_EQ(tags[i], sealed->tag);
      // The reported size is checked for our provider alone.
      if (i == 0) {
        EXPECT_EQ(tag[0].return_size, 16u);
      }
    }
    EXPECT_EQ(tags[0], tags[1]);
    EXPECT_EQ(answers[0].ok, 2);
    EXPECT_EQ(answers[0].wide_size, sizeof(std::size_t));
    EXPECT_EQ(answers[0].narrow_size, sizeof(unsigned));
    if (fixed) {
      EXPECT_EQ(answers[0].wide, *fixed);
      EXPECT_EQ(answers[0].narrow, *fixed);
    } else {
      EXPECT_EQ(answers[0].wide, answers[1].wide);
      EXPECT_EQ(answers[0].narrow, answers[1].narrow);
      EXPECT_EQ(answers[1].ok, 2);
      // Without this, two lengths left at 0 would compare as equal.
      EXPECT_NE(answers[0].wide, 0u);
    }
  }
}

TEST_P(CipherNames, SealAndOpenPlainMessagesAsTheDefaultProviderDoes) {
  const char* name = GetParam();
  Bytes key = pattern(key_len_of(name), 1), iv = pattern(12, 2);
  // No additional data, one short part, one of 13 bytes, and 100 bytes spread over three updates
  // with an empty one in the middle.
  const std::vector<std::vector<Bytes>> aads = {
      {}, {pattern(5, 3)}, {pattern(13, 4)}, {pattern(60, 5), {}, pattern(40, 6)}};
  for (const auto& aad : aads) {
    // The lengths sit on both sides of the 16-byte block: 15 leaves a partial block, 16 fills one
    // and 17 starts a second. 0 covers a message that is authenticated but has no data.
    for (std::size_t len : {0, 1, 15, 16, 17, 1000, 16384}) {
      Bytes plain = pattern(len, 7);
      auto mine = seal(ours(), name, key, iv, aad, plain);
      ASSERT_TRUE(mine) << len << ": " << take_errors();
      ASSERT_TRUE(same(mine, seal(reference(), name, key, iv, aad, plain))) << len;
      EXPECT_EQ(open(ours(), name, key, iv, aad, *mine), plain) << len << ": " << take_errors();

      // A flipped tag bit: the update fails and writes nothing.
      Sealed bad = *mine;
      // The byte moves with the length, so different parts of the tag are tried: 15 flips byte 15,
      // 16 flips byte 0, and 1000 flips byte 8.
      bad.tag[len % 16] ^= 0x10;
      Bytes out;
      EXPECT_FALSE(open(ours(), name, key, iv, aad, bad, &out));
      // open works from a separate input buffer, so a refusal must leave the output wholly at
      // 0xee. OpenInPlaceGivesThePlaintextOrZeroes expects zeroes instead, because there the
      // output holds the ciphertext.
      EXPECT_EQ(out, Bytes(len + 16, 0xee)) << len;
      // So does flipped additional data.
      if (!aad.empty() && !aad[0].empty()) {
        auto other = aad;
        other[0][0] ^= 1;
        EXPECT_FALSE(open(ours(), name, key, iv, other, *mine));
      }
      ERR_clear_error();
    }
  }
}

// In place, as libssl opens records: the plaintext replaces the ciphertext
// only when the tag checks; otherwise the buffer is zeroed.
TEST_P(CipherNames, OpenInPlaceGivesThePlaintextOrZeroes) {
  // Calls the cipher directly instead of through open, which always gives it a second buffer.
  const char* name = GetParam();
  Bytes key = pattern(key_len_of(name), 1), iv = pattern(12, 2), aad = pattern(13, 4);
  for (std::size_t len : {1, 16, 1000, 16384}) {
    Bytes plain = pattern(len, 7);
    auto mine = seal(ours(), name, key, iv, {aad}, plain);
    ASSERT_TRUE(mine) << len << ": " << take_errors();
    for (bool flip : {false, true}) {
      Cipher cipher = fetch(ours(), name);
      ASSERT_NE(cipher, nullptr);
      CipherCtx ctx(EVP_CIPHER_CTX_new());
      Bytes buffer = mine->ciphertext, tag = mine->tag;
      if (flip) tag[len % 16] ^= 0x01;
      int n = 0;
      ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), cipher.get(), nullptr, key.data(), iv.data()), 1);
      ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data()), 1);
      ASSERT_EQ(EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())),
                1);
      // Input and output are the same pointer, and final is not called: this one update has to
      // both check the tag and decide what the buffer holds.
      int opened = EVP_DecryptUpdate(ctx.get(), buffer.data(), &n, buffer.data(),
                                     static_cast<int>(buffer.size()));
      if (flip) {
        EXPECT_NE(opened, 1) << len;
        // The buffer held ciphertext before the call, so zeroes prove that it was overwritten and
        // not just left alone.
        EXPECT_EQ(buffer, Bytes(len, 0)) << len;
      } else {
        EXPECT_EQ(opened, 1) << len << ": " << take_errors();
        EXPECT_EQ(buffer, plain) << len;
      }
      ERR_clear_error();
    }
  }
}

TEST_P(CipherNames, TakeOneDataUpdatePerNonceAndTheTagBeforeOpening) {
  const char* name = GetParam();
  Cipher cipher = fetch(ours(), name);
  ASSERT_NE(cipher, nullptr);
  Bytes key = pattern(key_len_of(name), 1), iv = pattern(12, 2), plain = pattern(40, 3);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(100);
  int n = 0;
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher.get(), nullptr, key.data(), iv.data()), 1);
  ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(), 20), 1);
  EXPECT_EQ(n, 20);
  // The nonce has been used up by the first 20 bytes. A second data update is refused, and so is
  // additional data that arrives after the data.
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(), 20), 0);
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), nullptr, &n, plain.data(), 5), 0);
  ERR_clear_error();

  // Opening with no tag given.
  ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), cipher.get(), nullptr, key.data(), iv.data()), 1);
  // The update itself must fail, not final, since plaintext would otherwise be handed out before
  // any tag had been checked.
  EXPECT_EQ(EVP_DecryptUpdate(ctx.get(), out.data(), &n, plain.data(), 20), 0);
  ERR_clear_error();

  // Other nonce and tag lengths than 12 and 16 are refused.
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher.get(), nullptr, key.data(), nullptr), 1);
  // A refused control may return 0 or a negative value, hence the comparison with LE. Asking for
  // the length already in force, 12, succeeds.
  EXPECT_LE(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 16, nullptr), 0);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr), 1);
  ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), cipher.get(), nullptr, key.data(), iv.data()), 1);
  EXPECT_LE(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 12, out.data()), 0);
  ERR_clear_error();
  // The refused settings above must leave no trace: the context still reports 12, the cipher's key
  // length and 16.
  EXPECT_EQ(EVP_CIPHER_CTX_get_iv_length(ctx.get()), 12);
  EXPECT_EQ(EVP_CIPHER_CTX_get_key_length(ctx.get()), static_cast<int>(key.size()));
  EXPECT_EQ(EVP_CIPHER_CTX_get_tag_length(ctx.get()), 16);
}

// TLS 1.3 records as libssl makes them: the IV XOR the sequence number,
// the record header as additional data, one init per record on one key.
Bytes tls13_nonce(const Bytes& iv, std::uint64_t seq) {
  Bytes nonce = iv;
  // The number is XORed in big-endian order into bytes 4 to 11, and the first four bytes stay as
  // they are. For seq 1 only the last step, i = 7, changes anything: it flips the lowest bit of
  // byte 11. |iv| must be 12 bytes long.
  for (int i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<std::uint8_t>(seq >> (56 - 8 * i));
  return nonce;
}

Bytes tls13_header(std::size_t plain_len) {
  // The header states the length with the tag included. A plaintext of 30 gives 46, or 0x2e, so
  // the header is 17 03 03 00 2e.
  std::size_t len = plain_len + 16;
  return {0x17, 0x03, 0x03, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
}

TEST_P(CipherNames, SealAndOpenTls13RecordsOnOneKey) {
  const char* name = GetParam();
  Cipher mine = fetch(ours(), name), theirs = fetch(reference(), name);
  ASSERT_NE(mine, nullptr);
  Bytes key = pattern(key_len_of(name), 1), iv = pattern(12, 2);
  CipherCtx seal_ctx(EVP_CIPHER_CTX_new()), open_ctx(EVP_CIPHER_CTX_new());
  CipherCtx ref_ctx(EVP_CIPHER_CTX_new());
  // Lengths grow with the number: 1, 701, 1401, 2101 and 2801 bytes. The three contexts live
  // through the whole loop, so each record after the first depends on the key kept from record 0.
  for (std::uint64_t seq = 0; seq < 5; ++seq) {
    Bytes plain = pattern(seq * 700 + 1, static_cast<unsigned>(seq));
    Bytes nonce = tls13_nonce(iv, seq);
    // The key only at the first record, as libssl sets it once per secret.
    Bytes k = seq == 0 ? key : Bytes{};
    auto sealed = seal(seal_ctx.get(), seq == 0 ? mine.get() : nullptr, k, nonce,
                       {tls13_header(plain.size())}, plain);
    ASSERT_TRUE(sealed) << seq << ": " << take_errors();
    auto expected = seal(ref_ctx.get(), seq == 0 ? theirs.get() : nullptr, k, nonce,
                         {tls13_header(plain.size())}, plain);
    EXPECT_TRUE(same(sealed, expected)) << seq;
    // Opens the default provider's record, not our own, so sealing and opening cannot agree on a
    // shared mistake.
    EXPECT_EQ(open(open_ctx.get(), seq == 0 ? mine.get() : nullptr, k, nonce,
                   {tls13_header(plain.size())}, *expected),
              plain)
        << seq << ": " << take_errors();
  }
}

// The GCM record key refuses a sequence number that does not grow, so a
// nonce is never used twice; a plain message under the same key is not
// held to that.
TEST(Tls13Records, AesGcmRefusesASequenceNumberThatDoesNotGrow) {
  Cipher cipher = fetch(ours(), "AES-128-GCM");
  ASSERT_NE(cipher, nullptr);
  Bytes key = pattern(16, 1), iv = pattern(12, 2), plain = pattern(30, 3);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // Numbers 0 and 1 are taken, then 1 and 0 again are refused, being no larger than the last one
  // used. 7 is taken after that: gaps are allowed, and a refusal does not spoil the context.
  ASSERT_TRUE(seal(ctx.get(), cipher.get(), key, tls13_nonce(iv, 0), {tls13_header(30)}, plain));
  ASSERT_TRUE(seal(ctx.get(), nullptr, {}, tls13_nonce(iv, 1), {tls13_header(30)}, plain));
  EXPECT_FALSE(seal(ctx.get(), nullptr, {}, tls13_nonce(iv, 1), {tls13_header(30)}, plain));
  EXPECT_FALSE(seal(ctx.get(), nullptr, {}, tls13_nonce(iv, 0), {tls13_header(30)}, plain));
  EXPECT_TRUE(seal(ctx.get(), nullptr, {}, tls13_nonce(iv, 7), {tls13_header(30)}, plain));
  ERR_clear_error();
  // Additional data that is no record header: a plain message.
  EXPECT_TRUE(seal(ctx.get(), nullptr, {}, tls13_nonce(iv, 0), {pattern(5, 1)}, plain));
}

// TLS 1.2 records as libssl passes them: the key (and ChaCha20-Poly1305's
// IV) at init, GCM's fixed IV by control, the version and MAC size, then
// per record the 13 bytes of additional data and one in-place update.
struct Tls12Setup {
  const char* name;
  bool gcm;
};

bool tls12_init(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, bool gcm, const Bytes& key,
                const Bytes& iv, bool enc) {
  // ChaCha20-Poly1305 gets its full 12-byte IV here. GCM gets none, because only the first 4 bytes
  // of |iv| are fixed; the other 8 of its nonce come with each record.
  if (EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), gcm ? nullptr : iv.data(), enc) != 1)
    return false;
  if (gcm && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IV_FIXED, 4,
                                 const_cast<std::uint8_t*>(iv.data())) <= 0)
    return false;
  // The parameters point at these two locals, so both must live until EVP_CIPHER_CTX_set_params
  // returns. The MAC size is 0 because an AEAD cipher has no separate MAC.
  int version = TLS1_2_VERSION;
  size_t mac_size = 0;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_int(OSSL_CIPHER_PARAM_TLS_VERSION, &version),
                         OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_TLS_MAC_SIZE, &mac_size),
                         OSSL_PARAM_construct_end()};
  return EVP_CIPHER_CTX_set_params(ctx, params) == 1;
}

// Thirteen bytes: the number in eight, big-endian, then type 23, version 03 03 and the length in
// two. Number 4 with length 28 gives 00 00 00 00 00 00 00 04 17 03 03 00 1c.
Bytes tls12_aad(std::uint64_t seq, std::size_t len) {
  Bytes aad;
  for (int i = 0; i < 8; ++i) aad.push_back(static_cast<std::uint8_t>(seq >> (56 - 8 * i)));
  aad.insert(aad.end(),
             {23, 0x03, 0x03, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
  return aad;
}

// Seals |plain| as record |seq|: the record (GCM: explicit nonce first).
std::optional<Bytes> tls12_seal(EVP_CIPHER_CTX* ctx, bool gcm, std::uint64_t seq,
                                const Bytes& plain) {
  std::size_t lead = gcm ? 8 : 0;
  // When sealing, the stated length counts GCM's explicit nonce but not the tag: 20 bytes of
  // plaintext give 28 for GCM and 20 for ChaCha20-Poly1305.
  Bytes aad = tls12_aad(seq, lead + plain.size());
  int pad = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_TLS1_AAD, 13, aad.data());
  // The control answers with the number of bytes the record grows by at its end, which is the
  // tag's 16.
  if (pad != 16) return std::nullopt;
  // The buffer is laid out at full size before the call, since the cipher works in place and
  // writes the nonce and the tag itself. With GCM, 20 bytes of plaintext make 8 + 20 + 16 = 44,
  // and the update must report all 44.
  Bytes record(lead, 0);
  record.insert(record.end(), plain.begin(), plain.end());
  record.resize(record.size() + 16);
  int n = 0;
  if (EVP_CipherUpdate(ctx, record.data(), &n, record.data(), static_cast<int>(record.size())) !=
          1 ||
      n != static_cast<int>(record.size()))
    return std::nullopt;
  return record;
}

// Opens |record| as record |seq|: the plaintext.
std::optional<Bytes> tls12_open(EVP_CIPHER_CTX* ctx, bool gcm, std::uint64_t seq, Bytes record) {
  // When opening, the stated length is that of the whole record, 44 in the same example; the
  // cipher takes off the nonce and the tag to reach the plaintext's 20. |record| is passed by
  // value, so opening in place leaves the caller's copy intact.
  Bytes aad = tls12_aad(seq, record.size());
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_TLS1_AAD, 13, aad.data()) != 16) return std::nullopt;
  int n = 0;
  if (EVP_CipherUpdate(ctx, record.data(), &n, record.data(), static_cast<int>(record.size())) != 1)
    return std::nullopt;
  std::size_t lead = gcm ? 8 : 0;
  // n counts the plaintext alone, which starts after GCM's explicit nonce.
  return Bytes(record.begin() + lead, record.begin() + lead + n);
}

struct Tls12Case {
  const char* label;
  const char* name;
  bool gcm;
  std::vector<std::uint64_t> seqs;  // in sending order
  // Matched with seqs by index, so it needs at least as many entries.
  std::vector<std::size_t> lens;
};

class Tls12Records : public ::testing::TestWithParam<Tls12Case> {};

// The gap cases start late, skip numbers or go past 32 bits: 0x1000000000 would turn into 0 if the
// upper half were lost, and then count as a repeat.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tls12Records,
    ::testing::Values(
        Tls12Case{"Aes128GcmFromZero", "AES-128-GCM", true, {0, 1, 2, 3}, {0, 1, 100, 16384}},
        Tls12Case{
            "Aes256GcmWithGaps", "AES-256-GCM", true, {0, 1, 5, 0x1000000000}, {31, 1, 0, 2000}},
        Tls12Case{"ChaChaFromZero", "ChaCha20-Poly1305", false, {0, 1, 2, 3}, {0, 1, 100, 16384}},
        Tls12Case{
            "ChaChaHighSequence", "ChaCha20-Poly1305", false, {7, 9, 0xffffffffffff}, {64, 3, 1}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_P(Tls12Records, SealAndOpenAsTheDefaultProviderDoes) {
  const Tls12Case& c = GetParam();
  Cipher mine = fetch(ours(), c.name), theirs = fetch(reference(), c.name);
  ASSERT_NE(mine, nullptr);
  Bytes key = pattern(key_len_of(c.name), 1), iv = pattern(12, 2);
  // One context for each provider and direction, kept for all the records of a case, so the
  // sealing ones see the sequence numbers in sending order.
  CipherCtx seal_ctx(EVP_CIPHER_CTX_new()), open_ctx(EVP_CIPHER_CTX_new());
  CipherCtx ref_seal(EVP_CIPHER_CTX_new()), ref_open(EVP_CIPHER_CTX_new());
  ASSERT_TRUE(tls12_init(seal_ctx.get(), mine.get(), c.gcm, key, iv, true)) << take_errors();
  ASSERT_TRUE(tls12_init(open_ctx.get(), mine.get(), c.gcm, key, iv, false)) << take_errors();
  ASSERT_TRUE(tls12_init(ref_seal.get(), theirs.get(), c.gcm, key, iv, true));
  ASSERT_TRUE(tls12_init(ref_open.get(), theirs.get(), c.gcm, key, iv, false));

  for (std::size_t i = 0; i < c.seqs.size(); ++i) {
    std::uint64_t seq = c.seqs[i];
    Bytes plain = pattern(c.lens[i], static_cast<unsigned>(i));
    auto record = tls12_seal(seal_ctx.get(), c.gcm, seq, plain);
    ASSERT_TRUE(record) << i << ": " << take_errors();
    if (c.gcm) {
      // The explicit nonce is the sequence number; the record is GCM under
      // the fixed IV and it, over the header with the payload's length.
      EXPECT_EQ(hex({record->data(), 8}), hex(tls12_aad(seq, 0)).substr(0, 16));
      // Rebuilds the 12-byte nonce from the 4 fixed bytes and the record's own 8, then has the
      // default provider seal the same data as a plain message. That checks the record layout
      // without relying on its TLS path.
      Bytes nonce(iv.begin(), iv.begin() + 4);
      nonce.insert(nonce.end(), record->begin(), record->begin() + 8);
      auto expected = seal(reference(), c.name, key, nonce, {tls12_aad(seq, plain.size())}, plain);
      ASSERT_TRUE(expected);
      EXPECT_EQ(hex({record->data() + 8, plain.size()}), hex(expected->ciphertext));
      EXPECT_EQ(hex({record->data() + 8 + plain.size(), 16}), hex(expected->tag));
    } else {
      // There is no explicit nonce here, so the whole records can be compared.
      auto expected = tls12_seal(ref_seal.get(), false, seq, plain);
      ASSERT_TRUE(expected);
      EXPECT_EQ(hex(*record), hex(*expected)) << i;
    }
    // The default provider opens ours, and ours opens the default's.
    EXPECT_EQ(tls12_open(ref_open.get(), c.gcm, seq, *record), plain) << i;
    // For ChaCha20-Poly1305 our record has just been compared with the default provider's, so it
    // stands in for it. For GCM ref_seal has not sealed this number yet and does so now.
    auto theirs_record = c.gcm ? tls12_seal(ref_seal.get(), true, seq, plain) : record;
    ASSERT_TRUE(theirs_record);
    EXPECT_EQ(tls12_open(open_ctx.get(), c.gcm, seq, *theirs_record), plain)
        << i << ": " << take_errors();

    // A flipped byte anywhere fails the record.
    Bytes bad = *theirs_record;
    // The position moves with i: bytes 0, 7, 14 and 21, taken modulo the record's size. In a GCM
    // record the first two fall in the explicit nonce.
    bad[(i * 7) % bad.size()] ^= 1;
    EXPECT_FALSE(tls12_open(open_ctx.get(), c.gcm, seq, bad)) << i;
    // The record is intact, but the number is part of the authenticated data, so it must not open
    // in another place in the stream.
    EXPECT_FALSE(tls12_open(open_ctx.get(), c.gcm, seq + 1, *theirs_record)) << i;
    ERR_clear_error();
  }
}

TEST(Tls12Records, GcmRefusesARepeatedSequenceNumber) {
  Cipher cipher = fetch(ours(), "AES-128-GCM");
  ASSERT_NE(cipher, nullptr);
  Bytes key = pattern(16, 1), iv = pattern(12, 2), plain = pattern(20, 3);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  ASSERT_TRUE(tls12_init(ctx.get(), cipher.get(), true, key, iv, true));
  // 4 may come first, since a context need not start at 0. After it 4 and 3 are refused, and 5
  // still works on the same context.
  ASSERT_TRUE(tls12_seal(ctx.get(), true, 4, plain));
  EXPECT_FALSE(tls12_seal(ctx.get(), true, 4, plain));
  EXPECT_FALSE(tls12_seal(ctx.get(), true, 3, plain));
  EXPECT_TRUE(tls12_seal(ctx.get(), true, 5, plain));
  ERR_clear_error();
}

TEST(Tls12Records, NeedTheirAdditionalDataAndMatchingLengths) {
  for (auto [name, gcm] : {std::pair{"AES-256-GCM", true}, std::pair{"ChaCha20-Poly1305", false}}) {
    Cipher cipher = fetch(ours(), name);
    ASSERT_NE(cipher, nullptr);
    Bytes key = pattern(32, 1), iv = pattern(12, 2);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    ASSERT_TRUE(tls12_init(ctx.get(), cipher.get(), gcm, key, iv, true));
    Bytes record(60);
    int n = 0;
    // No additional data for this record.
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), record.data(), &n, record.data(), 60), 0) << name;
    // A header whose length is not the record's.
    Bytes aad = tls12_aad(0, 10);
    // The control accepts the header as it stands; the mismatch shows only in the update, where a
    // 60-byte record calls for a stated length of 44, not 10.
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, aad.data()), 16);
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), record.data(), &n, record.data(), 60), 0) << name;
    // Not in place.
    Bytes other(60);
    // 44 is right for both ciphers, because GCM's explicit nonce counts towards the stated length
    // and only the tag is left off. The separate output buffer is then the one thing left to
    // refuse.
    aad = tls12_aad(1, gcm ? 60 - 16 : 60 - 16);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, aad.data()), 16);
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), other.data(), &n, record.data(), 60), 0) << name;
    // Additional data of another length than 13.
    EXPECT_LE(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_TLS1_AAD, 12, aad.data()), 0) << name;
    ERR_clear_error();
  }
}

// A copy of a sealing TLS record context would check its sequence numbers
// apart from the original, and the two could seal under one nonce.
TEST(Tls12Records, ASealingContextIsNotCopiedButAnOpeningOneIs) {
  Cipher cipher = fetch(ours(), "AES-128-GCM");
  ASSERT_NE(cipher, nullptr);
  Bytes key = pattern(16, 1), iv = pattern(12, 2), plain = pattern(20, 3);
  CipherCtx sealing(EVP_CIPHER_CTX_new()), copy(EVP_CIPHER_CTX_new());
  ASSERT_TRUE(tls12_init(sealing.get(), cipher.get(), true, key, iv, true));
  // Refused as soon as the record key is set up, before any record is sealed, and again below once
  // one has been.
  EXPECT_EQ(EVP_CIPHER_CTX_copy(copy.get(), sealing.get()), 0);
  auto record = tls12_seal(sealing.get(), true, 0, plain);
  ASSERT_TRUE(record);
  EXPECT_EQ(EVP_CIPHER_CTX_copy(copy.get(), sealing.get()), 0);
  ERR_clear_error();
  // A plain message's context copies: its nonces are the caller's.
  Bytes nonce = pattern(12, 4);
  CipherCtx plain_ctx(EVP_CIPHER_CTX_new());
  ASSERT_EQ(EVP_EncryptInit_ex(plain_ctx.get(), cipher.get(), nullptr, key.data(), nonce.data()),
            1);
  EXPECT_EQ(EVP_CIPHER_CTX_copy(copy.get(), plain_ctx.get()), 1);

  CipherCtx opening(EVP_CIPHER_CTX_new());
  ASSERT_TRUE(tls12_init(opening.get(), cipher.get(), true, key, iv, false));
  // Opening makes no new nonces, so two contexts on one key do no harm. Both must then open the
  // same record, which shows that the copy works apart from the original.
  ASSERT_EQ(EVP_CIPHER_CTX_copy(copy.get(), opening.get()), 1);
  EXPECT_EQ(tls12_open(copy.get(), true, 0, *record), plain);
  EXPECT_EQ(tls12_open(opening.get(), true, 0, *record), plain);
}

TEST(Ciphers, RefuseWrongKeyLengths) {
  Cipher cipher = fetch(ours(), "AES-128-GCM");
  ASSERT_NE(cipher, nullptr);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // Sets the cipher without a key, so the length is refused on its own account: 32 bytes where
  // AES-128 takes 16.
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher.get(), nullptr, nullptr, nullptr), 1);
  EXPECT_LE(EVP_CIPHER_CTX_set_key_length(ctx.get(), 32), 0);
  ERR_clear_error();
}

}  // namespace
}  // namespace ozm_lc_rs::provider::cipher_test
