// Key exchange (X25519, ECDH on P-256 and P-384) and the X25519MLKEM768 KEM.
//
// The safe interface consumes a private key in its agreement and a
// decapsulation key in its decapsulation; libssl asks for the length first
// and may derive again, so each operation works on a further reference to
// the same envelopes and the key object stays whole. The provider's copies
// of a secret are the safe interface's own buffers, wiped when they go.
#include <cstring>
#include <new>

#include "asym.h"

namespace ozm_lc_rs::provider {
namespace {

using VoidFn = void (*)();

struct ExchCtx {
  const ProviderContext* provctx = nullptr;
  // Borrowed, as is |peer|: freeing or copying a context touches only the pointers, so both key
  // objects must stay alive for as long as a context may derive with them.
  const Key* key = nullptr;
  const Key* peer = nullptr;
};

void* exch_newctx(void* provctx) {
  auto* ctx = new (std::nothrow) ExchCtx;
  if (ctx != nullptr) ctx->provctx = static_cast<const ProviderContext*>(provctx);
  return ctx;
}

void exch_freectx(void* vctx) {
  delete static_cast<ExchCtx*>(vctx);
}

void* exch_dupctx(void* vctx) {
  return new (std::nothrow) ExchCtx(*static_cast<const ExchCtx*>(vctx));
}

template <KeyKind K>
int exch_init(void* vctx, void* provkey, const OSSL_PARAM[]) {
  auto* ctx = static_cast<ExchCtx*>(vctx);
  const auto* key = static_cast<const Key*>(provkey);
  // A key without |agreement| is turned away here, which lets exch_derive dereference it
  // unchecked. A refused init leaves the key and peer set earlier in place.
  if (key == nullptr || key->kind != K || !key->agreement) {
    raise_error(ctx->provctx, kReasonInvalidArgument, "not a key generated for key exchange");
    return 0;
  }
  ctx->key = key;
  // The old peer was matched against the old key; keeping it would let derive pair the new key
  // with a peer not checked against it.
  ctx->peer = nullptr;
  return 1;
}

int exch_set_peer(void* vctx, void* provkey) {
  auto* ctx = static_cast<ExchCtx*>(vctx);
  const auto* peer = static_cast<const Key*>(provkey);
  // Needs exch_init first, since the peer is judged against its key. P-256 and P-384 share
  // KeyKind::Ec, so the kind alone would let a P-384 peer through for a P-256 key; the curve
  // comparison stops that.
  if (ctx->key == nullptr || peer == nullptr || peer->kind != ctx->key->kind ||
      peer->curve != ctx->key->curve || peer->pub.empty()) {
    raise_error(ctx->provctx, kReasonInvalidArgument, "a peer key of another group");
    return 0;
  }
  ctx->peer = peer;
  return 1;
}

int exch_derive(void* vctx, unsigned char* secret, size_t* secretlen, size_t outlen) {
  auto* ctx = static_cast<ExchCtx*>(vctx);
  if (ctx->key == nullptr || ctx->peer == nullptr) return 0;
  const AgreementAlgorithm& algorithm = ctx->key->agreement->algorithm();
  // A null |secret| asks for the length only, and no agreement runs: 32 bytes for X25519 and
  // P-256, 48 for P-384. Key and peer must be set even for this.
  if (secret == nullptr) {
    *secretlen = algorithm.shared_secret_len;
    return 1;
  }
  if (outlen < algorithm.shared_secret_len) return 0;
  auto agreed =
      ephemeral_key_agree(clone_agreement(*ctx->key->agreement), algorithm, ctx->peer->pub);
  // exch_set_peer checks only that the public bytes are not empty, so a peer value the agreement
  // cannot use shows up here, with |secret| not yet written.
  if (!agreed) {
    raise_error(ctx->provctx, kReasonOperationFailed, "key agreement failed");
    return 0;
  }
  std::memcpy(secret, agreed->data(), agreed->size());
  *secretlen = agreed->size();
  return 1;
}

// Nothing to set: no cofactor mode or key derivation on top.
int exch_set_ctx_params(void*, const OSSL_PARAM[]) {
  return 1;
}

const OSSL_PARAM* exch_settable_ctx_params(void*, void*) {
  static const OSSL_PARAM params[] = {{nullptr, 0, nullptr, 0, 0}};
  return params;
}

// Only init depends on K. The other functions work from the key that init stored, so one set
// serves both ECDH and X25519.
template <KeyKind K>
const OSSL_DISPATCH kExchangeFunctions[] = {
    {OSSL_FUNC_KEYEXCH_NEWCTX, reinterpret_cast<VoidFn>(exch_newctx)},
    {OSSL_FUNC_KEYEXCH_INIT, reinterpret_cast<VoidFn>(exch_init<K>)},
    {OSSL_FUNC_KEYEXCH_SET_PEER, reinterpret_cast<VoidFn>(exch_set_peer)},
    {OSSL_FUNC_KEYEXCH_DERIVE, reinterpret_cast<VoidFn>(exch_derive)},
    {OSSL_FUNC_KEYEXCH_FREECTX, reinterpret_cast<VoidFn>(exch_freectx)},
    {OSSL_FUNC_KEYEXCH_DUPCTX, reinterpret_cast<VoidFn>(exch_dupctx)},
    {OSSL_FUNC_KEYEXCH_SET_CTX_PARAMS, reinterpret_cast<VoidFn>(exch_set_ctx_params)},
    {OSSL_FUNC_KEYEXCH_SETTABLE_CTX_PARAMS, reinterpret_cast<VoidFn>(exch_settable_ctx_params)},
    {0, nullptr},
};

// ---- X25519MLKEM768 ----

struct KemCtx {
  const ProviderContext* provctx = nullptr;
  const Key* key = nullptr;
  // Tells which init last succeeded. Both store into |key|, but one checks the public share and
  // the other |hybrid|, so each operation refuses a key that passed only the other's checks.
  bool encapsulating = false;
};

void* kem_newctx(void* provctx) {
  auto* ctx = new (std::nothrow) KemCtx;
  if (ctx != nullptr) ctx->provctx = static_cast<const ProviderContext*>(provctx);
  return ctx;
}

void kem_freectx(void* vctx) {
  delete static_cast<KemCtx*>(vctx);
}

void* kem_dupctx(void* vctx) {
  return new (std::nothrow) KemCtx(*static_cast<const KemCtx*>(vctx));
}

int kem_encapsulate_init(void* vctx, void* provkey, const OSSL_PARAM[]) {
  auto* ctx = static_cast<KemCtx*>(vctx);
  const auto* key = static_cast<const Key*>(provkey);
  // Encapsulating needs just the other side's share, so |hybrid| is not asked for. The length must
  // match exactly: 1184 bytes for ML-KEM-768 and 32 for X25519, 1216 in all.
  if (key == nullptr || key->kind != KeyKind::X25519MlKem768 ||
      key->pub.size() != X25519MLKEM768_CLIENT_SHARE_LEN) {
    raise_error(ctx->provctx, kReasonInvalidArgument, "no client share to encapsulate to");
    return 0;
  }
  ctx->key = key;
  ctx->encapsulating = true;
  return 1;
}

int kem_decapsulate_init(void* vctx, void* provkey, const OSSL_PARAM[]) {
  auto* ctx = static_cast<KemCtx*>(vctx);
  const auto* key = static_cast<const Key*>(provkey);
  if (key == nullptr || key->kind != KeyKind::X25519MlKem768 || !key->hybrid) {
    raise_error(ctx->provctx, kReasonInvalidArgument, "not a key generated for the hybrid");
    return 0;
  }
  ctx->key = key;
  ctx->encapsulating = false;
  return 1;
}

int kem_encapsulate(void* vctx, unsigned char* out, size_t* outlen, unsigned char* secret,
                    size_t* secretlen) {
  auto* ctx = static_cast<KemCtx*>(vctx);
  if (ctx->key == nullptr || !ctx->encapsulating) return 0;
  // In a size query either length pointer may be null; the real call below needs both.
  if (out == nullptr) {
    if (outlen != nullptr) *outlen = X25519MLKEM768_SERVER_SHARE_LEN;
    if (secretlen != nullptr) *secretlen = X25519MLKEM768_SECRET_LEN;
    return 1;
  }
  // On entry the lengths are the buffers' capacities, on success the sizes written. The server
  // share takes 1088 + 32 = 1120 bytes and the secret 32 + 32 = 64, so a capacity of 1119 for the
  // share fails before any key work, with both lengths untouched.
  if (secret == nullptr || outlen == nullptr || secretlen == nullptr ||
      *outlen < X25519MLKEM768_SERVER_SHARE_LEN || *secretlen < X25519MLKEM768_SECRET_LEN)
    return 0;
  auto response = x25519mlkem768_server_respond(ctx->key->pub);
  if (!response) {
    raise_error(ctx->provctx, kReasonOperationFailed, "encapsulation failed");
    return 0;
  }
  std::memcpy(out, response->share.data(), response->share.size());
  *outlen = response->share.size();
  std::memcpy(secret, response->secret.data(), response->secret.size());
  *secretlen = response->secret.size();
  return 1;
}

int kem_decapsulate(void* vctx, unsigned char* out, size_t* outlen, const unsigned char* in,
                    size_t inlen) {
  auto* ctx = static_cast<KemCtx*>(vctx);
  // Unlike in kem_encapsulate, |outlen| is required even for the size query.
  if (ctx->key == nullptr || ctx->encapsulating || outlen == nullptr) return 0;
  if (out == nullptr) {
    *outlen = X25519MLKEM768_SECRET_LEN;
    return 1;
  }
  if (*outlen < X25519MLKEM768_SECRET_LEN) return 0;
  // |inlen| is not compared here: judging the share is left to x25519mlkem768_client_finish, and
  // when it gives no secret, |out| and |outlen| stay as they were.
  auto secret = x25519mlkem768_client_finish(clone_hybrid(*ctx->key->hybrid), {in, inlen});
  if (!secret) {
    raise_error(ctx->provctx, kReasonOperationFailed, "a server share of %zu bytes refused", inlen);
    return 0;
  }
  std::memcpy(out, secret->data(), secret->size());
  *outlen = secret->size();
  return 1;
}

int kem_set_ctx_params(void*, const OSSL_PARAM[]) {
  return 1;
}

const OSSL_PARAM* kem_settable_ctx_params(void*, void*) {
  static const OSSL_PARAM params[] = {{nullptr, 0, nullptr, 0, 0}};
  return params;
}

const OSSL_DISPATCH kKemFunctions[] = {
    {OSSL_FUNC_KEM_NEWCTX, reinterpret_cast<VoidFn>(kem_newctx)},
    {OSSL_FUNC_KEM_ENCAPSULATE_INIT, reinterpret_cast<VoidFn>(kem_encapsulate_init)},
    {OSSL_FUNC_KEM_ENCAPSULATE, reinterpret_cast<VoidFn>(kem_encapsulate)},
    {OSSL_FUNC_KEM_DECAPSULATE_INIT, reinterpret_cast<VoidFn>(kem_decapsulate_init)},
    {OSSL_FUNC_KEM_DECAPSULATE, reinterpret_cast<VoidFn>(kem_decapsulate)},
    {OSSL_FUNC_KEM_FREECTX, reinterpret_cast<VoidFn>(kem_freectx)},
    {OSSL_FUNC_KEM_DUPCTX, reinterpret_cast<VoidFn>(kem_dupctx)},
    {OSSL_FUNC_KEM_SET_CTX_PARAMS, reinterpret_cast<VoidFn>(kem_set_ctx_params)},
    {OSSL_FUNC_KEM_SETTABLE_CTX_PARAMS, reinterpret_cast<VoidFn>(kem_settable_ctx_params)},
    {0, nullptr},
};

}  // namespace

// The colon separates two names of one algorithm, so X25519 is found by name or by OID. One ECDH
// entry serves both curves because the curve is held in the key, not in the function table.
const OSSL_ALGORITHM kKeyexchAlgorithms[] = {
    {"ECDH", kProperties, kExchangeFunctions<KeyKind::Ec>, "ECDH on P-256 and P-384"},
    {"X25519:1.3.101.110", kProperties, kExchangeFunctions<KeyKind::X25519>, "X25519"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM kKemAlgorithms[] = {
    {"X25519MLKEM768", kProperties, kKemFunctions, "the X25519 and ML-KEM-768 hybrid"},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace ozm_lc_rs::provider
