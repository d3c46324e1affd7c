// The safe interface's key parsers and verifiers on outside bytes: a public
// key and a signature from the input are checked over a message, and a
// private key from the input is loaded. Whatever verifies must stop
// verifying once the message changes; a private key that loads must sign a
// message its own public key verifies.
//
// Input: a selector byte, then for verification a two-byte big-endian key
// length, the key, a two-byte signature length, the signature and the rest
// as the message; for a private key, the rest is its DER.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "ozm_lc_rs/signature.h"
#include "ozm_lc_rs/signing.h"

namespace {

using Bytes = std::span<const std::uint8_t>;
namespace rs = ozm_lc_rs;

const rs::RsaVerificationParameters* const kRsa[] = {
    &rs::RSA_PKCS1_2048_8192_SHA256, &rs::RSA_PKCS1_2048_8192_SHA384,
    &rs::RSA_PKCS1_2048_8192_SHA512, &rs::RSA_PSS_2048_8192_SHA256,
    &rs::RSA_PSS_2048_8192_SHA384,   &rs::RSA_PSS_2048_8192_SHA512};
const rs::EcdsaVerifier* const kEcdsa[] = {&rs::ECDSA_P256_SHA256_ASN1, &rs::ECDSA_P256_SHA384_ASN1,
                                           &rs::ECDSA_P384_SHA256_ASN1, &rs::ECDSA_P384_SHA384_ASN1,
                                           &rs::ECDSA_P521_SHA256_ASN1, &rs::ECDSA_P521_SHA384_ASN1,
                                           &rs::ECDSA_P521_SHA512_ASN1};
constexpr unsigned kRsaCount = sizeof(kRsa) / sizeof(kRsa[0]);
constexpr unsigned kEcdsaCount = sizeof(kEcdsa) / sizeof(kEcdsa[0]);
// One selector each, then Ed25519, then the private-key loaders.
constexpr unsigned kEd25519 = kRsaCount + kEcdsaCount;
constexpr unsigned kPrivate = kEd25519 + 1;
constexpr unsigned kSelectors = kPrivate + 6;

bool verify(unsigned which, Bytes key, Bytes message, Bytes signature) {
  if (which < kRsaCount)
    return rs::rsa_verify_signature(*kRsa[which], key, message, signature).ok();
  if (which < kEd25519)
    return rs::ecdsa_verify_signature(*kEcdsa[which - kRsaCount], key, message, signature).ok();
  return rs::ed25519_verify_signature(key, message, signature).ok();
}

bool take(Bytes& in, std::size_t n, Bytes& out) {
  if (in.size() < n) return false;
  out = in.first(n);
  in = in.subspan(n);
  return true;
}

bool take_sized(Bytes& in, Bytes& out) {
  Bytes len;
  if (!take(in, 2, len)) return false;
  return take(in, std::size_t{len[0]} << 8 | len[1], out);
}

void check_verification(unsigned which, Bytes in) {
  Bytes key, signature;
  if (!take_sized(in, key) || !take_sized(in, signature)) return;
  if (!verify(which, key, in, signature)) return;
  std::vector<std::uint8_t> changed(in.begin(), in.end());
  if (changed.empty())
    changed.push_back(0);
  else
    changed[changed.size() / 2] ^= 0x01;
  if (verify(which, key, changed, signature)) std::abort();
}

void check_private_key(unsigned which, Bytes der) {
  static const std::uint8_t kMessage[] = {'s', 'i', 'g', 'n', 'e', 'd'};
  const Bytes message(kMessage);
  switch (which) {
    case 0:
    case 1: {
      auto pair = which == 0 ? rs::rsa_pair_from_pkcs8(der) : rs::rsa_pair_from_pkcs1(der);
      if (!pair) return;
      std::vector<std::uint8_t> out(rs::rsa_public_modulus_len(*pair));
      if (!rs::rsa_sign_message(*pair, rs::RSA_PSS_SHA256, message, out)) std::abort();
      if (!rs::rsa_verify_signature(rs::RSA_PSS_2048_8192_SHA256, pair->public_key(), message, out))
        std::abort();
      return;
    }
    case 2:
    case 3:
    case 4: {
      const rs::EcdsaVerifier* const algorithms[] = {&rs::ECDSA_P256_SHA256_SIGNING,
                                                     &rs::ECDSA_P384_SHA384_SIGNING,
                                                     &rs::ECDSA_P521_SHA512_SIGNING};
      const rs::EcdsaVerifier& algorithm = *algorithms[which - 2];
      auto pair = rs::ecdsa_pair_from_private_key_der(algorithm, der);
      if (!pair) return;
      auto signature = rs::ecdsa_sign_message(*pair, message);
      if (!signature) std::abort();
      if (!rs::ecdsa_verify_signature(algorithm, pair->public_key(), message, signature->bytes()))
        std::abort();
      return;
    }
    default: {
      auto pair = rs::ed25519_pair_from_pkcs8(der);
      if (!pair) return;
      auto signature = rs::ed25519_sign_message(*pair, message);
      if (!rs::ed25519_verify_signature(pair->public_key(), message, signature.bytes()))
        std::abort();
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned which = data[0] % kSelectors;
  const Bytes rest(data + 1, size - 1);
  if (which < kPrivate)
    check_verification(which, rest);
  else
    check_private_key(which - kPrivate, rest);
  return 0;
}
