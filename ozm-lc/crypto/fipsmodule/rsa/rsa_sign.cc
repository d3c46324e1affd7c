// The public operation, raw signing, DigestInfo and the PKCS #1 v1.5 and
// PSS signatures.

#include <string.h>

#include "fipsmodule/rsa/internal.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

// Signs and verifies with RSA at three levels: the raw modular operation, the PKCS #1 v1.5 and PSS
// encodings of a digest, and whole messages that are hashed here first. Signing encodes the digest
// into a block as long as the modulus and runs the private transform on it; verification runs the
// public operation and then checks the recovered bytes against the caller's digest. Hooks in the
// key's method table are consulted before the built-in path for raw signing, raw verification and
// PKCS #1 signing. Buffers allocated here are freed before returning, except the one
// rsa_add_digest_info hands to its caller.
struct DigestInfoPrefix {
  int type;
  uint8_t digest_len;
  uint8_t prefix_len;
  uint8_t prefix[19];
};

// SEQUENCE { AlgorithmIdentifier { OID, NULL }, OCTET STRING header }.
#define NIST_HASH(last, len)                                                                  \
  {                                                                                           \
    0x30, static_cast<uint8_t>(0x11 + (len)), 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, \
        0x65, 0x03, 0x04, 0x02, (last), 0x05, 0x00, 0x04, (len)                               \
  }

// The row with type 0 ends the search in find_prefix, so it must stay last and no real row may use
// type 0. In the macro rows the outer length is 0x11 + len because 17 prefix bytes follow it: for
// a 32-byte digest 17 + 32 = 49, or 0x31.
const DigestInfoPrefix kDigestInfo[] = {
    {4,
     16,
     18,
     {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05,
      0x00, 0x04, 0x10}},
    {64,
     20,
     15,
     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
    {675, 28, 19, NIST_HASH(0x04, 28)},
    {672, 32, 19, NIST_HASH(0x01, 32)},
    {673, 48, 19, NIST_HASH(0x02, 48)},
    {674, 64, 19, NIST_HASH(0x03, 64)},
    {978, 28, 19, NIST_HASH(0x05, 28)},
    {962, 32, 19, NIST_HASH(0x06, 32)},
    {965, 28, 19, NIST_HASH(0x07, 28)},
    {966, 32, 19, NIST_HASH(0x08, 32)},
    {967, 48, 19, NIST_HASH(0x09, 48)},
    {968, 64, 19, NIST_HASH(0x0a, 64)},
    {0, 0, 0, {0}},
};

#undef NIST_HASH

// Linear scan up to the zero row; null means the type has no DigestInfo. RSA_MD5_SHA1_TYPE is
// handled by the callers before they get here.
const DigestInfoPrefix *find_prefix(int type) {
  for (const DigestInfoPrefix *row = kDigestInfo; row->type != 0; row++) {
    if (row->type == type) return row;
  }
  return nullptr;
}

}  // namespace

int rsa_verify_raw(RsaKey *key, size_t *out_len, uint8_t *out, size_t capacity, const uint8_t *in,
                   size_t in_len, int padding) {
  // A hook replaces the whole built-in computation, and rsa_from_hook turns its return value into
  // this function's status and *out_len.
  if (key->method->verify_raw != nullptr) {
    return rsa_from_hook(key->method->verify_raw(rsa_capacity_int(capacity), in, out, key, padding),
                         out_len);
  }
  if (key->n == nullptr || key->e == nullptr) {
    RSA_ERROR(OZM_RSA_R_VALUE_MISSING);
    return 0;
  }
  if (!rsa_check_public_key(key)) return 0;
  const size_t k = rsa_size(key);
  // The output must hold a full modulus length even for PKCS #1, where the recovered payload is
  // shorter.
  if (capacity < k) {
    RSA_ERROR(OZM_RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  if (in_len != k) {
    RSA_ERROR(OZM_RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN);
    return 0;
  }
  BnScratchPool *pool = bn_ctx_alloc();
  if (pool == nullptr) return 0;
  bn_ctx_open_frame(pool);
  BigNum *f = bn_ctx_take(pool);
  BigNum *result = bn_ctx_take(pool);
  // Without padding the block is the result, so it is written straight to out. Otherwise a scratch
  // block is needed, because the padding check reads the block while it fills out.
  uint8_t *buf = padding == RSA_PAD_NONE ? out : static_cast<uint8_t *>(mem_alloc(k));
  int ok = 0;
  if (f == nullptr || result == nullptr || buf == nullptr) goto out;
  if (bn_from_be_bytes(in, in_len, f) == nullptr) goto out;
  // The input must be a reduced residue: f and f + n would give the same result, so a value of n
  // or more is refused rather than reduced.
  if (BN_ucmp(f, key->n) >= 0) {
    RSA_ERROR(OZM_RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
    goto out;
  }
  // The Montgomery context is created on first use and kept on the key; the key's lock is passed
  // along because several threads may share the key.
  if (!bn_mont_ctx_get_or_create(&key->mont_n, &key->lock, key->n, pool) ||
      !bn_mod_exp_mont(result, f, key->e, key->n, pool, key->mont_n)) {
    goto out;
  }
  // Left-pads to exactly k bytes, so leading zeros lost in the number form come back and the
  // padding check sees a full block.
  if (!bn_to_be_bytes_padded(buf, k, result)) {
    RSA_ERROR(OZM_ERR_R_INTERNAL_ERROR);
    goto out;
  }
  switch (padding) {
    case RSA_PAD_PKCS1:
      if (!rsa_pkcs1_type1_check(out, out_len, k, buf, k)) {
        RSA_ERROR(OZM_RSA_R_PADDING_CHECK_FAILED);
        goto out;
      }
      break;
    case RSA_PAD_NONE:
      *out_len = k;
      break;
    default:
      RSA_ERROR(OZM_RSA_R_UNKNOWN_PADDING_TYPE);
      goto out;
  }
  ok = 1;
out:
  // Reached on success and on failure alike. f and result belong to the pool's frame and go with
  // it, while buf is freed only when it is not the caller's own buffer.
  bn_ctx_close_frame(pool);
  bn_ctx_release(pool);
  if (buf != out) mem_free(buf);
  return ok;
}

int rsa_verify_raw_service(RsaKey *key, size_t *out_len, uint8_t *out, size_t capacity,
                           const uint8_t *in, size_t in_len, int padding) {
  return rsa_verify_raw(key, out_len, out, capacity, in, in_len, padding);
}

// The built-in signing path: pad into a scratch block of k bytes, then apply the private transform
// from there into out. *out_len is set only on success, and an unknown padding leaves ok at 0, so
// the transform is skipped.
int rsa_sign_raw_core(RsaKey *key, size_t *out_len, uint8_t *out, size_t capacity,
                      const uint8_t *in, size_t in_len, int padding) {
  const size_t k = rsa_size(key);
  if (capacity < k) {
    RSA_ERROR(OZM_RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  uint8_t *buf = static_cast<uint8_t *>(mem_alloc(k));
  if (buf == nullptr) return 0;
  int ok = 0;
  switch (padding) {
    case RSA_PAD_PKCS1:
      ok = rsa_pkcs1_type1_pad(buf, k, in, in_len);
      break;
    case RSA_PAD_NONE:
      ok = rsa_no_padding_copy(buf, k, in, in_len);
      break;
    default:
      RSA_ERROR(OZM_RSA_R_UNKNOWN_PADDING_TYPE);
  }
  if (ok) ok = rsa_private_transform(key, out, buf, k);
  if (ok) *out_len = k;
  mem_free(buf);
  return ok;
}

// Chooses between the key's own signing hook and rsa_sign_raw_core. PKCS #1 and PSS signing both
// pass through here, so a hook serves both.
int rsa_sign_raw_dispatch(RsaKey *key, size_t *out_len, uint8_t *out, size_t capacity,
                          const uint8_t *in, size_t in_len, int padding) {
  if (key->method->sign_raw != nullptr) {
    return rsa_from_hook(key->method->sign_raw(rsa_capacity_int(capacity), in, out, key, padding),
                         out_len);
  }
  return rsa_sign_raw_core(key, out_len, out, capacity, in, in_len, padding);
}

int rsa_sign_raw_service(RsaKey *key, size_t *out_len, uint8_t *out, size_t capacity,
                         const uint8_t *in, size_t in_len, int padding) {
  return rsa_sign_raw_dispatch(key, out_len, out, capacity, in, in_len, padding);
}

// Accepts only a known type with its exact digest length: type 672 passes with 32 bytes and fails
// with 20. RSA_MD5_SHA1_TYPE is tested first because it has no row in the table.
int rsa_check_digest_length(int type, size_t digest_len) {
  if (type == RSA_MD5_SHA1_TYPE) {
    if (digest_len != SSL_SIG_LENGTH) {
      RSA_ERROR(OZM_RSA_R_INVALID_MESSAGE_LENGTH);
      return 0;
    }
    return 1;
  }
  const DigestInfoPrefix *row = find_prefix(type);
  if (row == nullptr) {
    RSA_ERROR(OZM_RSA_R_UNKNOWN_ALGORITHM_TYPE);
    return 0;
  }
  if (row->digest_len != digest_len) {
    RSA_ERROR(OZM_RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  return 1;
}

// Builds the bytes that get padded: the table prefix followed by the digest, for example 19 + 32 =
// 51 bytes. When *is_alloced is set to 1 the caller must free *out. On failure the outputs are
// untouched, so callers start with *is_alloced at 0.
int rsa_add_digest_info(uint8_t **out, size_t *out_len, int *is_alloced, int type,
                        const uint8_t *digest, size_t digest_len) {
  if (!rsa_check_digest_length(type, digest_len)) return 0;
  // This type is signed bare, without a prefix, so *out aliases the caller's digest and must be
  // neither written nor freed.
  if (type == RSA_MD5_SHA1_TYPE) {
    *out = const_cast<uint8_t *>(digest);
    *out_len = SSL_SIG_LENGTH;
    *is_alloced = 0;
    return 1;
  }
  // Cannot be null here, since rsa_check_digest_length has already found the same row.
  const DigestInfoPrefix *row = find_prefix(type);
  size_t len = row->prefix_len + digest_len;
  if (len < digest_len) {
    RSA_ERROR(OZM_RSA_R_TOO_LONG);
    return 0;
  }
  uint8_t *buf = static_cast<uint8_t *>(mem_alloc(len));
  if (buf == nullptr) return 0;
  memcpy(buf, row->prefix, row->prefix_len);
  memcpy(buf + row->prefix_len, digest, digest_len);
  *out = buf;
  *out_len = len;
  *is_alloced = 1;
  return 1;
}

// There is no capacity argument: out must have room for rsa_size(key) bytes, which is the capacity
// passed on below.
int rsa_sign_pkcs1(int type, const uint8_t *digest, size_t digest_len, uint8_t *out,
                   unsigned *out_len, RsaKey *key) {
  // A hook gets the bare digest and its type and does the encoding itself, so the length is
  // checked here instead of in rsa_add_digest_info.
  if (key->method->sign != nullptr) {
    if (!rsa_check_digest_length(type, digest_len)) return 0;
    BN_CHECK(digest_len <= 64);
    return key->method->sign(type, digest, static_cast<unsigned>(digest_len), out, out_len, key);
  }
  const size_t k = rsa_size(key);
  uint8_t *msg = nullptr;
  size_t msg_len = 0, sig_len = 0;
  int is_alloced = 0;
  if (!rsa_add_digest_info(&msg, &msg_len, &is_alloced, type, digest, digest_len)) return 0;
  int ok = rsa_sign_raw_dispatch(key, &sig_len, out, k, msg, msg_len, RSA_PAD_PKCS1);
  // The length is reported as unsigned, so one that needs more than 32 bits must fail rather than
  // be cut short.
  if (ok && sig_len > 0xFFFFFFFFu) {
    RSA_ERROR(OZM_ERR_R_OVERFLOW);
    ok = 0;
  }
  if (ok) *out_len = static_cast<unsigned>(sig_len);
  if (is_alloced) mem_free(msg);
  return ok;
}

int rsa_sign_pkcs1_service(int type, const uint8_t *digest, size_t digest_len, uint8_t *out,
                           unsigned *out_len, RsaKey *key) {
  return rsa_sign_pkcs1(type, digest, digest_len, out, out_len, key);
}

// Rebuilds the encoding the signer must have used and compares it whole with the recovered bytes,
// so no DigestInfo from the signature is ever parsed.
int rsa_verify_pkcs1(int type, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
                     size_t sig_len, RsaKey *key) {
  if (key->n == nullptr || key->e == nullptr) {
    RSA_ERROR(OZM_RSA_R_VALUE_MISSING);
    return 0;
  }
  const size_t k = rsa_size(key);
  if (type == RSA_MD5_SHA1_TYPE && digest_len != SSL_SIG_LENGTH) {
    RSA_ERROR(OZM_RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  uint8_t *buf = static_cast<uint8_t *>(mem_alloc(k));
  if (buf == nullptr) return 0;
  uint8_t *expected = nullptr;
  size_t recovered_len = 0, expected_len = 0;
  int is_alloced = 0, ok = 0;
  if (rsa_verify_raw(key, &recovered_len, buf, k, sig, sig_len, RSA_PAD_PKCS1) &&
      rsa_add_digest_info(&expected, &expected_len, &is_alloced, type, digest, digest_len)) {
    // Lengths are compared first so that memcmp stays within the recovered bytes.
    if (recovered_len != expected_len) {
      RSA_ERROR(OZM_RSA_R_BAD_SIGNATURE);
    } else if (memcmp(buf, expected, expected_len) != 0) {
      RSA_ERROR(OZM_RSA_R_MISMATCHED_SIGNATURE);
    } else {
      ok = 1;
    }
  }
  mem_free(buf);
  if (is_alloced) mem_free(expected);
  return ok;
}

int rsa_verify_pkcs1_service(int type, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
                             size_t sig_len, RsaKey *key) {
  return rsa_verify_pkcs1(type, digest, digest_len, sig, sig_len, key);
}

// The PSS encoding fills a whole block of k bytes, so the signing step runs without further
// padding. If encoding fails, the && keeps the key from being used.
int rsa_sign_pss(RsaKey *key, size_t *out_len, uint8_t *out, size_t capacity, const uint8_t *digest,
                 size_t digest_len, const DigestMethod *md, const DigestMethod *mgf1_md,
                 int salt_len) {
  if (digest_len != md->md_size) {
    RSA_ERROR(OZM_RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  const size_t k = rsa_size(key);
  uint8_t *em = static_cast<uint8_t *>(mem_alloc(k));
  if (em == nullptr) return 0;
  int ok = rsa_pss_add_padding(key, em, digest, md, mgf1_md, salt_len) &&
           rsa_sign_raw_service(key, out_len, out, capacity, em, k, RSA_PAD_NONE);
  mem_free(em);
  return ok;
}

// Recovers the encoded block with the unpadded public operation, then leaves the salt and hash
// check to rsa_pss_verify_padding. Only n is tested here; the built-in raw operation tests e.
int rsa_verify_pss(RsaKey *key, const uint8_t *digest, size_t digest_len, const DigestMethod *md,
                   const DigestMethod *mgf1_md, int salt_len, const uint8_t *sig, size_t sig_len) {
  if (digest_len != md->md_size) {
    RSA_ERROR(OZM_RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  if (key->n == nullptr) {
    RSA_ERROR(OZM_RSA_R_VALUE_MISSING);
    return 0;
  }
  const size_t k = rsa_size(key);
  // Asks for at least one byte, so that a zero size cannot be mistaken for a failed allocation.
  uint8_t *em = static_cast<uint8_t *>(mem_alloc(k == 0 ? 1 : k));
  if (em == nullptr) return 0;
  size_t em_len = 0;
  int ok = 0;
  if (rsa_verify_raw_service(key, &em_len, em, k, sig, sig_len, RSA_PAD_NONE)) {
    if (em_len != k) {
      RSA_ERROR(OZM_ERR_R_INTERNAL_ERROR);
    } else {
      ok = rsa_pss_verify_padding(key, digest, md, mgf1_md, em, salt_len);
    }
  }
  mem_free(em);
  return ok;
}

// Hashes msg with md and signs the digest. The 64-byte buffer fits the longest digest in the
// table, and the type that selects the prefix comes from md, so hash and DigestInfo agree.
int rsa_sign_message_pkcs1(const DigestMethod *md, const uint8_t *msg, size_t msg_len, uint8_t *out,
                           unsigned *out_len, RsaKey *key) {
  uint8_t digest[64];
  unsigned digest_len;
  if (!digest_oneshot(msg, msg_len, digest, &digest_len, md, nullptr)) return 0;
  return rsa_sign_pkcs1(static_cast<int>(digest_md_type(md)), digest, digest_len, out, out_len,
                        key);
}

int rsa_verify_message_pkcs1(const DigestMethod *md, const uint8_t *msg, size_t msg_len,
                             const uint8_t *sig, size_t sig_len, RsaKey *key) {
  uint8_t digest[64];
  unsigned digest_len;
  if (!digest_oneshot(msg, msg_len, digest, &digest_len, md, nullptr)) return 0;
  return rsa_verify_pkcs1(static_cast<int>(digest_md_type(md)), digest, digest_len, sig, sig_len,
                          key);
}

}  // namespace ozm_lc
