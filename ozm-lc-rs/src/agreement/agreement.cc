/*
 * Generates ephemeral key pairs for ECDH and X25519, exports their public halves, and agrees on a
 * secret with a peer's public key. Peer bytes are parsed first as an SPKI structure and then in
 * the raw form of the algorithm; the resulting key's nid is mapped back to an algorithm, which
 * must equal that of the private key before the derivation runs. Library objects sit in owning
 * handles, so early returns release them. The only shared state is the constant algorithm and
 * curve tables.
 */
#include "ozm_lc_rs/agreement.h"

#include <memory>
#include <string>

#include "ozm_lc/bytestring.h"
#include "ozm_lc/ec.h"
#include "ozm_lc/ec_asn1.h"
#include "ozm_lc/ec_key.h"
#include "ozm_lc/evp.h"
#include "../internal.h"

namespace ozm_lc_rs {

// The second value is the nid that leads back to the entry. For the NIST curves 65, 97 and 133 are
// the lengths of an uncompressed point, one byte and two coordinates: 1 + 2 * 66 = 133 for P-521.
const AgreementAlgorithm ECDH_P256{0, 415, 65, 32};
const AgreementAlgorithm ECDH_P384{1, 715, 97, 48};
const AgreementAlgorithm ECDH_P521{2, 716, 133, 66};
const AgreementAlgorithm X25519{3, ozm_lc::PKEY_TYPE_X25519, 32, 32};

namespace {

struct CtxFree {
  void operator()(ozm_lc::EvpPkeyCtx* ctx) const { ozm_lc::evp_pkey_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<ozm_lc::EvpPkeyCtx, CtxFree>;

struct EcKeyFree {
  void operator()(ozm_lc::EcKey* key) const { ozm_lc::ec_key_release(key); }
};
struct EcPointFree {
  void operator()(ozm_lc::EcPoint* point) const { ozm_lc::ec_point_free(point); }
};
struct PkeyFree {
  void operator()(ozm_lc::EVP_PKEY* key) const { ozm_lc::evp_pkey_release(key); }
};

// Makes a key pair of |type|; a |curve_nid| of 0 means the type has no curve to choose. The curve
// can be set only once keygen init has put the context into key generation.
Result<KeyHandle> generate(int type, int curve_nid) {
  Ctx ctx(ozm_lc::evp_pkey_ctx_create_for_type(type, nullptr));
  if (!ctx || ozm_lc::evp_pkey_keygen_init(ctx.get()) != 1) return Unspecified{};
  if (curve_nid != 0 && ozm_lc::evp_pkey_ctx_set_ec_curve_nid(ctx.get(), curve_nid) != 1)
    return Unspecified{};
  ozm_lc::EVP_PKEY* key = nullptr;
  // Success without a key counts as failure, and a key left behind by a failed call is released.
  if (ozm_lc::evp_pkey_keygen(ctx.get(), &key) != 1 || key == nullptr) {
    if (key != nullptr) ozm_lc::evp_pkey_release(key);
    return Unspecified{};
  }
  return KeyHandle(key);
}

// Writes the public point straight into the caller's memory, without allocating, and sets
// |out_len| to the bytes used. It returns false if the key is not an EC key, has no public point,
// or the point does not fit |capacity|.
bool ec_point_to_fixed_buffer(std::uint8_t* out, std::size_t capacity, const ozm_lc::EVP_PKEY* key,
                              std::size_t* out_len) {
  ozm_lc::CBB cbb;
  if (ozm_lc::cbb_init_fixed(&cbb, out, capacity) != 1) return false;
  const ozm_lc::EcKey* ec = ozm_lc::evp_pkey_peek_ec_key(key);
  const ozm_lc::EcGroup* group = ec != nullptr ? ozm_lc::ec_key_get_group(ec) : nullptr;
  const ozm_lc::EcPoint* point = ec != nullptr ? ozm_lc::ec_key_get_public(ec) : nullptr;
  std::uint8_t* data = nullptr;
  if (group == nullptr || point == nullptr ||
      ozm_lc::ec_point_write_cbb(&cbb, group, point, 4) != 1 ||
      ozm_lc::cbb_finish(&cbb, &data, out_len) != 1) {
    ozm_lc::cbb_cleanup(&cbb);
    return false;
  }
  return true;
}

// An SPKI key of |type|, or none.
ozm_lc::EVP_PKEY* public_key_from_spki_typed(std::span<const std::uint8_t> bytes, int type) {
  ozm_lc::CBS cbs;
  ozm_lc::cbs_init(&cbs, bytes.data(), bytes.size());
  ozm_lc::EVP_PKEY* key = ozm_lc::evp_pkey_parse_public_key(&cbs);
  if (key == nullptr) return nullptr;
  // Bytes after the structure, or a key of another type, give null just as a parse failure does,
  // so the caller can go on to the raw form. A returned key belongs to the caller.
  if (ozm_lc::cbs_length(&cbs) != 0 || ozm_lc::evp_pkey_type(key) != type) {
    ozm_lc::evp_pkey_release(key);
    return nullptr;
  }
  return key;
}

// Returns nothing if the key is acceptable. The curve is compared before the key is checked, so a
// P-384 key offered for P-256 is reported as the wrong algorithm.
std::optional<KeyRejection> ec_key_curve_check(const ozm_lc::EVP_PKEY* key, int curve_nid) {
  const ozm_lc::EcKey* ec = ozm_lc::evp_pkey_peek_ec_key(key);
  const ozm_lc::EcGroup* group = ec != nullptr ? ozm_lc::ec_key_get_group(ec) : nullptr;
  if (group == nullptr) return KeyRejection::unexpected_error();
  if (group->curve_id != curve_nid) return KeyRejection::wrong_algorithm();
  if (ozm_lc::ec_key_check(ec) != 1) return KeyRejection::inconsistent_components();
  return std::nullopt;
}

// X25519 keys answer with their type, EC keys with their curve's nid, and others with 0, which
// ephemeral_key_agree refuses.
int key_nid(const ozm_lc::EVP_PKEY* key) {
  if (ozm_lc::evp_pkey_type(key) == ozm_lc::PKEY_TYPE_X25519) return ozm_lc::PKEY_TYPE_X25519;
  const ozm_lc::EcKey* ec = ozm_lc::evp_pkey_peek_ec_key(key);
  const ozm_lc::EcGroup* group = ec != nullptr ? ozm_lc::ec_key_get_group(ec) : nullptr;
  return group != nullptr ? group->curve_id : 0;
}

}  // namespace

namespace internal {

// Looks up the group and, where agreement is supported, its algorithm. 713 and 714 have a group
// but a null algorithm: their points can be parsed but not used for agreement. An unlisted nid
// gives null for both, which callers test for.
NamedCurve named_curve(int nid) {
  switch (nid) {
    case 415:
      return {ozm_lc::ec_group_prime256v1(), &ECDH_P256};
    case 713:
      return {ozm_lc::ec_group_secp224r1(), nullptr};
    case 714:
      return {ozm_lc::ec_group_secp256k1(), nullptr};
    case 715:
      return {ozm_lc::ec_group_secp384r1(), &ECDH_P384};
    case 716:
      return {ozm_lc::ec_group_secp521r1(), &ECDH_P521};
  }
  return {};
}

}  // namespace internal

// The nid must be one that supports agreement, since others, 713 and 714 included, end in fatal.
// Check nids that come from outside before calling.
const AgreementAlgorithm& agreement_algorithm_for_nid(int nid) {
  if (nid == ozm_lc::PKEY_TYPE_X25519) return X25519;
  if (const AgreementAlgorithm* ecdh = internal::named_curve(nid).ecdh) return *ecdh;
  fatal("internal error: entered unreachable code: Unreachable agreement algorithm nid: " +
        std::to_string(nid));
}

AgreementPublicKey::AgreementPublicKey(
    const AgreementAlgorithm& algorithm, KeyHandle key,
    const std::array<std::uint8_t, AGREEMENT_PUBLIC_KEY_MAX_LEN>& bytes, std::size_t len)
    : algorithm_(&algorithm), key_(std::move(key)), bytes_(bytes), len_(len) {}

// The view points into this object and lasts no longer than it does.
std::span<const std::uint8_t> AgreementPublicKey::bytes() const {
  if (len_ > bytes_.size()) fatal("agreement public key longer than its buffer");
  return std::span<const std::uint8_t>(bytes_.data(), len_);
}

Result<EphemeralPrivateKey> ephemeral_key_generate(const AgreementAlgorithm& algorithm) {
  auto key = algorithm == X25519 ? generate(ozm_lc::PKEY_TYPE_X25519, 0)
                                 : generate(ozm_lc::PKEY_TYPE_EC, algorithm.nid);
  if (!key) return key.error();
  return EphemeralPrivateKey(algorithm, std::move(key.value()));
}

// |len| goes in as the buffer's capacity and comes back as the length written. The handle is
// cloned rather than taken, so |key| can still be used for the agreement afterwards.
Result<AgreementPublicKey> agreement_public_key(const EphemeralPrivateKey& key) {
  std::array<std::uint8_t, AGREEMENT_PUBLIC_KEY_MAX_LEN> buffer{};
  std::size_t len = buffer.size();
  if (key.algorithm() == X25519) {
    if (ozm_lc::evp_pkey_get_raw_public(key.key().get(), buffer.data(), &len) != 1)
      return Unspecified{};
  } else if (!ec_point_to_fixed_buffer(buffer.data(), buffer.size(), key.key().get(), &len)) {
    return Unspecified{};
  }
  return AgreementPublicKey(key.algorithm(), key.key().clone(), buffer, len);
}

// Builds a key from an encoded point in the order the library needs: group, point, EC key, then
// the generic key around it. The rejection tells the stages apart: an unknown curve is
// unspecified, undecodable octets are an invalid encoding, and a point the key refuses is
// inconsistent components.
Result<PeerPublicKey, KeyRejection> ec_public_key_from_point(std::span<const std::uint8_t> bytes,
                                                             int curve_nid) {
  const ozm_lc::EcGroup* group = internal::named_curve(curve_nid).group;
  if (group == nullptr) return KeyRejection::unspecified();
  std::unique_ptr<ozm_lc::EcPoint, EcPointFree> point(ozm_lc::ec_point_new(group));
  if (!point) return KeyRejection::unexpected_error();
  if (ozm_lc::ec_point_from_octets(group, point.get(), bytes.data(), bytes.size(), nullptr) != 1)
    return KeyRejection::invalid_encoding();
  std::unique_ptr<ozm_lc::EcKey, EcKeyFree> ec(ozm_lc::ec_key_alloc());
  if (!ec || ozm_lc::ec_key_set_group(ec.get(), group) != 1)
    return KeyRejection::unexpected_error();
  if (ozm_lc::ec_key_set_public(ec.get(), point.get()) != 1)
    return KeyRejection::inconsistent_components();
  std::unique_ptr<ozm_lc::EVP_PKEY, PkeyFree> pkey(ozm_lc::evp_pkey_create());
  if (!pkey || ozm_lc::evp_pkey_adopt_ec_key(pkey.get(), ec.get()) != 1)
    return KeyRejection::unexpected_error();
  // |pkey| owns the EC key once adoption succeeds, so |ec| must let go or it would be freed twice.
  // The raw pointer stays valid for the check while |pkey| lives.
  const ozm_lc::EcKey* adopted = ec.release();
  if (ozm_lc::ec_key_check(adopted) != 1) return KeyRejection::inconsistent_components();
  return PeerPublicKey(KeyHandle(pkey.release()), curve_nid);
}

// Accepts either an SPKI structure or the bare key: 32 bytes for X25519, an encoded point for the
// curves. Empty input is refused up front.
Result<PeerPublicKey, KeyRejection> peer_public_key_parse(const AgreementAlgorithm& algorithm,
                                                          std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return KeyRejection::unspecified();
  if (algorithm == X25519) {
    if (ozm_lc::EVP_PKEY* spki = public_key_from_spki_typed(bytes, ozm_lc::PKEY_TYPE_X25519))
      return PeerPublicKey(KeyHandle(spki), ozm_lc::PKEY_TYPE_X25519);
    if (bytes.size() != X25519.public_key_len) return KeyRejection::invalid_encoding();
    ozm_lc::EVP_PKEY* raw = ozm_lc::evp_pkey_set_raw_public(ozm_lc::PKEY_TYPE_X25519, nullptr,
                                                            bytes.data(), bytes.size());
    if (raw == nullptr) return KeyRejection::invalid_encoding();
    return PeerPublicKey(KeyHandle(raw), ozm_lc::PKEY_TYPE_X25519);
  }
  if (ozm_lc::EVP_PKEY* spki = public_key_from_spki_typed(bytes, ozm_lc::PKEY_TYPE_EC)) {
    // The handle owns the key before the check, so a rejection releases it. An EC structure on the
    // wrong curve is rejected here and not retried as a point.
    KeyHandle key(spki);
    if (auto rejected = ec_key_curve_check(key.get(), algorithm.nid)) return *rejected;
    return PeerPublicKey(std::move(key), algorithm.nid);
  }
  return ec_public_key_from_point(bytes, algorithm.nid);
}

// Takes the private key by value, so it is used up whether or not agreement succeeds. The reasons
// for rejecting a peer key are all flattened to Unspecified.
Result<SecretBytes> ephemeral_key_agree(EphemeralPrivateKey key,
                                        const AgreementAlgorithm& peer_algorithm,
                                        std::span<const std::uint8_t> peer_bytes) {
  auto peer = peer_public_key_parse(peer_algorithm, peer_bytes);
  if (!peer) return Unspecified{};
  int nid = key_nid(peer->key().get());
  // Filters the nids that would make the lookup below end in fatal.
  if (nid != 415 && nid != 715 && nid != 716 && nid != ozm_lc::PKEY_TYPE_X25519)
    return Unspecified{};
  // |peer_algorithm| only steers the parsing. A valid P-384 peer key parsed as such is still
  // refused here if the private key is P-256.
  if (!(agreement_algorithm_for_nid(nid) == key.algorithm())) return Unspecified{};
  Ctx ctx(ozm_lc::evp_pkey_ctx_create_for_key(key.key().get(), nullptr));
  if (!ctx || ozm_lc::evp_pkey_derive_init(ctx.get()) != 1 ||
      ozm_lc::evp_pkey_derive_set_peer(ctx.get(), peer->key().get()) != 1)
    return Unspecified{};
  // The first derive call, with no buffer, only asks for the size; the second writes the secret
  // and may report fewer bytes.
  std::size_t len = 0;
  if (ozm_lc::evp_pkey_derive(ctx.get(), nullptr, &len) != 1 || len == 0) return Unspecified{};
  // The secret is wiped on release, here on failure as well as in the caller.
  SecretBytes secret(len);
  if (ozm_lc::evp_pkey_derive(ctx.get(), secret.data(), &len) != 1 || len > secret.size())
    return Unspecified{};
  if (len == secret.size()) return secret;
  // A shorter secret is copied to one of its exact length, so callers never see unused trailing
  // bytes.
  return SecretBytes(secret.span().first(len));
}

}  // namespace ozm_lc_rs
