/*
 * Generates ML-KEM-768 keys, encapsulates and decapsulates shared secrets, and joins that KEM with
 * X25519 in a two-message hybrid exchange. The client starts by sending both public keys, the
 * server answers with a ciphertext and its own X25519 key, and the client finishes with the
 * private keys it kept. Both ends put the ML-KEM part before the X25519 part, in the shares and in
 * the final secret, so the order cannot change on one side alone. Library calls that fail here are
 * reported as Unspecified.
 */
#include "ozm_lc_rs/kem.h"

#include <algorithm>
#include <memory>

#include "ozm_lc/evp.h"
#include "ozm_lc/kem.h"

namespace ozm_lc_rs {

// 1184 is the offset at which the client share splits into its ML-KEM and X25519 keys, and 1088 is
// the same for the server share. Both also size the buffers handed to the library.
const KemAlgorithm ML_KEM_768{2400, 1184, 1088, 32, 1};

namespace {

constexpr int kMlKem768Nid = 989;

struct CtxFree {
  void operator()(ozm_lc::EvpPkeyCtx* ctx) const { ozm_lc::evp_pkey_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<ozm_lc::EvpPkeyCtx, CtxFree>;

}  // namespace

Result<KemDecapsulationKey> kem_key_generate(const KemAlgorithm& algorithm) {
  Ctx ctx(ozm_lc::evp_pkey_ctx_create_for_type(ozm_lc::PKEY_TYPE_KEM, nullptr));
  // The operation has to be initialised before its parameter set can be chosen, and || stops at
  // the first step that fails.
  if (!ctx || ozm_lc::evp_pkey_keygen_init(ctx.get()) != 1 ||
      ozm_lc::evp_pkey_ctx_set_kem_params(ctx.get(), kMlKem768Nid) != 1)
    return Unspecified{};
  ozm_lc::EVP_PKEY* key = nullptr;
  if (ozm_lc::evp_pkey_keygen(ctx.get(), &key) != 1 || key == nullptr) {
    // No handle owns the key yet, so one left behind by a failed call is released by hand.
    if (key != nullptr) ozm_lc::evp_pkey_release(key);
    return Unspecified{};
  }
  return KemDecapsulationKey(algorithm, KeyHandle(key));
}

KemEncapsulationKey kem_encapsulation_key(const KemDecapsulationKey& key) {
  // The clone adds a reference to the same library key, so the result stays usable after the
  // decapsulation key is destroyed.
  return KemEncapsulationKey(key.algorithm(), key.key().clone());
}

Result<std::vector<std::uint8_t>> kem_encapsulation_key_bytes(const KemEncapsulationKey& key) {
  std::vector<std::uint8_t> out(key.algorithm().encapsulation_key_len, 0);
  std::size_t len = out.size();
  // len goes in as the capacity and comes back as the number of bytes written. It is checked
  // before resize, which would otherwise pad the key with zeros up to a larger length.
  if (ozm_lc::evp_pkey_get_raw_public(key.key().get(), out.data(), &len) != 1 || len > out.size())
    return Unspecified{};
  out.resize(len);
  return out;
}

Result<KemEncapsulationKey> kem_encapsulation_key_from_bytes(const KemAlgorithm& algorithm,
                                                             std::span<const std::uint8_t> bytes) {
  if (bytes.size() != algorithm.encapsulation_key_len) return Unspecified{};
  ozm_lc::EVP_PKEY* key =
      ozm_lc::evp_pkey_kem_new_raw_public_key(kMlKem768Nid, bytes.data(), bytes.size());
  if (key == nullptr) return Unspecified{};
  return KemEncapsulationKey(algorithm, KeyHandle(key));
}

Result<KemEncapsulated> kem_encapsulate(const KemEncapsulationKey& key) {
  KemEncapsulated out{std::vector<std::uint8_t>(key.algorithm().ciphertext_len, 0),
                      SecretBytes(key.algorithm().shared_secret_len)};
  Ctx ctx(ozm_lc::evp_pkey_ctx_create_for_key(key.key().get(), nullptr));
  if (!ctx) return Unspecified{};
  std::size_t ct_len = out.ciphertext.size();
  std::size_t secret_len = out.shared_secret.size();
  if (ozm_lc::evp_pkey_encapsulate(ctx.get(), out.ciphertext.data(), &ct_len,
                                   out.shared_secret.data(), &secret_len) != 1 ||
      ct_len > out.ciphertext.size() || secret_len > out.shared_secret.size())
    return Unspecified{};
  out.ciphertext.resize(ct_len);
  // The shorter copy is complete before the assignment replaces the buffer it was read from.
  if (secret_len != out.shared_secret.size())
    out.shared_secret = SecretBytes(out.shared_secret.span().first(secret_len));
  return out;
}

Result<SecretBytes> kem_decapsulate(const KemDecapsulationKey& key,
                                    std::vector<std::uint8_t>& ciphertext) {
  // Declared ahead of the first return, so the caller's ciphertext is wiped on success and failure
  // alike. Callers that still need those bytes must pass a copy.
  struct WipeOnExit {
    std::vector<std::uint8_t>& bytes;
    ~WipeOnExit() { wipe(bytes); }
  } wipe_ciphertext{ciphertext};
  SecretBytes secret(key.algorithm().shared_secret_len);
  Ctx ctx(ozm_lc::evp_pkey_ctx_create_for_key(key.key().get(), nullptr));
  if (!ctx) return Unspecified{};
  std::size_t len = secret.size();
  if (ozm_lc::evp_pkey_decapsulate(ctx.get(), secret.data(), &len, ciphertext.data(),
                                   ciphertext.size()) != 1 ||
      len > secret.size())
    return Unspecified{};
  if (len == secret.size()) return secret;
  return SecretBytes(secret.span().first(len));
}

namespace {

// |first| ‖ |second|; the parts are wiped when the caller releases them.
SecretBytes concatenate(const SecretBytes& first, const SecretBytes& second) {
  SecretBytes out(first.size() + second.size());
  std::copy(first.span().begin(), first.span().end(), out.data());
  std::copy(second.span().begin(), second.span().end(), out.data() + first.size());
  return out;
}

}  // namespace

Result<HybridClientKeys> x25519mlkem768_client_start() {
  auto x25519 = ephemeral_key_generate(X25519);
  if (!x25519) return Unspecified{};
  auto x25519_public = agreement_public_key(x25519.value());
  if (!x25519_public) return Unspecified{};
  auto mlkem = kem_key_generate(ML_KEM_768);
  if (!mlkem) return Unspecified{};
  auto mlkem_public = kem_encapsulation_key_bytes(kem_encapsulation_key(mlkem.value()));
  // The server splits the share at a fixed offset, so a key of another length must not be sent.
  if (!mlkem_public || mlkem_public->size() != ML_KEM_768.encapsulation_key_len)
    return Unspecified{};
  // 1184 ML-KEM bytes followed by 32 X25519 bytes make a share of 1216.
  std::vector<std::uint8_t> share = std::move(mlkem_public.value());
  auto x = x25519_public->bytes();
  share.insert(share.end(), x.begin(), x.end());
  return HybridClientKeys{std::move(x25519.value()), std::move(mlkem.value()), std::move(share)};
}

Result<HybridServerResponse> x25519mlkem768_server_respond(
    std::span<const std::uint8_t> client_share) {
  // The exact length is checked first because first() and subspan() do not check their own bounds.
  if (client_share.size() != X25519MLKEM768_CLIENT_SHARE_LEN) return Unspecified{};
  auto peer_kem = kem_encapsulation_key_from_bytes(
      ML_KEM_768, client_share.first(ML_KEM_768.encapsulation_key_len));
  if (!peer_kem) return Unspecified{};
  auto sent = kem_encapsulate(peer_kem.value());
  if (!sent) return Unspecified{};
  auto mine = ephemeral_key_generate(X25519);
  if (!mine) return Unspecified{};
  // The public half is taken before ephemeral_key_agree receives the private key by move.
  auto mine_public = agreement_public_key(mine.value());
  if (!mine_public) return Unspecified{};
  auto x25519_secret = ephemeral_key_agree(std::move(mine.value()), X25519,
                                           client_share.subspan(ML_KEM_768.encapsulation_key_len));
  if (!x25519_secret) return Unspecified{};
  // 1088 ciphertext bytes and 32 X25519 bytes make 1120, which the client splits again at
  // ciphertext_len.
  std::vector<std::uint8_t> share = std::move(sent->ciphertext);
  auto x = mine_public->bytes();
  share.insert(share.end(), x.begin(), x.end());
  return HybridServerResponse{std::move(share),
                              concatenate(sent->shared_secret, x25519_secret.value())};
}

// Takes the keys by value, so this set is destroyed when the call ends, whatever the result.
Result<SecretBytes> x25519mlkem768_client_finish(HybridClientKeys keys,
                                                 std::span<const std::uint8_t> server_share) {
  if (server_share.size() != X25519MLKEM768_SERVER_SHARE_LEN) return Unspecified{};
  auto x25519_secret = ephemeral_key_agree(std::move(keys.x25519), X25519,
                                           server_share.subspan(ML_KEM_768.ciphertext_len));
  if (!x25519_secret) return Unspecified{};
  // kem_decapsulate wipes the vector it is given, and server_share is read-only, so it works on a
  // copy.
  std::vector<std::uint8_t> ciphertext(server_share.begin(),
                                       server_share.begin() + ML_KEM_768.ciphertext_len);
  auto mlkem_secret = kem_decapsulate(keys.mlkem, ciphertext);
  if (!mlkem_secret) return Unspecified{};
  return concatenate(mlkem_secret.value(), x25519_secret.value());
}

}  // namespace ozm_lc_rs
