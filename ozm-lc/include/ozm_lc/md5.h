// MD4 (RFC 1320) and MD5 (RFC 1321), for legacy formats only.
//
//   ozm_lc::Md5State st;
//   ozm_lc::MD5_Init(&st);
//   ozm_lc::md5_update(&st, data, len);
//   uint8_t digest[ozm_lc::OZM_MD5_DIGEST_LENGTH];
//   ozm_lc::MD5_Final(digest, &st);           // spends the state
//
// MD5's chaining state can be exported on a block boundary and imported
// again (HMAC's precomputed keys); its words travel big-endian there, unlike
// the little-endian digest.
#ifndef OZM_LC_MD5_H
#define OZM_LC_MD5_H

#include "ozm_lc/base.h"

namespace ozm_lc {

enum : unsigned {
  OZM_MD4_CBLOCK = 64,
  OZM_MD4_DIGEST_LENGTH = 16,
  OZM_MD5_CBLOCK = 64,
  OZM_MD5_DIGEST_LENGTH = 16,
  OZM_MD5_CHAINING_LENGTH = 16,
};

struct Md4State {
  uint32_t h[4];
  uint32_t bits_low;
  uint32_t bits_high;
  uint8_t block[64];
  uint32_t block_len;
};

struct Md5State {
  uint32_t h[4];
  uint32_t bits_low;
  uint32_t bits_high;
  uint8_t block[64];
  uint32_t block_len;
};

int MD4_Init(Md4State *state) OZM_LC_SYMBOL(MD4_Init);
int md4_update(Md4State *state, const void *data, size_t len) OZM_LC_SYMBOL(md4_update);
int MD4_Final(uint8_t out[OZM_MD4_DIGEST_LENGTH], Md4State *state) OZM_LC_SYMBOL(MD4_Final);
uint8_t *md4_oneshot(const uint8_t *data, size_t len, uint8_t out[OZM_MD4_DIGEST_LENGTH])
    OZM_LC_SYMBOL(md4_oneshot);
void md4_transform(Md4State *state, const uint8_t block[OZM_MD4_CBLOCK])
    OZM_LC_SYMBOL(md4_transform);
// The portable MD4 compression over |num_blocks| blocks (0 changes nothing).
void md4_block(uint32_t *state, const uint8_t *data, size_t num_blocks) OZM_LC_SYMBOL(md4_block);

int MD5_Init(Md5State *state) OZM_LC_SYMBOL(MD5_Init);
int md5_update(Md5State *state, const void *data, size_t len) OZM_LC_SYMBOL(md5_update);
int MD5_Final(uint8_t out[OZM_MD5_DIGEST_LENGTH], Md5State *state) OZM_LC_SYMBOL(MD5_Final);
uint8_t *md5_oneshot(const uint8_t *data, size_t len, uint8_t out[OZM_MD5_DIGEST_LENGTH])
    OZM_LC_SYMBOL(md5_oneshot);
void md5_transform(Md5State *state, const uint8_t block[OZM_MD5_CBLOCK])
    OZM_LC_SYMBOL(md5_transform);
// The MD5 compression over |num_blocks| blocks (0 changes nothing).
void md5_block_x86_64(uint32_t *state, const uint8_t *data, size_t num_blocks)
    OZM_LC_SYMBOL(md5_block_x86_64);
int md5_init_from_state(Md5State *state, const uint8_t h[OZM_MD5_CHAINING_LENGTH], uint64_t n)
    OZM_LC_SYMBOL(md5_init_from_state);
int md5_export_state(const Md5State *state, uint8_t out_h[OZM_MD5_CHAINING_LENGTH], uint64_t *out_n)
    OZM_LC_SYMBOL(md5_export_state);

}  // namespace ozm_lc

#endif  // OZM_LC_MD5_H
