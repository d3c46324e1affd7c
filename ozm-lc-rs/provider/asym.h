// The provider's public-key side: the key object every key manager hands
// out, and the DER and big-number forms the key managers translate between.
//
// A key object is immutable once imported or generated, so libssl may share
// it between connections and threads. Private material lives only in the
// safe interface's own key values; what the provider re-encodes to load them
// is wiped before it goes.
#ifndef OZM_LC_RS_PROVIDER_ASYM_H
#define OZM_LC_RS_PROVIDER_ASYM_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "internal.h"
#include "ozm_lc_rs/agreement.h"
#include "ozm_lc_rs/digest.h"
#include "ozm_lc_rs/kem.h"
#include "ozm_lc_rs/signing.h"

namespace ozm_lc_rs::provider {

enum class KeyKind { Ec, X25519, Ed25519, Rsa, RsaPss, X25519MlKem768 };

struct Key {
  const ProviderContext* provctx = nullptr;
  KeyKind kind = KeyKind::Ec;
  // EC: P-256 or P-384 once the group is known; X25519: always X25519.
  const AgreementAlgorithm* curve = nullptr;
  // EC: the uncompressed point; X25519, Ed25519: 32 raw bytes; the hybrid:
  // the client share (ML-KEM encapsulation key, X25519 key).
  std::vector<std::uint8_t> pub;
  // RSA: modulus and exponent, big-endian without leading zeros, and the
  // DER RSAPublicKey the verifiers take.
  std::vector<std::uint8_t> n, e, rsa_public_der;
  // RSASSA-PSS: the restrictions the key came with, if any. A digest this
  // provider does not verify with is null and then allows no signature.
  struct PssRestriction {
    const DigestAlgorithm* digest = nullptr;
    const DigestAlgorithm* mgf1 = nullptr;
    std::size_t min_salt = 0;
  };
  std::optional<PssRestriction> pss;
  // EC: the key was decoded from explicit curve parameters.
  bool explicit_curve = false;

  // At most one of these holds the private half.
  std::optional<EphemeralPrivateKey> agreement;
  std::optional<EcdsaSigningPair> ecdsa;
  std::optional<RsaSigningPair> rsa;
  std::optional<Ed25519SigningPair> ed25519;
  std::optional<HybridClientKeys> hybrid;

  bool has_public() const { return is_rsa() ? !n.empty() && !e.empty() : !pub.empty(); }
  bool has_private() const { return agreement || ecdsa || rsa || ed25519 || hybrid; }
  bool is_rsa() const { return kind == KeyKind::Rsa || kind == KeyKind::RsaPss; }
  std::uint32_t bits() const;
};

// The ECDH record of a group name ("prime256v1", "P-256", "secp384r1", ...);
// null for any other curve.
const AgreementAlgorithm* curve_by_name(std::string_view name);
// The name libcrypto gives the curve ("prime256v1", "secp384r1").
const char* curve_name(const AgreementAlgorithm& curve);
// The signing record of a curve (P-256 with SHA-256, P-384 with SHA-384).
const EcdsaVerifier& ecdsa_signing_for(const AgreementAlgorithm& curve);

// A digest a signature may use, by any of its names; null for SHA-1 and for
// digests the safe interface does not sign with.
const DigestAlgorithm* signature_digest(std::string_view name);

// A private copy of what the safe interface consumes, on the same envelopes.
EphemeralPrivateKey clone_agreement(const EphemeralPrivateKey& key);
HybridClientKeys clone_hybrid(const HybridClientKeys& keys);

// The key managers' table and the key's algorithm name for each operation.
extern const OSSL_ALGORITHM kKeymgmtAlgorithms[];
extern const OSSL_ALGORITHM kSignatureAlgorithms[];
extern const OSSL_ALGORITHM kKeyexchAlgorithms[];
extern const OSSL_ALGORITHM kKemAlgorithms[];

namespace der {

// Big-endian magnitude without leading zeros (zero is empty).
std::vector<std::uint8_t> trim(std::span<const std::uint8_t> big_endian);
std::size_t bit_length(std::span<const std::uint8_t> big_endian);

// RSAPublicKey ::= SEQUENCE { modulus, publicExponent }
std::vector<std::uint8_t> rsa_public_key(std::span<const std::uint8_t> n,
                                         std::span<const std::uint8_t> e);
// RSAPrivateKey (two primes), from big-endian magnitudes in the order of the
// structure: n, e, d, p, q, dp, dq, qinv. The result holds secrets.
SecretBytes rsa_private_key(std::span<const std::span<const std::uint8_t>> parts);
// ECPrivateKey with the named curve and, when given, the public point.
SecretBytes ec_private_key(const AgreementAlgorithm& curve, std::span<const std::uint8_t> scalar,
                           std::span<const std::uint8_t> point);
// A PKCS #8 PrivateKeyInfo of an Ed25519 seed.
SecretBytes ed25519_private_key(std::span<const std::uint8_t> seed);

}  // namespace der

// Big numbers in parameter arrays: unsigned integers of any width, in the
// machine's byte order.
bool param_get_bignum(const OSSL_PARAM* p, std::vector<std::uint8_t>* big_endian);
bool param_set_bignum(OSSL_PARAM* p, std::span<const std::uint8_t> big_endian);

}  // namespace ozm_lc_rs::provider

#endif  // OZM_LC_RS_PROVIDER_ASYM_H
