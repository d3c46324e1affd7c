// ASN.1 key method of raw HMAC keys.
#include <string.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Stores an arbitrary byte string as an HMAC key and gives it back, with no DER form and no public
// half. The EVP_PKEY owns an HmacKey holder, which in turn owns its key bytes, so release has two
// levels.
static int hmac_asn1_set_raw_private(EVP_PKEY *key, const uint8_t *in, size_t len, const uint8_t *,
                                     size_t) {
  // A key already present is not replaced, unlike in the curve methods; it must be freed first.
  if (key->key != nullptr) return 0;
  HmacKey *holder = static_cast<HmacKey *>(mem_zalloc(sizeof(HmacKey)));
  if (holder == nullptr) return 0;
  if (!hmac_key_set(holder, in, len)) {
    mem_free(holder);
    return 0;
  }
  key->key = holder;
  return 1;
}

static int hmac_asn1_get_raw_private(const EVP_PKEY *key, uint8_t *out, size_t *out_len) {
  const HmacKey *holder = static_cast<const HmacKey *>(key->key);
  if (holder == nullptr || out_len == nullptr) return 0;
  if (out != nullptr) {
    // On entry out_len holds the capacity, on return the key length. With a 20-byte key, a
    // capacity of 16 fails and 64 becomes 20; a null out just asks for the length.
    if (*out_len < holder->key_len) return 0;
    // An empty key is valid, and the copy is skipped for it because its pointer may be null.
    if (holder->key_len != 0) memcpy(out, holder->key, holder->key_len);
  }
  *out_len = holder->key_len;
  return 1;
}

static int hmac_asn1_max_output_size(const EVP_PKEY *) {
  return OZM_EVP_MAX_MD_SIZE;
}

static void hmac_asn1_free_key(EVP_PKEY *key) {
  HmacKey *holder = static_cast<HmacKey *>(key->key);
  if (holder != nullptr) {
    // The bytes go first, since their pointer is read from the holder.
    mem_free(holder->key);
    mem_free(holder);
  }
  key->key = nullptr;
}

const EvpPkeyAsn1Method hmac_asn1_method = {
    .type = PKEY_TYPE_HMAC,
    .oid = {},
    .oid_len = 0,
    .pem_name = "HMAC",
    .info = "OpenSSL HMAC method",
    .set_raw_private = hmac_asn1_set_raw_private,
    .get_raw_private = hmac_asn1_get_raw_private,
    .max_output_size = hmac_asn1_max_output_size,
    .free_key = hmac_asn1_free_key,
};

}  // namespace ozm_lc
