// ASN.1 key methods of RSA and RSASSA-PSS keys.
#include "fipsmodule/evp/internal.h"
#include "ozm_lc/rsa.h"

namespace ozm_lc {

static const RsaKey *rsa_of(const EVP_PKEY *key) {
  return static_cast<const RsaKey *>(key->key);
}

static int rsa_asn1_compare_public(const EVP_PKEY *a, const EVP_PKEY *b) {
  const RsaKey *x = rsa_of(a), *y = rsa_of(b);
  if (x == nullptr || y == nullptr) return 0;
  return BN_cmp(rsa_get_n(x), rsa_get_n(y)) == 0 && BN_cmp(rsa_get_e(x), rsa_get_e(y)) == 0;
}

static int rsa_asn1_is_opaque(const EVP_PKEY *key) {
  return rsa_of(key) != nullptr && rsa_meth_is_opaque(rsa_of(key));
}

static int rsa_asn1_max_output_size(const EVP_PKEY *key) {
  return rsa_of(key) == nullptr ? 0 : static_cast<int>(rsa_size(rsa_of(key)));
}

static int rsa_asn1_key_bits(const EVP_PKEY *key) {
  return rsa_of(key) == nullptr ? 0 : static_cast<int>(rsa_bits(rsa_of(key)));
}

static void rsa_asn1_free_key(EVP_PKEY *key) {
  rsa_release(static_cast<RsaKey *>(key->key));
  key->key = nullptr;
}

const EvpPkeyAsn1Method rsa_asn1_method = {
    .type = PKEY_TYPE_RSA,
    .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01},
    .oid_len = 9,
    .pem_name = "RSA",
    .info = "OpenSSL RSA method",
    .compare_public = rsa_asn1_compare_public,
    .is_opaque = rsa_asn1_is_opaque,
    .max_output_size = rsa_asn1_max_output_size,
    .key_bits = rsa_asn1_key_bits,
    .free_key = rsa_asn1_free_key,
};

const EvpPkeyAsn1Method rsa_pss_asn1_method = {
    .type = PKEY_TYPE_RSA_PSS,
    .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a},
    .oid_len = 9,
    .pem_name = "RSA-PSS",
    .info = "OpenSSL RSA-PSS method",
    .compare_public = rsa_asn1_compare_public,
    .is_opaque = rsa_asn1_is_opaque,
    .max_output_size = rsa_asn1_max_output_size,
    .key_bits = rsa_asn1_key_bits,
    .free_key = rsa_asn1_free_key,
};

}  // namespace ozm_lc
