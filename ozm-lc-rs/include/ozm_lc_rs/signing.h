// Signing keys (RSA, ECDSA, Ed25519) loaded from DER, and signing with them.
//
//   auto pair = ozm_lc_rs::ecdsa_pair_from_pkcs8(ozm_lc_rs::ECDSA_P256_SHA256_SIGNING, der);
//   auto signature = ozm_lc_rs::ecdsa_sign_message(pair.value(), message);
//
// Loading fails with a `KeyRejection` kind, signing with `Unspecified`.
#ifndef OZM_LC_RS_SIGNING_H
#define OZM_LC_RS_SIGNING_H

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ozm_lc_rs/error.h"
#include "ozm_lc_rs/key_handle.h"
#include "ozm_lc_rs/lib.h"
#include "ozm_lc_rs/signature.h"

namespace ozm_lc_rs {

// Scoped, so its enumerators can share their names with the RsaSignatureEncoding records declared
// below in this namespace; a plain enum would clash with them.
enum class RsaSignatureEncodingId : std::uint8_t {
  RSA_PSS_SHA256,
  RSA_PSS_SHA384,
  RSA_PSS_SHA512,
  RSA_PKCS1_SHA256,
  RSA_PKCS1_SHA384,
  RSA_PKCS1_SHA512,
};

// Carries no modulus window, unlike RsaVerificationParameters: the record fixes padding and digest
// only. The digest is pointed to, not owned.
struct RsaSignatureEncoding {
  const DigestAlgorithm* digest;
  RsaPadding padding;
  RsaSignatureEncodingId id;

  std::string text() const;
};

extern const RsaSignatureEncoding RSA_PSS_SHA256;
extern const RsaSignatureEncoding RSA_PSS_SHA384;
extern const RsaSignatureEncoding RSA_PSS_SHA512;
extern const RsaSignatureEncoding RSA_PKCS1_SHA256;
extern const RsaSignatureEncoding RSA_PKCS1_SHA384;
extern const RsaSignatureEncoding RSA_PKCS1_SHA512;

// The ECDSA signing algorithms are verifier records.
extern const EcdsaVerifier& ECDSA_P256_SHA256_SIGNING;
extern const EcdsaVerifier& ECDSA_P384_SHA384_SIGNING;
extern const EcdsaVerifier& ECDSA_P521_SHA512_SIGNING;

// Inline capacity of each SignatureValue whatever the algorithm, so even a 64-byte Ed25519
// signature occupies, and is copied with, the full array.
inline constexpr std::size_t SIGNATURE_VALUE_MAX_LEN = 4627;

// bytes() views the array inside the object, so the value must be kept in a variable for as long
// as the span is used.
class SignatureValue {
 public:
  explicit SignatureValue(std::span<const std::uint8_t> bytes);
  std::span<const std::uint8_t> bytes() const { return {bytes_.data(), len_}; }

 private:
  std::array<std::uint8_t, SIGNATURE_VALUE_MAX_LEN> bytes_{};
  // Has no default initialiser, so the constructor must set it, to at most
  // SIGNATURE_VALUE_MAX_LEN; a larger value would make bytes() span past the array.
  std::size_t len_;
};

class RsaSigningPair {
 public:
  RsaSigningPair(KeyHandle key, std::vector<std::uint8_t> public_der)
      : key_(std::move(key)), public_der_(std::move(public_der)) {}
  // The destructor below suppresses the implicit moves, so they are defaulted by hand; copying
  // stays impossible because KeyHandle is move-only.
  RsaSigningPair(RsaSigningPair&&) = default;
  RsaSigningPair& operator=(RsaSigningPair&&) = default;
  ~RsaSigningPair() { wipe(public_der_); }
  const KeyHandle& key() const { return key_; }
  // DER RSAPublicKey.
  std::span<const std::uint8_t> public_key() const { return public_der_; }

 private:
  KeyHandle key_;
  std::vector<std::uint8_t> public_der_;
};

class EcdsaSigningPair {
 public:
  // Clones from the member key_, since the parameter has already been moved from. The address of
  // the algorithm is stored, so that record must outlive the pair.
  EcdsaSigningPair(const EcdsaVerifier& algorithm, KeyHandle key, std::vector<std::uint8_t> point)
      : algorithm_(&algorithm),
        key_(std::move(key)),
        public_key_(key_.clone()),
        point_(std::move(point)) {}
  const EcdsaVerifier& algorithm() const { return *algorithm_; }
  const KeyHandle& key() const { return key_; }
  const KeyHandle& public_key_handle() const { return public_key_; }
  // Uncompressed point.
  std::span<const std::uint8_t> public_key() const { return point_; }

 private:
  const EcdsaVerifier* algorithm_;
  // Must stay declared before public_key_: members initialise in declaration order, and
  // public_key_ is cloned from this one.
  KeyHandle key_;
  KeyHandle public_key_;
  std::vector<std::uint8_t> point_;
};

class Ed25519SigningPair {
 public:
  Ed25519SigningPair(KeyHandle key, const std::array<std::uint8_t, 32>& raw)
      : key_(std::move(key)), public_key_(key_.clone()), raw_(raw) {}
  const KeyHandle& key() const { return key_; }
  const KeyHandle& public_key_handle() const { return public_key_; }
  std::span<const std::uint8_t> public_key() const { return raw_; }

 private:
  KeyHandle key_;
  KeyHandle public_key_;
  std::array<std::uint8_t, 32> raw_;
};

// Takes no algorithm: the encoding is chosen at each rsa_sign_message call, whereas an ECDSA pair
// is tied to its curve and digest when loaded.
Result<RsaSigningPair, KeyRejection> rsa_pair_from_pkcs8(std::span<const std::uint8_t> der);
Result<RsaSigningPair, KeyRejection> rsa_pair_from_pkcs1(std::span<const std::uint8_t> der);
Result<EcdsaSigningPair, KeyRejection> ecdsa_pair_from_pkcs8(const EcdsaVerifier& algorithm,
                                                             std::span<const std::uint8_t> der);
// PKCS #8 or SEC1.
Result<EcdsaSigningPair, KeyRejection> ecdsa_pair_from_private_key_der(
    const EcdsaVerifier& algorithm, std::span<const std::uint8_t> der);
Result<Ed25519SigningPair, KeyRejection> ed25519_pair_from_pkcs8(std::span<const std::uint8_t> der);

// Gives the size of the buffer to pass to rsa_sign_message, as an RSA signature is as long as the
// modulus: 256 bytes for 2048 bits.
std::size_t rsa_public_modulus_len(const RsaSigningPair& pair);

// |out| must be rsa_public_modulus_len bytes.
Result<void> rsa_sign_message(const RsaSigningPair& pair, const RsaSignatureEncoding& encoding,
                              std::span<const std::uint8_t> message, std::span<std::uint8_t> out);
// The length varies between signatures, as DER integers drop leading zeros: a P-256 one takes at
// most 72 bytes. Read it from the returned value.
Result<SignatureValue> ecdsa_sign_message(const EcdsaSigningPair& pair,
                                          std::span<const std::uint8_t> message);
// Returns a bare value, not a Result, so a caller has no error to test here.
SignatureValue ed25519_sign_message(const Ed25519SigningPair& pair,
                                    std::span<const std::uint8_t> message);

}  // namespace ozm_lc_rs

#endif  // OZM_LC_RS_SIGNING_H
