// The HKDF key-operation method: HKDF as a derive operation, with mode,
// digest, key, salt and info set through controls.
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/hkdf.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Runs HKDF as a derive operation on parameters gathered beforehand in a per-context record. The
// setters and the text control both go through evp_pkey_ctx_control with the derive operation, and
// hkdf_pkey_control stores what arrives in the record. Derivation then reads the record and picks
// full HKDF, extract or expand by mode. A digest and a non-empty key must be set before deriving;
// salt and info may be left out.
enum : int {
  HKDF_EXTRACT_AND_EXPAND = 0,
  HKDF_EXTRACT_ONLY = 1,
  HKDF_EXPAND_ONLY = 2,
  HKDF_MAX_TEXT = 32767,
};

namespace {
// The record owns key, salt and the info buffer, which cleanup releases. It merely points at the
// digest, which must outlive the context and is shared with copies.
struct HkdfPkeyCtx {
  int mode;
  const DigestMethod *md;
  uint8_t *key;
  size_t key_len;
  uint8_t *salt;
  size_t salt_len;
  // Growable because info may arrive in several pieces, which are joined in call order.
  CBB info;
};
}  // namespace

static HkdfPkeyCtx *data_of(EvpPkeyCtx *ctx) {
  return static_cast<HkdfPkeyCtx *>(ctx->data);
}

static int hkdf_pkey_init(EvpPkeyCtx *ctx) {
  // The zero fill selects HKDF_EXTRACT_AND_EXPAND, whose value is 0, and leaves digest, key and
  // salt unset.
  HkdfPkeyCtx *data = static_cast<HkdfPkeyCtx *>(mem_zalloc(sizeof(HkdfPkeyCtx)));
  if (data == nullptr) return 0;
  if (!cbb_init_growable(&data->info, 0)) {
    mem_free(data);
    return 0;
  }
  // Attached once the info buffer is ready, so cleanup never meets a half-built record.
  ctx->data = data;
  return 1;
}

static void hkdf_pkey_cleanup(EvpPkeyCtx *ctx) {
  HkdfPkeyCtx *data = data_of(ctx);
  if (data == nullptr) return;
  mem_free(data->key);
  mem_free(data->salt);
  cbb_cleanup(&data->info);
  mem_free(data);
  // Clearing the pointer makes a second cleanup return at the null test instead of freeing twice.
  ctx->data = nullptr;
}

// Makes a deep copy of key, salt and info, so either context can be changed or freed without
// affecting the other.
static int hkdf_pkey_copy(EvpPkeyCtx *dst, EvpPkeyCtx *src) {
  if (!hkdf_pkey_init(dst)) return 0;
  HkdfPkeyCtx *to = data_of(dst);
  const HkdfPkeyCtx *from = data_of(src);
  to->mode = from->mode;
  to->md = from->md;
  CBS key, salt;
  cbs_init(&key, from->key, from->key_len);
  cbs_init(&salt, from->salt, from->salt_len);
  // Empty inputs are skipped, as the fresh record already has null pointers and zero lengths. If a
  // later step fails, cleaning dst releases whatever was duplicated before it.
  if ((from->key_len != 0 && !cbs_dup_to_alloc(&key, &to->key, &to->key_len)) ||
      (from->salt_len != 0 && !cbs_dup_to_alloc(&salt, &to->salt, &to->salt_len)) ||
      !cbb_append_bytes(&to->info, cbb_data(&from->info), cbb_length(&from->info))) {
    hkdf_pkey_cleanup(dst);
    return 0;
  }
  return 1;
}

static int hkdf_pkey_derive(EvpPkeyCtx *ctx, uint8_t *out, size_t *out_len) {
  HkdfPkeyCtx *data = data_of(ctx);
  if (data->md == nullptr) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  // An empty secret is refused here although HKDF itself would take it.
  if (data->key_len == 0) {
    OZM_PUT_ERROR(EVP, OZM_EVP_R_NO_KEY_SET);
    return 0;
  }
  size_t md_size = data->md->md_size;
  // Extraction has a fixed output size, for example 32 bytes with SHA-256, and reports it here. In
  // the expanding modes the caller chooses the length, so *out_len is left as it was.
  if (out == nullptr) {
    if (data->mode == HKDF_EXTRACT_ONLY) *out_len = md_size;
    return 1;
  }
  const uint8_t *info = cbb_data(&data->info);
  size_t info_len = cbb_length(&data->info);
  switch (data->mode) {
    case HKDF_EXTRACT_AND_EXPAND:
      return hkdf(out, *out_len, data->md, data->key, data->key_len, data->salt, data->salt_len,
                  info, info_len);
    case HKDF_EXTRACT_ONLY:
      // Extraction writes a whole digest and the call gets no capacity in which to stop short, so
      // the room is checked first.
      if (*out_len < md_size) {
        OZM_PUT_ERROR(EVP, OZM_EVP_R_BUFFER_TOO_SMALL);
        return 0;
      }
      return hkdf_extract(out, out_len, data->md, data->key, data->key_len, data->salt,
                          data->salt_len);
    // Here the stored key serves as the pseudorandom key directly, and any salt that was set is
    // ignored.
    case HKDF_EXPAND_ONLY:
      return hkdf_expand(out, *out_len, data->md, data->key, data->key_len, info, info_len);
    default:
      OZM_PUT_ERROR(EVP, OZM_ERR_R_INTERNAL_ERROR);
      return 0;
  }
}

static int hkdf_pkey_control(EvpPkeyCtx *ctx, int command, int arg, void *ptr) {
  HkdfPkeyCtx *data = data_of(ctx);
  switch (command) {
    case PKCTRL_HKDF_MODE:
      if (arg < HKDF_EXTRACT_AND_EXPAND || arg > HKDF_EXPAND_ONLY) {
        OZM_PUT_ERROR(EVP, OZM_EVP_R_INVALID_OPERATION);
        return 0;
      }
      // Range-checked above, so a mode set through this command always matches a case in
      // hkdf_pkey_derive.
      data->mode = arg;
      return 1;
    case PKCTRL_HKDF_MD:
      data->md = static_cast<const DigestMethod *>(ptr);
      return 1;
    case PKCTRL_HKDF_KEY:
      return cbs_dup_to_alloc(static_cast<const CBS *>(ptr), &data->key, &data->key_len);
    case PKCTRL_HKDF_SALT:
      return cbs_dup_to_alloc(static_cast<const CBS *>(ptr), &data->salt, &data->salt_len);
    case PKCTRL_HKDF_INFO: {
      const CBS *bytes = static_cast<const CBS *>(ptr);
      // Info is appended, not replaced: adding "ab" and then "cd" derives with "abcd".
      return cbb_append_bytes(&data->info, CBS_data(bytes), cbs_length(bytes));
    }
    default:
      OZM_PUT_ERROR(EVP, OZM_EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

// Wraps the bytes in a CBS on the stack. The control must take what it needs before returning,
// because the CBS is gone afterwards.
static int send_bytes(EvpPkeyCtx *ctx, int command, const uint8_t *bytes, size_t len) {
  CBS cbs;
  cbs_init(&cbs, bytes, len);
  return evp_pkey_ctx_control(ctx, PKEY_TYPE_HKDF, KEYOP_DERIVE, command, 0, &cbs);
}

int evp_pkey_ctx_set_hkdf_mode(EvpPkeyCtx *ctx, int mode) {
  return evp_pkey_ctx_control(ctx, PKEY_TYPE_HKDF, KEYOP_DERIVE, PKCTRL_HKDF_MODE, mode, nullptr);
}
int evp_pkey_ctx_set_hkdf_md(EvpPkeyCtx *ctx, const DigestMethod *md) {
  return evp_pkey_ctx_control(ctx, PKEY_TYPE_HKDF, KEYOP_DERIVE, PKCTRL_HKDF_MD, 0,
                              const_cast<DigestMethod *>(md));
}
int evp_pkey_ctx_set_hkdf_key(EvpPkeyCtx *ctx, const uint8_t *key, size_t len) {
  return send_bytes(ctx, PKCTRL_HKDF_KEY, key, len);
}
int evp_pkey_ctx_set_hkdf_salt(EvpPkeyCtx *ctx, const uint8_t *salt, size_t len) {
  return send_bytes(ctx, PKCTRL_HKDF_SALT, salt, len);
}
int evp_pkey_ctx_add_hkdf_info(EvpPkeyCtx *ctx, const uint8_t *info, size_t len) {
  return send_bytes(ctx, PKCTRL_HKDF_INFO, info, len);
}

// Returns -2 for a name it does not know, which callers can tell apart from 0 for a known name
// with an unusable value.
static int hkdf_pkey_control_text(EvpPkeyCtx *ctx, const char *name, const char *value) {
  if (strcmp(name, "mode") == 0) {
    if (value == nullptr) return 0;
    static const char *const kModes[] = {"EXTRACT_AND_EXPAND", "EXTRACT_ONLY", "EXPAND_ONLY"};
    // The index doubles as the mode number, so kModes must keep the order of the HKDF_ enum:
    // "EXPAND_ONLY" is found at 2.
    for (int mode = 0; mode < 3; mode++) {
      if (strcmp(value, kModes[mode]) == 0) return evp_pkey_ctx_set_hkdf_mode(ctx, mode);
    }
    return 0;
  }
  if (strcmp(name, "md") == 0) {
    return evp_pkey_ctx_control_digest(ctx, KEYOP_DERIVE, PKCTRL_HKDF_MD, value);
  }
  static const struct {
    const char *text, *hex;
    int command;
  } kBytes[] = {
      {"salt", "hexsalt", PKCTRL_HKDF_SALT},
      {"key", "hexkey", PKCTRL_HKDF_KEY},
      {"info", "hexinfo", PKCTRL_HKDF_INFO},
  };
  for (const auto &entry : kBytes) {
    if (strcmp(name, entry.text) == 0) {
      if (value == nullptr) return 0;
      // The text's own bytes are the value, without the terminating zero; the scan stops at
      // HKDF_MAX_TEXT bytes.
      return send_bytes(ctx, entry.command, reinterpret_cast<const uint8_t *>(value),
                        strnlen(value, HKDF_MAX_TEXT));
    }
    if (strcmp(name, entry.hex) == 0) {
      size_t len = 0;
      uint8_t *bytes = mem_hex_to_bytes(value, &len);
      if (bytes == nullptr) return 0;
      int ok = send_bytes(ctx, entry.command, bytes, len);
      // The decoded bytes are a temporary buffer, freed whether or not the control succeeded.
      mem_free(bytes);
      return ok;
    }
  }
  return -2;
}

static void hkdf_pkey_method_init(EvpPkeyMethod *m) {
  m->type = PKEY_TYPE_HKDF;
  m->init = hkdf_pkey_init;
  m->copy = hkdf_pkey_copy;
  m->cleanup = hkdf_pkey_cleanup;
  m->derive = hkdf_pkey_derive;
  m->control = hkdf_pkey_control;
  m->control_text = hkdf_pkey_control_text;
}

OZM_EVP_ONCE_METHOD(evp_pkey_hkdf_method, hkdf_pkey_method_init)

}  // namespace ozm_lc
