// Signature padding: PKCS #1 v1.5 block type 1, the exact-length copy,
// EMSA-PSS and MGF1. Everything checked here is public (signatures and
// digests), so the checks may branch.

#include <string.h>

#include "fipsmodule/rsa/internal.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/rand.h"

namespace ozm_lc {

namespace {

// Signature blocks are built and checked here before and after the RSA operation itself. The type
// 1 pair writes and parses a 00 01 ff..ff 00 header in front of the message, and the no-padding
// copy accepts only an exact length. The PSS pair shares pss_hash and rsa_mgf1_mask: adding hashes
// the salted digest and masks the data block with the result, while verifying removes the mask,
// recovers the salt and recomputes the hash. Failed checks put an error on the queue and return 0.
constexpr size_t kPkcs1Overhead = 11;
// Sizes the stack buffers that receive digests, so md_size must not exceed 64.
constexpr size_t kMaxDigest = 64;

// H = Hash(8 zero bytes || m_hash || salt).
int pss_hash(uint8_t *out, const DigestMethod *md, const uint8_t *m_hash, const uint8_t *salt,
             size_t salt_len) {
  // The salt may be null when salt_len is 0, since the update is then skipped. The context is
  // cleaned up on failure as well.
  static const uint8_t kZeroes[8] = {0};
  DigestCtx ctx;
  digest_ctx_zero(&ctx);
  int ok = digest_init(&ctx, md) && digest_update(&ctx, kZeroes, sizeof(kZeroes)) &&
           digest_update(&ctx, m_hash, md->md_size) &&
           (salt_len == 0 || digest_update(&ctx, salt, salt_len)) &&
           digest_final_ex(&ctx, out, nullptr);
  digest_ctx_cleanup(&ctx);
  return ok;
}

}  // namespace

int rsa_pkcs1_type1_pad(uint8_t *out, size_t k, const uint8_t *msg, size_t msg_len) {
  if (k < kPkcs1Overhead) {
    RSA_ERROR(OZM_RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  // Testing k first keeps this subtraction from wrapping.
  if (msg_len > k - kPkcs1Overhead) {
    RSA_ERROR(OZM_RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY);
    return 0;
  }
  out[0] = 0;
  out[1] = 1;
  // The limit above guarantees at least eight 0xff bytes. With k = 256 and a 51-byte message, fill
  // is 202, the zero separator lands at index 204 and the message takes 205 to 255.
  size_t fill = k - msg_len - 3;
  memset(out + 2, 0xff, fill);
  out[2 + fill] = 0;
  if (msg_len > 0) memcpy(out + k - msg_len, msg, msg_len);
  return 1;
}

int rsa_pkcs1_type1_check(uint8_t *out, size_t *out_len, size_t capacity, const uint8_t *block,
                          size_t block_len) {
  if (block_len < 2) {
    RSA_ERROR(OZM_RSA_R_DATA_TOO_SMALL);
    return 0;
  }
  if (block[0] != 0 || block[1] != 1) {
    RSA_ERROR(OZM_RSA_R_BLOCK_TYPE_IS_NOT_01);
    return 0;
  }
  size_t pos = 2;
  for (; pos < block_len; pos++) {
    if (block[pos] == 0) break;
    if (block[pos] != 0xff) {
      RSA_ERROR(OZM_RSA_R_BAD_FIXED_HEADER_DECRYPT);
      return 0;
    }
  }
  // The loop ran off the end, so every byte after the header was 0xff and no separator exists.
  if (pos == block_len) {
    RSA_ERROR(OZM_RSA_R_NULL_BEFORE_BLOCK_MISSING);
    return 0;
  }
  // pos is the index of the separator, so eight padding bytes after the two header bytes put it at
  // 10 or later.
  if (pos < 2 + 8) {
    RSA_ERROR(OZM_RSA_R_BAD_PAD_BYTE_COUNT);
    return 0;
  }
  // Whatever follows the separator is the message, possibly empty. A 256-byte block with its
  // separator at 204 yields 51 bytes.
  size_t len = block_len - pos - 1;
  if (len > capacity) {
    RSA_ERROR(OZM_RSA_R_DATA_TOO_LARGE);
    return 0;
  }
  if (len > 0) memcpy(out, block + pos + 1, len);
  *out_len = len;
  return 1;
}

int rsa_no_padding_copy(uint8_t *out, size_t block_len, const uint8_t *in, size_t in_len) {
  if (in_len > block_len) {
    RSA_ERROR(OZM_RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  if (in_len < block_len) {
    RSA_ERROR(OZM_RSA_R_DATA_TOO_SMALL);
    return 0;
  }
  if (in_len > 0) memcpy(out, in, in_len);
  return 1;
}

int rsa_mgf1_mask(uint8_t *out, size_t len, const uint8_t *seed, size_t seed_len,
                  const DigestMethod *md) {
  const size_t md_len = md->md_size;
  DigestCtx ctx;
  digest_ctx_zero(&ctx);
  int ok = 1;
  // Each pass hashes the seed followed by a big-endian counter, and the last block is cut to what
  // remains. For 223 bytes with a 32-byte digest, six passes give 192 bytes and the seventh gives
  // 31.
  for (uint32_t counter = 0; len > 0 && ok; counter++) {
    uint8_t c[4] = {static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
                    static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
    uint8_t block[kMaxDigest];
    // The context is reused: re-zeroing it would drop the last block's state.
    ok = digest_init_ex(&ctx, md, nullptr) && digest_update(&ctx, seed, seed_len) &&
         digest_update(&ctx, c, sizeof(c)) && digest_final_ex(&ctx, block, nullptr);
    size_t take = len < md_len ? len : md_len;
    if (ok) memcpy(out, block, take);
    mem_secure_zero(block, sizeof(block));
    out += take;
    len -= take;
  }
  digest_ctx_cleanup(&ctx);
  return ok;
}

int rsa_pss_add_padding(const RsaKey *key, uint8_t *out, const uint8_t *m_hash,
                        const DigestMethod *md, const DigestMethod *mgf1_md, int salt_len) {
  if (mgf1_md == nullptr) mgf1_md = md;
  const size_t h_len = md->md_size;
  if (BN_is_zero(key->n)) {
    RSA_ERROR(OZM_RSA_R_EMPTY_PUBLIC_KEY);
    return 0;
  }
  // Number of bits the encoding may use in its top byte, with 0 meaning none. A 2048-bit modulus
  // gives 7; a 2049-bit one gives 0, so a zero byte is written first and the encoding starts one
  // byte later.
  const unsigned ms_bits = (BN_num_bits(key->n) - 1) & 7;
  size_t em_len = rsa_size(key);
  uint8_t *em = out;
  if (ms_bits == 0) {
    BN_CHECK(em_len >= 1);
    *em++ = 0;
    em_len--;
  }
  if (em_len < h_len + 2) {
    RSA_ERROR(OZM_RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  if (salt_len < PSS_SALT_LEN_MAX_OR_FOUND) {
    RSA_ERROR(OZM_RSA_R_SLEN_CHECK_FAILED);
    return 0;
  }
  size_t s_len = salt_len == PSS_SALT_LEN_HASH           ? h_len
                 : salt_len == PSS_SALT_LEN_MAX_OR_FOUND ? em_len - h_len - 2
                                                         : static_cast<size_t>(salt_len);
  // The check on em_len above keeps this subtraction from wrapping, and comparing this way round
  // avoids adding to a large s_len.
  if (em_len - h_len - 2 < s_len) {
    RSA_ERROR(OZM_RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  uint8_t *salt = nullptr;
  if (s_len > 0) {
    salt = static_cast<uint8_t *>(mem_alloc(s_len));
    if (salt == nullptr) return 0;
    rand_fill_bytes(salt, s_len);
  }
  const size_t db_len = em_len - h_len - 1;
  uint8_t *h = em + db_len;
  // h sits directly behind the data block, so the mask is written to em without touching its own
  // seed.
  int ok = pss_hash(h, md, m_hash, salt, s_len) && rsa_mgf1_mask(em, db_len, h, h_len, mgf1_md);
  if (ok) {
    // The unmasked block would be zeros, 0x01, then the salt. XOR with zero changes nothing, so
    // only the 0x01 and the salt are applied to the mask. For 256 bytes with a 32-byte digest and
    // salt, the 0x01 falls at offset 190.
    uint8_t *p = em + (em_len - s_len - h_len - 2);
    *p++ ^= 0x01;
    for (size_t i = 0; i < s_len; i++) *p++ ^= salt[i];
    if (ms_bits != 0) em[0] &= static_cast<uint8_t>(0xff >> (8 - ms_bits));
    em[em_len - 1] = 0xbc;
  }
  mem_free(salt);
  return ok;
}

int rsa_pss_verify_padding(const RsaKey *key, const uint8_t *m_hash, const DigestMethod *md,
                           const DigestMethod *mgf1_md, const uint8_t *block, int salt_len) {
  if (mgf1_md == nullptr) mgf1_md = md;
  const size_t h_len = md->md_size;
  if (salt_len == PSS_SALT_LEN_HASH) salt_len = static_cast<int>(h_len);
  if (salt_len < PSS_SALT_LEN_MAX_OR_FOUND) {
    RSA_ERROR(OZM_RSA_R_SLEN_CHECK_FAILED);
    return 0;
  }
  const unsigned ms_bits = (BN_num_bits(key->n) - 1) & 7;
  size_t em_len = rsa_size(key);
  const uint8_t *em = block;
  // For ms_bits of 7 only the top bit must be clear; for 0 the whole first byte must be zero, and
  // it is then skipped.
  if (em_len == 0 || (em[0] & (0xff << ms_bits)) != 0) {
    RSA_ERROR(OZM_RSA_R_FIRST_OCTET_INVALID);
    return 0;
  }
  if (ms_bits == 0) {
    em++;
    em_len--;
  }
  // The sign test comes before the cast, so the negative "found" value never turns into a huge
  // size.
  if (em_len < h_len + 2 || (salt_len >= 0 && em_len < h_len + static_cast<size_t>(salt_len) + 2)) {
    RSA_ERROR(OZM_RSA_R_DATA_TOO_LARGE);
    return 0;
  }
  if (em[em_len - 1] != 0xbc) {
    RSA_ERROR(OZM_RSA_R_LAST_OCTET_INVALID);
    return 0;
  }
  const size_t db_len = em_len - h_len - 1;
  const uint8_t *h = em + db_len;
  uint8_t *db = static_cast<uint8_t *>(mem_alloc(db_len));
  if (db == nullptr) return 0;
  int ok = 0;
  uint8_t h2[kMaxDigest];
  // Declared ahead of the first goto because C++ does not let a jump skip an initialization.
  size_t i = 0;
  if (!rsa_mgf1_mask(db, db_len, h, h_len, mgf1_md)) goto out;
  for (size_t j = 0; j < db_len; j++) db[j] ^= em[j];
  // The signer cleared these bits after masking, so unmasking leaves stray mask bits here that
  // must be dropped before the zero scan.
  if (ms_bits != 0) db[0] &= static_cast<uint8_t>(0xff >> (8 - ms_bits));
  while (db[i] == 0 && i < db_len - 1) i++;
  // The scan stops at the last byte, so an all-zero block fails here without reading past the end.
  // On success i is left at the first salt byte.
  if (db[i++] != 0x01) {
    RSA_ERROR(OZM_RSA_R_SLEN_RECOVERY_FAILED);
    goto out;
  }
  // A negative salt_len accepts whatever length was found; the hash-length choice was turned into
  // a real number earlier.
  if (salt_len >= 0 && db_len - i != static_cast<size_t>(salt_len)) {
    RSA_ERROR(OZM_RSA_R_SLEN_CHECK_FAILED);
    goto out;
  }
  if (!pss_hash(h2, md, m_hash, db + i, db_len - i)) goto out;
  if (memcmp(h2, h, h_len) != 0) {
    RSA_ERROR(OZM_RSA_R_BAD_SIGNATURE);
    goto out;
  }
  ok = 1;
out:
  mem_free(db);
  return ok;
}

}  // namespace ozm_lc
