// The Diffie-Hellman key-operation method: key and parameter generation,
// key agreement and the DH controls.
#include <stdlib.h>
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/dh.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {
// Implements Diffie-Hellman for the generic key contexts through a table of callbacks. Init hangs
// a settings block on ctx->data, controls change it, and generation or derivation later reads it,
// so settings must be made before the operation runs. Numeric setters and their text forms both go
// through evp_pkey_ctx_control, which leads to the same control callback. Generated keys and
// parameters are handed to the output EVP_PKEY, which owns them from then on.
struct DhPkeyData {
  int pad;  // 0: shared secrets lose their leading zero bytes
  int prime_len;
  int generator;
};
}  // namespace

static DhPkeyData *data_of(EvpPkeyCtx *ctx) {
  return static_cast<DhPkeyData *>(ctx->data);
}

static int dh_pkey_init(EvpPkeyCtx *ctx) {
  DhPkeyData *data = static_cast<DhPkeyData *>(mem_zalloc(sizeof(DhPkeyData)));
  if (data == nullptr) return 0;
  data->prime_len = 2048;
  data->generator = 2;
  ctx->data = data;
  return 1;
}

// The generation settings of a copy return to their defaults.
static int dh_pkey_copy(EvpPkeyCtx *dst, EvpPkeyCtx *src) {
  // Init gives dst a block of its own, so that each context's cleanup frees separate memory; then
  // pad alone is carried over.
  if (!dh_pkey_init(dst)) return 0;
  data_of(dst)->pad = data_of(src)->pad;
  return 1;
}

static void dh_pkey_cleanup(EvpPkeyCtx *ctx) {
  mem_free(ctx->data);
  ctx->data = nullptr;
}

static int dh_pkey_generate_key(EvpPkeyCtx *ctx, EVP_PKEY *out) {
  DhKey *dh = dh_alloc();
  // The new key is adopted before parameters are copied, because the copy writes into the key
  // object that out already holds. After adoption dh belongs to out, so the later failure paths do
  // not release it.
  if (dh == nullptr || !evp_pkey_adopt_dh(out, dh)) {
    dh_release(dh);
    return 0;
  }
  if (ctx->key != nullptr && !evp_pkey_copy_parameters(out, ctx->key)) return 0;
  return dh_generate_key(dh);
}

static DhKey *dh_of(const EVP_PKEY *key) {
  // A missing key and a key of another type both give null, so derive reports them alike.
  return key == nullptr || key->type != PKEY_TYPE_DH ? nullptr : static_cast<DhKey *>(key->key);
}

static int dh_pkey_derive(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len) {
  DhKey *own = dh_of(ctx->key);
  DhKey *peer = dh_of(ctx->peer_key);
  if (own == nullptr || peer == nullptr || dh_get_public(peer) == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_KEYS_NOT_SET);
    return 0;
  }
  size_t size = static_cast<size_t>(DH_size(own));
  // A null out is a size query. The size is that of the prime, so a 2048-bit prime asks for 256
  // bytes of room.
  if (out == nullptr) {
    *out_len = size;
    return 1;
  }
  if (*out_len < size) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  // The unpadded form can return fewer bytes than size: a 256-byte secret with one leading zero
  // byte comes back as 255. The caller must therefore use *out_len as written here.
  int ret = data_of(ctx)->pad ? dh_compute_key_padded_service(out, dh_get_public(peer), own)
                              : dh_compute_key(out, dh_get_public(peer), own);
  if (ret < 0) return 0;
  *out_len = static_cast<size_t>(ret);
  return 1;
}

static int dh_pkey_generate_parameters(EvpPkeyCtx *ctx, EVP_PKEY *out) {
  DhKey *dh = dh_alloc();
  if (dh == nullptr) return 0;
  // The callback stays null when the context has none, and is released right after generation
  // whatever the result.
  BnProgressCallback *cb = nullptr;
  if (ctx->gen_callback != nullptr) {
    cb = bn_gencb_alloc();
    if (cb == nullptr) {
      dh_release(dh);
      return 0;
    }
    evp_pkey_ctx_init_gen_callback(cb, ctx);
  }
  DhPkeyData *data = data_of(ctx);
  int ok = dh_generate_parameters(dh, data->prime_len, data->generator, cb);
  bn_gencb_release(cb);
  if (!ok) {
    dh_release(dh);
    return 0;
  }
  return evp_pkey_adopt_dh(out, dh);
}

static int dh_pkey_control(EvpPkeyCtx *ctx, int command, int arg, void *) {
  DhPkeyData *data = data_of(ctx);
  // Out-of-range values return -2 and leave the old setting in place.
  switch (command) {
    case PKCTRL_DH_DERIVE:
      data->pad = arg;
      return 1;
    // Nothing is stored here; derive reads ctx->peer_key and checks it itself.
    case PKCTRL_PEER_KEY:
      return 1;
    case PKCTRL_DH_PARAMGEN_PRIME_LEN:
      if (arg < 256) return -2;
      data->prime_len = arg;
      return 1;
    case PKCTRL_DH_PARAMGEN_GENERATOR:
      if (arg < 2) return -2;
      data->generator = arg;
      return 1;
    default:
      OZM_PUT_ERROR(EVP, OZM_EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

int evp_pkey_ctx_set_dh_paramgen_prime_len(EvpPkeyCtx *ctx, int bits) {
  return evp_pkey_ctx_control(ctx, PKEY_TYPE_DH, KEYOP_PARAMGEN, PKCTRL_DH_PARAMGEN_PRIME_LEN, bits,
                              nullptr);
}
int evp_pkey_ctx_set_dh_paramgen_generator(EvpPkeyCtx *ctx, int generator) {
  return evp_pkey_ctx_control(ctx, PKEY_TYPE_DH, KEYOP_PARAMGEN, PKCTRL_DH_PARAMGEN_GENERATOR,
                              generator, nullptr);
}
int evp_pkey_ctx_set_dh_pad(EvpPkeyCtx *ctx, int pad) {
  return evp_pkey_ctx_control(ctx, PKEY_TYPE_DH, KEYOP_DERIVE, PKCTRL_DH_DERIVE, pad, nullptr);
}

int evp_parse_text_number(const char *text, int *out) {
  // The digit test comes first because strtol would also take leading spaces and a sign. Thus "-5"
  // and " 5" are refused.
  if (text == nullptr || text[0] < '0' || text[0] > '9') return 0;
  long value = strtol(text, nullptr, 10);
  if (value < 0 || value > 0x7FFFFFFF) return 0;
  *out = static_cast<int>(value);
  return 1;
}

static int dh_pkey_control_text(EvpPkeyCtx *ctx, const char *name, const char *value) {
  int (*setter)(EvpPkeyCtx *, int) = nullptr;
  if (strcmp(name, "dh_paramgen_prime_len") == 0) {
    setter = evp_pkey_ctx_set_dh_paramgen_prime_len;
  } else if (strcmp(name, "dh_paramgen_generator") == 0) {
    setter = evp_pkey_ctx_set_dh_paramgen_generator;
  } else if (strcmp(name, "dh_pad") == 0) {
    setter = evp_pkey_ctx_set_dh_pad;
  } else {
    // An unknown name gives -2, while a known name with a bad number gives 0 and an error.
    return -2;
  }
  int number = 0;
  if (!evp_parse_text_number(value, &number)) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_OPERATION);
    return 0;
  }
  return setter(ctx, number);
}

static const EvpPkeyMethod dh_pkey_method = {
    .type = PKEY_TYPE_DH,
    .init = dh_pkey_init,
    .copy = dh_pkey_copy,
    .cleanup = dh_pkey_cleanup,
    .generate_key = dh_pkey_generate_key,
    .derive = dh_pkey_derive,
    .generate_parameters = dh_pkey_generate_parameters,
    .control = dh_pkey_control,
    .control_text = dh_pkey_control_text,
};

const EvpPkeyMethod *evp_pkey_dh_method(void) {
  return &dh_pkey_method;
}

}  // namespace ozm_lc
