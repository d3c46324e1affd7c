// Signatures: RSA (PKCS #1 v1.5 and PSS with a salt as long as the digest),
// ECDSA on P-256 and P-384, and Ed25519.
//
// Verification hashes as the data comes and checks the finished digest;
// signing (for the test servers that load this module) keeps the message,
// since the safe interface signs whole messages. Ed25519 works on whole
// messages in one call only.
#include <cstring>
#include <new>

#include "asym.h"

namespace ozm_lc_rs::provider {
namespace {

using VoidFn = void (*)();

// Which algorithm a context serves. It is fixed when the context is made and decides which keys
// fit, which parameters count and how a signature is made or checked.
enum class Scheme { Rsa, Ecdsa, Ed25519 };

// The state of one signature operation. An init function sets it up through start(); after that a
// verification feeds |running| and a signing fills |message|, and the final call turns either into
// an answer or a signature.
struct SigCtx {
  const ProviderContext* provctx = nullptr;
  Scheme scheme = Scheme::Rsa;
  // Borrowed: sig_freectx does not release it and sig_dupctx copies the pointer alone, so the key
  // must outlive every context that refers to it. It is null until the first successful init.
  const Key* key = nullptr;
  bool signing = false;
  // Compared by address with SHA256, SHA384 and SHA512 below. Null after an init that named no
  // digest and had no default to fall back on; sig_verify then answers 0.
  const DigestAlgorithm* digest = nullptr;
  RsaPadding padding = RsaPadding::Pkcs1;
  // PSS salts other than the digest's length, and MGF1 over another digest,
  // are refused when the signature is checked or made.
  bool salt_refused = false;
  bool mgf1_refused = false;
  // Present just for RSA and ECDSA verification started through the digest-verify init; its
  // absence makes sig_digest_update and sig_digest_verify_final fail.
  std::optional<DigestState> running;
  // The bytes to sign, gathered by sig_digest_update. Ed25519 leaves it empty, as its message
  // arrives in one call.
  std::vector<std::uint8_t> message;
};

// libcrypto does not tell newctx which algorithm it is for, so the scheme is built into the
// function: each dispatch table points at its own instantiation.
template <Scheme S>
void* sig_newctx(void* provctx, const char*) {
  auto* ctx = new (std::nothrow) SigCtx;
  if (ctx == nullptr) return nullptr;
  ctx->provctx = static_cast<const ProviderContext*>(provctx);
  ctx->scheme = S;
  return ctx;
}

void sig_freectx(void* vctx) {
  delete static_cast<SigCtx*>(vctx);
}

void* sig_dupctx(void* vctx) {
  // Copies field by field, so a field added to SigCtx must be added here as well, or the duplicate
  // silently falls back to its default. The hash state is forked, which lets both contexts go on
  // with different data.
  const auto* from = static_cast<const SigCtx*>(vctx);
  auto* to = new (std::nothrow) SigCtx;
  if (to == nullptr) return nullptr;
  to->provctx = from->provctx;
  to->scheme = from->scheme;
  to->key = from->key;
  to->signing = from->signing;
  to->digest = from->digest;
  to->padding = from->padding;
  to->salt_refused = from->salt_refused;
  to->mgf1_refused = from->mgf1_refused;
  if (from->running) to->running.emplace(digest_state_fork(*from->running));
  to->message = from->message;
  return to;
}

// Looks the name up and makes it the context's digest. On failure the digest already set stays as
// it was.
bool set_digest(SigCtx* ctx, std::string_view name) {
  const DigestAlgorithm* d = signature_digest(name);
  if (d == nullptr) {
    raise_error(ctx->provctx, kReasonUnsupported, "signatures with digest %.*s",
                static_cast<int>(name.size()), name.data());
    return false;
  }
  // libssl never changes the digest of a running signature.
  if (ctx->running && ctx->digest != d) return false;
  ctx->digest = d;
  return true;
}

int sig_set_ctx_params(void* vctx, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  std::string_view text;
  const OSSL_PARAM* p;
  // The digest comes first because the salt and MGF1 checks further down compare with ctx->digest;
  // a call that carries all three is thus judged against the new digest.
  if ((p = param_find(params, OSSL_SIGNATURE_PARAM_DIGEST)) != nullptr)
    if (!param_get_utf8(p, &text) || !set_digest(ctx, text)) return 0;
  // Padding, salt and MGF1 concern RSA alone. For the other schemes such parameters are passed
  // over, not refused.
  if (ctx->scheme != Scheme::Rsa) return 1;
  if ((p = param_find(params, OSSL_SIGNATURE_PARAM_PAD_MODE)) != nullptr) {
    // The mode can come as a string or as an integer. A string other than the two known ones
    // leaves 0 here, which ends in the refusal below.
    int mode = 0;
    if (param_get_utf8(p, &text)) {
      if (text == OSSL_PKEY_RSA_PAD_MODE_PKCSV15)
        mode = 1;
      else if (text == OSSL_PKEY_RSA_PAD_MODE_PSS)
        mode = 6;
    } else if (!param_get_int(p, &mode)) {
      return 0;
    }
    // An RSA-PSS key is bound to PSS by its type, so it may not be switched back to PKCS #1 v1.5.
    if (mode == 1 && ctx->key != nullptr && ctx->key->kind == KeyKind::RsaPss) return 0;
    if (mode == 1)
      ctx->padding = RsaPadding::Pkcs1;
    else if (mode == 6)
      ctx->padding = RsaPadding::Pss;
    else {
      raise_error(ctx->provctx, kReasonUnsupported, "RSA padding mode %d", mode);
      return 0;
    }
  }
  if ((p = param_find(params, OSSL_SIGNATURE_PARAM_PSS_SALTLEN)) != nullptr) {
    int len = 0;
    if (param_get_utf8(p, &text)) {
      // "digest", or "max", "auto" or a number.
      ctx->salt_refused = text != OSSL_PKEY_RSA_PSS_SALT_LEN_DIGEST;
      // A salt length written in digits counts as the digest's length when the numbers agree: with
      // SHA-256, "32" is accepted and "20" sets the flag. With no digest chosen yet there is
      // nothing to compare with, so any number sets it.
      if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
        std::size_t value = 0;
        for (char c : text) value = value * 10 + static_cast<std::size_t>(c - '0');
        ctx->salt_refused = ctx->digest == nullptr || value != ctx->digest->output_len;
      }
    } else if (param_get_int(p, &len)) {
      // -1 is the digest's length.
      ctx->salt_refused = !(len == -1 || (ctx->digest != nullptr &&
                                          len == static_cast<int>(ctx->digest->output_len)));
    } else {
      return 0;
    }
  }
  if ((p = param_find(params, OSSL_SIGNATURE_PARAM_MGF1_DIGEST)) != nullptr) {
    if (!param_get_utf8(p, &text)) return 0;
    const DigestAlgorithm* d = signature_digest(text);
    // With SHA-256 as the digest, MGF1 over SHA-384 sets the flag. The call still returns 1;
    // padding_usable turns the flag into a failure once PSS is really used.
    ctx->mgf1_refused = d == nullptr || (ctx->digest != nullptr && d != ctx->digest);
  }
  return 1;
}

const OSSL_PARAM* sig_settable_ctx_params(void*, void*) {
  // All listed as strings, although sig_set_ctx_params also takes the padding mode and the salt
  // length as integers. The two property entries are accepted and then not read.
  static const OSSL_PARAM params[] = {
      {OSSL_SIGNATURE_PARAM_DIGEST, OSSL_PARAM_UTF8_STRING, nullptr, 0, 0},
      {OSSL_SIGNATURE_PARAM_PROPERTIES, OSSL_PARAM_UTF8_STRING, nullptr, 0, 0},
      {OSSL_SIGNATURE_PARAM_PAD_MODE, OSSL_PARAM_UTF8_STRING, nullptr, 0, 0},
      {OSSL_SIGNATURE_PARAM_PSS_SALTLEN, OSSL_PARAM_UTF8_STRING, nullptr, 0, 0},
      {OSSL_SIGNATURE_PARAM_MGF1_DIGEST, OSSL_PARAM_UTF8_STRING, nullptr, 0, 0},
      {OSSL_SIGNATURE_PARAM_MGF1_PROPERTIES, OSSL_PARAM_UTF8_STRING, nullptr, 0, 0},
      {nullptr, 0, nullptr, 0, 0},
  };
  return params;
}

// Keeps a key of one kind out of a context of another, so the later code may use the key's fields
// for its scheme without asking again. An EC key without a known curve does not fit.
bool key_fits(const SigCtx* ctx, const Key* key) {
  switch (ctx->scheme) {
    case Scheme::Rsa:
      return key->is_rsa();
    case Scheme::Ecdsa:
      return key->kind == KeyKind::Ec && key->curve != nullptr;
    case Scheme::Ed25519:
      return key->kind == KeyKind::Ed25519;
  }
  return false;
}

// The common part of the three init functions. It checks the key before touching the context, then
// clears what an earlier operation left, and applies the digest name, the parameters and last the
// hash state. A failure after the key check leaves the context partly set up.
bool start(SigCtx* ctx, void* provkey, bool signing, const char* mdname, bool digesting,
           const OSSL_PARAM params[]) {
  const auto* key = static_cast<const Key*>(provkey);
  if (key == nullptr) key = ctx->key;  // a re-init keeps the key
  if (key == nullptr || !key_fits(ctx, key)) {
    raise_error(ctx->provctx, kReasonInvalidArgument, "a key of another type");
    return false;
  }
  // Signing needs one of the loaded private forms, verification the public half. sign_message
  // dereferences the private form without a check of its own and relies on this one.
  bool has = signing ? (key->ecdsa || key->rsa || key->ed25519) : key->has_public();
  if (!has) {
    raise_error(ctx->provctx, kReasonInvalidArgument,
                signing ? "the key has no private half here" : "the key has no public half");
    return false;
  }
  ctx->key = key;
  ctx->signing = signing;
  // Must come before set_digest: with an old hash state still present, a re-init with another
  // digest would be refused as a change in mid-signature.
  ctx->running.reset();
  ctx->message.clear();
  ctx->digest = nullptr;
  ctx->salt_refused = false;
  ctx->mgf1_refused = false;
  // The default by key type, set before the parameters so that they can still choose PSS for a
  // plain RSA key.
  ctx->padding = key->kind == KeyKind::RsaPss ? RsaPadding::Pss : RsaPadding::Pkcs1;
  if (ctx->scheme == Scheme::Ed25519) {
    // Ed25519 hashes inside the algorithm, so a named digest is an error; null and the empty
    // string both mean none.
    if (mdname != nullptr && mdname[0] != '\0') return false;
  } else if (mdname != nullptr && mdname[0] != '\0') {
    if (!set_digest(ctx, mdname)) return false;
  } else if (digesting) {
    // RSA and ECDSA fall back to SHA-256 when no digest is named. An init without digesting has no
    // such default and leaves it null.
    ctx->digest = &SHA256;
  }
  // After the digest name, so a digest among the parameters wins over |mdname|.
  if (!sig_set_ctx_params(ctx, params)) return false;
  // Last, because the parameters may have changed the digest and a hash state is tied to the one
  // it starts with. Signing gets none, since it keeps the message.
  if (digesting && ctx->scheme != Scheme::Ed25519 && !signing)
    ctx->running.emplace(digest_state_new(*ctx->digest));
  return true;
}

int sig_verify_init(void* vctx, void* provkey, const OSSL_PARAM params[]) {
  // The caller brings a finished digest to sig_verify, so there is no hash state, and the digest's
  // name has to come through the parameters, here or later.
  return start(static_cast<SigCtx*>(vctx), provkey, false, nullptr, false, params) ? 1 : 0;
}

int sig_digest_verify_init(void* vctx, const char* mdname, void* provkey,
                           const OSSL_PARAM params[]) {
  return start(static_cast<SigCtx*>(vctx), provkey, false, mdname, true, params) ? 1 : 0;
}

int sig_digest_sign_init(void* vctx, const char* mdname, void* provkey, const OSSL_PARAM params[]) {
  return start(static_cast<SigCtx*>(vctx), provkey, true, mdname, true, params) ? 1 : 0;
}

// Picks the verifier for the digest and the padding by comparing addresses. Null, for a digest
// outside the three, makes verify_digest answer 0.
const RsaVerificationParameters* rsa_verification(const SigCtx* ctx) {
  const bool pss = ctx->padding == RsaPadding::Pss;
  if (ctx->digest == &SHA256) return pss ? &RSA_PSS_2048_8192_SHA256 : &RSA_PKCS1_2048_8192_SHA256;
  if (ctx->digest == &SHA384) return pss ? &RSA_PSS_2048_8192_SHA384 : &RSA_PKCS1_2048_8192_SHA384;
  if (ctx->digest == &SHA512) return pss ? &RSA_PSS_2048_8192_SHA512 : &RSA_PKCS1_2048_8192_SHA512;
  return nullptr;
}

const EcdsaVerifier* ecdsa_verification(const SigCtx* ctx) {
  // key_fits has made sure of a curve; one that is not P-384 is treated as P-256. Both curves
  // verify with SHA-256 and SHA-384, so P-256 with SHA-384 works here although sign_message ties a
  // curve to one digest. SHA-512 gives null.
  const bool p384 = ctx->key->curve == &ECDH_P384;
  if (ctx->digest == &SHA256) return p384 ? &ECDSA_P384_SHA256_ASN1 : &ECDSA_P256_SHA256_ASN1;
  if (ctx->digest == &SHA384) return p384 ? &ECDSA_P384_SHA384_ASN1 : &ECDSA_P256_SHA384_ASN1;
  return nullptr;
}

// The salt is the digest's length and MGF1 runs over the digest (the
// flags refuse the rest), so a restricted key allows its own digest only,
// and only when that is its MGF1 digest and long enough a salt.
bool padding_usable(const SigCtx* ctx) {
  // PKCS #1 v1.5 has neither salt nor MGF1, so flags set earlier do not matter to it.
  if (ctx->padding != RsaPadding::Pss) return true;
  if (ctx->salt_refused || ctx->mgf1_refused) return false;
  const auto& pss = ctx->key->pss;
  if (!pss) return true;
  // For a key restricted to SHA-256 with a minimum salt of 48, the 32-byte salt used here is too
  // short and the key is unusable; with a minimum of 32 or less it passes.
  if (ctx->digest == nullptr || pss->digest != ctx->digest || pss->mgf1 != ctx->digest ||
      ctx->digest->output_len < pss->min_salt) {
    raise_error(ctx->provctx, kReasonInvalidArgument,
                "PSS parameters the key's restrictions do not allow");
    return false;
  }
  return true;
}

// The check of a finished digest.
int verify_digest(SigCtx* ctx, const DigestValue& digest, std::span<const std::uint8_t> sig) {
  // Both routes to verification meet here: sig_verify with the caller's digest and
  // sig_digest_verify_final with the one hashed here. Ed25519 falls through to 0, as it cannot
  // check a digest.
  if (ctx->scheme == Scheme::Rsa) {
    const RsaVerificationParameters* params = rsa_verification(ctx);
    if (params == nullptr || !padding_usable(ctx)) return 0;
    return rsa_verify_digest_signature(*params, ctx->key->rsa_public_der, digest, sig) ? 1 : 0;
  }
  if (ctx->scheme == Scheme::Ecdsa) {
    const EcdsaVerifier* verifier = ecdsa_verification(ctx);
    if (verifier == nullptr) return 0;
    return ecdsa_verify_digest_signature(*verifier, ctx->key->pub, digest, sig) ? 1 : 0;
  }
  return 0;
}

int sig_verify(void* vctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs,
               size_t tbslen) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  // The length must be exactly the digest's, 32 bytes for SHA-256, which also bounds the copy
  // below.
  if (ctx->key == nullptr || ctx->digest == nullptr || tbslen != ctx->digest->output_len) return 0;
  DigestValue digest{ctx->digest, {}};
  std::memcpy(digest.bytes.data(), tbs, tbslen);
  return verify_digest(ctx, digest, {sig, siglen});
}

int sig_digest_update(void* vctx, const unsigned char* data, size_t len) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  // Serves signing and verification alike. An Ed25519 context is turned away, because its message
  // must come whole.
  if (ctx->key == nullptr || ctx->scheme == Scheme::Ed25519) return 0;
  if (ctx->signing)
    ctx->message.insert(ctx->message.end(), data, data + len);
  else if (ctx->running)
    digest_state_update(*ctx->running, {data, len});
  else
    return 0;
  return 1;
}

int sig_digest_verify_final(void* vctx, const unsigned char* sig, size_t siglen) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  // Needs a context set up for verification with a hash state. One prepared for signing has none
  // and is refused.
  if (ctx->key == nullptr || ctx->signing || !ctx->running) return 0;
  return verify_digest(ctx, digest_state_fork_finish(*ctx->running), {sig, siglen});
}

// The most bytes a signature can take, which is what a size query reports; for ECDSA the real one
// is often shorter. Callers must have a key set, and for RSA its private form.
std::size_t signature_size(const SigCtx* ctx) {
  switch (ctx->scheme) {
    case Scheme::Rsa:
      return rsa_public_modulus_len(*ctx->key->rsa);
    case Scheme::Ecdsa:
      // The DER bound: two integers of up to 33 bytes on P-256, each with a 2-byte header, inside
      // a 2-byte sequence header, make 2 * 35 + 2 = 72. On P-384 it is 2 * 51 + 2 = 104.
      return ctx->key->curve == &ECDH_P384 ? 104 : 72;
    case Scheme::Ed25519:
      return 64;
  }
  return 0;
}

// Signs the kept message into |sig| (|sigsize| bytes).
int sign_message(SigCtx* ctx, unsigned char* sig, size_t* siglen, size_t sigsize,
                 std::span<const std::uint8_t> message) {
  const std::size_t needed = signature_size(ctx);
  // A null buffer asks for the size. Nothing is signed and the kept message stays, so the real
  // call can follow.
  if (sig == nullptr) {
    *siglen = needed;
    return 1;
  }
  // Measured against the maximum, so an ECDSA buffer of 71 bytes is refused on P-256 even if this
  // signature would have fitted.
  if (sigsize < needed) return 0;
  if (ctx->scheme == Scheme::Rsa) {
    const RsaSignatureEncoding* encoding = nullptr;
    const bool pss = ctx->padding == RsaPadding::Pss;
    if (ctx->digest == &SHA256) encoding = pss ? &RSA_PSS_SHA256 : &RSA_PKCS1_SHA256;
    if (ctx->digest == &SHA384) encoding = pss ? &RSA_PSS_SHA384 : &RSA_PKCS1_SHA384;
    if (ctx->digest == &SHA512) encoding = pss ? &RSA_PSS_SHA512 : &RSA_PKCS1_SHA512;
    // The same test as for verification, so a salt or MGF1 setting that is refused there yields no
    // signature here either.
    if (encoding == nullptr || !padding_usable(ctx)) return 0;
    if (!rsa_sign_message(*ctx->key->rsa, *encoding, message, {sig, needed})) return 0;
    *siglen = needed;
    return 1;
  }
  if (ctx->scheme == Scheme::Ecdsa) {
    // Each signing key here signs with its curve's own digest.
    if (ctx->digest != ctx->key->ecdsa->algorithm().digest) {
      raise_error(ctx->provctx, kReasonUnsupported, "this curve signs with another digest");
      return 0;
    }
    auto value = ecdsa_sign_message(*ctx->key->ecdsa, message);
    // DER drops leading zero bytes, so the length varies from one signature to the next; |siglen|
    // gets the real one, not |needed|.
    if (!value || value->bytes().size() > sigsize) return 0;
    std::memcpy(sig, value->bytes().data(), value->bytes().size());
    *siglen = value->bytes().size();
    return 1;
  }
  // What is left is Ed25519, where the whole message goes to the signer and no digest is involved.
  SignatureValue value = ed25519_sign_message(*ctx->key->ed25519, message);
  std::memcpy(sig, value.bytes().data(), value.bytes().size());
  *siglen = value.bytes().size();
  return 1;
}

int sig_digest_sign_final(void* vctx, unsigned char* sig, size_t* siglen, size_t sigsize) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  // Signs what sig_digest_update has gathered. An empty message is allowed: there need not have
  // been an update.
  if (ctx->key == nullptr || !ctx->signing || ctx->scheme == Scheme::Ed25519) return 0;
  return sign_message(ctx, sig, siglen, sigsize, ctx->message);
}

// Ed25519's one-call forms.
int sig_digest_sign(void* vctx, unsigned char* sig, size_t* siglen, size_t sigsize,
                    const unsigned char* tbs, size_t tbslen) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  if (ctx->key == nullptr || !ctx->signing) return 0;
  return sign_message(ctx, sig, siglen, sigsize, {tbs, tbslen});
}

int sig_digest_verify(void* vctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs,
                      size_t tbslen) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  if (ctx->key == nullptr || ctx->signing) return 0;
  // No look at the scheme: this function is listed in the Ed25519 table alone, and key_fits let no
  // other kind of key into such a context.
  return ed25519_verify_signature(ctx->key->pub, {tbs, tbslen}, {sig, siglen}) ? 1 : 0;
}

// The entries both tables share. The last one carries no comma, so the table using the macro has
// to add it.
#define OZM_SIG_COMMON(S)                                                                         \
  {OSSL_FUNC_SIGNATURE_NEWCTX, reinterpret_cast<VoidFn>(sig_newctx<S>)},                          \
      {OSSL_FUNC_SIGNATURE_FREECTX, reinterpret_cast<VoidFn>(sig_freectx)},                       \
      {OSSL_FUNC_SIGNATURE_DUPCTX, reinterpret_cast<VoidFn>(sig_dupctx)},                         \
      {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, reinterpret_cast<VoidFn>(sig_digest_sign_init)},     \
      {OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT, reinterpret_cast<VoidFn>(sig_digest_verify_init)}, \
      {OSSL_FUNC_SIGNATURE_SET_CTX_PARAMS, reinterpret_cast<VoidFn>(sig_set_ctx_params)}, {       \
    OSSL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, reinterpret_cast<VoidFn>(sig_settable_ctx_params)    \
  }

// One table for RSA and one for ECDSA, differing just in sig_newctx. Both updates go to the same
// function, which tells signing from verification by the context.
template <Scheme S>
const OSSL_DISPATCH kDigestingFunctions[] = {
    OZM_SIG_COMMON(S),
    {OSSL_FUNC_SIGNATURE_VERIFY_INIT, reinterpret_cast<VoidFn>(sig_verify_init)},
    {OSSL_FUNC_SIGNATURE_VERIFY, reinterpret_cast<VoidFn>(sig_verify)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, reinterpret_cast<VoidFn>(sig_digest_update)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, reinterpret_cast<VoidFn>(sig_digest_sign_final)},
    {OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_UPDATE, reinterpret_cast<VoidFn>(sig_digest_update)},
    {OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_FINAL, reinterpret_cast<VoidFn>(sig_digest_verify_final)},
    {0, nullptr},
};

// With no update, final or plain verify entries, libcrypto can reach Ed25519 only through the
// one-call forms.
const OSSL_DISPATCH kEd25519Functions[] = {
    OZM_SIG_COMMON(Scheme::Ed25519),
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN, reinterpret_cast<VoidFn>(sig_digest_sign)},
    {OSSL_FUNC_SIGNATURE_DIGEST_VERIFY, reinterpret_cast<VoidFn>(sig_digest_verify)},
    {0, nullptr},
};

}  // namespace

// The colons separate names for one algorithm, among them its object identifier, so a lookup by
// any of them finds the entry. The null row ends the list.
const OSSL_ALGORITHM kSignatureAlgorithms[] = {
    {"RSA:rsaEncryption:1.2.840.113549.1.1.1", kProperties, kDigestingFunctions<Scheme::Rsa>,
     "RSA PKCS #1 v1.5 and PSS"},
    {"ECDSA", kProperties, kDigestingFunctions<Scheme::Ecdsa>, "ECDSA on P-256 and P-384"},
    {"ED25519:1.3.101.112", kProperties, kEd25519Functions, "Ed25519"},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace ozm_lc_rs::provider
