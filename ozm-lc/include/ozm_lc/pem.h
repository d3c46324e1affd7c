// The pass-phrase prompt of the key-file readers.
//
//   char pass[64];
//   if (pem_read_password(pass, sizeof(pass), nullptr, 1) != 0) ...;   // asks twice
#ifndef OZM_LC_PEM_H
#define OZM_LC_PEM_H

#include "ozm_lc/base.h"

namespace ozm_lc {

// "Enter PEM passphrase:".
const char *pem_default_prompt(void) OZM_LC_SYMBOL(pem_default_prompt);
// Reads a line with echo off into |buf|, between |min_len| and |max_len|;
// with |verify| reads it again and compares. 0 on success, negative on
// failure; a failed confirmation also wipes |buf|.
int pem_read_password_verify(char *buf, int min_len, int max_len, const char *prompt, int verify)
    OZM_LC_SYMBOL(pem_read_password_verify);
int pem_read_password(char *buf, int max_len, const char *prompt, int verify)
    OZM_LC_SYMBOL(pem_read_password);

}  // namespace ozm_lc

#endif  // OZM_LC_PEM_H
