// DSA: keys and parameters, FIPS 186-2 parameter generation, key
// generation, signing and verification, and the Dss-Sig-Value DER form.
//
//   DsaKey *dsa = dsa_new();
//   dsa_generate_parameters(dsa, 2048, nullptr, 0, nullptr, nullptr, nullptr);
//   dsa_generate_key(dsa);
//   uint8_t sig[80];
//   unsigned sig_len;
//   dsa_sign(0, digest, 32, sig, &sig_len, dsa);      // DER, dsa_size bytes at most
//   dsa_verify(0, digest, 32, sig, sig_len, dsa);     // 1 valid, 0 invalid, -1 error
//   dsa_free(dsa);
//
// Reasons are queued for library 10 unless stated otherwise.
#ifndef OZM_LC_DSA_H
#define OZM_LC_DSA_H

#include "ozm_lc/bn.h"
#include "ozm_lc/bytestring.h"
#include "ozm_lc/dh.h"
#include "ozm_lc/digest.h"
#include "ozm_lc/ex_data.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

// With a fixed underlying type of int, these unnamed constants compare directly with int and
// unsigned values and take no storage.
enum : int {
  // The cost of a modular exponentiation grows steeply with the size of p, so an upper limit on
  // the modulus also limits the time one operation can take.
  DSA_MAX_MODULUS_BITS = 10000,
  // DSA has to start again with a fresh nonce whenever r or s comes out as 0. With sound
  // parameters that practically does not happen, but with a degenerate group it could repeat
  // without end, so retries need a bound.
  DSA_MAX_SIGN_ATTEMPTS = 33,
};

// The numbers follow the usual DSA relations: q divides p - 1, g has order q modulo p, and pub_key
// = g^priv_key mod p. A toy set is p = 23, q = 11, g = 4; with priv_key = 3 the public key is 64
// mod 23 = 18.
struct DsaKey {
  BigNum *p;
  BigNum *q;
  BigNum *g;
  BigNum *pub_key;
  BigNum *priv_key;
  CryptoMutex lock;
  // A Montgomery context belongs to one modulus, so these two go stale as soon as p or q is
  // replaced. Signing and verifying take a const DsaKey and none of these members is mutable, so
  // filling them from there means casting const away while holding the lock.
  MontgomeryContext *mont_p;
  MontgomeryContext *mont_q;
  CryptoRefcount ref_count;
  ExData ex_data;
};

// In a valid signature both numbers lie in 1 to q - 1, since each is a residue modulo q and zero
// is excluded.
struct DsaSig {
  BigNum *r;
  BigNum *s;
};

DsaKey *dsa_new(void) OZM_LC_SYMBOL(dsa_new);
int dsa_free(DsaKey *dsa) OZM_LC_SYMBOL(dsa_free);
int dsa_add_ref(DsaKey *dsa) OZM_LC_SYMBOL(dsa_add_ref);
unsigned dsa_bits(const DsaKey *dsa) OZM_LC_SYMBOL(dsa_bits);
const BigNum *dsa_get0_pub_key(const DsaKey *dsa) OZM_LC_SYMBOL(dsa_get0_pub_key);
const BigNum *dsa_get0_priv_key(const DsaKey *dsa) OZM_LC_SYMBOL(dsa_get0_priv_key);
const BigNum *dsa_get0_p(const DsaKey *dsa) OZM_LC_SYMBOL(dsa_get0_p);
const BigNum *dsa_get0_q(const DsaKey *dsa) OZM_LC_SYMBOL(dsa_get0_q);
const BigNum *dsa_get0_g(const DsaKey *dsa) OZM_LC_SYMBOL(dsa_get0_g);
void dsa_get0_key(const DsaKey *dsa, const BigNum **pub, const BigNum **priv)
    OZM_LC_SYMBOL(dsa_get0_key);
void dsa_get0_pqg(const DsaKey *dsa, const BigNum **p, const BigNum **q, const BigNum **g)
    OZM_LC_SYMBOL(dsa_get0_pqg);
int dsa_set0_key(DsaKey *dsa, BigNum *pub, BigNum *priv) OZM_LC_SYMBOL(dsa_set0_key);
int dsa_set0_pqg(DsaKey *dsa, BigNum *p, BigNum *q, BigNum *g) OZM_LC_SYMBOL(dsa_set0_pqg);

// In the FIPS 186-2 scheme q comes from hashing the seed, p from a counted search, and g =
// h^((p-1)/q) mod p for an h that gives g other than 1. Seed, counter and h therefore let someone
// else repeat the run. With p = 23, q = 11 and h = 2, g is 2^2 = 4.
int dsa_generate_parameters(DsaKey *dsa, unsigned bits, const uint8_t *seed, size_t seed_len,
                            int *out_counter, unsigned long *out_h, BnProgressCallback *cb)
    OZM_LC_SYMBOL(dsa_generate_parameters);
int dsa_generate_parameters_with_digest(DsaKey *dsa, unsigned bits, const DigestMethod *md,
                                        const uint8_t *seed, size_t seed_len, int *out_counter,
                                        unsigned long *out_h, BnProgressCallback *cb)
    OZM_LC_SYMBOL(dsa_generate_parameters_with_digest);
DsaKey *dsa_params_dup(const DsaKey *dsa) OZM_LC_SYMBOL(dsa_params_dup);
// Needs p, q and g in place first, because the private value is drawn relative to q and the public
// one is a power of g modulo p.
int dsa_generate_key(DsaKey *dsa) OZM_LC_SYMBOL(dsa_generate_key);
int dsa_check_components(const DsaKey *dsa) OZM_LC_SYMBOL(dsa_check_components);

DsaSig *dsa_sig_new(void) OZM_LC_SYMBOL(dsa_sig_new);
void dsa_sig_free(DsaSig *sig) OZM_LC_SYMBOL(dsa_sig_free);
void dsa_sig_get0(const DsaSig *sig, const BigNum **r, const BigNum **s)
    OZM_LC_SYMBOL(dsa_sig_get0);
int dsa_sig_set0(DsaSig *sig, BigNum *r, BigNum *s) OZM_LC_SYMBOL(dsa_sig_set0);
DsaSig *dsa_sig_parse(CBS *cbs) OZM_LC_SYMBOL(dsa_sig_parse);
int dsa_sig_write(CBB *cbb, const DsaSig *sig) OZM_LC_SYMBOL(dsa_sig_write);
DsaSig *dsa_sig_from_der(DsaSig **out, const uint8_t **inp, long len)
    OZM_LC_SYMBOL(dsa_sig_from_der);
int dsa_sig_to_der(const DsaSig *sig, uint8_t **outp) OZM_LC_SYMBOL(dsa_sig_to_der);
int dsa_parse_integer_field(CBS *cbs, BigNum **out) OZM_LC_SYMBOL(dsa_parse_integer_field);
// DER integers are signed, so a positive number whose top bit is set needs a leading zero byte:
// 128 is written as 02 02 00 80.
int dsa_write_integer_field(CBB *cbb, const BigNum *bn) OZM_LC_SYMBOL(dsa_write_integer_field);

// DSA computes r = (g^k mod p) mod q and s = (m + priv_key r) / k mod q. With the toy key above, m
// = 5 and k = 2 give r = 16 mod 11 = 5 and s = 6 * 20 mod 11 = 10.
DsaSig *dsa_do_sign(const uint8_t *digest, size_t digest_len, const DsaKey *dsa)
    OZM_LC_SYMBOL(dsa_do_sign);
int dsa_do_check_signature(int *out_valid, const uint8_t *digest, size_t digest_len,
                           const DsaSig *sig, const DsaKey *dsa)
    OZM_LC_SYMBOL(dsa_do_check_signature);
int dsa_do_verify(const uint8_t *digest, size_t digest_len, const DsaSig *sig, const DsaKey *dsa)
    OZM_LC_SYMBOL(dsa_do_verify);
// No capacity is passed for out, so the caller must size it from dsa_size beforehand.
int dsa_sign(int type, const uint8_t *digest, size_t digest_len, uint8_t *out, unsigned *out_len,
             const DsaKey *dsa) OZM_LC_SYMBOL(dsa_sign);
int dsa_check_signature(int *out_valid, const uint8_t *digest, size_t digest_len,
                        const uint8_t *sig, size_t sig_len, const DsaKey *dsa)
    OZM_LC_SYMBOL(dsa_check_signature);
// An error is -1, which C++ treats as true, so callers must compare the result with 1 rather than
// test it as a boolean.
int dsa_verify(int type, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
               size_t sig_len, const DsaKey *dsa) OZM_LC_SYMBOL(dsa_verify);
// The bound depends on q. For a 256-bit q an integer takes up to 33 content bytes plus 2 of
// header, so two of them and the sequence header make 72.
int dsa_size(const DsaKey *dsa) OZM_LC_SYMBOL(dsa_size);
DhKey *dsa_dup_dh(const DsaKey *dsa) OZM_LC_SYMBOL(dsa_dup_dh);

// ---- DER forms of keys and parameters ----
// Readers hand out only keys that pass the component check. The
// pointer-advancing forms leave trailing bytes unread; a negative length
// gives null and touches nothing.
DsaKey *dsa_parse_public_key(CBS *cbs) OZM_LC_SYMBOL(dsa_parse_public_key);
int dsa_write_public_key(CBB *cbb, const DsaKey *dsa) OZM_LC_SYMBOL(dsa_write_public_key);
DsaKey *dsa_parse_private_key(CBS *cbs) OZM_LC_SYMBOL(dsa_parse_private_key);
int dsa_write_private_key(CBB *cbb, const DsaKey *dsa) OZM_LC_SYMBOL(dsa_write_private_key);
DsaKey *dsa_parse_parameters(CBS *cbs) OZM_LC_SYMBOL(dsa_parse_parameters);
int dsa_write_parameters(CBB *cbb, const DsaKey *dsa) OZM_LC_SYMBOL(dsa_write_parameters);
DsaKey *dsa_public_key_from_der(DsaKey **out, const uint8_t **inp, long len)
    OZM_LC_SYMBOL(dsa_public_key_from_der);
DsaKey *dsa_private_key_from_der(DsaKey **out, const uint8_t **inp, long len)
    OZM_LC_SYMBOL(dsa_private_key_from_der);
DsaKey *dsa_parameters_from_der(DsaKey **out, const uint8_t **inp, long len)
    OZM_LC_SYMBOL(dsa_parameters_from_der);
int dsa_public_key_to_der(const DsaKey *dsa, uint8_t **outp) OZM_LC_SYMBOL(dsa_public_key_to_der);
int dsa_private_key_to_der(const DsaKey *dsa, uint8_t **outp) OZM_LC_SYMBOL(dsa_private_key_to_der);
int dsa_parameters_to_der(const DsaKey *dsa, uint8_t **outp) OZM_LC_SYMBOL(dsa_parameters_to_der);

int dsa_get_ex_new_index(long argl, void *argp, void *unused1, void *unused2,
                         CRYPTO_EX_free *free_func) OZM_LC_SYMBOL(dsa_get_ex_new_index);
int dsa_set_ex_data(DsaKey *dsa, int index, void *value) OZM_LC_SYMBOL(dsa_set_ex_data);
void *dsa_get_ex_data(const DsaKey *dsa, int index) OZM_LC_SYMBOL(dsa_get_ex_data);

}  // namespace ozm_lc

#endif  // OZM_LC_DSA_H
