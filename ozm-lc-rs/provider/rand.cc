// The library context's random generator. It seeds itself (the library's
// generator draws from the operating system), so it works without a seed
// source or a parent: one it is given is not used.
#include <openssl/evp.h>

#include <atomic>
#include <mutex>
#include <new>

#include "internal.h"
#include "ozm_lc_rs/lib.h"
#include "ozm_lc_rs/provider.h"

namespace ozm_lc_rs::provider {
namespace {

// The ceiling that rand_instantiate and rand_generate hold a requested strength to, and the figure
// rand_get_ctx_params reports. A request for 128 or 256 bits passes, one for 384 is refused.
constexpr unsigned kStrength = 256;
// libcrypto splits larger requests into pieces of this size.
constexpr std::size_t kMaxRequest = 1 << 16;

// One generator as libcrypto sees it. It holds no key or seed, just the state that decides whether
// rand_generate may run; the bytes come from SystemRandom at each call.
struct RandCtx {
  // Borrowed, not freed by rand_freectx; needed here for raising errors.
  ProviderContext* provctx;
  // Moves from UNINITIALISED to READY in rand_instantiate, to ERROR when a fill fails. Atomic,
  // since the functions here read and write it without taking |lock| themselves.
  std::atomic<int> state{EVP_RAND_STATE_UNINITIALISED};
  // Taken solely through rand_lock and rand_unlock, when libcrypto asks for it; rand_generate must
  // not take it too, as a std::mutex cannot be locked twice by one thread.
  std::mutex lock;
};

void* rand_newctx(void* provctx, void*, const OSSL_DISPATCH*) {
  auto* ctx = new (std::nothrow) RandCtx;
  // The nothrow form gives null when memory is short, and that null goes back to the caller as the
  // failure; no exception may cross into C code.
  if (ctx != nullptr) ctx->provctx = static_cast<ProviderContext*>(provctx);
  return ctx;
}

void rand_freectx(void* vctx) {
  delete static_cast<RandCtx*>(vctx);
}

int rand_instantiate(void* vctx, unsigned strength, int, const unsigned char*, size_t,
                     const OSSL_PARAM*) {
  auto* ctx = static_cast<RandCtx*>(vctx);
  if (strength > kStrength) {
    raise_error(ctx->provctx, kReasonUnsupported, "strength %u over %u bits", strength, kStrength);
    return 0;
  }
  // Set from whatever state came before, so instantiating again is also the way out of the ERROR
  // state. The personalisation string and prediction resistance flag are ignored.
  ctx->state = EVP_RAND_STATE_READY;
  return 1;
}

int rand_uninstantiate(void* vctx) {
  static_cast<RandCtx*>(vctx)->state = EVP_RAND_STATE_UNINITIALISED;
  return 1;
}

int rand_generate(void* vctx, unsigned char* out, size_t outlen, unsigned strength, int,
                  const unsigned char*, size_t) {
  auto* ctx = static_cast<RandCtx*>(vctx);
  // Checked before any output: a context that was never instantiated, was uninstantiated or has
  // failed once gives no bytes.
  if (ctx->state != EVP_RAND_STATE_READY) {
    raise_error(ctx->provctx, kReasonOperationFailed, "generator not instantiated");
    return 0;
  }
  if (strength > kStrength) {
    raise_error(ctx->provctx, kReasonUnsupported, "strength %u over %u bits", strength, kStrength);
    return 0;
  }
  if (!SystemRandom().fill({out, outlen})) {
    // The failure sticks: later calls stop at the state check until the context is instantiated
    // again, so no caller goes on drawing from a generator that has failed.
    ctx->state = EVP_RAND_STATE_ERROR;
    raise_error(ctx->provctx, kReasonOperationFailed, "random generator failed");
    return 0;
  }
  return 1;
}

int rand_reseed(void* vctx, int, const unsigned char*, size_t, const unsigned char*, size_t) {
  // Nothing is mixed in, neither the entropy nor the additional input. The answer just tells
  // whether the generator is ready.
  return static_cast<RandCtx*>(vctx)->state == EVP_RAND_STATE_READY ? 1 : 0;
}

int rand_enable_locking(void*) {
  return 1;
}

int rand_lock(void* vctx) {
  static_cast<RandCtx*>(vctx)->lock.lock();
  return 1;
}

void rand_unlock(void* vctx) {
  static_cast<RandCtx*>(vctx)->lock.unlock();
}

const OSSL_PARAM* rand_gettable_ctx_params(void*, void*) {
  // Static, because libcrypto reads the table after the call returns. The types and sizes must
  // match what rand_get_ctx_params writes.
  static const OSSL_PARAM params[] = {
      {OSSL_RAND_PARAM_STATE, OSSL_PARAM_INTEGER, nullptr, sizeof(int), 0},
      {OSSL_RAND_PARAM_STRENGTH, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned), 0},
      {OSSL_RAND_PARAM_MAX_REQUEST, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), 0},
      {nullptr, 0, nullptr, 0, 0},
  };
  return params;
}

int rand_get_ctx_params(void* vctx, OSSL_PARAM params[]) {
  auto* ctx = static_cast<RandCtx*>(vctx);
  // Fills in the parameters the caller asked for and skips absent ones; a value that cannot be
  // stored fails the whole call.
  OSSL_PARAM* p = param_find(params, OSSL_RAND_PARAM_STATE);
  if (p != nullptr && !param_set_int(p, ctx->state)) return 0;
  p = param_find(params, OSSL_RAND_PARAM_STRENGTH);
  if (p != nullptr && !param_set_uint(p, kStrength)) return 0;
  p = param_find(params, OSSL_RAND_PARAM_MAX_REQUEST);
  if (p != nullptr && !param_set_size_t(p, kMaxRequest)) return 0;
  return 1;
}

const OSSL_PARAM* rand_settable_ctx_params(void*, void*) {
  static const OSSL_PARAM params[] = {{nullptr, 0, nullptr, 0, 0}};
  return params;
}

// The reseed counts and intervals libcrypto passes mean nothing to a
// generator that reseeds itself.
int rand_set_ctx_params(void*, const OSSL_PARAM*) {
  return 1;
}

int rand_verify_zeroization(void*) {
  return 1;
}

using VoidFn = void (*)();

// libcrypto finds each function by its number and casts the pointer back to that number's
// signature, so a changed parameter list here is not caught by the compiler. The zero entry ends
// the table.
const OSSL_DISPATCH kRandFunctions[] = {
    {OSSL_FUNC_RAND_NEWCTX, reinterpret_cast<VoidFn>(rand_newctx)},
    {OSSL_FUNC_RAND_FREECTX, reinterpret_cast<VoidFn>(rand_freectx)},
    {OSSL_FUNC_RAND_INSTANTIATE, reinterpret_cast<VoidFn>(rand_instantiate)},
    {OSSL_FUNC_RAND_UNINSTANTIATE, reinterpret_cast<VoidFn>(rand_uninstantiate)},
    {OSSL_FUNC_RAND_GENERATE, reinterpret_cast<VoidFn>(rand_generate)},
    {OSSL_FUNC_RAND_RESEED, reinterpret_cast<VoidFn>(rand_reseed)},
    {OSSL_FUNC_RAND_ENABLE_LOCKING, reinterpret_cast<VoidFn>(rand_enable_locking)},
    {OSSL_FUNC_RAND_LOCK, reinterpret_cast<VoidFn>(rand_lock)},
    {OSSL_FUNC_RAND_UNLOCK, reinterpret_cast<VoidFn>(rand_unlock)},
    {OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, reinterpret_cast<VoidFn>(rand_gettable_ctx_params)},
    {OSSL_FUNC_RAND_GET_CTX_PARAMS, reinterpret_cast<VoidFn>(rand_get_ctx_params)},
    {OSSL_FUNC_RAND_SETTABLE_CTX_PARAMS, reinterpret_cast<VoidFn>(rand_settable_ctx_params)},
    {OSSL_FUNC_RAND_SET_CTX_PARAMS, reinterpret_cast<VoidFn>(rand_set_ctx_params)},
    {OSSL_FUNC_RAND_VERIFY_ZEROIZATION, reinterpret_cast<VoidFn>(rand_verify_zeroization)},
    {0, nullptr},
};

const OSSL_ALGORITHM kRands[] = {
    {kRandName, kProperties, kRandFunctions, "the OZM-LC generator, self-seeding"},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const OSSL_ALGORITHM* rand_algorithms() {
  return kRands;
}

}  // namespace ozm_lc_rs::provider
