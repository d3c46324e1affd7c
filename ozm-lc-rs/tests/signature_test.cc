/*
 * Checks RSA, ECDSA and Ed25519 verification against keys and signatures that OpenSSL makes on the
 * spot. A key's public half is exported in the encodings the library takes, reference_sign signs
 * kMessage, and the library must accept that signature and refuse changed signatures, messages,
 * keys and digests. The two parameterised suites run one body over a list of RSA records and ECDSA
 * verifiers. The RSA tests share a single 2048-bit key, because generating one is slow.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ozm_lc_rs/signature.h"
#include "test_util.h"

namespace ozm_lc_rs::signature_test {
namespace {

using test::bytes_of;

// Lets a unique_ptr free the key through OpenSSL, so it is released even when an ASSERT leaves the
// test early.
struct OsslKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using OsslKey = std::unique_ptr<EVP_PKEY, OsslKeyFree>;

// Digests other than SHA256 and SHA384 are taken as SHA-512, so only these three may be passed.
const EVP_MD* reference_md(const DigestAlgorithm& digest) {
  if (digest == SHA256) return EVP_sha256();
  if (digest == SHA384) return EVP_sha384();
  return EVP_sha512();
}

// OpenSSL's signature; |pss_salt| < -1 means PKCS #1 v1.5.
std::vector<std::uint8_t> reference_sign(EVP_PKEY* key, const EVP_MD* md,
                                         std::span<const std::uint8_t> message, int pss_salt = -2) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Set by the init call and owned by ctx, so it is not freed on its own. It is needed only to
  // change the RSA padding.
  EVP_PKEY_CTX* pctx = nullptr;
  EXPECT_EQ(EVP_DigestSignInit(ctx, &pctx, md, nullptr, key), 1);
  // The default of -2 leaves the padding alone, which gives PKCS #1 v1.5 for an RSA key and lets
  // the same function serve EC and Ed25519 keys, which have no RSA padding to set.
  // RSA_PSS_SALTLEN_DIGEST is -1 and so selects PSS, as do plain lengths such as 0, 20 and 32.
  if (pss_salt >= -1) {
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, pss_salt), 1);
  }
  // The call with a null buffer only reports the room needed; the second call writes the signature
  // and sets len to its real size.
  std::size_t len = 0;
  EXPECT_EQ(EVP_DigestSign(ctx, nullptr, &len, message.data(), message.size()), 1);
  std::vector<std::uint8_t> out(len);
  EXPECT_EQ(EVP_DigestSign(ctx, out.data(), &len, message.data(), message.size()), 1);
  // A DER-encoded ECDSA signature varies in length and may be shorter than the room reported. Left
  // in place, the unused bytes would count as trailing data.
  out.resize(len);
  EVP_MD_CTX_free(ctx);
  return out;
}

// Gives the bare RSAPublicKey structure, the form passed to the RSA verifiers here, without the
// algorithm identifier that spki_of includes.
std::vector<std::uint8_t> rsa_public_der(EVP_PKEY* key) {
  // Starting from null makes OpenSSL allocate the buffer, which must be copied and then released
  // with OPENSSL_free.
  unsigned char* der = nullptr;
  int len = i2d_PublicKey(key, &der);
  EXPECT_GT(len, 0);
  std::vector<std::uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

std::vector<std::uint8_t> spki_of(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(key, &der);
  EXPECT_GT(len, 0);
  std::vector<std::uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

std::vector<std::uint8_t> ec_point_of(EVP_PKEY* key) {
  unsigned char* data = nullptr;
  // On failure the length is 0 and the result is an empty vector, with no check reported here.
  std::size_t len = EVP_PKEY_get1_encoded_public_key(key, &data);
  std::vector<std::uint8_t> out(data, data + len);
  OPENSSL_free(data);
  return out;
}

// Works on its own copy, so the caller's bytes stay good for the next check. The remainder keeps
// the index in range, but the input must hold at least one byte.
std::vector<std::uint8_t> flipped(std::vector<std::uint8_t> bytes, std::size_t at) {
  bytes[at % bytes.size()] ^= 0x01;
  return bytes;
}

EVP_PKEY* rsa_key(unsigned bits) {
  // The size travels through a variadic call that reads it as size_t, so without the cast it could
  // be read at the wrong width. The caller owns the returned key.
  return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits));
}

EVP_PKEY* rsa_2048() {
  // Made on first use and kept for the whole run. Callers only borrow it: putting it in an OsslKey
  // would free it under the tests that follow.
  static EVP_PKEY* key = rsa_key(2048);
  return key;
}

const std::vector<std::uint8_t> kMessage = bytes_of("the server's CertificateVerify content");

class SafeRsaVerification : public ::testing::TestWithParam<const RsaVerificationParameters*> {};

TEST_P(SafeRsaVerification, OpenSSLSignaturesVerifyAndAlteredOnesDoNot) {
  const RsaVerificationParameters& parameters = *GetParam();
  EVP_PKEY* key = rsa_2048();
  auto der = rsa_public_der(key);
  bool pss = parameters.padding == RsaPadding::Pss;
  // This constant makes the salt as long as the digest, the length the PSS records require.
  auto signature = reference_sign(key, reference_md(*parameters.digest), kMessage,
                                  pss ? RSA_PSS_SALTLEN_DIGEST : -2);
  EXPECT_TRUE(rsa_verify_signature(parameters, der, kMessage, signature));
  // The same signature must also pass when the caller has hashed the message already.
  DigestValue digest = digest_one_shot(*parameters.digest, kMessage);
  EXPECT_TRUE(rsa_verify_digest_signature(parameters, der, digest, signature));

  EXPECT_FALSE(rsa_verify_signature(parameters, der, kMessage, flipped(signature, 17)));
  EXPECT_FALSE(rsa_verify_signature(parameters, der, bytes_of("another message"), signature));
  EXPECT_FALSE(rsa_verify_digest_signature(parameters, der, digest, flipped(signature, 200)));
  // The other padding's signature.
  auto other = reference_sign(key, reference_md(*parameters.digest), kMessage,
                              pss ? -2 : RSA_PSS_SALTLEN_DIGEST);
  EXPECT_FALSE(rsa_verify_signature(parameters, der, kMessage, other));
  // A key with trailing bytes.
  auto trailing = der;
  trailing.push_back(0);
  EXPECT_FALSE(rsa_verify_signature(parameters, trailing, kMessage, signature));
}

INSTANTIATE_TEST_SUITE_P(Records, SafeRsaVerification,
                         ::testing::Values(&RSA_PKCS1_2048_8192_SHA256, &RSA_PKCS1_2048_8192_SHA384,
                                           &RSA_PKCS1_2048_8192_SHA512, &RSA_PSS_2048_8192_SHA256,
                                           &RSA_PSS_2048_8192_SHA384, &RSA_PSS_2048_8192_SHA512));

TEST(SafeRsaVerificationRules, ModulusWindow) {
  struct Case {
    unsigned bits;
    bool accepted;
  };
  for (const Case& c : {Case{1024, false}, Case{2047, false}, Case{2048, true}}) {
    // Only the 1024-bit and 2047-bit keys are owned here. For 2048 the shared key is borrowed, so
    // this pointer stays null and frees nothing.
    OsslKey key(c.bits == 2048 ? nullptr : rsa_key(c.bits));
    EVP_PKEY* k = c.bits == 2048 ? rsa_2048() : key.get();
    auto signature = reference_sign(k, EVP_sha256(), kMessage);
    EXPECT_EQ(
        rsa_verify_signature(RSA_PKCS1_2048_8192_SHA256, rsa_public_der(k), kMessage, signature)
            .ok(),
        c.accepted)
        << c.bits;
  }
  struct Bits {
    std::uint32_t bits;
    bool accepted;
  };
  // Both ends of the window are inclusive: 2048 and 8192 pass, one bit below or above does not.
  // Asking accepts_bits directly avoids generating an 8192-bit key.
  for (const Bits& b : {Bits{2047, false}, Bits{2048, true}, Bits{8192, true}, Bits{8193, false}})
    EXPECT_EQ(RSA_PSS_2048_8192_SHA256.accepts_bits(b.bits), b.accepted) << b.bits;
  // A copy, so the library's record stays as it is. With max_exclusive set, 8192 drops out and
  // 8191 becomes the largest size accepted.
  RsaVerificationParameters exclusive = RSA_PSS_2048_8192_SHA256;
  exclusive.max_exclusive = 1;
  EXPECT_FALSE(exclusive.accepts_bits(8192));
  EXPECT_TRUE(exclusive.accepts_bits(8191));
}

// SHA-256 gives 32 bytes, so only the 32-byte salt passes. The signatures with salts of 0 and 20
// bytes are sound PSS signatures by the same key and are refused for the salt length alone.
TEST(SafeRsaVerificationRules, PssSaltMustBeTheDigestLength) {
  EVP_PKEY* key = rsa_2048();
  auto der = rsa_public_der(key);
  EXPECT_TRUE(rsa_verify_signature(RSA_PSS_2048_8192_SHA256, der, kMessage,
                                   reference_sign(key, EVP_sha256(), kMessage, 32)));
  EXPECT_FALSE(rsa_verify_signature(RSA_PSS_2048_8192_SHA256, der, kMessage,
                                    reference_sign(key, EVP_sha256(), kMessage, 0)));
  EXPECT_FALSE(rsa_verify_signature(RSA_PSS_2048_8192_SHA256, der, kMessage,
                                    reference_sign(key, EVP_sha256(), kMessage, 20)));
}

// Signature and digest are a true SHA-384 pair, as the first check shows. The second check changes
// only the parameters, so the refusal comes from the digest's algorithm differing from theirs.
TEST(SafeRsaVerificationRules, DigestOfAnotherAlgorithmIsRefused) {
  EVP_PKEY* key = rsa_2048();
  auto der = rsa_public_der(key);
  auto signature = reference_sign(key, EVP_sha384(), kMessage);
  DigestValue digest = digest_one_shot(SHA384, kMessage);
  EXPECT_TRUE(rsa_verify_digest_signature(RSA_PKCS1_2048_8192_SHA384, der, digest, signature));
  EXPECT_FALSE(rsa_verify_digest_signature(RSA_PKCS1_2048_8192_SHA256, der, digest, signature));
  // Refused before the key is looked at: no key at all gives the same.
  EXPECT_FALSE(rsa_verify_digest_signature(RSA_PKCS1_2048_8192_SHA256, {}, digest, signature));
}

TEST(SafeRsaVerificationRules, TextForms) {
  EXPECT_EQ(RSA_PSS_2048_8192_SHA256.text(), "{ RSA_PSS_2048_8192_SHA256 }");
  EXPECT_EQ(RSA_PKCS1_2048_8192_SHA512.text(), "{ RSA_PKCS1_2048_8192_SHA512 }");
}

const char* curve_of(const EcdsaVerifier& verifier) {
  // Indexed by curve_id, so the order must follow the ids 0, 1 and 2, and a further curve needs
  // its entry here.
  static const char* const names[] = {"P-256", "P-384", "P-521"};
  return names[verifier.curve_id];
}

class SafeEcdsaVerification : public ::testing::TestWithParam<const EcdsaVerifier*> {};

TEST_P(SafeEcdsaVerification, PointAndSpkiVerifyOpenSSLSignatures) {
  const EcdsaVerifier& verifier = *GetParam();
  OsslKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve_of(verifier)));
  ASSERT_TRUE(key);
  auto signature = reference_sign(key.get(), reference_md(*verifier.digest), kMessage);
  auto point = ec_point_of(key.get());
  auto spki = spki_of(key.get());
  DigestValue digest = digest_one_shot(*verifier.digest, kMessage);
  // The same calls take the bare point and the SubjectPublicKeyInfo; the library tells them apart
  // by itself.
  for (const auto* public_key : {&point, &spki}) {
    EXPECT_TRUE(ecdsa_verify_signature(verifier, *public_key, kMessage, signature));
    EXPECT_TRUE(ecdsa_verify_digest_signature(verifier, *public_key, digest, signature));
    // The third byte from the end lies within the second integer of the DER signature, so the
    // encoding stays well formed and the refusal has to come from the signature check.
    EXPECT_FALSE(ecdsa_verify_signature(verifier, *public_key, kMessage,
                                        flipped(signature, signature.size() - 3)));
    EXPECT_FALSE(
        ecdsa_verify_signature(verifier, *public_key, bytes_of("another message"), signature));
  }
  auto trailing = signature;
  trailing.push_back(0);
  EXPECT_FALSE(ecdsa_verify_signature(verifier, point, kMessage, trailing));
  // Picks a digest that is sure to differ: SHA-384 for a SHA-256 verifier, SHA-256 for the others.
  const DigestAlgorithm& other = *verifier.digest == SHA256 ? SHA384 : SHA256;
  EXPECT_FALSE(
      ecdsa_verify_digest_signature(verifier, point, digest_one_shot(other, kMessage), signature));
  // A key on another curve.
  OsslKey stranger(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", verifier.curve_id == 0 ? "P-384" : "P-256"));
  // The stranger is on P-384 when the verifier uses P-256 and on P-256 otherwise, so the curves
  // differ in each case. Both key encodings must lead to a refusal.
  EXPECT_FALSE(ecdsa_verify_signature(verifier, spki_of(stranger.get()), kMessage, signature));
  EXPECT_FALSE(ecdsa_verify_signature(verifier, ec_point_of(stranger.get()), kMessage, signature));
}

INSTANTIATE_TEST_SUITE_P(Verifiers, SafeEcdsaVerification,
                         ::testing::Values(&ECDSA_P256_SHA256_ASN1, &ECDSA_P256_SHA384_ASN1,
                                           &ECDSA_P384_SHA256_ASN1, &ECDSA_P384_SHA384_ASN1,
                                           &ECDSA_P521_SHA256_ASN1, &ECDSA_P521_SHA384_ASN1,
                                           &ECDSA_P521_SHA512_ASN1));

TEST(SafeEd25519Verification, RawAndSpkiKeysVerifyTheSameSignature) {
  OsslKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  ASSERT_TRUE(key);
  // Ed25519 takes the whole message and does its own hashing, so no digest is named.
  auto signature = reference_sign(key.get(), nullptr, kMessage);
  std::vector<std::uint8_t> raw(32);
  // Holds the room available on the way in and the number of bytes written on the way out.
  std::size_t len = raw.size();
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &len), 1);
  auto spki = spki_of(key.get());
  for (const auto* public_key : {&raw, &spki}) {
    EXPECT_TRUE(ed25519_verify_signature(*public_key, kMessage, signature));
    EXPECT_FALSE(ed25519_verify_signature(*public_key, kMessage, flipped(signature, 40)));
    EXPECT_FALSE(ed25519_verify_signature(*public_key, bytes_of("another"), signature));
    // An Ed25519 signature covers the message and not a digest of it, so the digest form is
    // refused even with a good signature and key.
    EXPECT_FALSE(
        ed25519_verify_digest_signature(*public_key, digest_one_shot(SHA512, kMessage), signature));
  }
  // One byte short of a raw key, and not a SubjectPublicKeyInfo either.
  std::vector<std::uint8_t> short_key(raw.begin(), raw.begin() + 31);
  EXPECT_FALSE(ed25519_verify_signature(short_key, kMessage, signature));
  // An X25519 key's SubjectPublicKeyInfo is not an Ed25519 key.
  OsslKey x25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  EXPECT_FALSE(ed25519_verify_signature(spki_of(x25519.get()), kMessage, signature));
}

}  // namespace
}  // namespace ozm_lc_rs::signature_test
