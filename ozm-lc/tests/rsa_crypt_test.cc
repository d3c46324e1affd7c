// RSA encryption padding: the PKCS #1 v1.5 and OAEP example vectors,
// encryption crossed with the oracle both ways, and the refusals.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <fstream>

#include "rsa_test_util.h"
#include "test_util.h"
#include "ozm_lc/err.h"
#include "ozm_lc/rsa_asn1.h"

namespace rsa_crypt_test {

using namespace ozm_lc;
using namespace ozm_lc_test;

namespace {

// The example files: "# <Field>:" headers, each followed by hex lines.
struct Example {
  // One RSA key with its examples; messages[i] belongs to ciphertexts[i].
  Rsa key;
  std::vector<std::vector<uint8_t>> messages, ciphertexts;
};

// Works in two passes: the first collects field names and joined hex text in file order, the
// second turns them into keys and examples. A file that cannot be opened gives an empty list,
// which the caller's count check catches.
std::vector<Example> read_examples(const std::string &path) {
  std::vector<Example> out;
  std::ifstream in(path);
  std::string line, field;
  std::map<std::string, std::string> current;
  std::vector<std::pair<std::string, std::string>> items;
  // Closes the open field and stores it. It does nothing when no field is open, so it can be
  // called at a header, a blank line, a comment and the end of the file.
  auto flush = [&] {
    if (!field.empty()) items.push_back({field, current[field]});
    field.clear();
  };
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (line.size() > 2 && line[0] == '#' && line.back() == ':') {
      flush();
      // Cuts off the leading "# " and the final colon: "# Modulus:" has 10 characters, so 7 are
      // taken from position 2.
      field = line.substr(2, line.size() - 3);
      // The map still holds the text of an earlier field of the same name, such as the previous
      // "Message", so it is emptied first.
      current[field].clear();
    } else if (!line.empty() && line[0] != '#' && line[0] != '=' && !field.empty()) {
      // A long value is spread over several lines, which are joined until the field is closed.
      current[field] += line;
    } else if (line.empty() || line[0] == '#') {
      flush();
    }
  }
  // The last field may end with the file and no blank line after it.
  flush();
  std::map<std::string, std::string> key;
  for (const auto &[name, value] : items) {
    key[name] = value;
    // The coefficient is the last of the eight key fields, so the key is complete once it arrives.
    // The examples that follow belong to this key until the next coefficient.
    if (name == "Coefficient") {
      Example ex;
      auto b = [&](const char *n) {
        return Bn(bn_from_be_bytes(hex(key[n]).data(), hex(key[n]).size(), nullptr));
      };
      std::vector<Bn> c;
      // The order is the one rsa_from_components reads: n, e, d, p, q, the two prime exponents and
      // the coefficient. "Exponent" is the private one.
      for (const char *n : {"Modulus", "Public exponent", "Exponent", "Prime 1", "Prime 2",
                            "Prime exponent 1", "Prime exponent 2", "Coefficient"}) {
        c.push_back(b(n));
      }
      ex.key = rsa_from_components(c);
      out.push_back(std::move(ex));
    } else if (name == "Message" && !out.empty()) {
      out.back().messages.push_back(hex(value));
    } else if (name == "Encryption" && !out.empty()) {
      out.back().ciphertexts.push_back(hex(value));
    }
  }
  return out;
}

// Checks the numbers of keys and examples first, so a file that was missing or read in part cannot
// pass with fewer vectors.
void decrypt_examples(const char *file, int padding, size_t keys, size_t per_key) {
  std::vector<Example> examples =
      read_examples(std::string(OZM_LC_VECTORS_DIR) + "/asymmetric/RSA/" + file);
  ASSERT_EQ(examples.size(), keys);
  for (Example &ex : examples) {
    ASSERT_NE(ex.key, nullptr);
    ASSERT_EQ(ex.messages.size(), per_key);
    ASSERT_EQ(ex.ciphertexts.size(), per_key);
    for (size_t i = 0; i < per_key; i++) {
      // The buffer has the size of the modulus, more than any padded message can hold; it is then
      // cut to the length reported.
      std::vector<uint8_t> out(rsa_size(ex.key.get()));
      size_t len = 0;
      ASSERT_TRUE(rsa_private_decrypt_padded(ex.key.get(), &len, out.data(), out.size(),
                                             ex.ciphertexts[i].data(), ex.ciphertexts[i].size(),
                                             padding));
      out.resize(len);
      EXPECT_EQ(to_hex(out), to_hex(ex.messages[i]));
      // Our own encryption of the same message comes back too.
      std::vector<uint8_t> ct(rsa_size(ex.key.get())), back(ct.size());
      // The padding is random, so this ciphertext cannot be compared with the one in the file;
      // decrypting it again is the test.
      ASSERT_TRUE(rsa_public_encrypt_padded(ex.key.get(), &len, ct.data(), ct.size(),
                                            ex.messages[i].data(), ex.messages[i].size(), padding));
      ASSERT_TRUE(rsa_private_decrypt_padded(ex.key.get(), &len, back.data(), back.size(),
                                             ct.data(), ct.size(), padding));
      back.resize(len);
      EXPECT_EQ(back, ex.messages[i]);
    }
  }
}

TEST(OzmLcRsaCrypt, Pkcs1ExampleVectors) {
  decrypt_examples("pkcs1v15crypt-vectors.txt", RSA_PAD_PKCS1, 15, 20);
}

TEST(OzmLcRsaCrypt, OaepExampleVectors) {
  decrypt_examples("pkcs-1v2-1d2-vec/oaep-vect.txt", RSA_PAD_OAEP, 10, 6);
}

// For both paddings, the oracle decrypts what this library encrypted and the other way round, with
// the same 2048-bit key on both sides.
TEST(OzmLcRsaCrypt, CrossesWithTheOracle) {
  Pkey oracle = load_pem_key(rsa_key_path(2048, 65537));
  Rsa key = rsa_from_components(oracle_rsa_components(oracle.get()));
  ASSERT_NE(key, nullptr);
  for (int padding : {static_cast<int>(RSA_PAD_PKCS1), static_cast<int>(RSA_PAD_OAEP)}) {
    SCOPED_TRACE(padding);
    const int theirs_padding = padding == RSA_PAD_OAEP ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING;
    std::vector<uint8_t> msg = {'s', 'e', 'c', 'r', 'e', 't'};
    std::vector<uint8_t> ct(256);
    size_t len;
    ASSERT_TRUE(rsa_public_encrypt_padded(key.get(), &len, ct.data(), ct.size(), msg.data(),
                                          msg.size(), padding));
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(oracle.get(), nullptr);
    std::vector<uint8_t> pt(256);
    // Holds the capacity on the way in and the plaintext length on the way out.
    size_t pt_len = pt.size();
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    // No OAEP digest or label is set on either side, so this also checks that the defaults agree.
    EVP_PKEY_CTX_set_rsa_padding(ctx, theirs_padding);
    ASSERT_EQ(EVP_PKEY_decrypt(ctx, pt.data(), &pt_len, ct.data(), len), 1);
    pt.resize(pt_len);
    EXPECT_EQ(pt, msg);
    EVP_PKEY_CTX_free(ctx);
    ctx = EVP_PKEY_CTX_new(oracle.get(), nullptr);
    size_t their_len = ct.size();
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx, theirs_padding);
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, ct.data(), &their_len, msg.data(), msg.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    std::vector<uint8_t> back(256);
    ASSERT_TRUE(rsa_private_decrypt_padded(key.get(), &len, back.data(), back.size(), ct.data(),
                                           their_len, padding));
    back.resize(len);
    EXPECT_EQ(back, msg);
  }
}

// Sets each bound against its neighbour, the largest accepted length beside the first refused one,
// and checks the reason of each refusal.
TEST(OzmLcRsaCrypt, Refusals) {
  Rsa key = load_rsa_key(2048, 65537);
  ASSERT_NE(key, nullptr);
  std::vector<uint8_t> msg(246, 7), out(256);
  size_t len;
  // PKCS #1 v1.5 costs 11 bytes, so a 256-byte modulus takes 256 - 11 = 245. OAEP with SHA-1 costs
  // 2 * 20 + 2 = 42, which leaves 214. A reason of 0 means success.
  struct Case {
    const char *name;
    size_t msg_len, capacity;
    int padding, reason;
  } cases[] = {
      {"pkcs1 245", 245, 256, RSA_PAD_PKCS1, 0},
      {"pkcs1 246", 246, 256, RSA_PAD_PKCS1, OZM_RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE},
      {"oaep 214", 214, 256, RSA_PAD_OAEP, 0},
      {"oaep 215", 215, 256, RSA_PAD_OAEP, OZM_RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE},
      {"short output", 10, 255, RSA_PAD_PKCS1, OZM_RSA_R_OUTPUT_BUFFER_TOO_SMALL},
      {"padding 2", 10, 256, 2, OZM_RSA_R_UNKNOWN_PADDING_TYPE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Old errors are removed so that the reason read below stems from this call.
    err_queue_clear();
    int ok = rsa_public_encrypt_padded(key.get(), &len, out.data(), c.capacity, msg.data(),
                                       c.msg_len, c.padding);
    EXPECT_EQ(ok, c.reason == 0);
    if (c.reason != 0) {
      EXPECT_EQ(last_error().second, c.reason);
    }
  }
  std::vector<uint8_t> small(41);
  // Even an empty message needs 2 * 20 + 2 = 42 bytes under SHA-1, so 41 is the largest block that
  // is too small.
  EXPECT_FALSE(rsa_oaep_pad(small.data(), 41, msg.data(), 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(last_error().second, OZM_RSA_R_KEY_SIZE_TOO_SMALL);
  // The padding string never holds a zero byte.
  std::vector<uint8_t> block(256);
  for (int i = 0; i < 20; i++) {
    // A one-byte message leaves 256 - 3 - 1 = 252 padding bytes, at offsets 2 to 253. Random bytes
    // without a correction would hold no zero in about 37% of blocks, so twenty rounds would show
    // one. A zero there would end the padding early when decoding.
    ASSERT_TRUE(rsa_pkcs1_type2_pad(block.data(), 256, msg.data(), 1));
    EXPECT_EQ(std::count(block.begin() + 2, block.begin() + 254, 0), 0);
  }
  std::vector<uint8_t> ct(256);
  ASSERT_TRUE(
      rsa_public_encrypt_padded(key.get(), &len, ct.data(), 256, msg.data(), 5, RSA_PAD_PKCS1));
  // The ciphertext has to be as long as the modulus; 255 bytes is one short and is refused before
  // any padding is looked at.
  EXPECT_FALSE(
      rsa_private_decrypt_padded(key.get(), &len, out.data(), 256, ct.data(), 255, RSA_PAD_PKCS1));
  EXPECT_EQ(last_error().second, OZM_RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN);
  EXPECT_FALSE(rsa_private_decrypt_padded(key.get(), &len, out.data(), 256, ct.data(), 256, 2));
  EXPECT_EQ(last_error().second, OZM_RSA_R_UNKNOWN_PADDING_TYPE);
  // An OAEP decryption of a PKCS #1 block fails as a padding check.
  EXPECT_FALSE(
      rsa_private_decrypt_padded(key.get(), &len, out.data(), 256, ct.data(), 256, RSA_PAD_OAEP));
  // Two errors are queued, the decoder's own and then the general one of the decryption call.
  // err_get_error returns the oldest first.
  uint32_t first = err_get_error(), second = err_get_error();
  EXPECT_EQ(err_code_reason(first), static_cast<uint32_t>(OZM_RSA_R_OAEP_DECODING_ERROR));
  EXPECT_EQ(err_code_reason(second), static_cast<uint32_t>(OZM_RSA_R_PADDING_CHECK_FAILED));
  // These two variants return a length, or -1 on failure, in place of a flag and an output length.
  EXPECT_EQ(rsa_public_encrypt(5, msg.data(), ct.data(), key.get(), RSA_PAD_PKCS1), 256);
  EXPECT_EQ(rsa_private_decrypt(256, ct.data(), out.data(), key.get(), RSA_PAD_PKCS1), 5);
  EXPECT_EQ(rsa_private_decrypt(255, ct.data(), out.data(), key.get(), RSA_PAD_PKCS1), -1);
  err_queue_clear();
}

TEST(OzmLcRsaCrypt, DecodersRefuseEveryMalformedBlock) {
  struct Case {
    // An accepted block is 00 02, at least eight non-zero bytes, a 00 and the message. The refused
    // ones have seven padding bytes, a wrong first or second byte, no separator, or just 5 bytes
    // in all where the fixed parts need 11.
    std::string block;
    int reason;  // 0: accepted
  } cases[] = {
      {"0002"
       "0101010101010101"
       "00"
       "abcd",
       0},
      {"0002"
       "01010101010101"
       "00"
       "abcd",
       OZM_RSA_R_PKCS_DECODING_ERROR},
      {"0102"
       "0101010101010101"
       "00"
       "abcd",
       OZM_RSA_R_PKCS_DECODING_ERROR},
      {"0001"
       "0101010101010101"
       "00"
       "abcd",
       OZM_RSA_R_PKCS_DECODING_ERROR},
      {"0002"
       "010101010101010101010101",
       OZM_RSA_R_PKCS_DECODING_ERROR},
      {"0002010101", OZM_RSA_R_KEY_SIZE_TOO_SMALL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.block);
    std::vector<uint8_t> in = hex(c.block), out(32);
    size_t len;
    err_queue_clear();
    EXPECT_EQ(rsa_pkcs1_type2_unpad(out.data(), &len, out.size(), in.data(), in.size()),
              c.reason == 0);
    if (c.reason != 0) {
      EXPECT_EQ(last_error().second, c.reason);
    } else {
      // The decoder reports the message length separately, so only the first len bytes of the
      // buffer are compared.
      EXPECT_EQ(to_hex(out.data(), len), "abcd");
    }
  }
  // OAEP: a wrong label, a non-zero first byte, a block without 0x01.
  std::vector<uint8_t> block(128), out(128);
  const uint8_t label[] = {'L'};
  std::vector<uint8_t> msg = {1, 2, 3};
  size_t len;
  // The block is first decoded with the right label, so the refusals after it come from the one
  // thing each of them changes.
  ASSERT_TRUE(rsa_oaep_pad(block.data(), 128, msg.data(), 3, label, 1, nullptr, nullptr));
  ASSERT_TRUE(rsa_oaep_unpad(out.data(), &len, 128, block.data(), 128, label, 1, nullptr, nullptr));
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + len), msg);
  // The block carries a hash of its label, so decoding with an empty label does not match.
  EXPECT_FALSE(
      rsa_oaep_unpad(out.data(), &len, 128, block.data(), 128, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(last_error().second, OZM_RSA_R_OAEP_DECODING_ERROR);
  std::vector<uint8_t> first = block;
  first[0] = 1;
  EXPECT_FALSE(
      rsa_oaep_unpad(out.data(), &len, 128, first.data(), 128, label, 1, nullptr, nullptr));
  EXPECT_EQ(last_error().second, OZM_RSA_R_OAEP_DECODING_ERROR);
  // The message has 3 bytes and the output has room for 2, which is reported as a size error and
  // not as a decoding error.
  EXPECT_FALSE(rsa_oaep_unpad(out.data(), &len, 2, block.data(), 128, label, 1, nullptr, nullptr));
  EXPECT_EQ(last_error().second, OZM_RSA_R_DATA_TOO_LARGE);
}

}  // namespace

namespace {

// Covers a full parse, the defaults, building parameters from digests, and the range limits of the
// DER fields.
TEST(OzmLcRsaPssParams, ParseCreateAndGet) {
  // SEQUENCE { [0] { SHA-256 AlgorithmIdentifier }, [1] { MGF1 with SHA-256 },
  // [2] { INTEGER 32 } }.
  std::vector<uint8_t> der =
      hex("3034a00f300d06096086480165030402010500a11c301a06092a864886f70d010108300d0609608648016503"
          "0402010500a203020120");
  CBS cbs;
  cbs_init(&cbs, der.data(), der.size());
  // The parser allocates the object and the caller releases it with rsa_pss_params_free.
  RsaPssParams *params = nullptr;
  ASSERT_TRUE(rsa_pss_params_parse(&cbs, &params));
  ASSERT_NE(params, nullptr);
  const DigestMethod *md, *mgf1;
  int salt;
  ASSERT_TRUE(rsa_pss_params_get(params, &md, &mgf1, &salt));
  EXPECT_EQ(md, digest_sha256());
  EXPECT_EQ(mgf1, digest_sha256());
  EXPECT_EQ(salt, 32);
  rsa_pss_params_free(params);

  // Null fields stand for the defaults: SHA-1 for both digests and a salt of 20 bytes. This object
  // lives on the stack and is not freed.
  RsaPssParams empty = {nullptr, nullptr, nullptr, nullptr};
  ASSERT_TRUE(rsa_pss_params_get(&empty, &md, &mgf1, &salt));
  EXPECT_EQ(md, digest_sha1());
  EXPECT_EQ(mgf1, digest_sha1());
  EXPECT_EQ(salt, 20);

  params = nullptr;
  cbs_init(&cbs, nullptr, 0);
  // Empty input is accepted and yields no object; the same goes for creating from two null digests
  // and -2 below.
  EXPECT_TRUE(rsa_pss_params_parse(&cbs, &params));
  EXPECT_EQ(params, nullptr);
  EXPECT_TRUE(rsa_pss_params_create(nullptr, nullptr, -2, &params));
  EXPECT_EQ(params, nullptr);
  ASSERT_TRUE(rsa_pss_params_create(digest_sha256(), digest_sha1(), 32, &params));
  ASSERT_NE(params, nullptr);
  ASSERT_NE(params->hash_algorithm, nullptr);
  EXPECT_EQ(params->hash_algorithm->nid, 672);
  // Only values that differ from the defaults are stored. The mask digest here is SHA-1, so its
  // field stays null while hash and salt are set.
  EXPECT_EQ(params->mask_gen, nullptr);
  ASSERT_NE(params->salt_length, nullptr);
  EXPECT_EQ(*params->salt_length, 32);
  rsa_pss_params_free(params);

  struct Bad {
    const char *der;
    // 0 means the encoding is accepted. The last row puts a plain SEQUENCE where a context-tagged
    // field belongs.
    int reason;
  } bads[] = {
      {"3005a203020101", 0},                                       // salt 1: accepted
      {"3005a2030201ff", OZM_EVP_R_INVALID_PSS_SALT_LEN},          // -1
      {"3009a20702050080000000", OZM_EVP_R_INVALID_PSS_SALT_LEN},  // 2^31
      {"3008a20602047fffffff", 0},                                 // 2^31 - 1, the largest
      {"3005a303020102", OZM_EVP_R_INVALID_PSS_TRAILER_FIELD},
      {"300ba009300706052b0e03021b", OZM_EVP_R_UNSUPPORTED_ALGORITHM},  // an unknown digest
      {"30053003020101", OZM_EVP_R_DECODE_ERROR},
  };
  for (const Bad &b : bads) {
    SCOPED_TRACE(b.der);
    std::vector<uint8_t> in = hex(b.der);
    cbs_init(&cbs, in.data(), in.size());
    // Set to null for each case because the release at the end of the loop also runs after a
    // refused parse.
    params = nullptr;
    err_queue_clear();
    int ok = rsa_pss_params_parse(&cbs, &params);
    EXPECT_EQ(ok, b.reason == 0);
    if (b.reason != 0) {
      // The library is compared along with the reason, since these refusals are filed under EVP
      // and not RSA.
      EXPECT_EQ(last_error(), std::make_pair(OZM_ERR_LIB_EVP, b.reason));
    }
    rsa_pss_params_free(params);
  }
}

}  // namespace

}  // namespace rsa_crypt_test
