/*
 * Loads RSA, ECDSA and Ed25519 private keys from DER and signs messages with them. Each loader
 * parses the bytes into a key envelope, hands it to a KeyHandle that owns it, checks type and size
 * or curve, and builds a signing pair holding the handle and the encoded public key. The three
 * signing functions take such a pair and share digest_sign_with_padding, which differs only by
 * digest and padding. Bad keys come back as a KeyRejection, while a signature of an impossible
 * length ends in fatal().
 */
#include "ozm_lc_rs/signing.h"

#include <algorithm>
#include <memory>

#include "ozm_lc/bytestring.h"
#include "ozm_lc/digest.h"
#include "ozm_lc/ec.h"
#include "ozm_lc/ec_asn1.h"
#include "ozm_lc/ec_key.h"
#include "ozm_lc/evp.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/rsa.h"
#include "ozm_lc/rsa_asn1.h"
#include "internal.h"

namespace ozm_lc_rs {

// Signing reads the digest and the padding, while text() reads only the id, so the three parts of
// each constant must agree. A mismatched id would sign correctly and still print the wrong text.
const RsaSignatureEncoding RSA_PSS_SHA256{&SHA256, RsaPadding::Pss,
                                          RsaSignatureEncodingId::RSA_PSS_SHA256};
const RsaSignatureEncoding RSA_PSS_SHA384{&SHA384, RsaPadding::Pss,
                                          RsaSignatureEncodingId::RSA_PSS_SHA384};
const RsaSignatureEncoding RSA_PSS_SHA512{&SHA512, RsaPadding::Pss,
                                          RsaSignatureEncodingId::RSA_PSS_SHA512};
const RsaSignatureEncoding RSA_PKCS1_SHA256{&SHA256, RsaPadding::Pkcs1,
                                            RsaSignatureEncodingId::RSA_PKCS1_SHA256};
const RsaSignatureEncoding RSA_PKCS1_SHA384{&SHA384, RsaPadding::Pkcs1,
                                            RsaSignatureEncodingId::RSA_PKCS1_SHA384};
const RsaSignatureEncoding RSA_PKCS1_SHA512{&SHA512, RsaPadding::Pkcs1,
                                            RsaSignatureEncodingId::RSA_PKCS1_SHA512};

// These are references, not copies: each signing name is the same object as the ASN.1 verifier, so
// a pair made with it carries that verifier's digest and curve.
const EcdsaVerifier& ECDSA_P256_SHA256_SIGNING = ECDSA_P256_SHA256_ASN1;
const EcdsaVerifier& ECDSA_P384_SHA384_SIGNING = ECDSA_P384_SHA384_ASN1;
const EcdsaVerifier& ECDSA_P521_SHA512_SIGNING = ECDSA_P521_SHA512_ASN1;

namespace {

// Indexed by the numeric value of RsaSignatureEncodingId in text(), so the order here has to
// follow the enum. Adding an id means adding its text at the same position.
const char* const kEncodingTexts[] = {"RSA_PSS_SHA256",   "RSA_PSS_SHA384",   "RSA_PSS_SHA512",
                                      "RSA_PKCS1_SHA256", "RSA_PKCS1_SHA384", "RSA_PKCS1_SHA512"};

// Frees a parsed RSA key on the failure paths of rsa_pair_from_pkcs1. On success that function
// releases the pointer first, because the envelope then owns the key.
struct RsaFree {
  void operator()(ozm_lc::RsaKey* key) const { ozm_lc::rsa_release(key); }
};
// Unlike the RSA key, the EC key is not released by its user, so this runs on success too. The
// envelope keeps the key alive through the reference it takes when sharing it.
struct EcKeyFree {
  void operator()(ozm_lc::EcKey* key) const { ozm_lc::ec_key_release(key); }
};

// Ties the digest context to a scope, so that every early return in digest_sign_with_padding still
// cleans it up. Copying is deleted because two copies of one context would both clean up the same
// state.
class SignContext {
 public:
  SignContext() { ozm_lc::digest_ctx_zero(&ctx_); }
  SignContext(const SignContext&) = delete;
  SignContext& operator=(const SignContext&) = delete;
  ~SignContext() { ozm_lc::digest_ctx_cleanup(&ctx_); }
  ozm_lc::DigestCtx* get() { return &ctx_; }

 private:
  ozm_lc::DigestCtx ctx_;
};

// Signs in one shot. A null digest is passed on as a null method, which is what Ed25519 needs
// since it hashes the message itself. Any library failure gives nullopt, and the callers decide
// whether that is an error or fatal.
std::optional<std::vector<std::uint8_t>> digest_sign_with_padding(
    const KeyHandle& key, std::span<const std::uint8_t> message, const DigestAlgorithm* digest,
    bool pss) {
  SignContext ctx;
  // Filled in by the init call and owned by the digest context, so it is not freed here and must
  // not outlive ctx.
  ozm_lc::EvpPkeyCtx* pctx = nullptr;
  const ozm_lc::DigestMethod* md = digest != nullptr ? digest_method_for(digest->id) : nullptr;
  if (ozm_lc::evp_digest_sign_init(ctx.get(), &pctx, md, nullptr, key.get()) != 1)
    return std::nullopt;
  // The padding can be set only after init has filled pctx, and has to be in place before the
  // first signing call. With pss false the context keeps the padding that init gave it.
  if (pss && (ozm_lc::evp_pkey_ctx_set_rsa_padding(pctx, 6) != 1 ||
              ozm_lc::evp_pkey_ctx_set_rsa_pss_saltlen(pctx, -1) != 1))
    return std::nullopt;
  // With a null output the call signs nothing and only reports the largest size a signature can
  // have.
  std::size_t len = 0;
  if (ozm_lc::evp_digest_sign(ctx.get(), nullptr, &len, message.data(), message.size()) != 1)
    return std::nullopt;
  std::vector<std::uint8_t> out(len, 0);
  // Here len goes in as the capacity and comes back as the bytes written. A DER-encoded ECDSA
  // signature varies in length: for P-256 the first call reports 72, and if 70 bytes are written
  // the vector is cut to 70 below.
  if (ozm_lc::evp_digest_sign(ctx.get(), out.data(), &len, message.data(), message.size()) != 1 ||
      len > out.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Returns an envelope the caller must own, or null. The key has to fill the input exactly: with
// even one byte left over after a valid key, the key is released and the input refused.
ozm_lc::EVP_PKEY* parse_pkcs8(std::span<const std::uint8_t> der) {
  ozm_lc::CBS cbs;
  ozm_lc::cbs_init(&cbs, der.data(), der.size());
  ozm_lc::EVP_PKEY* key = ozm_lc::evp_pkey_parse_private_key(&cbs);
  if (key != nullptr && ozm_lc::cbs_length(&cbs) != 0) {
    ozm_lc::evp_pkey_release(key);
    return nullptr;
  }
  return key;
}

// Takes the handle by value, so each rejection frees the key. The RSA-PSS key type passes here,
// although rsa_pair_from_pkcs8 admits only plain RSA before calling.
Result<RsaSigningPair, KeyRejection> rsa_pair_from_envelope(KeyHandle key) {
  int type = ozm_lc::evp_pkey_type(key.get());
  if (type != ozm_lc::PKEY_TYPE_RSA && type != ozm_lc::PKEY_TYPE_RSA_PSS)
    return KeyRejection::unspecified();
  std::uint32_t bits = key.key_bits();
  // Both ends are included: 2048 and 8192 bits pass, 2047 and 8193 do not.
  if (bits < 2048 || bits > 8192) return KeyRejection::unspecified();
  const ozm_lc::RsaKey* rsa = ozm_lc::evp_pkey_peek_rsa(key.get());
  std::uint8_t* der = nullptr;
  std::size_t der_len = 0;
  if (rsa == nullptr || ozm_lc::rsa_public_key_to_der(&der, &der_len, rsa) != 1)
    return KeyRejection::unspecified();
  // The library allocated the encoding, so it is copied into a vector and then returned to the
  // library's own allocator. The borrowed rsa pointer is finished with by now, which lets the
  // handle move on the last line.
  std::vector<std::uint8_t> public_der(der, der + der_len);
  ozm_lc::mem_free(der);
  return RsaSigningPair(std::move(key), std::move(public_der));
}

Result<EcdsaSigningPair, KeyRejection> ecdsa_pair_from_envelope(const EcdsaVerifier& algorithm,
                                                                KeyHandle key) {
  const ozm_lc::EcKey* ec = ozm_lc::evp_pkey_peek_ec_key(key.get());
  const ozm_lc::EcGroup* group = ec != nullptr ? ozm_lc::ec_key_get_group(ec) : nullptr;
  const ozm_lc::EcPoint* point = ec != nullptr ? ozm_lc::ec_key_get_public(ec) : nullptr;
  if (group == nullptr || point == nullptr) return KeyRejection::unexpected_error();
  // Rounds the bits up to whole bytes. P-256 gives 32, so the initial capacity is 65: one leading
  // byte and two coordinates. P-521 gives (521 + 7) / 8 = 66 and a capacity of 133.
  std::size_t field_len = (key.key_bits() + 7) / 8;
  ozm_lc::CBB cbb;
  if (ozm_lc::cbb_init_growable(&cbb, 2 * field_len + 1) != 1)
    return KeyRejection::unexpected_error();
  std::uint8_t* data = nullptr;
  std::size_t len = 0;
  if (ozm_lc::ec_point_write_cbb(&cbb, group, point, 4) != 1 ||
      ozm_lc::cbb_finish(&cbb, &data, &len) != 1) {
    // Before a successful finish the buffer still belongs to the builder, so cleanup frees it.
    // Afterwards data belongs to this function, which is why the success path calls mem_free
    // instead.
    ozm_lc::cbb_cleanup(&cbb);
    return KeyRejection::unexpected_error();
  }
  std::vector<std::uint8_t> bytes(data, data + len);
  ozm_lc::mem_free(data);
  return EcdsaSigningPair(algorithm, std::move(key), std::move(bytes));
}

// The PKCS #8 checks: an EC key on the algorithm's curve.
Result<EcdsaSigningPair, KeyRejection> ecdsa_pair_checked(const EcdsaVerifier& algorithm,
                                                          KeyHandle key) {
  // The type is tested before the EC key is read, so that an RSA key is reported as the wrong
  // algorithm and not as an unexpected error. A P-384 key offered for a P-256 algorithm gets the
  // same answer from the curve test below.
  if (ozm_lc::evp_pkey_type(key.get()) != ozm_lc::PKEY_TYPE_EC)
    return KeyRejection::wrong_algorithm();
  const ozm_lc::EcKey* ec = ozm_lc::evp_pkey_peek_ec_key(key.get());
  const ozm_lc::EcGroup* group = ec != nullptr ? ozm_lc::ec_key_get_group(ec) : nullptr;
  if (group == nullptr) return KeyRejection::unexpected_error();
  if (ozm_lc::ec_group_get_nid(group) != algorithm.curve_nid())
    return KeyRejection::wrong_algorithm();
  auto pair = ecdsa_pair_from_envelope(algorithm, std::move(key));
  if (!pair) return KeyRejection::unexpected_error();
  return pair;
}

// SEC 1 lets a key leave out its curve, so the caller names the one to parse against. Leftover
// bytes are refused, as in parse_pkcs8.
Result<KeyHandle, KeyRejection> ec_private_key_from_sec1(std::span<const std::uint8_t> der,
                                                         int curve_nid) {
  const ozm_lc::EcGroup* group = internal::named_curve(curve_nid).group;
  if (group == nullptr) return KeyRejection::unspecified();
  ozm_lc::CBS cbs;
  ozm_lc::cbs_init(&cbs, der.data(), der.size());
  std::unique_ptr<ozm_lc::EcKey, EcKeyFree> ec(ozm_lc::ec_key_parse_private_key(&cbs, group));
  if (!ec || ozm_lc::cbs_length(&cbs) != 0) return KeyRejection::unexpected_error();
  ozm_lc::EVP_PKEY* envelope = ozm_lc::evp_pkey_create();
  if (envelope == nullptr) return KeyRejection::unexpected_error();
  // The handle takes the envelope before the next call that can fail, so a failed share frees it.
  KeyHandle key(envelope);
  if (ozm_lc::evp_pkey_share_ec_key(key.get(), ec.get()) != 1)
    return KeyRejection::unexpected_error();
  return key;
}

}  // namespace

// Gives, for example, "{ RSA_PSS_SHA256 }".
std::string RsaSignatureEncoding::text() const {
  return std::string("{ ") + kEncodingTexts[static_cast<std::size_t>(id)] + " }";
}

SignatureValue::SignatureValue(std::span<const std::uint8_t> bytes) : len_(bytes.size()) {
  // Runs before the copy, since bytes_ has a fixed size. A shorter signature is fine: len_ records
  // how much of the buffer is in use.
  if (bytes.size() > bytes_.size()) fatal("signature longer than its buffer");
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

Result<RsaSigningPair, KeyRejection> rsa_pair_from_pkcs8(std::span<const std::uint8_t> der) {
  ozm_lc::EVP_PKEY* envelope = parse_pkcs8(der);
  if (envelope == nullptr) return KeyRejection::invalid_encoding();
  KeyHandle key(envelope);
  if (ozm_lc::evp_pkey_type(key.get()) != ozm_lc::PKEY_TYPE_RSA)
    return KeyRejection::wrong_algorithm();
  return rsa_pair_from_envelope(std::move(key));
}

Result<RsaSigningPair, KeyRejection> rsa_pair_from_pkcs1(std::span<const std::uint8_t> der) {
  ozm_lc::CBS cbs;
  ozm_lc::cbs_init(&cbs, der.data(), der.size());
  std::unique_ptr<ozm_lc::RsaKey, RsaFree> rsa(ozm_lc::rsa_parse_private_key(&cbs));
  if (!rsa || ozm_lc::cbs_length(&cbs) != 0) return KeyRejection::unexpected_error();
  ozm_lc::EVP_PKEY* envelope = ozm_lc::evp_pkey_create();
  if (envelope == nullptr) return KeyRejection::unexpected_error();
  KeyHandle key(envelope);
  // Adopting passes ownership only on success. Releasing earlier would leak the key on failure,
  // and not releasing at all would free it twice.
  if (ozm_lc::evp_pkey_adopt_rsa(key.get(), rsa.get()) != 1) return KeyRejection::unspecified();
  rsa.release();
  return rsa_pair_from_envelope(std::move(key));
}

Result<EcdsaSigningPair, KeyRejection> ecdsa_pair_from_pkcs8(const EcdsaVerifier& algorithm,
                                                             std::span<const std::uint8_t> der) {
  ozm_lc::EVP_PKEY* envelope = parse_pkcs8(der);
  if (envelope == nullptr) return KeyRejection::invalid_encoding();
  return ecdsa_pair_checked(algorithm, KeyHandle(envelope));
}

// Tries PKCS #8 first, then SEC 1. An EC key in PKCS #8 is final, so a wrong curve there is
// reported without a second attempt. A PKCS #8 key of another type is released and its bytes go
// through the SEC 1 parser, whose error is the one returned.
Result<EcdsaSigningPair, KeyRejection> ecdsa_pair_from_private_key_der(
    const EcdsaVerifier& algorithm, std::span<const std::uint8_t> der) {
  ozm_lc::EVP_PKEY* pkcs8 = parse_pkcs8(der);
  if (pkcs8 != nullptr && ozm_lc::evp_pkey_type(pkcs8) == ozm_lc::PKEY_TYPE_EC)
    return ecdsa_pair_checked(algorithm, KeyHandle(pkcs8));
  if (pkcs8 != nullptr) ozm_lc::evp_pkey_release(pkcs8);
  auto sec1 = ec_private_key_from_sec1(der, algorithm.curve_nid());
  if (!sec1) return sec1.error();
  return ecdsa_pair_checked(algorithm, std::move(sec1.value()));
}

Result<Ed25519SigningPair, KeyRejection> ed25519_pair_from_pkcs8(
    std::span<const std::uint8_t> der) {
  ozm_lc::EVP_PKEY* envelope = parse_pkcs8(der);
  if (envelope == nullptr) return KeyRejection::invalid_encoding();
  KeyHandle key(envelope);
  if (ozm_lc::evp_pkey_type(key.get()) != ozm_lc::PKEY_TYPE_ED25519)
    return KeyRejection::wrong_algorithm();
  std::uint32_t bits = key.key_bits();
  if (bits < 253) return KeyRejection::too_small();
  if (bits > 256) return KeyRejection::too_large();
  std::array<std::uint8_t, 32> raw{};
  // Passes the capacity in and gets the written length back, so the test below also catches a key
  // shorter than 32 bytes.
  std::size_t len = raw.size();
  if (ozm_lc::evp_pkey_get_raw_public(key.get(), raw.data(), &len) != 1 || len != raw.size())
    return KeyRejection::unspecified();
  return Ed25519SigningPair(std::move(key), raw);
}

// The length in bytes, for example 256 for a 2048-bit key. rsa_sign_message needs an output span
// of exactly this size.
std::size_t rsa_public_modulus_len(const RsaSigningPair& pair) {
  const ozm_lc::RsaKey* rsa = ozm_lc::evp_pkey_peek_rsa(pair.key().get());
  if (rsa == nullptr) fatal("internal error: entered unreachable code");
  return ozm_lc::rsa_size(rsa);
}

// A failed signing returns an error and leaves out untouched. An output span of the wrong size is
// a caller's mistake and ends in fatal(), even when it is larger than needed.
Result<void> rsa_sign_message(const RsaSigningPair& pair, const RsaSignatureEncoding& encoding,
                              std::span<const std::uint8_t> message, std::span<std::uint8_t> out) {
  auto signature = digest_sign_with_padding(pair.key(), message, encoding.digest,
                                            encoding.padding == RsaPadding::Pss);
  if (!signature) return Unspecified{};
  if (signature->size() != out.size()) fatal("RSA signature of another length than the modulus");
  std::copy(signature->begin(), signature->end(), out.begin());
  return {};
}

Result<SignatureValue> ecdsa_sign_message(const EcdsaSigningPair& pair,
                                          std::span<const std::uint8_t> message) {
  auto signature = digest_sign_with_padding(pair.key(), message, pair.algorithm().digest, false);
  if (!signature) return Unspecified{};
  return SignatureValue(*signature);
}

// The return type has no room for an error, so a failure is fatal here where the RSA and ECDSA
// functions return one.
SignatureValue ed25519_sign_message(const Ed25519SigningPair& pair,
                                    std::span<const std::uint8_t> message) {
  auto signature = digest_sign_with_padding(pair.key(), message, nullptr, false);
  if (!signature) fatal("ED25519 signing failed");
  if (signature->size() != 64) fatal("ED25519 signature is not 64 bytes");
  return SignatureValue(*signature);
}

}  // namespace ozm_lc_rs
