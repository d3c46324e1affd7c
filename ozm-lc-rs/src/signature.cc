/*
 * Verifies RSA, ECDSA and Ed25519 signatures, over a whole message or over a digest already
 * computed. Each public entry that can succeed parses the key into a KeyHandle, then passes it to
 * digest_verify for messages or to pkey_verify_digest for digests. Those two helpers are shared by
 * the key types, with null arguments standing for a hash or padding that does not apply. A
 * malformed key, a mismatched digest and a bad signature all give the same Unspecified.
 */
#include "ozm_lc_rs/signature.h"

#include <memory>

#include "ozm_lc/bytestring.h"
#include "ozm_lc/digest.h"
#include "ozm_lc/ec.h"
#include "ozm_lc/ec_key.h"
#include "ozm_lc/evp.h"
#include "ozm_lc/rsa.h"
#include "ozm_lc/rsa_asn1.h"
#include "ozm_lc_rs/agreement.h"
#include "ozm_lc_rs/key_handle.h"
#include "internal.h"

namespace ozm_lc_rs {

namespace {

constexpr int kPssPadding = 6;
constexpr int kSaltAsLongAsDigest = -1;

// Indexed by the numeric value of RsaVerificationId, so the order must follow that enum; an entry
// added to one needs its place in the other.
const char* const kRsaIdTexts[] = {
    "RSA_PKCS1_1024_8192_SHA1_FOR_LEGACY_USE_ONLY",
    "RSA_PKCS1_1024_8192_SHA256_FOR_LEGACY_USE_ONLY",
    "RSA_PKCS1_1024_8192_SHA512_FOR_LEGACY_USE_ONLY",
    "RSA_PKCS1_2048_8192_SHA1_FOR_LEGACY_USE_ONLY",
    "RSA_PKCS1_2048_8192_SHA256",
    "RSA_PKCS1_2048_8192_SHA384",
    "RSA_PKCS1_2048_8192_SHA512",
    "RSA_PKCS1_3072_8192_SHA384",
    "RSA_PSS_2048_8192_SHA256",
    "RSA_PSS_2048_8192_SHA384",
    "RSA_PSS_2048_8192_SHA512",
};

struct CtxFree {
  void operator()(ozm_lc::EvpPkeyCtx* ctx) const { ozm_lc::evp_pkey_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<ozm_lc::EvpPkeyCtx, CtxFree>;

struct RsaFree {
  void operator()(ozm_lc::RsaKey* key) const { ozm_lc::rsa_release(key); }
};

// A digest context cleaned up on every path.
class VerifyContext {
 public:
  VerifyContext() { ozm_lc::digest_ctx_zero(&ctx_); }
  // Two copies would clean up the same library state twice.
  VerifyContext(const VerifyContext&) = delete;
  VerifyContext& operator=(const VerifyContext&) = delete;
  ~VerifyContext() { ozm_lc::digest_ctx_cleanup(&ctx_); }
  ozm_lc::DigestCtx* get() { return &ctx_; }

 private:
  ozm_lc::DigestCtx ctx_;
};

// A DER RSAPublicKey whose modulus lies in the parameters' window.
Result<KeyHandle> rsa_public_key(const RsaVerificationParameters& parameters,
                                 std::span<const std::uint8_t> der) {
  std::unique_ptr<ozm_lc::RsaKey, RsaFree> rsa(
      ozm_lc::rsa_public_key_from_der(der.data(), der.size()));
  if (!rsa) return Unspecified{};
  ozm_lc::EVP_PKEY* envelope = ozm_lc::evp_pkey_create();
  if (envelope == nullptr) return Unspecified{};
  // From here the handle frees the envelope on every return.
  KeyHandle key(envelope);
  // On success the envelope owns the RSA key, so the unique_ptr must let go of it. On failure it
  // keeps ownership and frees the key.
  if (ozm_lc::evp_pkey_adopt_rsa(key.get(), rsa.get()) != 1) return Unspecified{};
  rsa.release();
  // The size is read through the envelope, so this test can only follow the adoption.
  if (!parameters.accepts_bits(key.key_bits())) return Unspecified{};
  return key;
}

// PKCS#1 needs no call, since it is the library's default for RSA. PSS sets the padding mode
// first, because the salt length has a meaning only in that mode.
bool set_padding(ozm_lc::EvpPkeyCtx* pctx, RsaPadding padding) {
  if (padding != RsaPadding::Pss) return true;
  return ozm_lc::evp_pkey_ctx_set_rsa_padding(pctx, kPssPadding) == 1 &&
         ozm_lc::evp_pkey_ctx_set_rsa_pss_saltlen(pctx, kSaltAsLongAsDigest) == 1;
}

// md is null for Ed25519, and padding is null for keys that are not RSA.
Result<void> digest_verify(const KeyHandle& key, const ozm_lc::DigestMethod* md,
                           const RsaPadding* padding, std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t> signature) {
  VerifyContext ctx;
  // Set by the init call to a context that belongs to ctx, so it is not freed here.
  ozm_lc::EvpPkeyCtx* pctx = nullptr;
  if (ozm_lc::evp_digest_verify_init(ctx.get(), &pctx, md, nullptr, key.get()) != 1)
    return Unspecified{};
  if (padding != nullptr && !set_padding(pctx, *padding)) return Unspecified{};
  // The message goes in whole, in a single call, which Ed25519 requires because it has no
  // streaming form here.
  if (ozm_lc::evp_digest_verify(ctx.get(), signature.data(), signature.size(), message.data(),
                                message.size()) != 1)
    return Unspecified{};
  return {};
}

// Checks a signature against digest bytes without hashing again. A null md leaves the signature
// hash unset, while RSA needs it, since its padding depends on the hash.
Result<void> pkey_verify_digest(const KeyHandle& key, const ozm_lc::DigestMethod* md,
                                const RsaPadding* padding, const DigestValue& digest,
                                std::span<const std::uint8_t> signature) {
  auto bytes = digest.as_bytes();
  if (bytes.size() > MAX_OUTPUT_LEN) fatal("digest longer than 64 bytes");
  Ctx ctx(ozm_lc::evp_pkey_ctx_create_for_key(key.get(), nullptr));
  if (!ctx || ozm_lc::evp_pkey_verify_init(ctx.get()) != 1) return Unspecified{};
  if (md != nullptr && ozm_lc::evp_pkey_ctx_set_signature_md(ctx.get(), md) != 1)
    return Unspecified{};
  if (padding != nullptr && !set_padding(ctx.get(), *padding)) return Unspecified{};
  if (ozm_lc::evp_pkey_verify(ctx.get(), signature.data(), signature.size(), bytes.data(),
                              bytes.size()) != 1)
    return Unspecified{};
  return {};
}

// Curves that have an agreement algorithm use that algorithm's key parser, and others go through
// ec_public_key_from_point. The clone holds its own reference, so the key outlives the local
// parsed object.
Result<KeyHandle> ec_public_key_parse(std::span<const std::uint8_t> bytes, int curve_nid) {
  const AgreementAlgorithm* algorithm = internal::named_curve(curve_nid).ecdh;
  if (algorithm != nullptr) {
    auto parsed = peer_public_key_parse(*algorithm, bytes);
    if (!parsed) return Unspecified{};
    return parsed->key().clone();
  }
  auto parsed = ec_public_key_from_point(bytes, curve_nid);
  if (!parsed) return Unspecified{};
  return parsed->key().clone();
}

Result<KeyHandle> ed25519_public_key(std::span<const std::uint8_t> bytes) {
  // Exactly 32 bytes are taken as the raw key. Input of another length is parsed as an encoded
  // public key structure.
  if (bytes.size() == 32) {
    ozm_lc::EVP_PKEY* key = ozm_lc::evp_pkey_set_raw_public(ozm_lc::PKEY_TYPE_ED25519, nullptr,
                                                            bytes.data(), bytes.size());
    if (key == nullptr) return Unspecified{};
    return KeyHandle(key);
  }
  ozm_lc::CBS cbs;
  ozm_lc::cbs_init(&cbs, bytes.data(), bytes.size());
  ozm_lc::EVP_PKEY* key = ozm_lc::evp_pkey_parse_public_key(&cbs);
  if (key == nullptr) return Unspecified{};
  // Owned before the checks below, so a key that is turned down is still released.
  KeyHandle handle(key);
  // The parser stops at the end of the structure, so leftover bytes must be refused here, as must
  // a well-formed key of another type.
  if (ozm_lc::cbs_length(&cbs) != 0 || ozm_lc::evp_pkey_type(key) != ozm_lc::PKEY_TYPE_ED25519)
    return Unspecified{};
  return handle;
}

}  // namespace

// The id has to match the constant it sits in, because text() prints from it; 2048 and 8192 bound
// the modulus in bits.
const RsaVerificationParameters RSA_PKCS1_2048_8192_SHA256{
    &SHA256, RsaPadding::Pkcs1, RsaVerificationId::RSA_PKCS1_2048_8192_SHA256, 2048, 8192, 0};
const RsaVerificationParameters RSA_PKCS1_2048_8192_SHA384{
    &SHA384, RsaPadding::Pkcs1, RsaVerificationId::RSA_PKCS1_2048_8192_SHA384, 2048, 8192, 0};
const RsaVerificationParameters RSA_PKCS1_2048_8192_SHA512{
    &SHA512, RsaPadding::Pkcs1, RsaVerificationId::RSA_PKCS1_2048_8192_SHA512, 2048, 8192, 0};
const RsaVerificationParameters RSA_PSS_2048_8192_SHA256{
    &SHA256, RsaPadding::Pss, RsaVerificationId::RSA_PSS_2048_8192_SHA256, 2048, 8192, 0};
const RsaVerificationParameters RSA_PSS_2048_8192_SHA384{
    &SHA384, RsaPadding::Pss, RsaVerificationId::RSA_PSS_2048_8192_SHA384, 2048, 8192, 0};
const RsaVerificationParameters RSA_PSS_2048_8192_SHA512{
    &SHA512, RsaPadding::Pss, RsaVerificationId::RSA_PSS_2048_8192_SHA512, 2048, 8192, 0};

// The leading number selects the curve in curve_nid(): 0, 1 and 2 stand for P-256, P-384 and
// P-521.
const EcdsaVerifier ECDSA_P256_SHA256_ASN1{0, &SHA256, EcdsaSignatureFormat::Asn1};
const EcdsaVerifier ECDSA_P256_SHA384_ASN1{0, &SHA384, EcdsaSignatureFormat::Asn1};
const EcdsaVerifier ECDSA_P384_SHA256_ASN1{1, &SHA256, EcdsaSignatureFormat::Asn1};
const EcdsaVerifier ECDSA_P384_SHA384_ASN1{1, &SHA384, EcdsaSignatureFormat::Asn1};
const EcdsaVerifier ECDSA_P521_SHA256_ASN1{2, &SHA256, EcdsaSignatureFormat::Asn1};
const EcdsaVerifier ECDSA_P521_SHA384_ASN1{2, &SHA384, EcdsaSignatureFormat::Asn1};
const EcdsaVerifier ECDSA_P521_SHA512_ASN1{2, &SHA512, EcdsaSignatureFormat::Asn1};

std::string RsaVerificationParameters::text() const {
  return std::string("{ ") + kRsaIdTexts[static_cast<std::size_t>(id)] + " }";
}

bool RsaVerificationParameters::accepts_bits(std::uint32_t bits) const {
  if (bits < min_bits) return false;
  // With max_bits at 8192, a key of 8192 bits passes when max_exclusive is 0 and fails otherwise,
  // where 8191 is the largest accepted.
  return max_exclusive != 0 ? bits < max_bits : bits <= max_bits;
}

int EcdsaVerifier::curve_nid() const {
  // Position is the curve_id: 1 gives 715, while 4 gives 0, which names no curve.
  static const int kNids[] = {415, 715, 716, 714};
  return curve_id < 4 ? kNids[curve_id] : 0;
}

Result<void> rsa_verify_signature(const RsaVerificationParameters& parameters,
                                  std::span<const std::uint8_t> public_key,
                                  std::span<const std::uint8_t> message,
                                  std::span<const std::uint8_t> signature) {
  auto key = rsa_public_key(parameters, public_key);
  if (!key) return Unspecified{};
  return digest_verify(key.value(), digest_method_for(parameters.digest->id), &parameters.padding,
                       message, signature);
}

Result<void> rsa_verify_digest_signature(const RsaVerificationParameters& parameters,
                                         std::span<const std::uint8_t> public_key,
                                         const DigestValue& digest,
                                         std::span<const std::uint8_t> signature) {
  // Compared before the key is parsed, so a digest made with another algorithm costs no library
  // work.
  if (!(*digest.algorithm == *parameters.digest)) return Unspecified{};
  auto key = rsa_public_key(parameters, public_key);
  if (!key) return Unspecified{};
  return pkey_verify_digest(key.value(), digest_method_for(parameters.digest->id),
                            &parameters.padding, digest, signature);
}

Result<void> ecdsa_verify_signature(const EcdsaVerifier& verifier,
                                    std::span<const std::uint8_t> public_key,
                                    std::span<const std::uint8_t> message,
                                    std::span<const std::uint8_t> signature) {
  auto key = ec_public_key_parse(public_key, verifier.curve_nid());
  if (!key) return Unspecified{};
  // No padding is passed: it applies to RSA alone.
  return digest_verify(key.value(), digest_method_for(verifier.digest->id), nullptr, message,
                       signature);
}

Result<void> ecdsa_verify_digest_signature(const EcdsaVerifier& verifier,
                                           std::span<const std::uint8_t> public_key,
                                           const DigestValue& digest,
                                           std::span<const std::uint8_t> signature) {
  auto key = ec_public_key_parse(public_key, verifier.curve_nid());
  if (!key) return Unspecified{};
  if (!(*digest.algorithm == *verifier.digest)) return Unspecified{};
  // ECDSA signs the digest bytes as they are, so no hash has to be named to the library.
  return pkey_verify_digest(key.value(), nullptr, nullptr, digest, signature);
}

Result<void> ed25519_verify_signature(std::span<const std::uint8_t> public_key,
                                      std::span<const std::uint8_t> message,
                                      std::span<const std::uint8_t> signature) {
  auto key = ed25519_public_key(public_key);
  if (!key) return Unspecified{};
  // Ed25519 hashes internally as part of the scheme, so no digest method is given.
  return digest_verify(key.value(), nullptr, nullptr, message, signature);
}

Result<void> ed25519_verify_digest_signature(std::span<const std::uint8_t>, const DigestValue&,
                                             std::span<const std::uint8_t>) {
  // Ed25519 in its pure form signs the message itself, so a digest made beforehand cannot be
  // checked and each call fails.
  return Unspecified{};
}

}  // namespace ozm_lc_rs
