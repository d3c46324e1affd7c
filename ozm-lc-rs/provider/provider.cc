/*
 * Connects the provider to libcrypto. The init function collects the core's callbacks into a
 * ProviderContext and returns it with a function table; the core then passes that context to the
 * table's functions, asks query_operation for algorithms, and ends with teardown, which frees it.
 * Errors raised elsewhere in the provider travel back through the stored callbacks. Separately, a
 * process-wide library context can be built with this same init function registered as a built-in
 * provider.
 */
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>

#include <cstdarg>
#include <new>

#include "internal.h"
#include "ozm_lc_rs/provider.h"

namespace ozm_lc_rs::provider {
namespace {

constexpr const char* kVersion = "1.0.0";

// Releases what ozmlc_provider_init allocated. Anything still holding this pointer, such as a MAC
// context, must be gone by then.
void teardown(void* provctx) {
  delete static_cast<ProviderContext*>(provctx);
}

const OSSL_PARAM* gettable_params(void*) {
  static const OSSL_PARAM params[] = {
      {OSSL_PROV_PARAM_NAME, OSSL_PARAM_UTF8_PTR, nullptr, 0, 0},
      {OSSL_PROV_PARAM_VERSION, OSSL_PARAM_UTF8_PTR, nullptr, 0, 0},
      {OSSL_PROV_PARAM_BUILDINFO, OSSL_PARAM_UTF8_PTR, nullptr, 0, 0},
      {OSSL_PROV_PARAM_STATUS, OSSL_PARAM_INTEGER, nullptr, sizeof(int), 0},
      {nullptr, 0, nullptr, 0, 0},
  };
  return params;
}

// The core asks for UTF-8 pointers here; a string parameter works as well.
bool set_text(OSSL_PARAM* p, const char* text) {
  // A parameter the caller did not ask for counts as success, which lets get_params try each name
  // in turn.
  if (p == nullptr) return true;
  if (p->data_type == OSSL_PARAM_UTF8_PTR) {
    // Here the pointer itself is handed out, not a copy, so text must outlive the provider; the
    // callers pass string literals.
    p->return_size = std::string_view(text).size();
    if (p->data == nullptr) return true;
    *static_cast<const char**>(p->data) = text;
    return true;
  }
  return param_set_utf8(p, text);
}

int get_params(void*, OSSL_PARAM params[]) {
  if (!set_text(param_find(params, OSSL_PROV_PARAM_NAME), "OZM-LC provider")) return 0;
  if (!set_text(param_find(params, OSSL_PROV_PARAM_VERSION), kVersion)) return 0;
  if (!set_text(param_find(params, OSSL_PROV_PARAM_BUILDINFO), kVersion)) return 0;
  if (OSSL_PARAM* p = param_find(params, OSSL_PROV_PARAM_STATUS); p && !param_set_int(p, 1))
    return 0;
  return 1;
}

// Setting no_cache to 0 lets the core keep the answer, so the tables must stay valid and
// unchanged. An operation not offered gives null.
const OSSL_ALGORITHM* query_operation(void*, int operation_id, int* no_cache) {
  if (no_cache != nullptr) *no_cache = 0;
  switch (operation_id) {
    case OSSL_OP_DIGEST:
      return digest_algorithms();
    case OSSL_OP_MAC:
      return mac_algorithms();
    case OSSL_OP_KDF:
      return kdf_algorithms();
    case OSSL_OP_RAND:
      return rand_algorithms();
    case OSSL_OP_CIPHER:
      return cipher_algorithms();
    case OSSL_OP_KEYMGMT:
      return keymgmt_algorithms();
    case OSSL_OP_SIGNATURE:
      return signature_algorithms();
    case OSSL_OP_KEYEXCH:
      return keyexch_algorithms();
    case OSSL_OP_KEM:
      return kem_algorithms();
    default:
      return nullptr;
  }
}

using VoidFn = void (*)();

const OSSL_DISPATCH kProviderFunctions[] = {
    {OSSL_FUNC_PROVIDER_TEARDOWN, reinterpret_cast<VoidFn>(teardown)},
    {OSSL_FUNC_PROVIDER_GETTABLE_PARAMS, reinterpret_cast<VoidFn>(gettable_params)},
    {OSSL_FUNC_PROVIDER_GET_PARAMS, reinterpret_cast<VoidFn>(get_params)},
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<VoidFn>(query_operation)},
    {OSSL_FUNC_PROVIDER_GET_CAPABILITIES, reinterpret_cast<VoidFn>(get_capabilities)},
    {0, nullptr},
};

LibraryContext make_library_context(const CryptoEntries& f) {
  LibraryContext made;
  // All five are checked before the first call, so a missing one leaves nothing to undo.
  if (!f.lib_ctx_new || !f.lib_ctx_free || !f.provider_add_builtin || !f.provider_load ||
      !f.rand_set_drbg_type) {
    made.error = "the provider's library context needs five libcrypto functions; one is missing";
    return made;
  }
  OSSL_LIB_CTX* ctx = f.lib_ctx_new();
  if (ctx == nullptr) {
    made.error = "cannot make a library context";
    return made;
  }
  // The chain stops at the first failure, and its order matters: a provider must be added under
  // its name before it can be loaded by that name. The base provider supplies encoders and
  // decoders but no cryptographic algorithms.
  const char* failed = nullptr;
  if (f.provider_add_builtin(ctx, kProviderName, ozmlc_provider_init) != 1)
    failed = "cannot add the ozmlc provider";
  // Before anything draws from the context: its generator is then ours.
  else if (f.rand_set_drbg_type(ctx, kRandName, nullptr, nullptr, nullptr) != 1)
    failed = "cannot set the context's random generator";
  else if (f.provider_load(ctx, kProviderName) == nullptr)
    failed = "cannot load the ozmlc provider";
  else if (f.provider_load(ctx, "base") == nullptr)
    failed = "cannot load OpenSSL's base provider";
  // A half-built context is freed and never handed out; ctx is filled in only when every step has
  // succeeded.
  if (failed != nullptr) {
    f.lib_ctx_free(ctx);
    made.error = failed;
    return made;
  }
  made.ctx = ctx;
  return made;
}

}  // namespace

void raise_error(const ProviderContext* provctx, int reason, const char* format, ...) {
  // Without these two callbacks an error is silently dropped, so callers must still return their
  // own failure value.
  if (provctx == nullptr || provctx->core_new_error == nullptr ||
      provctx->core_vset_error == nullptr) {
    return;
  }
  // Opens a new error record, which the following calls fill in; the debug callback is optional
  // and gets no file or function name.
  provctx->core_new_error(provctx->handle);
  if (provctx->core_set_error_debug != nullptr)
    provctx->core_set_error_debug(provctx->handle, nullptr, 0, nullptr);
  va_list args;
  va_start(args, format);
  provctx->core_vset_error(provctx->handle, static_cast<std::uint32_t>(reason), format, args);
  va_end(args);
}

// Built on the first call, once even when threads race, and never freed, so the reference stays
// valid until exit. Later calls ignore their entries, and a failed first attempt is kept as well.
const LibraryContext& library_context(const CryptoEntries& entries) {
  static const LibraryContext* const made = new LibraryContext(make_library_context(entries));
  return *made;
}

}  // namespace ozm_lc_rs::provider

extern "C" int ozmlc_provider_init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in,
                                   const OSSL_DISPATCH** out, void** provctx) {
  using namespace ozm_lc_rs::provider;
  auto* ctx = new (std::nothrow) ProviderContext;
  if (ctx == nullptr) return 0;
  ctx->handle = handle;
  OSSL_FUNC_core_get_libctx_fn* get_libctx = nullptr;
  // The list ends at id 0, and ids not known here are skipped, so a core that offers more
  // functions still works.
  for (const OSSL_DISPATCH* d = in; d != nullptr && d->function_id != 0; ++d) {
    switch (d->function_id) {
      case OSSL_FUNC_CORE_GET_LIBCTX:
        get_libctx = OSSL_FUNC_core_get_libctx(d);
        break;
      case OSSL_FUNC_CORE_GET_PARAMS:
        ctx->core_get_params = OSSL_FUNC_core_get_params(d);
        break;
      case OSSL_FUNC_CORE_NEW_ERROR:
        ctx->core_new_error = OSSL_FUNC_core_new_error(d);
        break;
      case OSSL_FUNC_CORE_SET_ERROR_DEBUG:
        ctx->core_set_error_debug = OSSL_FUNC_core_set_error_debug(d);
        break;
      case OSSL_FUNC_CORE_VSET_ERROR:
        ctx->core_vset_error = OSSL_FUNC_core_vset_error(d);
        break;
      default:
        break;
    }
  }
  // Called only after the loop, so the order of entries in the core's list does not matter.
  if (get_libctx != nullptr) ctx->core_libctx = get_libctx(handle);
  *provctx = ctx;
  *out = kProviderFunctions;
  return 1;
}
