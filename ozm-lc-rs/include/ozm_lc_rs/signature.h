// Signature verification: RSA PKCS #1 v1.5 and PSS, ECDSA with DER
// signatures, and Ed25519, over a message or over a finished digest.
//
//   if (!ozm_lc_rs::rsa_verify_signature(ozm_lc_rs::RSA_PSS_2048_8192_SHA256, rsa_public_der,
//                                        message, signature)) refuse();
//
// Every failure is `Unspecified`: a key that does not parse, lies outside the
// RSA window or on another curve, a digest of another algorithm, or a
// signature that does not verify.
#ifndef OZM_LC_RS_SIGNATURE_H
#define OZM_LC_RS_SIGNATURE_H

#include <cstdint>
#include <span>
#include <string>

#include "ozm_lc_rs/digest.h"
#include "ozm_lc_rs/error.h"

namespace ozm_lc_rs {

enum class RsaPadding : std::uint8_t { Pkcs1, Pss };

enum class RsaVerificationId : std::uint8_t {
  RSA_PKCS1_1024_8192_SHA1_FOR_LEGACY_USE_ONLY,
  RSA_PKCS1_1024_8192_SHA256_FOR_LEGACY_USE_ONLY,
  RSA_PKCS1_1024_8192_SHA512_FOR_LEGACY_USE_ONLY,
  RSA_PKCS1_2048_8192_SHA1_FOR_LEGACY_USE_ONLY,
  RSA_PKCS1_2048_8192_SHA256,
  RSA_PKCS1_2048_8192_SHA384,
  RSA_PKCS1_2048_8192_SHA512,
  RSA_PKCS1_3072_8192_SHA384,
  RSA_PSS_2048_8192_SHA256,
  RSA_PSS_2048_8192_SHA384,
  RSA_PSS_2048_8192_SHA512,
};

struct RsaVerificationParameters {
  const DigestAlgorithm* digest;
  RsaPadding padding;
  RsaVerificationId id;
  std::uint32_t min_bits;
  std::uint32_t max_bits;
  std::uint8_t max_exclusive;

  // "{ RSA_PSS_2048_8192_SHA256 }" and so on.
  std::string text() const;
  bool accepts_bits(std::uint32_t bits) const;
};

extern const RsaVerificationParameters RSA_PKCS1_2048_8192_SHA256;
extern const RsaVerificationParameters RSA_PKCS1_2048_8192_SHA384;
extern const RsaVerificationParameters RSA_PKCS1_2048_8192_SHA512;
extern const RsaVerificationParameters RSA_PSS_2048_8192_SHA256;
extern const RsaVerificationParameters RSA_PSS_2048_8192_SHA384;
extern const RsaVerificationParameters RSA_PSS_2048_8192_SHA512;

enum class EcdsaSignatureFormat : std::uint8_t { Asn1 };

struct EcdsaVerifier {
  std::uint8_t curve_id;  // 0 P-256, 1 P-384, 2 P-521, 3 secp256k1
  const DigestAlgorithm* digest;
  EcdsaSignatureFormat format;

  int curve_nid() const;
};

extern const EcdsaVerifier ECDSA_P256_SHA256_ASN1;
extern const EcdsaVerifier ECDSA_P256_SHA384_ASN1;
extern const EcdsaVerifier ECDSA_P384_SHA256_ASN1;
extern const EcdsaVerifier ECDSA_P384_SHA384_ASN1;
extern const EcdsaVerifier ECDSA_P521_SHA256_ASN1;
extern const EcdsaVerifier ECDSA_P521_SHA384_ASN1;
extern const EcdsaVerifier ECDSA_P521_SHA512_ASN1;

// |public_key| is a DER RSAPublicKey.
Result<void> rsa_verify_signature(const RsaVerificationParameters& parameters,
                                  std::span<const std::uint8_t> public_key,
                                  std::span<const std::uint8_t> message,
                                  std::span<const std::uint8_t> signature);
Result<void> rsa_verify_digest_signature(const RsaVerificationParameters& parameters,
                                         std::span<const std::uint8_t> public_key,
                                         const DigestValue& digest,
                                         std::span<const std::uint8_t> signature);

// |public_key| is a SubjectPublicKeyInfo or an encoded point on the curve.
Result<void> ecdsa_verify_signature(const EcdsaVerifier& verifier,
                                    std::span<const std::uint8_t> public_key,
                                    std::span<const std::uint8_t> message,
                                    std::span<const std::uint8_t> signature);
Result<void> ecdsa_verify_digest_signature(const EcdsaVerifier& verifier,
                                           std::span<const std::uint8_t> public_key,
                                           const DigestValue& digest,
                                           std::span<const std::uint8_t> signature);

// |public_key| is 32 raw bytes or a SubjectPublicKeyInfo.
Result<void> ed25519_verify_signature(std::span<const std::uint8_t> public_key,
                                      std::span<const std::uint8_t> message,
                                      std::span<const std::uint8_t> signature);
// Ed25519 signs whole messages only: always `Unspecified`.
Result<void> ed25519_verify_digest_signature(std::span<const std::uint8_t> public_key,
                                             const DigestValue& digest,
                                             std::span<const std::uint8_t> signature);

}  // namespace ozm_lc_rs

#endif  // OZM_LC_RS_SIGNATURE_H
