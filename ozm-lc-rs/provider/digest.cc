// Digests: SHA-1 (hashing only: libssl loads certificates with it) and
// SHA-256, SHA-384 and SHA-512 over the safe interface's running digests. A
// context copy forks the running state, as transcript hashes need.
#include <algorithm>
#include <new>
#include <optional>

#include "internal.h"
#include "ozm_lc_rs/digest.h"

namespace ozm_lc_rs::provider {
namespace {

struct Named {
  const char* name;
  const DigestAlgorithm* algorithm;
};

// Every name the core knows these digests by, with their OIDs.
const Named kNames[] = {
    {"SHA1", &SHA1_FOR_HASHING_ONLY},
    {"SHA-1", &SHA1_FOR_HASHING_ONLY},
    {"SSL3-SHA1", &SHA1_FOR_HASHING_ONLY},
    {"1.3.14.3.2.26", &SHA1_FOR_HASHING_ONLY},
    {"SHA2-256", &SHA256},
    {"SHA-256", &SHA256},
    {"SHA256", &SHA256},
    {"2.16.840.1.101.3.4.2.1", &SHA256},
    {"SHA2-384", &SHA384},
    {"SHA-384", &SHA384},
    {"SHA384", &SHA384},
    {"2.16.840.1.101.3.4.2.2", &SHA384},
    {"SHA2-512", &SHA512},
    {"SHA-512", &SHA512},
    {"SHA512", &SHA512},
    {"2.16.840.1.101.3.4.2.3", &SHA512},
};

// The state stays bound to its method between messages: a context that
// hashes one message after another (and EVP_Digest's fresh contexts, through
// the thread's kept one) allocates nothing after its first.
struct DigestCtx {
  // Set anew by each newctx, so in a reused context it can differ from the algorithm |state| is
  // still bound to; digest_init compares the two.
  const DigestAlgorithm* algorithm;
  std::optional<DigestState> state;
  // True from init until a successful final. A filled |state| alone does not mean an open message,
  // because it stays in place after the final.
  bool running = false;
};

// One freed context per thread, taken by the next new one. Its state was
// wiped by the final or is overwritten by the next init.
struct KeptCtx {
  DigestCtx* ctx = nullptr;
  ~KeptCtx() { delete ctx; }
};
thread_local KeptCtx t_kept;

template <const DigestAlgorithm* A>
void* digest_newctx(void*) {
  DigestCtx* ctx = t_kept.ctx;
  if (ctx != nullptr) {
    // Emptying the slot hands the context to the caller; left filled, the next newctx on this
    // thread would give out the same one again.
    t_kept.ctx = nullptr;
  } else {
    ctx = new (std::nothrow) DigestCtx;
    if (ctx == nullptr) return nullptr;
  }
  // A kept context may come from another digest: after a freed SHA-256 context, a new SHA-384 one
  // starts with |algorithm| at SHA384 and a state still bound to SHA256, which init replaces.
  ctx->algorithm = A;
  ctx->running = false;
  return ctx;
}

void digest_freectx(void* vctx) {
  auto* ctx = static_cast<DigestCtx*>(vctx);
  if (ctx == nullptr) return;
  if (ctx->running) {
    // A message never finished: wipe what it absorbed now.
    ctx->state.reset();
    ctx->running = false;
  }
  // The slot holds one context: of two freed in turn into an empty slot, the first is kept and the
  // second deleted. The slot is the freeing thread's, whichever thread made the context.
  if (t_kept.ctx == nullptr) {
    t_kept.ctx = ctx;
    return;
  }
  delete ctx;
}

// The copy is a fresh allocation and leaves the kept slot alone. An idle source gives a copy with
// an algorithm but no state, which needs an init before any update.
void* digest_dupctx(void* vctx) {
  const auto* from = static_cast<const DigestCtx*>(vctx);
  auto* ctx = new (std::nothrow) DigestCtx;
  if (ctx == nullptr) return nullptr;
  ctx->algorithm = from->algorithm;
  if (from->running) {
    ctx->state.emplace(digest_state_fork(*from->state));
    ctx->running = true;
  }
  return ctx;
}

int digest_init(void* vctx, const OSSL_PARAM*) {
  auto* ctx = static_cast<DigestCtx*>(vctx);
  // The state is reused only when bound to the digest wanted now. Either branch starts a new
  // message, so init may also come in the middle of one and drops it.
  if (ctx->state && *ctx->state->algorithm == *ctx->algorithm) {
    digest_state_restart(*ctx->state);
  } else {
    ctx->state.reset();
    ctx->state.emplace(digest_state_new(*ctx->algorithm));
  }
  ctx->running = true;
  return 1;
}

int digest_update(void* vctx, const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<DigestCtx*>(vctx);
  if (!ctx->running) return 0;
  digest_state_update(*ctx->state, {in, inl});
  return 1;
}

int digest_final(void* vctx, unsigned char* out, size_t* outl, size_t outsz) {
  auto* ctx = static_cast<DigestCtx*>(vctx);
  // Checked before the state is finished, so a SHA-256 final with room for 16 bytes instead of 32
  // fails with the message still open and can be repeated with a larger buffer.
  if (!ctx->running || outsz < ctx->algorithm->output_len) return 0;
  *outl = digest_state_finish_bound(*ctx->state, {out, outsz});
  ctx->running = false;
  return 1;
}

template <const DigestAlgorithm* A>
int digest_digest(void*, const unsigned char* in, size_t inl, unsigned char* out, size_t* outl,
                  size_t outsz) {
  if (outsz < A->output_len) return 0;
  DigestValue value = digest_one_shot(*A, {in, inl});
  auto bytes = value.as_bytes();
  std::copy(bytes.begin(), bytes.end(), out);
  *outl = bytes.size();
  return 1;
}

template <const DigestAlgorithm* A>
int digest_get_params(OSSL_PARAM params[]) {
  // A parameter the caller did not list is found as null and skipped; only a listed one that
  // cannot be written fails the call.
  OSSL_PARAM* p = param_find(params, OSSL_DIGEST_PARAM_BLOCK_SIZE);
  if (p != nullptr && !param_set_size_t(p, A->block_len)) return 0;
  p = param_find(params, OSSL_DIGEST_PARAM_SIZE);
  if (p != nullptr && !param_set_size_t(p, A->output_len)) return 0;
  p = param_find(params, OSSL_DIGEST_PARAM_XOF);
  if (p != nullptr && !param_set_int(p, 0)) return 0;
  // Their AlgorithmIdentifiers carry no parameters.
  p = param_find(params, OSSL_DIGEST_PARAM_ALGID_ABSENT);
  if (p != nullptr && !param_set_int(p, 1)) return 0;
  return 1;
}

const OSSL_PARAM* digest_gettable_params(void*) {
  static const OSSL_PARAM params[] = {
      {OSSL_DIGEST_PARAM_BLOCK_SIZE, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), 0},
      {OSSL_DIGEST_PARAM_SIZE, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), 0},
      {OSSL_DIGEST_PARAM_XOF, OSSL_PARAM_INTEGER, nullptr, sizeof(int), 0},
      {OSSL_DIGEST_PARAM_ALGID_ABSENT, OSSL_PARAM_INTEGER, nullptr, sizeof(int), 0},
      {nullptr, 0, nullptr, 0, 0},
  };
  return params;
}

using VoidFn = void (*)();

// newctx, the one-call digest and get_params have no context to read the algorithm from, so they
// are instantiated per digest; the others are shared.
template <const DigestAlgorithm* A>
const OSSL_DISPATCH kFunctions[] = {
    {OSSL_FUNC_DIGEST_NEWCTX, reinterpret_cast<VoidFn>(digest_newctx<A>)},
    {OSSL_FUNC_DIGEST_INIT, reinterpret_cast<VoidFn>(digest_init)},
    {OSSL_FUNC_DIGEST_UPDATE, reinterpret_cast<VoidFn>(digest_update)},
    {OSSL_FUNC_DIGEST_FINAL, reinterpret_cast<VoidFn>(digest_final)},
    {OSSL_FUNC_DIGEST_DIGEST, reinterpret_cast<VoidFn>(digest_digest<A>)},
    {OSSL_FUNC_DIGEST_FREECTX, reinterpret_cast<VoidFn>(digest_freectx)},
    {OSSL_FUNC_DIGEST_DUPCTX, reinterpret_cast<VoidFn>(digest_dupctx)},
    {OSSL_FUNC_DIGEST_GET_PARAMS, reinterpret_cast<VoidFn>(digest_get_params<A>)},
    {OSSL_FUNC_DIGEST_GETTABLE_PARAMS, reinterpret_cast<VoidFn>(digest_gettable_params)},
    {0, nullptr},
};

// Turns a run-time pointer into the table instantiated for it, comparing addresses. SHA-512 is the
// fallthrough, so a further digest in kNames needs its own line here or it would get SHA-512's
// functions.
const OSSL_DISPATCH* functions_for(const DigestAlgorithm* algorithm) {
  if (algorithm == &SHA1_FOR_HASHING_ONLY) return kFunctions<&SHA1_FOR_HASHING_ONLY>;
  if (algorithm == &SHA256) return kFunctions<&SHA256>;
  if (algorithm == &SHA384) return kFunctions<&SHA384>;
  return kFunctions<&SHA512>;
}

constexpr std::size_t kCount = sizeof(kNames) / sizeof(kNames[0]);

}  // namespace

const DigestAlgorithm* find_digest(std::string_view name) {
  for (const Named& n : kNames)
    if (name_equals(name, n.name)) return n.algorithm;
  return nullptr;
}

const OSSL_ALGORITHM* digest_algorithms() {
  static const auto* const table = [] {
    // The braces zero all entries and the loop fills the first kCount, so 16 names make 17 entries
    // and the last stays the null terminator. Built once, at the first call, and not freed, so the
    // returned pointer stays valid.
    auto* t = new OSSL_ALGORITHM[kCount + 1]{};
    for (std::size_t i = 0; i < kCount; ++i)
      t[i] = {kNames[i].name, kProperties, functions_for(kNames[i].algorithm), nullptr};
    return t;
  }();
  return table;
}

}  // namespace ozm_lc_rs::provider
