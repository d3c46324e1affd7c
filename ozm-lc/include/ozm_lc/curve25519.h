// X25519 key agreement (RFC 7748) and Ed25519 signatures (RFC 8032: pure,
// with a context, and pre-hashed).
//
//   uint8_t pub[32], priv[32], shared[32];
//   ozm_lc::x25519_keypair(pub, priv);
//   if (!ozm_lc::x25519_shared_key(shared, priv, peer_pub)) {
//     // the peer sent a point of small order: refuse it
//   }
//
//   uint8_t pk[32], sk[64], sig[64];
//   ozm_lc::ed25519_keypair_from_seed(pk, sk, seed);  // sk = seed || pk
//   ozm_lc::ed25519_sign(sig, msg, msg_len, sk);
//   int ok = ozm_lc::ed25519_verify(msg, msg_len, sig, pk);
//
// All keys, values and signatures are fixed-size byte strings; nothing here
// allocates. Every use of an X25519 private key clamps its own copy, so only
// bits 3 to 253 of a stored key matter. Verification checks the
// cofactorless equation, refuses S >= L, and decodes public keys leniently
// (y >= p acts as y - p; x = 0 with the sign bit set is accepted). Contexts
// are at most 255 bytes; Ed25519ctx needs at least one. The Ed25519 errors
// go to the error queue as library 14 (reason 14 for a refused mode,
// length or context, 67 for a null context with a length).
#ifndef OZM_LC_CURVE25519_H
#define OZM_LC_CURVE25519_H

#include "ozm_lc/base.h"

namespace ozm_lc {

// X25519.
void x25519_keypair(uint8_t out_public_value[32], uint8_t out_private_key[32])
    OZM_LC_SYMBOL(x25519_keypair);
// 1, or 0 when the shared key is all zero (left in |out_shared_key|).
int x25519_shared_key(uint8_t out_shared_key[32], const uint8_t private_key[32],
                      const uint8_t peer_public_value[32]) OZM_LC_SYMBOL(x25519_shared_key);
void x25519_public_from_private(uint8_t out_public_value[32], const uint8_t private_key[32])
    OZM_LC_SYMBOL(x25519_public_from_private);

// Ed25519 keys: a private key is the 32-byte seed followed by the public key.
void ed25519_keypair_from_seed(uint8_t out_public_key[32], uint8_t out_private_key[64],
                               const uint8_t seed[32]) OZM_LC_SYMBOL(ed25519_keypair_from_seed);
int ED25519_keypair_internal(uint8_t out_public_key[32], uint8_t out_private_key[64])
    OZM_LC_SYMBOL(ED25519_keypair_internal);
int ed25519_generate_keypair(uint8_t out_public_key[32], uint8_t out_private_key[64])
    OZM_LC_SYMBOL(ed25519_generate_keypair);
int ed25519_pairwise_test(const uint8_t public_key[32], const uint8_t private_key[64])
    OZM_LC_SYMBOL(ed25519_pairwise_test);
// 1 when the 32 bytes decode to a curve point.
int ed25519_public_key_valid(const uint8_t public_key[32]) OZM_LC_SYMBOL(ed25519_public_key_valid);
int ed25519_public_key_valid_alias(const uint8_t public_key[32])
    OZM_LC_SYMBOL(ed25519_public_key_valid_alias);

// Signing and verification: 1 on success or a valid signature, else 0.
int ed25519_sign(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                 const uint8_t private_key[64]) OZM_LC_SYMBOL(ed25519_sign);
int ed25519_verify(const uint8_t *message, size_t message_len, const uint8_t signature[64],
                   const uint8_t public_key[32]) OZM_LC_SYMBOL(ed25519_verify);
int ed25519ctx_sign(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                    const uint8_t private_key[64], const uint8_t *context, size_t context_len)
    OZM_LC_SYMBOL(ed25519ctx_sign);
int ed25519ctx_verify(const uint8_t *message, size_t message_len, const uint8_t signature[64],
                      const uint8_t public_key[32], const uint8_t *context, size_t context_len)
    OZM_LC_SYMBOL(ed25519ctx_verify);
int ed25519ph_sign(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                   const uint8_t private_key[64], const uint8_t *context, size_t context_len)
    OZM_LC_SYMBOL(ed25519ph_sign);
int ed25519ph_verify(const uint8_t *message, size_t message_len, const uint8_t signature[64],
                     const uint8_t public_key[32], const uint8_t *context, size_t context_len)
    OZM_LC_SYMBOL(ed25519ph_verify);
int ed25519ph_sign_digest(uint8_t out_sig[64], const uint8_t digest[64],
                          const uint8_t private_key[64], const uint8_t *context, size_t context_len)
    OZM_LC_SYMBOL(ed25519ph_sign_digest);
int ed25519ph_verify_digest(const uint8_t digest[64], const uint8_t signature[64],
                            const uint8_t public_key[32], const uint8_t *context,
                            size_t context_len) OZM_LC_SYMBOL(ed25519ph_verify_digest);

// The same between the (empty) approved-service and self-test hooks.
int ed25519_sign_service(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                         const uint8_t private_key[64]) OZM_LC_SYMBOL(ed25519_sign_service);
int ed25519_verify_service(const uint8_t *message, size_t message_len, const uint8_t signature[64],
                           const uint8_t public_key[32]) OZM_LC_SYMBOL(ed25519_verify_service);
int ed25519ctx_sign_service(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                            const uint8_t private_key[64], const uint8_t *context,
                            size_t context_len) OZM_LC_SYMBOL(ed25519ctx_sign_service);
int ed25519ctx_verify_service(const uint8_t *message, size_t message_len,
                              const uint8_t signature[64], const uint8_t public_key[32],
                              const uint8_t *context, size_t context_len)
    OZM_LC_SYMBOL(ed25519ctx_verify_service);
int ed25519ph_sign_service(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                           const uint8_t private_key[64], const uint8_t *context,
                           size_t context_len) OZM_LC_SYMBOL(ed25519ph_sign_service);
int ed25519ph_verify_service(const uint8_t *message, size_t message_len,
                             const uint8_t signature[64], const uint8_t public_key[32],
                             const uint8_t *context, size_t context_len)
    OZM_LC_SYMBOL(ed25519ph_verify_service);
int ed25519ph_sign_digest_service(uint8_t out_sig[64], const uint8_t digest[64],
                                  const uint8_t private_key[64], const uint8_t *context,
                                  size_t context_len) OZM_LC_SYMBOL(ed25519ph_sign_digest_service);
int ed25519ph_verify_digest_service(const uint8_t digest[64], const uint8_t signature[64],
                                    const uint8_t public_key[32], const uint8_t *context,
                                    size_t context_len)
    OZM_LC_SYMBOL(ed25519ph_verify_digest_service);

}  // namespace ozm_lc

#endif  // OZM_LC_CURVE25519_H
