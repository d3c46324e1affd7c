// Known-answer self-tests and module status queries.
//
//   if (!ozm_lc::selftest_run_all()) { /* a report is on standard error */ }
//
// Each test runs every algorithm family once on fixed inputs and compares
// the result byte for byte with a stored answer. A test returns 1 when all
// its checks pass, else 0; a failure is reported on standard error (the
// label, then the expected and the calculated bytes in hex) and never ends
// the process. Nothing runs them at start: callers do. selftest_run_all
// stops at the first failing test.
//
// The library never runs in an approved-only mode: the mode and flag
// queries answer 0, that mode cannot be switched on, and the consistency
// checks of key generation are never asked to break.
#ifndef OZM_LC_SELF_CHECK_H
#define OZM_LC_SELF_CHECK_H

#include "ozm_lc/base.h"
#include "ozm_lc/bn.h"
#include "ozm_lc/dh.h"
#include "ozm_lc/ec_key.h"
#include "ozm_lc/rsa.h"

namespace ozm_lc {

// Bound of one hex dump of a mismatch report: room for the 2,560-byte
// ML-DSA-44 secret key.
#define MAX_HEXDUMP_SIZE 8192

int selftest_run_all(void) OZM_LC_SYMBOL(selftest_run_all);
// AES-CBC, AES-GCM, SHA-1, SHA-512, SHA3-256, HKDF, CTR-DRBG, the TLS PRF,
// PBKDF2, the one-step KDF and the counter-mode KDF.
int selftest_fast_kats(void) OZM_LC_SYMBOL(selftest_fast_kats);
int selftest_sha256_kat(void) OZM_LC_SYMBOL(selftest_sha256_kat);
int selftest_sha512_kat(void) OZM_LC_SYMBOL(selftest_sha512_kat);
int selftest_sha3_256_kat(void) OZM_LC_SYMBOL(selftest_sha3_256_kat);
int selftest_hkdf_sha256_kat(void) OZM_LC_SYMBOL(selftest_hkdf_sha256_kat);
int selftest_hmac_sha256_kat(void) OZM_LC_SYMBOL(selftest_hmac_sha256_kat);
int selftest_rsa_kats(void) OZM_LC_SYMBOL(selftest_rsa_kats);
int selftest_ecdsa_ecdh_kats(void) OZM_LC_SYMBOL(selftest_ecdsa_ecdh_kats);
int selftest_ffdh_kats(void) OZM_LC_SYMBOL(selftest_ffdh_kats);
int selftest_mlkem_kats(void) OZM_LC_SYMBOL(selftest_mlkem_kats);
int selftest_mldsa_kats(void) OZM_LC_SYMBOL(selftest_mldsa_kats);
int selftest_ed25519_kats(void) OZM_LC_SYMBOL(selftest_ed25519_kats);
int selftest_ed25519ph_kats(void) OZM_LC_SYMBOL(selftest_ed25519ph_kats);

// 1 when the two byte strings are equal; otherwise reports the mismatch
// under |name| (with the standard-error prefix when |report| is set) and
// returns 0.
int selftest_check(const uint8_t *expected, const uint8_t *calculated, size_t len, const char *name,
                   int report) OZM_LC_SYMBOL(selftest_check);
int selftest_check_test(const uint8_t *expected, const uint8_t *calculated, size_t len,
                        const char *name) OZM_LC_SYMBOL(selftest_check_test);
// Lower-case hex of |in| into |out| (MAX_HEXDUMP_SIZE bytes); requires
// 2 * in_len < MAX_HEXDUMP_SIZE.
void selftest_hexdump(char *out, const uint8_t *in, size_t in_len) OZM_LC_SYMBOL(selftest_hexdump);
// Writes "OZM-LC FIPS failure caused by:\n<message>\n" to standard error.
void selftest_report_failure(const char *message) OZM_LC_SYMBOL(selftest_report_failure);
// Big-endian bytes to a new number in |*out|; 1 when one was made.
int selftest_set_bignum(BigNum **out, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(selftest_set_bignum);
// r then s, each len/2 big-endian bytes; 0 for an odd |len| or a value that
// does not fit.
int selftest_ecdsa_sig_to_bytes(uint8_t *out, size_t len, const EcdsaSignature *sig)
    OZM_LC_SYMBOL(selftest_ecdsa_sig_to_bytes);
EcdsaSignature *selftest_ecdsa_sig_from_bytes(const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(selftest_ecdsa_sig_from_bytes);
RsaKey *selftest_rsa_key(void) OZM_LC_SYMBOL(selftest_rsa_key);
DhKey *selftest_dh_from_params(const uint8_t *p, size_t p_len, const uint8_t *q, size_t q_len,
                               const uint8_t *g, size_t g_len, const uint8_t *priv, size_t priv_len,
                               const uint8_t *pub, size_t pub_len)
    OZM_LC_SYMBOL(selftest_dh_from_params);
DhKey *selftest_ffdh_fb_group(void) OZM_LC_SYMBOL(selftest_ffdh_fb_group);
DhKey *selftest_ffdhe2048_key(void) OZM_LC_SYMBOL(selftest_ffdhe2048_key);
EcKey *selftest_ecdsa_p256_key(void) OZM_LC_SYMBOL(selftest_ecdsa_p256_key);

int fips_mode_query(void) OZM_LC_SYMBOL(fips_mode_query);
int fips_flag_query_a(void) OZM_LC_SYMBOL(fips_flag_query_a);
int fips_flag_query_b(void) OZM_LC_SYMBOL(fips_flag_query_b);
// 1 when |mode| is the current mode (0), else 0.
int fips_mode_set(int mode) OZM_LC_SYMBOL(fips_mode_set);
const char *crypto_version_string(void) OZM_LC_SYMBOL(crypto_version_string);
// Whether the named self-check ("EC_PWCT", "RSA_PWCT") should corrupt
// itself to simulate a failure: never.
int selftest_break_requested(const char *test_name) OZM_LC_SYMBOL(selftest_break_requested);

}  // namespace ozm_lc

#endif  // OZM_LC_SELF_CHECK_H
