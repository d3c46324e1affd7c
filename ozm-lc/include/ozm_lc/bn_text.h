// Big numbers as text (hexadecimal, upper case, and decimal), as MPI bytes
// and as DER INTEGERs.
//
//   char *hex = bn_to_hex(n);           // "-01", "0123", "0"; mem_free it
//   BigNum *v = nullptr;
//   int used = bn_parse_dec(&v, "12ab");  // 2: "12" was read, the rest ignored
//   if (!asn1_parse_bn_integer(&der, v)) { ... }  // minimal, non-negative only
//
// Parsers return the characters consumed (0 on failure) or 1/0; a failure
// queues a reason of library 3.
#ifndef OZM_LC_BN_TEXT_H
#define OZM_LC_BN_TEXT_H

#include <stdio.h>

#include "ozm_lc/bn.h"

namespace ozm_lc {

struct Bio;
struct CBS;
struct CBB;

char *bn_to_hex(const BigNum *bn) OZM_LC_SYMBOL(bn_to_hex);
char *bn_to_dec(const BigNum *bn) OZM_LC_SYMBOL(bn_to_dec);
// *out may hold a number to reuse or be null (a new one is made). A null
// |out| only counts the characters.
int bn_parse_hex(BigNum **out, const char *text) OZM_LC_SYMBOL(bn_parse_hex);
int bn_parse_dec(BigNum **out, const char *text) OZM_LC_SYMBOL(bn_parse_dec);
// "-" optional, then "0x"/"0X" and hexadecimal digits, or decimal digits.
int bn_parse_decimal_or_hex(BigNum **out, const char *text) OZM_LC_SYMBOL(bn_parse_decimal_or_hex);
// Nibble-minimal hexadecimal ("F" for 0x0F).
int bn_print_hex(Bio *bio, const BigNum *bn) OZM_LC_SYMBOL(bn_print_hex);
int bn_print_hex_fp(FILE *file, const BigNum *bn) OZM_LC_SYMBOL(bn_print_hex_fp);

// The 4-byte big-endian count, then the magnitude with the sign in the top
// bit. A null |out| returns the length only.
size_t bn_to_mpi(const BigNum *bn, uint8_t *out) OZM_LC_SYMBOL(bn_to_mpi);
BigNum *bn_from_mpi(const uint8_t *in, size_t len, BigNum *out) OZM_LC_SYMBOL(bn_from_mpi);

// |len| when the number fits |len| big-endian bytes (written zero-padded),
// else -1.
int bn_to_be_bytes_padded_len(const BigNum *bn, uint8_t *out, int len)
    OZM_LC_SYMBOL(bn_to_be_bytes_padded_len);
int bn_write_padded_to_cbb(CBB *cbb, size_t len, const BigNum *bn)
    OZM_LC_SYMBOL(bn_write_padded_to_cbb);

int asn1_parse_bn_integer(CBS *cbs, BigNum *out) OZM_LC_SYMBOL(asn1_parse_bn_integer);
int asn1_write_bn_integer(CBB *cbb, const BigNum *bn) OZM_LC_SYMBOL(asn1_write_bn_integer);

}  // namespace ozm_lc

#endif  // OZM_LC_BN_TEXT_H
