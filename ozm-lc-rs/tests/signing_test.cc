/*
 * Checks private-key loading and signing for RSA, ECDSA and Ed25519. OpenSSL generates the keys or
 * builds them from published secrets, the helpers export them as PKCS #8 or in the traditional
 * form, and the library loads them and signs. RSA and ECDSA signatures are then verified both by
 * OpenSSL and by the library, while Ed25519 signatures are compared with fixed vectors as well.
 * Keys that must not load are told apart by the kind() of the error.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ozm_lc_rs/signing.h"
#include "test_util.h"

namespace ozm_lc_rs::signing_test {
namespace {

using test::bytes_of;
using test::hex;
using test::unhex;

struct OsslKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using OsslKey = std::unique_ptr<EVP_PKEY, OsslKeyFree>;

// Wraps the key in a PKCS #8 structure and encodes that as DER. The structure and the buffer are
// separate allocations, and both are freed after the bytes are copied.
std::vector<std::uint8_t> pkcs8_of(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  EXPECT_NE(info, nullptr);
  unsigned char* der = nullptr;
  int len = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  EXPECT_GT(len, 0);
  std::vector<std::uint8_t> out(der, der + len);
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(info);
  return out;
}

// The RSAPrivateKey inside a key's PKCS #8 structure (for RSA-PSS keys too).
std::vector<std::uint8_t> inner_private_key_of(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  const unsigned char* inner = nullptr;
  int len = 0;
  // The pointer handed back lies inside info, so the bytes must be copied before info is freed.
  EXPECT_EQ(PKCS8_pkey_get0(nullptr, &inner, &len, nullptr, info), 1);
  std::vector<std::uint8_t> out(inner, inner + len);
  PKCS8_PRIV_KEY_INFO_free(info);
  return out;
}

// RSAPrivateKey for RSA keys, ECPrivateKey (SEC1) for EC keys.
std::vector<std::uint8_t> traditional_of(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int len = i2d_PrivateKey(key, &der);
  EXPECT_GT(len, 0);
  std::vector<std::uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

bool reference_verify(EVP_PKEY* key, const EVP_MD* md, std::span<const std::uint8_t> message,
                      std::span<const std::uint8_t> signature, bool pss = false) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  // Later steps run only while ok holds, so a failed setup ends as false and the context is still
  // freed at the single exit.
  bool ok = EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, key) == 1;
  if (ok && pss)
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1;
  // OpenSSL can return negative values as well as 0 on failure, so only a return of exactly 1
  // counts as verified.
  ok = ok && EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                              message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// Digests other than SHA256 and SHA384 are taken as SHA-512.
const EVP_MD* reference_md(const DigestAlgorithm& digest) {
  if (digest == SHA256) return EVP_sha256();
  if (digest == SHA384) return EVP_sha384();
  return EVP_sha512();
}

EVP_PKEY* rsa_2048() {
  // Shared by the tests and kept for the whole run, so it must not be handed to an OsslKey. The
  // braces give the size_t that the variadic call reads.
  static EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048});
  return key;
}

const std::vector<std::uint8_t> kMessage = bytes_of("transcript hash and context string");

TEST(SafeRsaSigning, EveryEncodingSignsWhatOpenSSLAndTheVerifierAccept) {
  // Pairs each signing encoding with the verification record of the same padding and digest; a
  // mismatched pair would fail.
  struct Case {
    const RsaSignatureEncoding* encoding;
    const RsaVerificationParameters* verifier;
  };
  const Case cases[] = {{&RSA_PSS_SHA256, &RSA_PSS_2048_8192_SHA256},
                        {&RSA_PSS_SHA384, &RSA_PSS_2048_8192_SHA384},
                        {&RSA_PSS_SHA512, &RSA_PSS_2048_8192_SHA512},
                        {&RSA_PKCS1_SHA256, &RSA_PKCS1_2048_8192_SHA256},
                        {&RSA_PKCS1_SHA384, &RSA_PKCS1_2048_8192_SHA384},
                        {&RSA_PKCS1_SHA512, &RSA_PKCS1_2048_8192_SHA512}};
  EVP_PKEY* key = rsa_2048();
  // One key loaded from both encodings must show the same public key, so signing with the first
  // pair is enough below.
  auto pkcs8 = rsa_pair_from_pkcs8(pkcs8_of(key));
  auto pkcs1 = rsa_pair_from_pkcs1(traditional_of(key));
  ASSERT_TRUE(pkcs8 && pkcs1);
  EXPECT_EQ(hex(pkcs8->public_key()), hex(pkcs1->public_key()));
  // 2048 bits are 256 bytes, which is also the length of each signature made with this key.
  ASSERT_EQ(rsa_public_modulus_len(pkcs8.value()), 256u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding->text());
    std::vector<std::uint8_t> signature(rsa_public_modulus_len(pkcs8.value()));
    ASSERT_TRUE(rsa_sign_message(pkcs8.value(), *c.encoding, kMessage, signature));
    bool pss = c.encoding->padding == RsaPadding::Pss;
    EXPECT_TRUE(reference_verify(key, reference_md(*c.encoding->digest), kMessage, signature, pss));
    EXPECT_TRUE(rsa_verify_signature(*c.verifier, pkcs8->public_key(), kMessage, signature));
    // Guards against a reference check that would accept anything.
    EXPECT_FALSE(reference_verify(key, reference_md(*c.encoding->digest), bytes_of("other"),
                                  signature, pss));
  }
  EXPECT_EQ(RSA_PKCS1_SHA384.text(), "{ RSA_PKCS1_SHA384 }");
}

TEST(SafeRsaSigning, LoadingRules) {
  // One bit under the 2048-bit minimum. Both loaders report Unspecified for it and not a size
  // error.
  OsslKey small(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2047}));
  EXPECT_EQ(rsa_pair_from_pkcs8(pkcs8_of(small.get())).error().kind(), "Unspecified");
  EXPECT_EQ(rsa_pair_from_pkcs1(traditional_of(small.get())).error().kind(), "Unspecified");
  // PKCS #8 marks an RSA-PSS key with its own algorithm identifier, so that loader answers
  // WrongAlgorithm. The RSAPrivateKey inside carries no such mark, so the same key loads through
  // the PKCS #1 route.
  EVP_PKEY_CTX* gen = EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr);
  EVP_PKEY* pss_key = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen_init(gen), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(gen, 2048), 1);
  ASSERT_EQ(EVP_PKEY_generate(gen, &pss_key), 1);
  EVP_PKEY_CTX_free(gen);
  OsslKey pss(pss_key);
  ASSERT_TRUE(pss);
  EXPECT_EQ(rsa_pair_from_pkcs8(pkcs8_of(pss.get())).error().kind(), "WrongAlgorithm");
  EXPECT_TRUE(rsa_pair_from_pkcs1(inner_private_key_of(pss.get())));
  OsslKey ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  EXPECT_EQ(rsa_pair_from_pkcs8(pkcs8_of(ec.get())).error().kind(), "WrongAlgorithm");
  // Read as DER, these bytes open a sequence of 0x30 = 48 bytes when only 38 are left, so parsing
  // fails. The two loaders report this under different kinds.
  EXPECT_EQ(rsa_pair_from_pkcs8(std::vector<std::uint8_t>(40, 0x30)).error().kind(),
            "InvalidEncoding");
  EXPECT_EQ(rsa_pair_from_pkcs1(std::vector<std::uint8_t>(40, 0x30)).error().kind(),
            "UnexpectedError");
}

TEST(SafeEcdsaSigning, Pkcs8AndSec1GiveOnePairThatSigns) {
  struct Case {
    const EcdsaVerifier* algorithm;
    const char* curve;
    std::size_t point_len;
  };
  // An uncompressed point is one marker byte and two coordinates: 1 + 2 * 32 = 65, 1 + 2 * 48 =
  // 97, and 1 + 2 * 66 = 133, since 521 bits need 66 bytes.
  const Case cases[] = {{&ECDSA_P256_SHA256_SIGNING, "P-256", 65},
                        {&ECDSA_P384_SHA384_SIGNING, "P-384", 97},
                        {&ECDSA_P521_SHA512_SIGNING, "P-521", 133}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.curve);
    OsslKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", c.curve));
    auto pkcs8 = pkcs8_of(key.get());
    auto sec1 = traditional_of(key.get());
    // The first loader is given PKCS #8, while ecdsa_pair_from_private_key_der is given both PKCS
    // #8 and SEC1. All three pairs must end up with the same public key.
    auto from_pkcs8 = ecdsa_pair_from_pkcs8(*c.algorithm, pkcs8);
    auto any_pkcs8 = ecdsa_pair_from_private_key_der(*c.algorithm, pkcs8);
    auto any_sec1 = ecdsa_pair_from_private_key_der(*c.algorithm, sec1);
    ASSERT_TRUE(from_pkcs8 && any_pkcs8 && any_sec1);
    unsigned char* point = nullptr;
    std::size_t point_len = EVP_PKEY_get1_encoded_public_key(key.get(), &point);
    std::string expected = hex(std::span<const std::uint8_t>(point, point_len));
    OPENSSL_free(point);
    EXPECT_EQ(from_pkcs8->public_key().size(), c.point_len);
    EXPECT_EQ(hex(from_pkcs8->public_key()), expected);
    EXPECT_EQ(hex(any_pkcs8->public_key()), expected);
    EXPECT_EQ(hex(any_sec1->public_key()), expected);
    // Comparing the raw pointers shows that the public handle shares the pair's key object and is
    // not a second copy.
    EXPECT_EQ(from_pkcs8->public_key_handle().get(), from_pkcs8->key().get());

    // Signs with the pair from SEC1 and verifies with the public key from PKCS #8, so the check
    // spans both encodings.
    auto signature = ecdsa_sign_message(any_sec1.value(), kMessage);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(reference_verify(key.get(), reference_md(*c.algorithm->digest), kMessage,
                                 signature->bytes()));
    EXPECT_TRUE(ecdsa_verify_signature(*c.algorithm, from_pkcs8->public_key(), kMessage,
                                       signature->bytes()));
  }
  // A P-256 key offered to a P-384 algorithm must be refused in either encoding. For the SEC1 form
  // only the refusal is checked, not its kind.
  OsslKey p256(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  EXPECT_EQ(ecdsa_pair_from_pkcs8(ECDSA_P384_SHA384_SIGNING, pkcs8_of(p256.get())).error().kind(),
            "WrongAlgorithm");
  EXPECT_EQ(ecdsa_pair_from_private_key_der(ECDSA_P384_SHA384_SIGNING, pkcs8_of(p256.get()))
                .error()
                .kind(),
            "WrongAlgorithm");
  EXPECT_FALSE(
      ecdsa_pair_from_private_key_der(ECDSA_P384_SHA384_SIGNING, traditional_of(p256.get())));
  EXPECT_EQ(ecdsa_pair_from_pkcs8(ECDSA_P256_SHA256_SIGNING, pkcs8_of(rsa_2048())).error().kind(),
            "WrongAlgorithm");
  EXPECT_EQ(ecdsa_pair_from_pkcs8(ECDSA_P256_SHA256_SIGNING, {}).error().kind(), "InvalidEncoding");
}

// Ed25519 signatures are deterministic, so the bytes can be compared with published ones; ECDSA
// and PSS signatures change from run to run and can only be verified. The first vector signs an
// empty message.
TEST(SafeEd25519Signing, Rfc8032Vectors) {
  struct Case {
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.public_key);
    auto secret = unhex(c.secret);
    // The vectors give the bare 32-byte secret, but the loader takes PKCS #8, so OpenSSL builds
    // the key and pkcs8_of wraps it.
    OsslKey key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size()));
    auto pair = ed25519_pair_from_pkcs8(pkcs8_of(key.get()));
    ASSERT_TRUE(pair);
    EXPECT_EQ(hex(pair->public_key()), c.public_key);
    SignatureValue signature = ed25519_sign_message(pair.value(), unhex(c.message));
    EXPECT_EQ(hex(signature.bytes()), c.signature);
    EXPECT_TRUE(ed25519_verify_signature(pair->public_key(), unhex(c.message), signature.bytes()));
  }
  // X25519 keys are also 32 bytes long, so it is the algorithm identifier that must set them
  // apart.
  OsslKey x25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  EXPECT_EQ(ed25519_pair_from_pkcs8(pkcs8_of(x25519.get())).error().kind(), "WrongAlgorithm");
  // A PKCS #8 Ed25519 key without its public half is 48 bytes long, so the length fits here; the
  // bytes fail because they do not begin with a DER sequence.
  EXPECT_EQ(ed25519_pair_from_pkcs8(std::vector<std::uint8_t>(48, 1)).error().kind(),
            "InvalidEncoding");
}

}  // namespace
}  // namespace ozm_lc_rs::signing_test
