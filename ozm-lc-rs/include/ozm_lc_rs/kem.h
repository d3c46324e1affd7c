// ML-KEM-768 key encapsulation and the X25519MLKEM768 hybrid key share.
//
//   auto dk = ozm_lc_rs::kem_key_generate(ozm_lc_rs::ML_KEM_768);
//   auto ek = ozm_lc_rs::kem_encapsulation_key(dk.value());
//   auto sent = ozm_lc_rs::kem_encapsulate(ek.value());   // ciphertext, secret
//   auto got = ozm_lc_rs::kem_decapsulate(dk.value(), sent->ciphertext);
//
// Failures are `Unspecified`. Shared secrets are wiped when released.
#ifndef OZM_LC_RS_KEM_H
#define OZM_LC_RS_KEM_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ozm_lc_rs/agreement.h"
#include "ozm_lc_rs/error.h"
#include "ozm_lc_rs/key_handle.h"
#include "ozm_lc_rs/lib.h"

namespace ozm_lc_rs {

struct KemAlgorithm {
  std::size_t decapsulation_key_len;
  std::size_t encapsulation_key_len;
  std::size_t ciphertext_len;
  std::size_t shared_secret_len;
  std::uint8_t id;

  bool operator==(const KemAlgorithm& other) const { return id == other.id; }
};

extern const KemAlgorithm ML_KEM_768;

class KemDecapsulationKey {
 public:
  KemDecapsulationKey(const KemAlgorithm& algorithm, KeyHandle key)
      : algorithm_(&algorithm), key_(std::move(key)) {}
  const KemAlgorithm& algorithm() const { return *algorithm_; }
  const KeyHandle& key() const { return key_; }

 private:
  const KemAlgorithm* algorithm_;
  KeyHandle key_;
};

class KemEncapsulationKey {
 public:
  KemEncapsulationKey(const KemAlgorithm& algorithm, KeyHandle key)
      : algorithm_(&algorithm), key_(std::move(key)) {}
  const KemAlgorithm& algorithm() const { return *algorithm_; }
  const KeyHandle& key() const { return key_; }

 private:
  const KemAlgorithm* algorithm_;
  KeyHandle key_;
};

struct KemEncapsulated {
  std::vector<std::uint8_t> ciphertext;
  SecretBytes shared_secret;
};

Result<KemDecapsulationKey> kem_key_generate(const KemAlgorithm& algorithm);

// The public half of |key|, on the same envelope.
KemEncapsulationKey kem_encapsulation_key(const KemDecapsulationKey& key);

Result<std::vector<std::uint8_t>> kem_encapsulation_key_bytes(const KemEncapsulationKey& key);

Result<KemEncapsulationKey> kem_encapsulation_key_from_bytes(const KemAlgorithm& algorithm,
                                                             std::span<const std::uint8_t> bytes);

Result<KemEncapsulated> kem_encapsulate(const KemEncapsulationKey& key);

// Wipes |ciphertext| whatever the outcome. A tampered ciphertext gives a
// different secret (implicit rejection), not an error.
Result<SecretBytes> kem_decapsulate(const KemDecapsulationKey& key,
                                    std::vector<std::uint8_t>& ciphertext);

// X25519MLKEM768: both shares and the secret put the ML-KEM part first.
inline constexpr std::size_t X25519MLKEM768_CLIENT_SHARE_LEN = 1184 + 32;
inline constexpr std::size_t X25519MLKEM768_SERVER_SHARE_LEN = 1088 + 32;
inline constexpr std::size_t X25519MLKEM768_SECRET_LEN = 32 + 32;

// The client's keys and its share (ML-KEM encapsulation key, X25519 key).
struct HybridClientKeys {
  EphemeralPrivateKey x25519;
  KemDecapsulationKey mlkem;
  std::vector<std::uint8_t> share;
};

// The server's share (ML-KEM ciphertext, X25519 key) and the secret.
struct HybridServerResponse {
  std::vector<std::uint8_t> share;
  SecretBytes secret;
};

Result<HybridClientKeys> x25519mlkem768_client_start();

Result<HybridServerResponse> x25519mlkem768_server_respond(
    std::span<const std::uint8_t> client_share);

// Consumes |keys|; a share of another length is refused before any
// decapsulation.
Result<SecretBytes> x25519mlkem768_client_finish(HybridClientKeys keys,
                                                 std::span<const std::uint8_t> server_share);

}  // namespace ozm_lc_rs

#endif  // OZM_LC_RS_KEM_H
