// Finite-field Diffie-Hellman: group parameters with an optional key pair,
// the RFC 7919 groups, key generation, agreement and the checks.
//
//   DhKey *dh = dh_new_by_nid(976);          // ffdhe2048
//   dh_generate_key(dh);
//   uint8_t secret[256];
//   int len = dh_compute_key_padded(secret, peer_public, dh);   // -1 on failure
//   dh_release(dh);
//
// Operations return 1 or 0 (pointers: null on failure) and queue a reason
// of library 5 on failure unless stated otherwise.
#ifndef OZM_LC_DH_H
#define OZM_LC_DH_H

#include "ozm_lc/bn.h"
#include "ozm_lc/bytestring.h"
#include "ozm_lc/digest.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

enum : int {
  DH_P_NOT_PRIME = 0x01,
  DH_P_NOT_SAFE_PRIME = 0x02,
  DH_G_UNSUITABLE = 0x08,
  DH_Q_NOT_PRIME = 0x10,
  DH_Q_INVALID = 0x20,
  DH_PUB_TOO_SMALL = 0x01,
  DH_PUB_TOO_LARGE = 0x02,
  DH_PUB_WRONG_ORDER = 0x04,
  DH_MAX_MODULUS_BITS = 10000,
  DH_NID_FFDHE2048 = 976,
  DH_NID_FFDHE3072 = 983,
  DH_NID_FFDHE4096 = 977,
  DH_NID_FFDHE8192 = 984,
};

struct DhKey {
  BigNum *p;
  BigNum *g;
  BigNum *q;
  BigNum *pub_value;
  BigNum *priv_value;
  uint32_t priv_length;
  CryptoMutex lock;
  MontgomeryContext *mont_p;
  int32_t reserved;
  CryptoRefcount ref_count;
};

DhKey *dh_alloc(void) OZM_LC_SYMBOL(dh_alloc);
DhKey *dh_new_by_nid(int nid) OZM_LC_SYMBOL(dh_new_by_nid);
DhKey *dh_ffdhe2048(void) OZM_LC_SYMBOL(dh_ffdhe2048);
DhKey *dh_ffdhe3072(void) OZM_LC_SYMBOL(dh_ffdhe3072);
DhKey *dh_ffdhe4096(void) OZM_LC_SYMBOL(dh_ffdhe4096);
DhKey *dh_ffdhe8192(void) OZM_LC_SYMBOL(dh_ffdhe8192);
DhKey *dh_from_static_prime(const BN_ULONG *words, size_t count)
    OZM_LC_SYMBOL(dh_from_static_prime);
int dh_up_ref(DhKey *dh) OZM_LC_SYMBOL(dh_up_ref);

// The RFC 3526 MODP primes into |out| (or a new number); null on failure.
BigNum *bn_rfc3526_prime_1536(BigNum *out) OZM_LC_SYMBOL(bn_rfc3526_prime_1536);
BigNum *bn_rfc3526_prime_2048(BigNum *out) OZM_LC_SYMBOL(bn_rfc3526_prime_2048);
BigNum *bn_rfc3526_prime_3072(BigNum *out) OZM_LC_SYMBOL(bn_rfc3526_prime_3072);
BigNum *bn_rfc3526_prime_4096(BigNum *out) OZM_LC_SYMBOL(bn_rfc3526_prime_4096);
BigNum *bn_rfc3526_prime_6144(BigNum *out) OZM_LC_SYMBOL(bn_rfc3526_prime_6144);
BigNum *bn_rfc3526_prime_8192(BigNum *out) OZM_LC_SYMBOL(bn_rfc3526_prime_8192);
// The RFC 5114 section 2.3 group, p, q and g copied.
DhKey *dh_rfc5114_2048_256(void) OZM_LC_SYMBOL(dh_rfc5114_2048_256);

// ---- Parameter codec (PKCS #3 DHParameter) and generation ----
DhKey *dh_parse_parameters(CBS *cbs) OZM_LC_SYMBOL(dh_parse_parameters);
int dh_write_parameters(CBB *cbb, const DhKey *dh) OZM_LC_SYMBOL(dh_write_parameters);
DhKey *dh_parameters_from_der(DhKey **out, const uint8_t **inp, long len)
    OZM_LC_SYMBOL(dh_parameters_from_der);
int dh_parameters_to_der(const DhKey *dh, uint8_t **outp) OZM_LC_SYMBOL(dh_parameters_to_der);
int dh_parse_integer_field(CBS *cbs, BigNum **out) OZM_LC_SYMBOL(dh_parse_integer_field);
int dh_write_integer_field(CBB *cbb, const BigNum *bn) OZM_LC_SYMBOL(dh_write_integer_field);
int dh_generate_parameters(DhKey *dh, int prime_bits, int generator, BnProgressCallback *cb)
    OZM_LC_SYMBOL(dh_generate_parameters);
DhKey *dh_dup_parameters(const DhKey *dh) OZM_LC_SYMBOL(dh_dup_parameters);
// with_q: 1 copy q, 0 leave it, -1 copy it only when the source has one.
int dh_copy_parameter_fields(BigNum **p, BigNum **g, BigNum **q, const DhKey *src, int with_q)
    OZM_LC_SYMBOL(dh_copy_parameter_fields);
void dh_release(DhKey *dh) OZM_LC_SYMBOL(dh_release);

unsigned dh_prime_bits(const DhKey *dh) OZM_LC_SYMBOL(dh_prime_bits);
unsigned dh_bits(const DhKey *dh) OZM_LC_SYMBOL(dh_bits);
// Parenthesised: another header of the process may define a macro of this name.
int(DH_size)(const DhKey *dh) OZM_LC_SYMBOL(DH_size);
const BigNum *dh_get_p(const DhKey *dh) OZM_LC_SYMBOL(dh_get_p);
const BigNum *dh_get_g(const DhKey *dh) OZM_LC_SYMBOL(dh_get_g);
const BigNum *dh_get_q(const DhKey *dh) OZM_LC_SYMBOL(dh_get_q);
const BigNum *dh_get_public(const DhKey *dh) OZM_LC_SYMBOL(dh_get_public);
const BigNum *dh_get_private(const DhKey *dh) OZM_LC_SYMBOL(dh_get_private);
void dh_get0_key(const DhKey *dh, const BigNum **pub, const BigNum **priv)
    OZM_LC_SYMBOL(dh_get0_key);
void dh_get0_pqg(const DhKey *dh, const BigNum **p, const BigNum **q, const BigNum **g)
    OZM_LC_SYMBOL(dh_get0_pqg);
int dh_set_keys(DhKey *dh, BigNum *pub, BigNum *priv) OZM_LC_SYMBOL(dh_set_keys);
int dh_set_params(DhKey *dh, BigNum *p, BigNum *q, BigNum *g) OZM_LC_SYMBOL(dh_set_params);
int dh_set_private_length(DhKey *dh, uint32_t bits) OZM_LC_SYMBOL(dh_set_private_length);
void dh_flags_noop(DhKey *dh, int flags) OZM_LC_SYMBOL(dh_flags_noop);

int dh_check_params_basic(const DhKey *dh) OZM_LC_SYMBOL(dh_check_params_basic);
int dh_generate_key(DhKey *dh) OZM_LC_SYMBOL(dh_generate_key);
int dh_compute_shared(DhKey *dh, BigNum *out, const BigNum *peer, BnScratchPool *pool)
    OZM_LC_SYMBOL(dh_compute_shared);
int dh_compute_key(uint8_t *out, const BigNum *peer, DhKey *dh) OZM_LC_SYMBOL(dh_compute_key);
int dh_compute_key_padded(uint8_t *out, const BigNum *peer, DhKey *dh)
    OZM_LC_SYMBOL(dh_compute_key_padded);
int dh_compute_key_padded_service(uint8_t *out, const BigNum *peer, DhKey *dh)
    OZM_LC_SYMBOL(dh_compute_key_padded_service);
int dh_compute_key_hashed(DhKey *dh, uint8_t *out, size_t *out_len, size_t capacity,
                          const BigNum *peer, const DigestMethod *md)
    OZM_LC_SYMBOL(dh_compute_key_hashed);
int dh_check(const DhKey *dh, int *out_flags) OZM_LC_SYMBOL(dh_check);
int dh_check_public(const DhKey *dh, const BigNum *value, int *out_flags)
    OZM_LC_SYMBOL(dh_check_public);

}  // namespace ozm_lc

#endif  // OZM_LC_DH_H
