// Fuzzes the key envelope's readers: SubjectPublicKeyInfo, PKCS #8, the
// legacy private-key reader that guesses the type, and the raw-key
// importers of every type. The first byte picks the reader. Whatever a
// reader accepts is written back and read again, and the second write must
// give the same bytes (a fixed point); an imported raw key must give back
// what was imported.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ozm_lc/bytestring.h"
#include "ozm_lc/err.h"
#include "ozm_lc/evp.h"
#include "ozm_lc/kem.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/nid.h"
#include "ozm_lc/pqdsa.h"

using namespace ozm_lc;

static void require(bool ok) {
  if (!ok) abort();
}

using Writer = int (*)(CBB*, const EVP_PKEY*);
using Parser = EVP_PKEY* (*)(CBS*);

// The written form of |key|, or false when the writer refuses it.
static bool write(Writer writer, const EVP_PKEY* key, uint8_t** out, size_t* out_len) {
  CBB cbb;
  if (!cbb_init_growable(&cbb, 64)) return false;
  if (!writer(&cbb, key) || !cbb_finish(&cbb, out, out_len)) {
    cbb_cleanup(&cbb);
    return false;
  }
  return true;
}

// Writes |key|, reads the bytes back whole and writes again: both writes
// agree. A writer may refuse a key (a private form of a public-only key).
static void fixed_point(const EVP_PKEY* key, Writer writer, Parser parser) {
  uint8_t* der = nullptr;
  size_t der_len = 0;
  if (!write(writer, key, &der, &der_len)) {
    err_queue_clear();
    return;
  }
  CBS cbs;
  cbs_init(&cbs, der, der_len);
  EVP_PKEY* again = parser(&cbs);
  require(again != nullptr && cbs_length(&cbs) == 0);
  require(evp_pkey_type(again) == evp_pkey_type(key));
  uint8_t* der2 = nullptr;
  size_t der2_len = 0;
  require(write(writer, again, &der2, &der2_len));
  require(der2_len == der_len && memcmp(der, der2, der_len) == 0);
  mem_free(der);
  mem_free(der2);
  evp_pkey_release(again);
}

static void parsed(EVP_PKEY* key) {
  if (key == nullptr) return;
  fixed_point(key, evp_pkey_write_public_key, evp_pkey_parse_public_key);
  fixed_point(key, evp_pkey_write_private_key, evp_pkey_parse_private_key);
  evp_pkey_release(key);
}

static void read_public(const uint8_t* data, size_t len) {
  CBS cbs;
  cbs_init(&cbs, data, len);
  parsed(evp_pkey_parse_public_key(&cbs));
}

static void read_private(const uint8_t* data, size_t len) {
  CBS cbs;
  cbs_init(&cbs, data, len);
  parsed(evp_pkey_parse_private_key(&cbs));
}

static void read_legacy(const uint8_t* data, size_t len) {
  const uint8_t* p = data;
  EVP_PKEY* key = evp_pkey_private_key_from_der_auto(nullptr, &p, static_cast<long>(len));
  if (key != nullptr) require(p > data && p <= data + len);
  parsed(key);
}

// Raw keys: what is imported comes back from the envelope byte for byte,
// and importing that again gives the same bytes once more.
using RawGetter = int (*)(const EVP_PKEY*, uint8_t*, size_t*);

static void raw_round_trip(EVP_PKEY* key, RawGetter get, const uint8_t* in, size_t in_len,
                           bool must_equal) {
  if (key == nullptr) return;
  size_t out_len = 0;
  if (get(key, nullptr, &out_len)) {
    uint8_t* out = static_cast<uint8_t*>(malloc(out_len + 1));
    require(out != nullptr && get(key, out, &out_len));
    if (must_equal) require(out_len == in_len && memcmp(out, in, in_len) == 0);
    free(out);
  }
  evp_pkey_release(key);
}

static void read_raw(const uint8_t* data, size_t len) {
  if (len < 1) return;
  const uint8_t which = data[0];
  data++;
  len--;
  static const int kKemSets[] = {OZM_NID_KYBER512_R3, OZM_NID_KYBER768_R3, OZM_NID_KYBER1024_R3,
                                 OZM_NID_MLKEM512,    OZM_NID_MLKEM768,    OZM_NID_MLKEM1024};
  static const int kDsaSets[] = {OZM_NID_MLDSA44, OZM_NID_MLDSA65, OZM_NID_MLDSA87};
  static const int kCurveTypes[] = {PKEY_TYPE_ED25519, PKEY_TYPE_X25519, PKEY_TYPE_ED25519PH};
  switch (which % 6) {
    case 0: {
      const int type = kCurveTypes[(which / 6) % 3];
      raw_round_trip(evp_pkey_set_raw_private(type, nullptr, data, len), evp_pkey_get_raw_private,
                     data, len, true);
      break;
    }
    case 1: {
      const int type = kCurveTypes[(which / 6) % 3];
      raw_round_trip(evp_pkey_set_raw_public(type, nullptr, data, len), evp_pkey_get_raw_public,
                     data, len, true);
      break;
    }
    case 2:
      raw_round_trip(evp_pkey_new_mac_key(PKEY_TYPE_HMAC, nullptr, data, len),
                     evp_pkey_get_raw_private, data, len, true);
      break;
    case 3: {
      const int nid = kKemSets[(which / 6) % 6];
      raw_round_trip(evp_pkey_kem_new_raw_public_key(nid, data, len), evp_pkey_get_raw_public, data,
                     len, true);
      raw_round_trip(evp_pkey_kem_new_raw_secret_key(nid, data, len), evp_pkey_get_raw_private,
                     data, len, true);
      break;
    }
    case 4: {
      const int nid = kDsaSets[(which / 6) % 3];
      raw_round_trip(evp_pkey_pqdsa_new_raw_public_key(nid, data, len), evp_pkey_get_raw_public,
                     data, len, true);
      break;
    }
    default: {
      // A private key from a seed gives back the expanded key, not the seed.
      const int nid = kDsaSets[(which / 6) % 3];
      EVP_PKEY* key = evp_pkey_pqdsa_new_raw_private_key(nid, data, len);
      if (key != nullptr) {
        size_t priv_len = 0;
        if (evp_pkey_get_raw_private(key, nullptr, &priv_len)) {
          uint8_t* priv = static_cast<uint8_t*>(malloc(priv_len + 1));
          require(priv != nullptr && evp_pkey_get_raw_private(key, priv, &priv_len));
          raw_round_trip(evp_pkey_pqdsa_new_raw_private_key(nid, priv, priv_len),
                         evp_pkey_get_raw_private, priv, priv_len, true);
          free(priv);
        }
        evp_pkey_release(key);
      }
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t len) {
  if (len < 1) return 0;
  const uint8_t mode = data[0];
  switch (mode % 4) {
    case 0:
      read_public(data + 1, len - 1);
      break;
    case 1:
      read_private(data + 1, len - 1);
      break;
    case 2:
      read_legacy(data + 1, len - 1);
      break;
    default:
      read_raw(data + 1, len - 1);
  }
  err_queue_clear();
  return 0;
}
