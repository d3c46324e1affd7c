// SHA-1 and the SHA-2 family (SHA-224, SHA-256, SHA-384, SHA-512,
// SHA-512/224, SHA-512/256) over caller-owned state records.
//
//   ozm_lc::Sha256State st;
//   ozm_lc::SHA256_Init(&st);
//   ozm_lc::sha256_update(&st, data, len);   // any number of times
//   uint8_t digest[ozm_lc::OZM_SHA256_DIGEST_LENGTH];
//   ozm_lc::SHA256_Final(digest, &st);        // spends the state
//
//   ozm_lc::sha256_oneshot(data, len, digest); // the same in one call
//
// A Final spends the state: initialise it again before reuse. The chaining
// state of a record that sits on a block boundary can be exported and
// imported (HMAC's precomputed keys); chaining words travel big-endian.
// Compression runs through a kernel chosen by processor capability at every
// call; every kernel computes the same function.
#ifndef OZM_LC_SHA_H
#define OZM_LC_SHA_H

#include "ozm_lc/base.h"

namespace ozm_lc {

// Lets callers hash a message in pieces, hash it in one call, or stop on a block boundary and
// resume from a saved state. Seven hashes share three records, so the record's type alone does not
// say which hash is running in a Sha256State or Sha512State; the Init or import that filled it
// decides that. Updates then carry the record forward until a Final writes the digest. The lengths
// below size the callers' buffers: digest lengths for a Final or one-shot, chaining lengths for an
// import or export.
enum : unsigned {
  OZM_SHA_CBLOCK = 64,
  OZM_SHA_DIGEST_LENGTH = 20,
  // Seven of the eight 32-bit words in Sha256State::h: 7 * 4 = 28 bytes.
  OZM_SHA224_DIGEST_LENGTH = 28,
  OZM_SHA256_CBLOCK = 64,
  OZM_SHA256_DIGEST_LENGTH = 32,
  OZM_SHA384_DIGEST_LENGTH = 48,
  OZM_SHA512_CBLOCK = 128,
  OZM_SHA512_DIGEST_LENGTH = 64,
  // Three and a half 64-bit words, so this digest ends in the middle of a word of Sha512State::h.
  OZM_SHA512_224_DIGEST_LENGTH = 28,
  OZM_SHA512_256_DIGEST_LENGTH = 32,
  // Chaining lengths cover the whole h array, not the digest: 5 * 4 = 20, 8 * 4 = 32 and 8 * 8 =
  // 64 bytes. A buffer sized by the digest is too small for the truncated variants; SHA-384 has a
  // 48-byte digest but exports 64 bytes.
  OZM_SHA1_CHAINING_LENGTH = 20,
  OZM_SHA256_CHAINING_LENGTH = 32,
  OZM_SHA512_CHAINING_LENGTH = 64,
};

// Has no md_len, unlike the two records below, because SHA-1 has a single digest length.
struct Sha1State {
  uint32_t h[5];
  // Low half of the 64-bit message length in bits that SHA-1 padding ends with. A message of 2^29
  // bytes is 2^32 bits, which is low 0 and high 1.
  uint32_t bits_low;
  uint32_t bits_high;
  // Room for exactly one block, to hold input that does not fill one yet. After 100 bytes, one
  // block of 64 is complete and 36 bytes are left over.
  uint8_t block[64];
  uint32_t block_len;
};

// SHA-224 and SHA-256.
struct Sha256State {
  uint32_t h[8];
  uint32_t bits_low;
  uint32_t bits_high;
  uint8_t block[64];
  uint32_t block_len;
  // Digest length in bytes, 28 or 32; it tells SHA-224 from SHA-256 in this shared record.
  uint32_t md_len;
};

// SHA-384, SHA-512, SHA-512/224 and SHA-512/256.
struct Sha512State {
  uint64_t h[8];
  // The SHA-512 family pads with a 128-bit length, hence two 64-bit halves here where the smaller
  // hashes have two 32-bit ones.
  uint64_t bits_low;
  uint64_t bits_high;
  uint8_t block[128];
  uint32_t block_len;
  // Digest length in bytes: 28, 32, 48 or 64, one value for each of the four variants.
  uint32_t md_len;
};

// SHA-1.
int SHA1_Init(Sha1State *state) OZM_LC_SYMBOL(SHA1_Init);
// How the message is cut into calls does not affect the digest: 10 bytes and then 90 hash like 100
// at once.
int sha1_update(Sha1State *state, const void *data, size_t len) OZM_LC_SYMBOL(sha1_update);
// The array bound on out is documentation: C++ passes a plain pointer, so the compiler does not
// catch a buffer shorter than 20 bytes. The same goes for the other array parameters here.
int SHA1_Final(uint8_t out[OZM_SHA_DIGEST_LENGTH], Sha1State *state) OZM_LC_SYMBOL(SHA1_Final);
uint8_t *sha1_oneshot(const uint8_t *data, size_t len, uint8_t out[OZM_SHA_DIGEST_LENGTH])
    OZM_LC_SYMBOL(sha1_oneshot);
void sha1_transform(Sha1State *state, const uint8_t block[OZM_SHA_CBLOCK])
    OZM_LC_SYMBOL(sha1_transform);
// Needs the length n as well as h, because the final padding encodes the length of the whole
// message, including the part hashed before the export.
int sha1_init_from_state(Sha1State *state, const uint8_t h[OZM_SHA1_CHAINING_LENGTH], uint64_t n)
    OZM_LC_SYMBOL(sha1_init_from_state);
int sha1_export_state(const Sha1State *state, uint8_t out_h[OZM_SHA1_CHAINING_LENGTH],
                      uint64_t *out_n) OZM_LC_SYMBOL(sha1_export_state);

// SHA-224 and SHA-256.
int SHA224_Init(Sha256State *state) OZM_LC_SYMBOL(SHA224_Init);
int sha224_update(Sha256State *state, const void *data, size_t len) OZM_LC_SYMBOL(sha224_update);
int SHA224_Final(uint8_t out[OZM_SHA224_DIGEST_LENGTH], Sha256State *state)
    OZM_LC_SYMBOL(SHA224_Final);
uint8_t *sha224_oneshot(const uint8_t *data, size_t len, uint8_t out[OZM_SHA224_DIGEST_LENGTH])
    OZM_LC_SYMBOL(sha224_oneshot);
int SHA256_Init(Sha256State *state) OZM_LC_SYMBOL(SHA256_Init);
int sha256_update(Sha256State *state, const void *data, size_t len) OZM_LC_SYMBOL(sha256_update);
int SHA256_Final(uint8_t out[OZM_SHA256_DIGEST_LENGTH], Sha256State *state)
    OZM_LC_SYMBOL(SHA256_Final);
uint8_t *sha256_oneshot(const uint8_t *data, size_t len, uint8_t out[OZM_SHA256_DIGEST_LENGTH])
    OZM_LC_SYMBOL(sha256_oneshot);
// Takes one whole 64-byte block and no length, so a shorter tail cannot be passed here; it has to
// go through sha256_update.
void sha256_transform(Sha256State *state, const uint8_t block[OZM_SHA256_CBLOCK])
    OZM_LC_SYMBOL(sha256_transform);
// The count is in blocks, not bytes: 3 means that 192 bytes are read from data.
void sha256_blocks(Sha256State *state, const uint8_t *data, size_t num_blocks)
    OZM_LC_SYMBOL(sha256_blocks);
// Finishes with |md_len| bytes; 0 when that is not the state's own length.
int sha256_final_md(uint8_t *out, size_t md_len, Sha256State *state) OZM_LC_SYMBOL(sha256_final_md);
// Takes all 32 chaining bytes although a SHA-224 digest has 28; the eighth word still feeds the
// next compression.
int sha224_init_from_state(Sha256State *state, const uint8_t h[OZM_SHA256_CHAINING_LENGTH],
                           uint64_t n) OZM_LC_SYMBOL(sha224_init_from_state);
int sha256_init_from_state(Sha256State *state, const uint8_t h[OZM_SHA256_CHAINING_LENGTH],
                           uint64_t n) OZM_LC_SYMBOL(sha256_init_from_state);
// One import for both variants, so md_len has to name the one wanted: 28 for SHA-224, 32 for
// SHA-256.
int sha256_ctx_from_chaining_state(Sha256State *state, size_t md_len,
                                   const uint8_t h[OZM_SHA256_CHAINING_LENGTH], uint64_t n)
    OZM_LC_SYMBOL(sha256_ctx_from_chaining_state);
int sha224_export_state(const Sha256State *state, uint8_t out_h[OZM_SHA256_CHAINING_LENGTH],
                        uint64_t *out_n) OZM_LC_SYMBOL(sha224_export_state);
int sha256_export_state(const Sha256State *state, uint8_t out_h[OZM_SHA256_CHAINING_LENGTH],
                        uint64_t *out_n) OZM_LC_SYMBOL(sha256_export_state);
int sha256_get_state(const Sha256State *state, uint8_t out_h[OZM_SHA256_CHAINING_LENGTH],
                     uint64_t *out_n) OZM_LC_SYMBOL(sha256_get_state);

// SHA-384, SHA-512, SHA-512/224 and SHA-512/256.
int SHA384_Init(Sha512State *state) OZM_LC_SYMBOL(SHA384_Init);
int SHA512_Init(Sha512State *state) OZM_LC_SYMBOL(SHA512_Init);
// SHA-512/224 and SHA-512/256 start from initial values of their own, so their digests are not
// prefixes of the SHA-512 digest of the same message.
int SHA512_224_Init(Sha512State *state) OZM_LC_SYMBOL(SHA512_224_Init);
int SHA512_256_Init(Sha512State *state) OZM_LC_SYMBOL(SHA512_256_Init);
int sha384_update(Sha512State *state, const void *data, size_t len) OZM_LC_SYMBOL(sha384_update);
int sha512_update(Sha512State *state, const void *data, size_t len) OZM_LC_SYMBOL(sha512_update);
int sha512_224_update(Sha512State *state, const void *data, size_t len)
    OZM_LC_SYMBOL(sha512_224_update);
int sha512_256_update(Sha512State *state, const void *data, size_t len)
    OZM_LC_SYMBOL(sha512_256_update);
int SHA384_Final(uint8_t out[OZM_SHA384_DIGEST_LENGTH], Sha512State *state)
    OZM_LC_SYMBOL(SHA384_Final);
// Finishes with the state's own length (any of the four variants).
int SHA512_Final(uint8_t *out, Sha512State *state) OZM_LC_SYMBOL(SHA512_Final);
int SHA512_224_Final(uint8_t out[OZM_SHA512_224_DIGEST_LENGTH], Sha512State *state)
    OZM_LC_SYMBOL(SHA512_224_Final);
int SHA512_256_Final(uint8_t out[OZM_SHA512_256_DIGEST_LENGTH], Sha512State *state)
    OZM_LC_SYMBOL(SHA512_256_Final);
// The caller's buffer must hold md_len bytes, since out carries no bound of its own.
int sha512_final_md(uint8_t *out, size_t md_len, Sha512State *state) OZM_LC_SYMBOL(sha512_final_md);
uint8_t *sha384_oneshot(const uint8_t *data, size_t len, uint8_t out[OZM_SHA384_DIGEST_LENGTH])
    OZM_LC_SYMBOL(sha384_oneshot);
uint8_t *sha512_oneshot(const uint8_t *data, size_t len, uint8_t out[OZM_SHA512_DIGEST_LENGTH])
    OZM_LC_SYMBOL(sha512_oneshot);
uint8_t *sha512_224_oneshot(const uint8_t *data, size_t len,
                            uint8_t out[OZM_SHA512_224_DIGEST_LENGTH])
    OZM_LC_SYMBOL(sha512_224_oneshot);
uint8_t *sha512_256_oneshot(const uint8_t *data, size_t len,
                            uint8_t out[OZM_SHA512_256_DIGEST_LENGTH])
    OZM_LC_SYMBOL(sha512_256_oneshot);
void sha512_transform(Sha512State *state, const uint8_t block[OZM_SHA512_CBLOCK])
    OZM_LC_SYMBOL(sha512_transform);
int sha384_init_from_state(Sha512State *state, const uint8_t h[OZM_SHA512_CHAINING_LENGTH],
                           uint64_t n) OZM_LC_SYMBOL(sha384_init_from_state);
int sha512_init_from_state(Sha512State *state, const uint8_t h[OZM_SHA512_CHAINING_LENGTH],
                           uint64_t n) OZM_LC_SYMBOL(sha512_init_from_state);
int sha512_224_init_from_state(Sha512State *state, const uint8_t h[OZM_SHA512_CHAINING_LENGTH],
                               uint64_t n) OZM_LC_SYMBOL(sha512_224_init_from_state);
int sha512_256_init_from_state(Sha512State *state, const uint8_t h[OZM_SHA512_CHAINING_LENGTH],
                               uint64_t n) OZM_LC_SYMBOL(sha512_256_init_from_state);
// The four variants have four different digest lengths, so md_len is enough to pick one: 28, 32,
// 48 or 64.
int sha512_ctx_from_chaining_state(Sha512State *state, size_t md_len,
                                   const uint8_t h[OZM_SHA512_CHAINING_LENGTH], uint64_t n)
    OZM_LC_SYMBOL(sha512_ctx_from_chaining_state);
int sha384_export_state(const Sha512State *state, uint8_t out_h[OZM_SHA512_CHAINING_LENGTH],
                        uint64_t *out_n) OZM_LC_SYMBOL(sha384_export_state);
// Takes the record as const, so an export can be made midway and the same record then updated
// further.
int sha512_export_state(const Sha512State *state, uint8_t out_h[OZM_SHA512_CHAINING_LENGTH],
                        uint64_t *out_n) OZM_LC_SYMBOL(sha512_export_state);
int sha512_224_export_state(const Sha512State *state, uint8_t out_h[OZM_SHA512_CHAINING_LENGTH],
                            uint64_t *out_n) OZM_LC_SYMBOL(sha512_224_export_state);
int sha512_256_export_state(const Sha512State *state, uint8_t out_h[OZM_SHA512_CHAINING_LENGTH],
                            uint64_t *out_n) OZM_LC_SYMBOL(sha512_256_export_state);
int sha512_get_state(const Sha512State *state, uint8_t out_h[OZM_SHA512_CHAINING_LENGTH],
                     uint64_t *out_n) OZM_LC_SYMBOL(sha512_get_state);

}  // namespace ozm_lc

#endif  // OZM_LC_SHA_H
