// Ephemeral Diffie-Hellman on X25519 and the NIST curves P-256, P-384 and
// P-521.
//
//   auto mine = ozm_lc_rs::ephemeral_key_generate(ozm_lc_rs::X25519);
//   auto share = ozm_lc_rs::agreement_public_key(mine.value());  // 32 bytes
//   auto secret = ozm_lc_rs::ephemeral_key_agree(std::move(mine.value()),
//                                                ozm_lc_rs::X25519, peer_bytes);
//
// Generation and agreement fail as `Unspecified`; parsing a peer's key fails
// with a `KeyRejection` kind. Shared secrets are wiped when released.
#ifndef OZM_LC_RS_AGREEMENT_H
#define OZM_LC_RS_AGREEMENT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ozm_lc_rs/error.h"
#include "ozm_lc_rs/key_handle.h"
#include "ozm_lc_rs/lib.h"

namespace ozm_lc_rs {

inline constexpr std::size_t AGREEMENT_PUBLIC_KEY_MAX_LEN = 133;

struct AgreementAlgorithm {
  std::uint8_t id;
  int nid;  // curve number for the EC curves, key type for X25519
  std::size_t public_key_len;
  std::size_t shared_secret_len;

  bool operator==(const AgreementAlgorithm& other) const { return id == other.id; }
};

extern const AgreementAlgorithm ECDH_P256;
extern const AgreementAlgorithm ECDH_P384;
extern const AgreementAlgorithm ECDH_P521;
extern const AgreementAlgorithm X25519;

// The algorithm of a curve or key type number; any other number is fatal.
const AgreementAlgorithm& agreement_algorithm_for_nid(int nid);

class EphemeralPrivateKey {
 public:
  EphemeralPrivateKey(const AgreementAlgorithm& algorithm, KeyHandle key)
      : algorithm_(&algorithm), key_(std::move(key)) {}
  const AgreementAlgorithm& algorithm() const { return *algorithm_; }
  const KeyHandle& key() const { return key_; }

 private:
  const AgreementAlgorithm* algorithm_;
  KeyHandle key_;
};

class AgreementPublicKey {
 public:
  AgreementPublicKey(const AgreementAlgorithm& algorithm, KeyHandle key,
                     const std::array<std::uint8_t, AGREEMENT_PUBLIC_KEY_MAX_LEN>& bytes,
                     std::size_t len);
  const AgreementAlgorithm& algorithm() const { return *algorithm_; }
  const KeyHandle& key() const { return key_; }
  std::span<const std::uint8_t> bytes() const;

 private:
  const AgreementAlgorithm* algorithm_;
  KeyHandle key_;
  std::array<std::uint8_t, AGREEMENT_PUBLIC_KEY_MAX_LEN> bytes_;
  std::size_t len_;
};

class PeerPublicKey {
 public:
  PeerPublicKey(KeyHandle key, int nid) : key_(std::move(key)), nid_(nid) {}
  const KeyHandle& key() const { return key_; }
  int nid() const { return nid_; }

 private:
  KeyHandle key_;
  int nid_;
};

Result<EphemeralPrivateKey> ephemeral_key_generate(const AgreementAlgorithm& algorithm);

Result<AgreementPublicKey> agreement_public_key(const EphemeralPrivateKey& key);

// X25519: a SubjectPublicKeyInfo or 32 raw bytes. EC curves: a
// SubjectPublicKeyInfo on the algorithm's curve or an encoded point.
Result<PeerPublicKey, KeyRejection> peer_public_key_parse(const AgreementAlgorithm& algorithm,
                                                          std::span<const std::uint8_t> bytes);

// A checked public key from an uncompressed, compressed or hybrid point on
// curve |curve_nid| (P-224, P-256, P-384, P-521 or secp256k1).
Result<PeerPublicKey, KeyRejection> ec_public_key_from_point(std::span<const std::uint8_t> bytes,
                                                             int curve_nid);

// Consumes |key|. The peer key must be of the private key's algorithm.
Result<SecretBytes> ephemeral_key_agree(EphemeralPrivateKey key,
                                        const AgreementAlgorithm& peer_algorithm,
                                        std::span<const std::uint8_t> peer_bytes);

}  // namespace ozm_lc_rs

#endif  // OZM_LC_RS_AGREEMENT_H
