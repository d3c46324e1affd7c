// Fuzzes the RSA, DSA and DH readers: RSAPrivateKey, RSAPublicKey, the DSA
// private key, public key and parameters, DHParameter, and the RSASSA-PSS
// parameters. Whatever a key reader accepts, written back and read again,
// must write the same bytes (a fixed point); PSS parameters that resolve
// must resolve the same once rebuilt from what they resolved to.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ozm_lc/bytestring.h"
#include "ozm_lc/dh.h"
#include "ozm_lc/dsa.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/rsa_asn1.h"

using namespace ozm_lc;

static void require(bool ok) {
  if (!ok) abort();
}

// Read, write, read the written bytes and write again: both writes agree.
template <typename Key, typename Parse, typename Write, typename Free>
static void fixed_point(const uint8_t* data, size_t len, Parse parse, Write write, Free release) {
  CBS cbs;
  cbs_init(&cbs, data, len);
  Key* key = parse(&cbs);
  if (key == nullptr) return;
  uint8_t* der = nullptr;
  size_t der_len = 0;
  require(write(key, &der, &der_len));
  CBS again;
  cbs_init(&again, der, der_len);
  Key* key2 = parse(&again);
  require(key2 != nullptr && cbs_length(&again) == 0);
  uint8_t* der2 = nullptr;
  size_t der2_len = 0;
  require(write(key2, &der2, &der2_len));
  require(der2_len == der_len && memcmp(der, der2, der_len) == 0);
  mem_free(der);
  mem_free(der2);
  release(key);
  release(key2);
}

// The _ptr writers allocate and return the length, or a negative one.
template <typename Key>
static bool write_ptr(int (*to_der)(const Key*, uint8_t**), const Key* key, uint8_t** out,
                      size_t* out_len) {
  int n = to_der(key, out);
  if (n <= 0) return false;
  *out_len = static_cast<size_t>(n);
  return true;
}

static void pss_params(const uint8_t* data, size_t len) {
  CBS cbs;
  cbs_init(&cbs, data, len);
  RsaPssParams* params = nullptr;
  if (!rsa_pss_params_parse(&cbs, &params) || params == nullptr) {
    rsa_pss_params_free(params);
    return;
  }
  const DigestMethod *md = nullptr, *mgf1_md = nullptr;
  int salt_len = 0;
  if (rsa_pss_params_get(params, &md, &mgf1_md, &salt_len)) {
    require(salt_len >= 0);
    RsaPssParams* rebuilt = nullptr;
    if (rsa_pss_params_create(md, mgf1_md, salt_len, &rebuilt)) {
      const DigestMethod *md2 = nullptr, *mgf1_md2 = nullptr;
      int salt_len2 = 0;
      require(rsa_pss_params_get(rebuilt, &md2, &mgf1_md2, &salt_len2));
      require(md2 == md && mgf1_md2 == mgf1_md && salt_len2 == salt_len);
    }
    rsa_pss_params_free(rebuilt);
  }
  rsa_pss_params_free(params);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t len) {
  if (len < 1) return 0;
  const uint8_t mode = data[0];
  data++;
  len--;
  auto rsa_free = [](RsaKey* k) { rsa_release(k); };
  auto dsa_release = [](DsaKey* k) { dsa_free(k); };
  switch (mode % 7) {
    case 0:
      fixed_point<RsaKey>(
          data, len, rsa_parse_private_key,
          [](RsaKey* k, uint8_t** o, size_t* n) { return rsa_private_key_to_der(o, n, k) == 1; },
          rsa_free);
      break;
    case 1:
      fixed_point<RsaKey>(
          data, len, rsa_parse_public_key,
          [](RsaKey* k, uint8_t** o, size_t* n) { return rsa_public_key_to_der(o, n, k) == 1; },
          rsa_free);
      break;
    case 2:
      fixed_point<DsaKey>(
          data, len, dsa_parse_private_key,
          [](DsaKey* k, uint8_t** o, size_t* n) {
            return write_ptr<DsaKey>(dsa_private_key_to_der, k, o, n);
          },
          dsa_release);
      break;
    case 3:
      fixed_point<DsaKey>(
          data, len, dsa_parse_public_key,
          [](DsaKey* k, uint8_t** o, size_t* n) {
            return write_ptr<DsaKey>(dsa_public_key_to_der, k, o, n);
          },
          dsa_release);
      break;
    case 4:
      fixed_point<DsaKey>(
          data, len, dsa_parse_parameters,
          [](DsaKey* k, uint8_t** o, size_t* n) {
            return write_ptr<DsaKey>(dsa_parameters_to_der, k, o, n);
          },
          dsa_release);
      break;
    case 5:
      fixed_point<DhKey>(
          data, len, dh_parse_parameters,
          [](DhKey* k, uint8_t** o, size_t* n) {
            return write_ptr<DhKey>(dh_parameters_to_der, k, o, n);
          },
          [](DhKey* k) { dh_release(k); });
      break;
    default:
      pss_params(data, len);
  }
  err_queue_clear();
  return 0;
}
