// Fuzzes the elliptic-curve readers: ECPrivateKey, ECParameters, point
// octets and the ECDSA signature DER. Whatever one of them accepts, written
// back and read again, must give the same bytes (a fixed point).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ozm_lc/bytestring.h"
#include "ozm_lc/ec_asn1.h"
#include "ozm_lc/ecdsa.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

using namespace ozm_lc;

static void require(bool ok) {
  if (!ok) abort();
}

// The bytes compared are the first and second writes, never the input, so a key accepted in a
// looser encoding than the writer's still passes. Bytes left over after the key are not checked
// either. Both keys and both buffers belong to this function and are freed at the end.
static void private_key(const uint8_t* data, size_t len, const EcGroup* group) {
  CBS cbs;
  cbs_init(&cbs, data, len);
  EcKey* key = ec_key_parse_private_key(&cbs, group);
  if (key == nullptr) return;
  require(ec_key_check(key) == 1);
  uint8_t* der = nullptr;
  int der_len = ec_key_private_key_to_der_ptr(key, &der);
  require(der_len > 0);
  CBS again;
  cbs_init(&again, der, static_cast<size_t>(der_len));
  EcKey* key2 = ec_key_parse_private_key(&again, group);
  require(key2 != nullptr && BN_cmp(ec_key_get_private(key), ec_key_get_private(key2)) == 0);
  uint8_t* der2 = nullptr;
  int der2_len = ec_key_private_key_to_der_ptr(key2, &der2);
  require(der2_len == der_len && memcmp(der, der2, static_cast<size_t>(der_len)) == 0);
  mem_free(der);
  mem_free(der2);
  ec_key_release(key);
  ec_key_release(key2);
}

static void parameters(const uint8_t* data, size_t len) {
  CBS cbs;
  cbs_init(&cbs, data, len);
  const EcGroup* group = ec_parse_parameters(&cbs);
  if (group == nullptr) return;
  uint8_t* der = nullptr;
  int der_len = ec_parameters_to_der_ptr(group, &der);
  require(der_len > 0);
  CBS again;
  cbs_init(&again, der, static_cast<size_t>(der_len));
  // Comparing pointers asks that the same curve resolve to the same group object, not merely to an
  // equal one; nothing here releases the group.
  require(ec_parse_parameters(&again) == group && cbs_length(&again) == 0);
  mem_free(der);
}

static void point(const uint8_t* data, size_t len, const EcGroup* group) {
  EcPoint* p = ec_point_new(group);
  if (ec_point_from_octets(group, p, data, len, nullptr)) {
    require(ec_point_is_on_curve(group, p, nullptr) == 1);
    uint8_t out[2 * EC_MAX_BYTES + 1];
    // The low bit of the first octet carries the parity of y in the compressed and hybrid forms,
    // so clearing it gives the form: 0x03 becomes 2. The point at infinity is the single octet 0,
    // which names no form, so a valid one is passed in its place.
    int form = len == 1 ? POINT_FORM_UNCOMPRESSED : data[0] & ~1;
    size_t n = ec_point_to_octets(group, p, form, out, sizeof(out));
    require(n == len && memcmp(out, data, len) == 0);
  }
  ec_point_free(p);
}

static void signature(const uint8_t* data, size_t len) {
  EcdsaSignature* sig = ecdsa_sig_from_bytes(data, len);
  if (sig == nullptr) return;
  uint8_t* der = nullptr;
  size_t der_len = 0;
  require(ecdsa_sig_to_bytes(&der, &der_len, sig) == 1);
  // The reader takes only the canonical form.
  require(der_len == len && memcmp(der, data, len) == 0);
  mem_free(der);
  ecdsa_sig_free(sig);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t len) {
  if (len < 1) return 0;
  const EcGroup* groups[] = {nullptr,
                             ec_group_secp224r1(),
                             ec_group_prime256v1(),
                             ec_group_secp384r1(),
                             ec_group_secp521r1(),
                             ec_group_secp256k1()};
  uint8_t mode = data[0];
  // The low two bits pick the reader and the remaining bits pick the curve: 0x0e gives reader 2,
  // the point, and index 3, secp384r1. Index 0 is no group, which the point case replaces with
  // prime256v1.
  const EcGroup* group = groups[(mode >> 2) % 6];
  data++;
  len--;
  switch (mode & 3) {
    case 0:
      private_key(data, len, group);
      break;
    case 1:
      parameters(data, len);
      break;
    case 2:
      point(data, len, group != nullptr ? group : ec_group_prime256v1());
      break;
    default:
      signature(data, len);
  }
  err_queue_clear();
  return 0;
}
