/*
 * Tests AEAD sealing and opening, TLS record keys and header protection masks. Expected bytes come
 * from two places: published vectors written into the tables, and OpenSSL, called through
 * reference_seal and reference_mask. Inputs that need no particular value are made by pattern from
 * a length and a seed, so each run uses the same bytes. Refusals are tested next to the successes,
 * including what a refused call leaves in the buffer.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "ozm_lc_rs/aead.h"
#include "test_util.h"

namespace ozm_lc_rs::aead_test {
namespace {

using test::bytes_of;
using test::hex;
using test::pattern;
using test::unhex;

// The text must decode to no more bytes than a nonce holds. Shorter text would leave the remaining
// bytes zero.
Nonce nonce_of(std::string_view hex_text) {
  Nonce nonce{};
  auto bytes = unhex(hex_text);
  std::copy(bytes.begin(), bytes.end(), nonce.begin());
  return nonce;
}

// Whatever is not one of the two AES algorithms is taken as ChaCha20-Poly1305, so a new algorithm
// needs its own line here.
const EVP_CIPHER* reference_cipher(const AeadAlgorithm& algorithm) {
  if (algorithm == AES_128_GCM) return EVP_aes_128_gcm();
  if (algorithm == AES_256_GCM) return EVP_aes_256_gcm();
  return EVP_chacha20_poly1305();
}

// OpenSSL's ciphertext followed by its tag.
std::string reference_seal(const AeadAlgorithm& algorithm, const std::vector<std::uint8_t>& key,
                           const Nonce& nonce, const std::vector<std::uint8_t>& ad,
                           const std::vector<std::uint8_t>& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<std::uint8_t> out(plain.size() + 16);
  int len = 0, total = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, reference_cipher(algorithm), nullptr, key.data(), nonce.data()),
            1);
  // A null output pointer tells OpenSSL that the bytes are additional data. The call also writes
  // len, which is why total is taken only from the plaintext update.
  if (!ad.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &len, ad.data(), static_cast<int>(ad.size())), 1);
  }
  if (!plain.empty()) {
    EXPECT_EQ(
        EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size())), 1);
    total = len;
  }
  // Adds no bytes in these modes, but the tag can be read only after it has run. The tag then goes
  // right behind the ciphertext, at plain.size().
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + total, &len), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plain.size()), 1);
  EVP_CIPHER_CTX_free(ctx);
  return hex(out);
}

// Besides lengths that are off by one, the table gives each AES algorithm the other one's valid
// length, so a check that accepts any known key size would fail.
TEST(SafeAead, KeyLengthsMustMatchTheAlgorithm) {
  struct Case {
    const AeadAlgorithm* algorithm;
    std::size_t len;
    bool accepted;
  };
  const Case cases[] = {
      {&AES_128_GCM, 16, true},        {&AES_128_GCM, 15, false},
      {&AES_128_GCM, 17, false},       {&AES_128_GCM, 32, false},
      {&AES_256_GCM, 32, true},        {&AES_256_GCM, 16, false},
      {&AES_256_GCM, 33, false},       {&CHACHA20_POLY1305, 32, true},
      {&CHACHA20_POLY1305, 31, false}, {&CHACHA20_POLY1305, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(aead_key_new(*c.algorithm, pattern(c.len, 1)).ok(), c.accepted)
        << static_cast<int>(c.algorithm->id) << " " << c.len;
  }
}

// Each vector goes through both ways of sealing, appended and separate tag, and is then opened
// again.
TEST(SafeAead, PublishedVectors) {
  struct Case {
    const AeadAlgorithm* algorithm;
    const char *key, *nonce, *ad;
    std::vector<std::uint8_t> plain;
    const char* cipher_and_tag;
  };
  const Case cases[] = {
      // GCM test case 4 (AES-128, 96-bit IV, additional data).
      {&AES_128_GCM, "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       unhex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0"
             "e2449a6b525b16aedf5a"
             "a0de657ba637b39"),
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac8"
       "4aa051ba30b396a0aa"
       "c973d58e0915bc94fbc3221a5db94fae95ae7121a47"},
      // GCM test case 1: empty plaintext, only the tag.
      {&AES_128_GCM,
       "00000000000000000000000000000000",
       "000000000000000000000000",
       "",
       {},
       "58e2fccefa7e3061367f1d57a4e7455a"},
      // RFC 8439, section 2.8.2.
      {&CHACHA20_POLY1305, "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
       "070000004041424344454647", "50515253c0c1c2c3c4c5c6c7",
       bytes_of("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
                "the future, "
                "sunscreen would be it."),
       "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da9"
       "2728b1a71de0a9e06"
       "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def"
       "08e4b7a9de576d265"
       "86cec64b61161ae10b594f09e26a7e902ecbd0600691"},
  };
  for (const auto& c : cases) {
    auto key = aead_key_new(*c.algorithm, unhex(c.key));
    ASSERT_TRUE(key.ok());
    Nonce nonce = nonce_of(c.nonce);
    auto ad = unhex(c.ad);
    std::vector<std::uint8_t> buffer = c.plain;
    ASSERT_TRUE(aead_seal_append_tag(key.value(), nonce, ad, buffer).ok());
    // Has to come before the opening below, which decrypts in this same buffer and so overwrites
    // the ciphertext.
    EXPECT_EQ(hex(buffer), c.cipher_and_tag);
    // Separate tag: same bytes.
    std::vector<std::uint8_t> separate = c.plain;
    auto tag = aead_seal_separate_tag(key.value(), nonce, ad, separate);
    ASSERT_TRUE(tag.ok());
    EXPECT_EQ(hex(separate) + hex(tag.value()), c.cipher_and_tag);
    auto opened = aead_open_in_place(key.value(), nonce, ad, buffer);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(std::vector<std::uint8_t>(opened->begin(), opened->end()), c.plain);
  }
}

TEST(SafeAead, SealAndOpenMatchTheReference) {
  const AeadAlgorithm* algorithms[] = {&AES_128_GCM, &AES_256_GCM, &CHACHA20_POLY1305};
  // Chosen around the block sizes: 15, 16 and 17 straddle the 16-byte AES block, 63, 64 and 65 the
  // 64-byte ChaCha20 block. Zero covers a message that is only a tag, and 1000 one of many blocks.
  const std::size_t lengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 1000};
  for (const AeadAlgorithm* algorithm : algorithms) {
    for (std::size_t len : lengths) {
      auto key_bytes = pattern(algorithm->key_len, 1), ad = pattern(13, 2), plain = pattern(len, 3);
      Nonce nonce = nonce_of(hex(pattern(12, len)));
      auto key = aead_key_new(*algorithm, key_bytes);
      ASSERT_TRUE(key.ok());
      std::vector<std::uint8_t> buffer = plain;
      ASSERT_TRUE(aead_seal_append_tag(key.value(), nonce, ad, buffer).ok());
      EXPECT_EQ(buffer.size(), len + 16);
      EXPECT_EQ(hex(buffer), reference_seal(*algorithm, key_bytes, nonce, ad, plain))
          << static_cast<int>(algorithm->id) << " " << len;
      auto opened = aead_open_in_place(key.value(), nonce, ad, buffer);
      ASSERT_TRUE(opened.ok());
      EXPECT_EQ(opened->size(), len);
    }
  }
}

// A failed opening must not leave plaintext behind, so the flipped cases check that the message
// part of the buffer is all zero afterwards, not just that the call failed.
TEST(SafeAead, OpeningRefusesShortBuffersAndTamperingAndZeroesThePlaintext) {
  for (const AeadAlgorithm* algorithm : {&AES_128_GCM, &CHACHA20_POLY1305}) {
    auto key = aead_key_new(*algorithm, pattern(algorithm->key_len, 4));
    ASSERT_TRUE(key.ok());
    Nonce nonce = nonce_of("000102030405060708090a0b");
    auto ad = pattern(5, 5);
    // Empty plaintext: exactly the tag, which opens to nothing.
    std::vector<std::uint8_t> empty;
    ASSERT_TRUE(aead_seal_append_tag(key.value(), nonce, ad, empty).ok());
    ASSERT_EQ(empty.size(), 16u);
    auto none = aead_open_in_place(key.value(), nonce, ad, empty);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    // One byte less than a tag, so there is nothing that could be opened.
    std::vector<std::uint8_t> short_buffer(15, 0);
    EXPECT_FALSE(aead_open_in_place(key.value(), nonce, ad, short_buffer).ok());

    struct Flip {
      const char* what;
      std::size_t byte;  // from the end when from_end
      bool from_end;
    };
    // The sealed buffer is 40 + 16 = 56 bytes. The tag case counts from the end and flips a bit in
    // byte 55, the last of the tag; the ciphertext case flips one in byte 0.
    for (Flip flip : {Flip{"tag", 1, true}, Flip{"ciphertext", 0, false}}) {
      std::vector<std::uint8_t> sealed = pattern(40, 6);
      ASSERT_TRUE(aead_seal_append_tag(key.value(), nonce, ad, sealed).ok());
      sealed[flip.from_end ? sealed.size() - flip.byte : flip.byte] ^= 0x01;
      EXPECT_FALSE(aead_open_in_place(key.value(), nonce, ad, sealed).ok()) << flip.what;
      EXPECT_EQ(std::vector<std::uint8_t>(sealed.begin(), sealed.begin() + 40),
                std::vector<std::uint8_t>(40, 0))
          << flip.what;
    }
    // Other additional data or nonce fails too.
    std::vector<std::uint8_t> sealed = pattern(8, 7);
    ASSERT_TRUE(aead_seal_append_tag(key.value(), nonce, ad, sealed).ok());
    // Each attempt gets its own copy because a failed opening overwrites the buffer. Reusing it
    // would make the second attempt fail for the damaged bytes and prove nothing about the nonce.
    auto copy = sealed;
    EXPECT_FALSE(aead_open_in_place(key.value(), nonce, pattern(5, 8), copy).ok());
    copy = sealed;
    EXPECT_FALSE(
        aead_open_in_place(key.value(), nonce_of("ff0102030405060708090a0b"), ad, copy).ok());
  }
}

// ChaCha20-Poly1305 is refused even with its correct 32-byte key, and each row must give the same
// answer for sealing and opening.
TEST(SafeAead, TlsRecordKeysAreAesGcmOnly) {
  struct Case {
    const AeadAlgorithm* algorithm;
    TlsProtocol protocol;
    std::size_t key_len;
    bool accepted;
  };
  const Case cases[] = {
      {&AES_128_GCM, TlsProtocol::Tls13, 16, true},
      {&AES_256_GCM, TlsProtocol::Tls13, 32, true},
      {&AES_128_GCM, TlsProtocol::Tls12, 16, true},
      {&AES_256_GCM, TlsProtocol::Tls12, 32, true},
      {&AES_128_GCM, TlsProtocol::Tls13, 32, false},
      {&AES_256_GCM, TlsProtocol::Tls12, 16, false},
      {&CHACHA20_POLY1305, TlsProtocol::Tls13, 32, false},
      {&CHACHA20_POLY1305, TlsProtocol::Tls12, 32, false},
  };
  for (const auto& c : cases) {
    for (RecordDirection direction : {RecordDirection::Seal, RecordDirection::Open}) {
      EXPECT_EQ(tls_record_key_new(*c.algorithm, c.protocol, pattern(c.key_len, 1), direction).ok(),
                c.accepted)
          << static_cast<int>(c.algorithm->id) << " " << c.key_len;
    }
  }
}

// The TLS 1.3 per-record nonce: IV XOR the big-endian sequence number.
Nonce record_nonce(const Nonce& iv, std::uint64_t sequence) {
  Nonce nonce = iv;
  // The lowest byte of the sequence lands in the last byte of the nonce. For sequence 0x0102, byte
  // 11 is XORed with 0x02 and byte 10 with 0x01; bytes 0 to 3 always stay those of the IV.
  for (int i = 0; i < 8; ++i) nonce[11 - i] ^= static_cast<std::uint8_t>(sequence >> (8 * i));
  return nonce;
}

// The AES suites seal with record keys, while ChaCha20-Poly1305 goes through the overloads that
// take a plain AEAD key, since no record key can be made for it.
TEST(SafeAead, Tls13RecordsSealAfterTheHeaderAndOpenAgain) {
  struct Suite {
    const AeadAlgorithm* algorithm;
    bool record_key;
  };
  for (Suite suite :
       {Suite{&AES_128_GCM, true}, Suite{&AES_256_GCM, true}, Suite{&CHACHA20_POLY1305, false}}) {
    auto key_bytes = pattern(suite.algorithm->key_len, 9);
    Nonce iv = nonce_of(hex(pattern(12, 10)));
    auto seal_key =
        tls_record_key_new(*suite.algorithm, TlsProtocol::Tls13, key_bytes, RecordDirection::Seal);
    auto open_key =
        tls_record_key_new(*suite.algorithm, TlsProtocol::Tls13, key_bytes, RecordDirection::Open);
    auto plain_key = aead_key_new(*suite.algorithm, key_bytes);
    ASSERT_TRUE(plain_key.ok());
    // For ChaCha20-Poly1305 both record keys hold errors, so their value() may be used only where
    // suite.record_key is true.
    ASSERT_EQ(seal_key.ok(), suite.record_key);
    for (std::uint64_t sequence = 0; sequence < 3; ++sequence) {
      auto plain = pattern(100 + sequence, static_cast<unsigned>(sequence));
      // The last two bytes are the length of ciphertext and tag. It runs from 116 to 118 here, so
      // the high byte can stay 0; plaintexts over 239 bytes would need it.
      RecordHeader header{23, 3, 3, 0, static_cast<std::uint8_t>(plain.size() + 16)};
      // Sealing expects the header already at the front of the buffer. It encrypts what follows
      // and appends the tag, so the first record grows from 105 to 121 bytes while its first 5
      // stay as they were.
      std::vector<std::uint8_t> buffer(header.begin(), header.end());
      buffer.insert(buffer.end(), plain.begin(), plain.end());
      Nonce nonce = record_nonce(iv, sequence);
      auto used = suite.record_key ? tls_record_seal(seal_key.value(), nonce, header, buffer)
                                   : tls_record_seal(plain_key.value(), nonce, header, buffer);
      ASSERT_TRUE(used.ok()) << sequence;
      EXPECT_EQ(used.value(), nonce);
      ASSERT_EQ(buffer.size(), 5 + plain.size() + 16);
      EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 5),
                std::vector<std::uint8_t>(header.begin(), header.end()));
      // Opening takes the header as a separate argument, so the record is passed without it.
      std::vector<std::uint8_t> record(buffer.begin() + 5, buffer.end());
      EXPECT_EQ(hex(record),
                reference_seal(*suite.algorithm, key_bytes, nonce,
                               std::vector<std::uint8_t>(header.begin(), header.end()), plain));
      auto opened = suite.record_key ? tls_record_open(open_key.value(), nonce, header, record)
                                     : tls_record_open(plain_key.value(), nonce, header, record);
      ASSERT_TRUE(opened.ok());
      EXPECT_EQ(std::vector<std::uint8_t>(opened->begin(), opened->end()), plain);
    }
  }
  // A plain AES-GCM key or a TLS 1.2 record key is not a TLS 1.3 record key.
  auto aes = aead_key_new(AES_128_GCM, pattern(16, 1));
  auto tls12 =
      tls_record_key_new(AES_128_GCM, TlsProtocol::Tls12, pattern(16, 1), RecordDirection::Seal);
  // All-zero headers and nonces will do, as the calls must be refused for the kind of key alone.
  // The unchanged size shows that no tag was appended.
  std::vector<std::uint8_t> buffer(10, 0);
  EXPECT_FALSE(tls_record_seal(aes.value(), Nonce{}, RecordHeader{}, buffer).ok());
  EXPECT_FALSE(tls_record_seal(tls12.value(), Nonce{}, RecordHeader{}, buffer).ok());
  EXPECT_EQ(buffer.size(), 10u);
  auto chacha = aead_key_new(CHACHA20_POLY1305, pattern(32, 1));
  // Three bytes cannot hold the 5-byte header, so sealing is refused even though a plain
  // ChaCha20-Poly1305 key is otherwise accepted.
  std::vector<std::uint8_t> header_only(3, 0);
  EXPECT_FALSE(tls_record_seal(chacha.value(), Nonce{}, RecordHeader{}, header_only).ok());
}

// The key remembers the nonces it has sealed with, so the order of the calls is the test. A jump
// from 1 to 5 is allowed, a repeated 5 and a step back to 2 are not, and 6 succeeds afterwards, so
// a refusal does not spoil the key.
TEST(SafeAead, Tls12RecordKeysRefuseNoncesThatDoNotIncrease) {
  auto key =
      tls_record_key_new(AES_128_GCM, TlsProtocol::Tls12, pattern(16, 2), RecordDirection::Seal);
  ASSERT_TRUE(key.ok());
  Nonce iv{0x11, 0x22, 0x33, 0x44};  // implicit part; explicit part zero
  auto ad = pattern(13, 1);
  // Seals through the general AEAD function with the record key's inner key, which shows that the
  // rule is kept by the key itself. As the last eight bytes of iv are zero, the XOR leaves the
  // plain sequence number there.
  auto seal = [&](std::uint64_t sequence) {
    Nonce nonce = record_nonce(iv, sequence);
    std::vector<std::uint8_t> buffer = pattern(20, 3);
    return aead_seal_append_tag(key.value().key, nonce, ad, buffer).ok();
  };
  EXPECT_TRUE(seal(0));
  EXPECT_TRUE(seal(1));
  EXPECT_TRUE(seal(5));
  EXPECT_FALSE(seal(5));
  EXPECT_FALSE(seal(2));
  EXPECT_TRUE(seal(6));
}

// Computes the expected mask: for ChaCha20 the start of the keystream, got by encrypting zeros,
// and for AES the sample encrypted as a single block.
std::string reference_mask(const HeaderProtectionAlgorithm& algorithm,
                           const std::vector<std::uint8_t>& key,
                           const std::vector<std::uint8_t>& sample) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::uint8_t out[32];
  int len = 0;
  if (algorithm == HP_CHACHA20) {
    // The sample is the counter (little-endian) then the nonce: OpenSSL's 16-byte IV.
    std::uint8_t zeros[16] = {};
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), sample.data()), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out, &len, zeros, 16), 1);
  } else {
    EXPECT_EQ(
        EVP_EncryptInit_ex(ctx, algorithm == HP_AES_128 ? EVP_aes_128_ecb() : EVP_aes_256_ecb(),
                           nullptr, key.data(), nullptr),
        1);
    // The sample is exactly one block, so no padding is wanted and one update yields the whole
    // result.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out, &len, sample.data(), 16), 1);
  }
  EVP_CIPHER_CTX_free(ctx);
  // Both branches write 16 bytes, but a header mask is only the first 5.
  return hex({out, 5});
}

// Also checks reference_mask against the published masks, so that the next test can rely on it for
// samples that have no published answer.
TEST(SafeHeaderProtection, MasksOfThePublishedSamples) {
  struct Case {
    const HeaderProtectionAlgorithm* algorithm;
    const char *key, *sample, *mask;
  };
  const Case cases[] = {
      {&HP_AES_128, "9f50449e04a0e810283a1e9933adedd2", "d1b1c98dd7689fb8ec11d242b123dc9b",
       "437b9aec36"},
      {&HP_AES_128, "c206b8d9b9f0f37644430b490eeaa314", "2cd0991cd25b0aac406a5816b6394100",
       "2ec0d8356a"},
      {&HP_CHACHA20, "25a282b9e82f06f21f488917a4fc8f1b73573685608597d0efcb076b0ab7a7a4",
       "5e5cd55c41f69080575d7999c25a5bfb", "aefefe7d03"},
  };
  for (const auto& c : cases) {
    auto key = mask_cipher_key_new(*c.algorithm, unhex(c.key));
    ASSERT_TRUE(key.ok());
    auto mask = header_mask(key.value(), unhex(c.sample));
    ASSERT_TRUE(mask.ok());
    EXPECT_EQ(hex(mask.value()), c.mask);
    EXPECT_EQ(reference_mask(*c.algorithm, unhex(c.key), unhex(c.sample)), c.mask);
  }
}

TEST(SafeHeaderProtection, MasksMatchTheReferenceAndLengthsAreChecked) {
  for (const HeaderProtectionAlgorithm* algorithm : {&HP_AES_128, &HP_AES_256, &HP_CHACHA20}) {
    auto key_bytes = pattern(algorithm->key_len, 1);
    auto key = mask_cipher_key_new(*algorithm, key_bytes);
    ASSERT_TRUE(key.ok());
    for (unsigned seed = 0; seed < 8; ++seed) {
      auto sample = pattern(16, seed * 37);
      auto mask = header_mask(key.value(), sample);
      ASSERT_TRUE(mask.ok());
      EXPECT_EQ(hex(mask.value()), reference_mask(*algorithm, key_bytes, sample))
          << static_cast<int>(algorithm->id);
    }
    // Samples must be exactly 16 bytes and keys exactly the algorithm's length; one byte either
    // way is refused.
    EXPECT_FALSE(header_mask(key.value(), pattern(15, 1)).ok());
    EXPECT_FALSE(header_mask(key.value(), pattern(17, 1)).ok());
    EXPECT_FALSE(mask_cipher_key_new(*algorithm, pattern(algorithm->key_len - 1, 1)).ok());
    EXPECT_FALSE(mask_cipher_key_new(*algorithm, pattern(algorithm->key_len + 1, 1)).ok());
    // A moved key still masks.
    HeaderMaskKey moved(std::move(key.value()));
    auto sample = pattern(16, 3);
    EXPECT_EQ(hex(header_mask(moved, sample).value()),
              reference_mask(*algorithm, key_bytes, sample));
  }
  // A 32-byte key suits HP_CHACHA20, so this shows that the length is checked against the chosen
  // algorithm.
  EXPECT_FALSE(mask_cipher_key_new(HP_AES_128, pattern(32, 1)).ok());
}

}  // namespace
}  // namespace ozm_lc_rs::aead_test
