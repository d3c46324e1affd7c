// ML-KEM (FIPS 203) key encapsulation: ML-KEM-512, -768 and -1024.
//
//   uint8_t ek[OZM_MLKEM768_EK_BYTES], dk[OZM_MLKEM768_DK_BYTES];
//   size_t ek_len = sizeof(ek), dk_len = sizeof(dk);
//   if (ozm_lc::mlkem768_entry_keypair(ek, &ek_len, dk, &dk_len) != 0) ...
//
//   uint8_t c[OZM_MLKEM768_CT_BYTES], k[32];
//   size_t c_len = sizeof(c), k_len = sizeof(k);
//   ozm_lc::mlkem768_entry_encaps(c, &c_len, k, &k_len, ek);
//   ozm_lc::mlkem768_entry_decaps(k, &k_len, c, dk);
//
// Results: 0 for success, 1 when an output buffer is null or too small
// (nothing is written, no length changes), -1 when an input fails FIPS 203's
// checks (an encapsulation key with a coefficient of q or more, a
// decapsulation key whose stored H(ek) is wrong). A ciphertext that does
// not decrypt to itself is no error: decapsulation then returns 0 and the
// implicit-rejection key. Input keys and ciphertexts are read for exactly
// their set's size; checking that length is the caller's business. The
// *_derand forms take the randomness: a 64-byte seed d || z for key
// generation, the 32-byte message m for encapsulation.
#ifndef OZM_LC_MLKEM_H
#define OZM_LC_MLKEM_H

#include "ozm_lc/base.h"

enum : size_t {
  OZM_MLKEM512_EK_BYTES = 800,
  OZM_MLKEM512_DK_BYTES = 1632,
  OZM_MLKEM512_CT_BYTES = 768,
  OZM_MLKEM768_EK_BYTES = 1184,
  OZM_MLKEM768_DK_BYTES = 2400,
  OZM_MLKEM768_CT_BYTES = 1088,
  OZM_MLKEM1024_EK_BYTES = 1568,
  OZM_MLKEM1024_DK_BYTES = 3168,
  OZM_MLKEM1024_CT_BYTES = 1568,
  OZM_MLKEM_SS_BYTES = 32,
  OZM_MLKEM_KEYGEN_SEED_BYTES = 64,
  OZM_MLKEM_ENCAPS_SEED_BYTES = 32,
};

namespace ozm_lc {

struct MlkemSizedBuffer {
  uint8_t *out;
  size_t *length;  // capacity on entry, the produced length on success
  size_t required;
};

#define OZM_LC_MLKEM_DECLARE(set)                                                                 \
  int set##_entry_keypair_derand(uint8_t *ek, size_t *ek_len, uint8_t *dk, size_t *dk_len,        \
                                 const uint8_t *seed) OZM_LC_SYMBOL(set##_entry_keypair_derand);  \
  int set##_sized_keypair_derand(uint8_t *ek, size_t *ek_len, uint8_t *dk, size_t *dk_len,        \
                                 const uint8_t *seed) OZM_LC_SYMBOL(set##_sized_keypair_derand);  \
  int set##_entry_keypair(uint8_t *ek, size_t *ek_len, uint8_t *dk, size_t *dk_len)               \
      OZM_LC_SYMBOL(set##_entry_keypair);                                                         \
  int set##_entry_encaps_derand(uint8_t *c, size_t *c_len, uint8_t *k, size_t *k_len,             \
                                const uint8_t *ek, const uint8_t *m)                              \
      OZM_LC_SYMBOL(set##_entry_encaps_derand);                                                   \
  int set##_sized_encaps_derand(uint8_t *c, size_t *c_len, uint8_t *k, size_t *k_len,             \
                                const uint8_t *ek, const uint8_t *m)                              \
      OZM_LC_SYMBOL(set##_sized_encaps_derand);                                                   \
  int set##_entry_encaps(uint8_t *c, size_t *c_len, uint8_t *k, size_t *k_len, const uint8_t *ek) \
      OZM_LC_SYMBOL(set##_entry_encaps);                                                          \
  int set##_entry_decaps(uint8_t *k, size_t *k_len, const uint8_t *c, const uint8_t *dk)          \
      OZM_LC_SYMBOL(set##_entry_decaps);                                                          \
  int set##_sized_decaps(uint8_t *k, size_t *k_len, const uint8_t *c, const uint8_t *dk)          \
      OZM_LC_SYMBOL(set##_sized_decaps);                                                          \
  int set##_keypair_derand(uint8_t *ek, uint8_t *dk, const uint8_t *seed)                         \
      OZM_LC_SYMBOL(set##_keypair_derand);                                                        \
  int set##_keypair(uint8_t *ek, uint8_t *dk) OZM_LC_SYMBOL(set##_keypair);                       \
  int set##_enc_derand(uint8_t *c, uint8_t *k, const uint8_t *ek, const uint8_t *m)               \
      OZM_LC_SYMBOL(set##_enc_derand);                                                            \
  int set##_enc(uint8_t *c, uint8_t *k, const uint8_t *ek) OZM_LC_SYMBOL(set##_enc);              \
  int set##_dec(uint8_t *k, const uint8_t *c, const uint8_t *dk) OZM_LC_SYMBOL(set##_dec);        \
  int set##_modulus_check(const uint8_t *ek) OZM_LC_SYMBOL(set##_modulus_check);                  \
  int set##_hash_check(const uint8_t *dk) OZM_LC_SYMBOL(set##_hash_check);                        \
  int set##_keypair_check_hook(const uint8_t *ek, const uint8_t *dk)                              \
      OZM_LC_SYMBOL(set##_keypair_check_hook);

OZM_LC_MLKEM_DECLARE(mlkem512)
OZM_LC_MLKEM_DECLARE(mlkem768)
OZM_LC_MLKEM_DECLARE(mlkem1024)
#undef OZM_LC_MLKEM_DECLARE

}  // namespace ozm_lc

#endif  // OZM_LC_MLKEM_H
