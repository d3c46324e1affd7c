// RSA encryption and decryption with PKCS #1 v1.5 type 2 padding, OAEP or
// none. The decoders look at every byte with masks; only the final verdict
// and the message length are let out.

#include <string.h>

#include "fipsmodule/rsa/internal.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/rand.h"
#include "ozm_lc/rsa.h"
#include "ozm_lc/rsa_asn1.h"

namespace ozm_lc {

namespace {

// Pads and encrypts with a public key, and decrypts and unpads with a private one. A key whose
// method table has its own encrypt or decrypt hook is sent there first, and the built-in path is
// skipped. Otherwise encryption builds a block of rsa_size bytes, reads it as an integer and
// exponentiates it, while decryption runs the private transform and hands the block to the
// matching decoder. The padded functions return 1 or 0 and give the length through out_len; the
// int forms at the end turn that into a length or -1.
constexpr size_t kMaxDigest = 64;

#define RSA_ERR(reason) OZM_PUT_ERROR(RSA, (reason))

// out ^= MGF1(seed) over |len| bytes.
int mgf1_xor(uint8_t *out, size_t len, const uint8_t *seed, size_t seed_len,
             const DigestMethod *md) {
  // Asks for one byte when len is 0, so that a null result can be read as failure whatever the
  // allocator does with a size of zero.
  uint8_t *mask = static_cast<uint8_t *>(mem_alloc(len == 0 ? 1 : len));
  if (mask == nullptr) return 0;
  int ok = rsa_mgf1_mask(mask, len, seed, seed_len, md);
  if (ok) {
    for (size_t i = 0; i < len; i++) out[i] ^= mask[i];
  }
  mem_free(mask);
  return ok;
}

}  // namespace

// Fills the buffer, then redraws each zero byte on its own until it is nonzero. The padding must
// hold no zero, because the decoder takes the first zero after the two header bytes as its end.
void rand_nonzero_bytes(uint8_t *out, size_t len) {
  rand_fill_bytes(out, len);
  for (size_t i = 0; i < len; i++) {
    while (out[i] == 0) rand_fill_bytes(out + i, 1);
  }
}

// Lays out 00 02, nonzero random bytes, 00 and the message. With len 256 and a 32 byte message, ps
// is 221, the separator lands at index 223 and the message fills 224 to 255. The 11 is three fixed
// bytes plus at least eight of padding.
int rsa_pkcs1_type2_pad(uint8_t *out, size_t len, const uint8_t *msg, size_t msg_len) {
  if (len < 11) {
    RSA_ERR(OZM_RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  // Relies on the check above, since len - 11 would wrap for a shorter block.
  if (msg_len > len - 11) {
    RSA_ERR(OZM_RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  const size_t ps = len - msg_len - 3;
  out[0] = 0;
  out[1] = 2;
  rand_nonzero_bytes(out + 2, ps);
  out[2 + ps] = 0;
  if (msg_len > 0) memcpy(out + 3 + ps, msg, msg_len);
  return 1;
}

int rsa_pkcs1_type2_unpad(uint8_t *out, size_t *out_len, size_t capacity, const uint8_t *in,
                          size_t len) {
  if (len == 0) {
    RSA_ERR(OZM_RSA_R_EMPTY_PUBLIC_KEY);
    return 0;
  }
  if (len < 11) {
    RSA_ERR(OZM_RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  crypto_word_t good = constant_time_is_zero_w(in[0]) & constant_time_eq_w(in[1], 2);
  crypto_word_t looking = ~static_cast<crypto_word_t>(0), zero_index = 0;
  // looking stays all ones until the first zero byte, so zero_index keeps the first hit and zeros
  // inside the message cannot move it. The loop runs to the end of the block instead of stopping
  // at the separator, which would reveal its position.
  for (size_t i = 2; i < len; i++) {
    crypto_word_t is_zero = constant_time_is_zero_w(in[i]);
    zero_index = constant_time_select_w(looking & is_zero, i, zero_index);
    looking &= ~is_zero;
  }
  // A separator, and at least eight bytes of padding before it.
  good &= ~looking & constant_time_ge_w(zero_index, 2 + 8);
  // A separator at index 223 of 256 gives 32. If none was found, zero_index is still 0 and this
  // value means nothing, but good is already cleared by then.
  const crypto_word_t msg_len = len - zero_index - 1;
  good &= constant_time_ge_w(capacity, msg_len);
  if (!constant_time_declassify_int(static_cast<int>(good & 1))) {
    RSA_ERR(OZM_RSA_R_PKCS_DECODING_ERROR);
    return 0;
  }
  const size_t n = static_cast<size_t>(msg_len);
  // Only after the verdict has passed may the length steer the branch and the copy size below.
  ct_public(&n, sizeof(n));
  if (n > 0) memcpy(out, in + len - n, n);
  *out_len = n;
  return 1;
}

// Lays out 00, a seed of h bytes, then db: label hash, zeros, 01 and the message. A null md means
// SHA-1, and a null mgf1_md follows md. With len 256 and h 20, db_len is 235 and the longest
// message is 214 bytes.
int rsa_oaep_pad(uint8_t *out, size_t len, const uint8_t *msg, size_t msg_len, const uint8_t *label,
                 size_t label_len, const DigestMethod *md, const DigestMethod *mgf1_md) {
  if (md == nullptr) md = digest_sha1();
  if (mgf1_md == nullptr) mgf1_md = md;
  const size_t h = md->md_size;
  if (len < 2 * h + 2) {
    RSA_ERR(OZM_RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  if (msg_len > len - 2 * h - 2) {
    RSA_ERR(OZM_RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  out[0] = 0;
  uint8_t *seed = out + 1, *db = out + 1 + h;
  const size_t db_len = len - h - 1;
  unsigned digest_len;
  if (!digest_oneshot(label, label_len, db, &digest_len, md, nullptr)) return 0;
  // For len 256, h 20 and a 16 byte message, this clears 198 bytes, db[20] to db[217]; the 01 goes
  // to db[218] and the message starts at db[219].
  memset(db + h, 0, len - msg_len - 2 * h - 2);
  db[db_len - msg_len - 1] = 0x01;
  if (msg_len > 0) memcpy(db + db_len - msg_len, msg, msg_len);
  rand_fill_bytes(seed, h);
  // The order matters: db is masked from the plain seed, then the seed from the masked db.
  return mgf1_xor(db, db_len, seed, h, mgf1_md) && mgf1_xor(seed, h, db, db_len, mgf1_md);
}

int rsa_oaep_unpad(uint8_t *out, size_t *out_len, size_t capacity, const uint8_t *in, size_t len,
                   const uint8_t *label, size_t label_len, const DigestMethod *md,
                   const DigestMethod *mgf1_md) {
  if (md == nullptr) md = digest_sha1();
  if (mgf1_md == nullptr) mgf1_md = md;
  const size_t h = md->md_size;
  if (len < 2 * h + 2) {
    RSA_ERR(OZM_RSA_R_OAEP_DECODING_ERROR);
    return 0;
  }
  const size_t db_len = len - h - 1;
  uint8_t *db = static_cast<uint8_t *>(mem_alloc(db_len));
  if (db == nullptr) return 0;
  // Both arrays hold kMaxDigest bytes, so md_size must not exceed 64.
  uint8_t seed[kMaxDigest], label_hash[kMaxDigest];
  unsigned digest_len;
  int ok = 0;
  memcpy(seed, in + 1, h);
  memcpy(db, in + 1 + h, db_len);
  // Reverses the encoder: the seed is unmasked first, from the still masked db, and only then can
  // it unmask db.
  if (!mgf1_xor(seed, h, db, db_len, mgf1_md) || !mgf1_xor(db, db_len, seed, h, mgf1_md) ||
      !digest_oneshot(label, label_len, label_hash, &digest_len, md, nullptr)) {
    goto out;
  }
  {
    // The leading byte, label hash and padding all feed one mask and one error, so a caller cannot
    // tell which of them was wrong.
    crypto_word_t good = constant_time_is_zero_w(mem_const_time_compare(db, label_hash, h)) &
                         constant_time_is_zero_w(in[0]);
    crypto_word_t looking = ~static_cast<crypto_word_t>(0), one_index = 0, bad_before = 0;
    // Starts after the label hash. Zeros are passed over, the first 01 fixes one_index, and
    // another value before it sets bad_before. Bytes after the 01 are still visited but change
    // nothing, as looking is 0.
    for (size_t i = h; i < db_len; i++) {
      crypto_word_t is_one = constant_time_eq_w(db[i], 1), is_zero = constant_time_is_zero_w(db[i]);
      one_index = constant_time_select_w(looking & is_one, i, one_index);
      bad_before |= looking & ~is_one & ~is_zero;
      looking &= ~is_one;
    }
    good &= ~bad_before & ~looking;
    if (!constant_time_declassify_int(static_cast<int>(good & 1))) {
      RSA_ERR(OZM_RSA_R_OAEP_DECODING_ERROR);
      goto out;
    }
    // Continuing the 16 byte example, one_index 218 gives start 219 and n = 235 - 219 = 16.
    const size_t start = static_cast<size_t>(one_index) + 1;
    ct_public(&start, sizeof(start));
    const size_t n = db_len - start;
    if (n > capacity) {
      RSA_ERR(OZM_RSA_R_DATA_TOO_LARGE);
      goto out;
    }
    if (n > 0) memcpy(out, db + start, n);
    *out_len = n;
    ok = 1;
  }
out:
  mem_secure_zero(seed, sizeof(seed));
  mem_free(db);
  return ok;
}

int rsa_public_encrypt_padded(RsaKey *key, size_t *out_len, uint8_t *out, size_t capacity,
                              const uint8_t *in, size_t in_len, int padding) {
  if (key->method->encrypt != nullptr) {
    return rsa_from_hook(key->method->encrypt(rsa_capacity_int(capacity), in, out, key, padding),
                         out_len);
  }
  if (key->n == nullptr || key->e == nullptr) {
    RSA_ERR(OZM_RSA_R_VALUE_MISSING);
    return 0;
  }
  if (!rsa_check_public_key(key)) return 0;
  const size_t k = rsa_size(key);
  if (capacity < k) {
    RSA_ERR(OZM_RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  BnScratchPool *pool = bn_ctx_alloc();
  if (pool == nullptr) return 0;
  bn_ctx_open_frame(pool);
  BigNum *f = bn_ctx_take(pool), *result = bn_ctx_take(pool);
  uint8_t *buf = static_cast<uint8_t *>(mem_alloc(k));
  // Failures are gathered in ok instead of returning, because the pool frame, the pool and buf
  // must all be released at the end.
  int ok = f != nullptr && result != nullptr && buf != nullptr;
  if (ok) {
    switch (padding) {
      case RSA_PAD_PKCS1:
        ok = rsa_pkcs1_type2_pad(buf, k, in, in_len);
        break;
      case RSA_PAD_NONE:
        ok = rsa_no_padding_copy(buf, k, in, in_len);
        break;
      case RSA_PAD_OAEP:
        ok = rsa_oaep_pad(buf, k, in, in_len, nullptr, 0, nullptr, nullptr);
        break;
      default:
        RSA_ERR(OZM_RSA_R_UNKNOWN_PADDING_TYPE);
        ok = 0;
    }
  }
  if (ok && bn_from_be_bytes(buf, k, f) == nullptr) ok = 0;
  // PKCS #1 and OAEP blocks begin with a zero byte, so this mainly concerns unpadded input. A
  // value not below key->n would be reduced, and decryption could not give it back.
  if (ok && BN_ucmp(f, key->n) >= 0) {
    RSA_ERR(OZM_RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
    ok = 0;
  }
  ok = ok && bn_mont_ctx_get_or_create(&key->mont_n, &key->lock, key->n, pool) &&
       bn_mod_exp_mont(result, f, key->e, key->n, pool, key->mont_n);
  if (ok && !bn_to_be_bytes_padded(out, k, result)) {
    RSA_ERR(OZM_ERR_R_INTERNAL_ERROR);
    ok = 0;
  }
  if (ok) *out_len = k;
  bn_ctx_close_frame(pool);
  bn_ctx_release(pool);
  mem_free(buf);
  return ok;
}

int rsa_private_decrypt_padded(RsaKey *key, size_t *out_len, uint8_t *out, size_t capacity,
                               const uint8_t *in, size_t in_len, int padding) {
  if (key->method->decrypt != nullptr) {
    return rsa_from_hook(key->method->decrypt(rsa_capacity_int(capacity), in, out, key, padding),
                         out_len);
  }
  const size_t k = rsa_size(key);
  if (capacity < k) {
    RSA_ERR(OZM_RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  // Without padding the transform writes straight into out, which has room for k bytes by the
  // check above. The other modes decode from a separate block, and the free at the end must skip
  // buf when it is out itself.
  uint8_t *buf = padding == RSA_PAD_NONE ? out : static_cast<uint8_t *>(mem_alloc(k));
  if (buf == nullptr) return 0;
  int ok = 0;
  if (in_len != k) {
    RSA_ERR(OZM_RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN);
  } else if (rsa_private_transform_service(key, buf, in, k)) {
    switch (padding) {
      case RSA_PAD_PKCS1:
        // Passing k as the capacity is enough: capacity is at least k, and a decoded message is
        // shorter than the block.
        ok = rsa_pkcs1_type2_unpad(out, out_len, k, buf, k);
        if (!ok) RSA_ERR(OZM_RSA_R_PADDING_CHECK_FAILED);
        break;
      case RSA_PAD_NONE:
        *out_len = k;
        ok = 1;
        break;
      case RSA_PAD_OAEP:
        ok = rsa_oaep_unpad(out, out_len, k, buf, k, nullptr, 0, nullptr, nullptr);
        if (!ok) RSA_ERR(OZM_RSA_R_PADDING_CHECK_FAILED);
        break;
      default:
        RSA_ERR(OZM_RSA_R_UNKNOWN_PADDING_TYPE);
    }
  }
  if (buf != out) mem_free(buf);
  return ok;
}

namespace {

typedef int (*PaddedOp)(RsaKey *, size_t *, uint8_t *, size_t, const uint8_t *, size_t, int);

// There is no size argument, so out must have room for rsa_size(key) bytes even if the decrypted
// message is short. Failure is -1, which leaves 0 free for an empty message.
int int_form(PaddedOp op, size_t in_len, const uint8_t *in, uint8_t *out, RsaKey *key,
             int padding) {
  size_t out_len;
  if (!op(key, &out_len, out, rsa_size(key), in, in_len, padding)) return -1;
  if (out_len > 0x7fffffff) {
    RSA_ERR(OZM_ERR_R_OVERFLOW);
    return -1;
  }
  return static_cast<int>(out_len);
}

}  // namespace

int rsa_public_encrypt(size_t in_len, const uint8_t *in, uint8_t *out, RsaKey *key, int padding) {
  return int_form(rsa_public_encrypt_padded, in_len, in, out, key, padding);
}
int rsa_private_decrypt(size_t in_len, const uint8_t *in, uint8_t *out, RsaKey *key, int padding) {
  return int_form(rsa_private_decrypt_padded, in_len, in, out, key, padding);
}
// A private key operation on caller data is raw signing, so it goes to the signing service and not
// to the encryption code above.
int rsa_private_encrypt(size_t in_len, const uint8_t *in, uint8_t *out, RsaKey *key, int padding) {
  return int_form(rsa_sign_raw_service, in_len, in, out, key, padding);
}
int rsa_public_decrypt(size_t in_len, const uint8_t *in, uint8_t *out, RsaKey *key, int padding) {
  return int_form(rsa_verify_raw_service, in_len, in, out, key, padding);
}

}  // namespace ozm_lc
