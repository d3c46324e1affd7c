/*
 * Runs a 16-byte block cipher, passed in as a function pointer, over longer data in CTR, CBC, OFB,
 * CFB and XTS modes. Except in XTS, the chaining state lives in the caller's ivec and is written
 * back, so consecutive calls continue one message. The CTR, OFB and 128-bit CFB routines also keep
 * in *num how many bytes of the current key stream block are used: they first finish that block,
 * then take whole blocks, then start a new block for the tail. CBC handles whole blocks only, and
 * XTS takes a complete data unit per call, with ciphertext stealing for a partial last block.
 */
#include <assert.h>
#include <string.h>

#include "fipsmodule/modes/internal.h"
#include "ozm_lc/constant_time.h"

namespace ozm_lc {

namespace {

// Both inputs are copied to locals before out is written, so out may be the same buffer as a or b
// and no pointer needs 8-byte alignment.
inline void xor_block(uint8_t *out, const uint8_t *a, const uint8_t *b) {
  uint64_t x[2], y[2];
  memcpy(x, a, 16);
  memcpy(y, b, 16);
  x[0] ^= y[0];
  x[1] ^= y[1];
  memcpy(out, x, 16);
}

inline uint32_t load_be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void store_be32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

// Adds one to the block as a big-endian number, and all ones wraps to zero. The loop does not stop
// once the carry is gone, so its running time does not depend on the counter value.
void ctr128_increment(uint8_t counter[16]) {
  unsigned carry = 1;
  for (int i = 15; i >= 0; i--) {
    carry += counter[i];
    counter[i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
}

// Increments only the upper 12 bytes, the part above a 32-bit block counter, and leaves bytes 12
// to 15 alone. The result is 1 when those 96 bits wrapped to zero, otherwise 0.
int ctr96_increment(uint8_t counter[16]) {
  unsigned carry = 1;
  for (int i = 11; i >= 0; i--) {
    carry += counter[i];
    counter[i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
  return static_cast<int>(carry);
}

void ctr128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                    uint8_t ivec[16], uint8_t ecount_buf[16], unsigned *num, BlockFunction block) {
  assert(key != nullptr && ivec != nullptr && ecount_buf != nullptr && num != nullptr);
  assert(len == 0 || (in != nullptr && out != nullptr));
  unsigned n = *num;
  assert(n < 16);
  // Uses up key stream left by the previous call. With n = 14 and len = 5, two bytes are taken
  // here, n returns to 0 and three bytes remain for the code below.
  while (n != 0 && len > 0) {
    *out++ = *in++ ^ ecount_buf[n];
    len--;
    n = (n + 1) % 16;
  }
  while (len >= 16) {
    block(ivec, ecount_buf, key);
    ctr128_increment(ivec);
    xor_block(out, in, ecount_buf);
    len -= 16;
    in += 16;
    out += 16;
  }
  // With len still above zero the first loop can only have ended at n = 0, so the tail indexes
  // from the start of a fresh block. ecount_buf keeps the unused bytes and n tells the next call
  // where to resume.
  if (len > 0) {
    block(ivec, ecount_buf, key);
    ctr128_increment(ivec);
    while (len-- > 0) {
      out[n] = in[n] ^ ecount_buf[n];
      n++;
    }
  }
  *num = n;
}

// Gives the same stream as ctr128_encrypt, but hands runs of blocks to a kernel. The kernel's
// counter is only the last 4 bytes of ivec, so this function does the carry into the upper 12
// bytes and stores the next counter after each run.
void ctr128_encrypt_ctr32(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                          uint8_t ivec[16], uint8_t ecount_buf[16], unsigned *num,
                          Ctr32Function ctr) {
  assert(key != nullptr && ivec != nullptr && ecount_buf != nullptr && num != nullptr);
  assert(len == 0 || (in != nullptr && out != nullptr));
  unsigned n = *num;
  assert(n < 16);
  while (n != 0 && len > 0) {
    *out++ = *in++ ^ ecount_buf[n];
    len--;
    n = (n + 1) % 16;
  }
  uint32_t c = load_be32(ivec + 12);
  while (len >= 16) {
    size_t blocks = len / 16;
    // Long runs for the kernels, still far inside 32 bits.
    if (blocks > (size_t{1} << 28)) blocks = size_t{1} << 28;
    // A run stops exactly where the 32-bit counter wraps.
    c += static_cast<uint32_t>(blocks);
    // A sum smaller than blocks means the addition wrapped, and c is the number of blocks past the
    // wrap. With c = 0xFFFFFFFE and 5 blocks the sum is 3, so this run takes 2 blocks and the
    // other 3 follow with the upper part incremented.
    if (c < blocks) {
      blocks -= c;
      c = 0;
    }
    ctr(in, out, blocks, key, ivec);
    // Written only after the kernel has run, because ivec must still hold the first counter of the
    // run during the call.
    store_be32(ivec + 12, c);
    if (c == 0) ctr96_increment(ivec);
    blocks *= 16;
    len -= blocks;
    out += blocks;
    in += blocks;
  }
  if (len > 0) {
    // Encrypting zeros yields the bare key stream block, which must stay in ecount_buf for a
    // following call.
    memset(ecount_buf, 0, 16);
    ctr(ecount_buf, ecount_buf, 1, key, ivec);
    ++c;
    store_be32(ivec + 12, c);
    if (c == 0) ctr96_increment(ivec);
    while (len-- > 0) {
      out[n] = in[n] ^ ecount_buf[n];
      n++;
    }
  }
  *num = n;
}

// Bytes after the last whole block are neither read nor written. iv points at the ciphertext block
// just produced, so ivec is updated once at the end, and with less than one block it stays
// unchanged.
void cbc128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                    uint8_t ivec[16], BlockFunction block) {
  assert(key != nullptr && ivec != nullptr);
  assert(len == 0 || (in != nullptr && out != nullptr));
  const uint8_t *iv = ivec;
  size_t blocks = len / 16;
  if (blocks == 0) return;
  for (size_t i = 0; i < blocks; i++) {
    xor_block(out, in, iv);
    block(out, out, key);
    iv = out;
    in += 16;
    out += 16;
  }
  memcpy(ivec, iv, 16);
}

void cbc128_decrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                    uint8_t ivec[16], BlockFunction block) {
  assert(key != nullptr && ivec != nullptr);
  assert(len == 0 || (in != nullptr && out != nullptr));
  size_t blocks = len / 16;
  if (blocks == 0) return;
  len = blocks * 16;
  // The output may not start inside the input beyond its first byte, since writing a block would
  // then destroy ciphertext not yet read.
  assert(in >= out || in + len <= out);
  // The fast path still reads the previous ciphertext block through iv after writing the current
  // output. An input only 16 bytes ahead would have had that block overwritten, hence the distance
  // of 32.
  if ((in >= out + 32) || (in + len <= out)) {
    // Far enough apart: decrypt straight into the output.
    const uint8_t *iv = ivec;
    for (size_t i = 0; i < blocks; i++) {
      block(in, out, key);
      xor_block(out, out, iv);
      iv = in;
      in += 16;
      out += 16;
    }
    memcpy(ivec, iv, 16);
  } else {
    uint8_t tmp[16];
    for (size_t i = 0; i < blocks; i++) {
      block(in, tmp, key);
      for (int j = 0; j < 16; j++) {
        // The ciphertext byte is saved before out[j] may overwrite it, then becomes the chaining
        // value for the next block. ivec is therefore already final when the loop ends.
        uint8_t c = in[j];
        out[j] = tmp[j] ^ ivec[j];
        ivec[j] = c;
      }
      in += 16;
      out += 16;
    }
  }
}

// ivec is both the cipher's feedback and the current key stream block, so no separate buffer is
// needed. The data never enters it, which makes encryption and decryption the same operation.
void ofb128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                    uint8_t ivec[16], unsigned *num, BlockFunction block) {
  assert(key != nullptr && ivec != nullptr && num != nullptr);
  assert(len == 0 || (in != nullptr && out != nullptr));
  unsigned n = *num;
  assert(n < 16);
  while (n != 0 && len > 0) {
    *out++ = *in++ ^ ivec[n];
    len--;
    n = (n + 1) % 16;
  }
  while (len >= 16) {
    block(ivec, ivec, key);
    xor_block(out, in, ivec);
    len -= 16;
    in += 16;
    out += 16;
  }
  if (len > 0) {
    block(ivec, ivec, key);
    while (len-- > 0) {
      out[n] = in[n] ^ ivec[n];
      n++;
    }
  }
  *num = n;
}

// ivec gradually turns from key stream into ciphertext: each byte used is replaced by its
// ciphertext byte, and a full block of them is the next cipher input. Both directions run the
// cipher forward and differ only in which side is the ciphertext.
void cfb128_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                    uint8_t ivec[16], unsigned *num, int enc, BlockFunction block) {
  assert(in != nullptr && out != nullptr && key != nullptr && ivec != nullptr && num != nullptr);
  unsigned n = *num;
  assert(n < 16);
  if (enc) {
    while (n != 0 && len > 0) {
      *out++ = ivec[n] ^= *in++;
      len--;
      n = (n + 1) % 16;
    }
    while (len >= 16) {
      block(ivec, ivec, key);
      xor_block(ivec, ivec, in);
      memcpy(out, ivec, 16);
      len -= 16;
      in += 16;
      out += 16;
    }
    if (len > 0) {
      block(ivec, ivec, key);
      while (len-- > 0) {
        out[n] = ivec[n] ^= in[n];
        n++;
      }
    }
  } else {
    while (n != 0 && len > 0) {
      uint8_t c = *in++;
      *out++ = ivec[n] ^ c;
      ivec[n] = c;
      len--;
      n = (n + 1) % 16;
    }
    while (len >= 16) {
      block(ivec, ivec, key);
      uint8_t c[16];
      // The ciphertext is copied first because out may be the same buffer as in, and the feedback
      // needs it after out is written.
      memcpy(c, in, 16);
      xor_block(out, ivec, c);
      memcpy(ivec, c, 16);
      len -= 16;
      in += 16;
      out += 16;
    }
    if (len > 0) {
      block(ivec, ivec, key);
      while (len-- > 0) {
        uint8_t c = in[n];
        out[n] = ivec[n] ^ c;
        ivec[n] = c;
        n++;
      }
    }
  }
  *num = n;
}

// One CFB step for a segment of 1 to 128 bits; any other size returns without touching out or
// ivec. ovec holds the old register followed by the new ciphertext, and the next register is the
// 16 bytes found nbits further on.
void cfb_shift_register_block(const uint8_t *in, uint8_t *out, unsigned nbits, const AesKey *key,
                              uint8_t ivec[16], int enc, BlockFunction block) {
  if (nbits == 0 || nbits > 128) return;
  uint8_t ovec[16 * 2 + 1];
  memcpy(ovec, ivec, 16);
  block(ivec, ivec, key);
  unsigned bytes = (nbits + 7) / 8;
  if (enc) {
    for (unsigned i = 0; i < bytes; i++) out[i] = ovec[16 + i] = in[i] ^ ivec[i];
  } else {
    for (unsigned i = 0; i < bytes; i++) {
      ovec[16 + i] = in[i];
      out[i] = in[i] ^ ivec[i];
    }
  }
  unsigned q = nbits / 8, r = nbits % 8;
  if (r == 0) {
    memcpy(ivec, ovec + q, 16);
  } else {
    // For nbits = 1, q is 0 and r is 1: each byte moves left one bit and takes the top bit of its
    // neighbour, so the ciphertext bit ends up lowest in ivec[15].
    for (unsigned i = 0; i < 16; i++) {
      ivec[i] = static_cast<uint8_t>((ovec[q + i] << r) | (ovec[q + i + 1] >> (8 - r)));
    }
  }
}

void cfb128_8_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                      uint8_t ivec[16], unsigned *num, int enc, BlockFunction block) {
  assert(in != nullptr && out != nullptr && key != nullptr && ivec != nullptr && num != nullptr);
  assert(*num == 0);
  (void)num;
  for (size_t i = 0; i < len; i++)
    cfb_shift_register_block(in + i, out + i, 8, key, ivec, enc, block);
}

// The length counts bits, not bytes, with the highest bit of each byte first. Other bits of the
// output byte are preserved.
void cfb128_1_encrypt(const uint8_t *in, uint8_t *out, size_t bits, const AesKey *key,
                      uint8_t ivec[16], unsigned *num, int enc, BlockFunction block) {
  assert(in != nullptr && out != nullptr && key != nullptr && ivec != nullptr && num != nullptr);
  assert(*num == 0);
  (void)num;
  for (size_t i = 0; i < bits; i++) {
    // For bit 2 the shift is 5: the input bit is tested with 0x20, and the result 0x80 moves right
    // by 2 to land on 0x20 again.
    unsigned shift = 7 - i % 8;
    uint8_t c[1] = {static_cast<uint8_t>(in[i / 8] & (1u << shift) ? 0x80 : 0)};
    uint8_t d[1];
    cfb_shift_register_block(c, d, 1, key, ivec, enc, block);
    out[i / 8] =
        static_cast<uint8_t>((out[i / 8] & ~(1u << shift)) | ((d[0] & 0x80) >> (7 - shift)));
  }
}

namespace {

// T * alpha, the tweak read as a little-endian 128-bit number.
void xts_mul_alpha(uint8_t t[16]) {
  uint64_t lo, hi;
  memcpy(&lo, t, 8);
  memcpy(&hi, t + 8, 8);
  // The carry is all ones if the top bit is about to be shifted out and zero otherwise, so the
  // reduction by 0x87 is applied without a branch on the tweak.
  uint64_t carry = 0 - (hi >> 63);
  hi = (hi << 1) | (lo >> 63);
  lo = (lo << 1) ^ (carry & 0x87);
  memcpy(t, &lo, 8);
  memcpy(t + 8, &hi, 8);
}

void xts_block(const XtsContext *ctx, const uint8_t t[16], const uint8_t *in, uint8_t *out) {
  uint8_t x[16];
  xor_block(x, in, t);
  ctx->block1(x, x, ctx->key1);
  xor_block(out, x, t);
}

}  // namespace

// The tweak starts as iv encrypted under key2 and is multiplied by alpha for each further block,
// while key1 processes the data. Returns 0 for less than one block, since stealing needs a whole
// block to borrow from.
int xts128_crypt(const XtsContext *ctx, const uint8_t iv[16], const uint8_t *in, uint8_t *out,
                 size_t len, int enc) {
  if (len < 16) return 0;
  uint8_t t[16];
  ctx->block2(iv, t, ctx->key2);
  size_t r = len % 16;
  // Decryption holds back the last whole block, because it needs the tweak after the one used for
  // the stolen block. For 33 bytes the loop handles 16 and leaves 17.
  if (!enc && r != 0) len -= 16;
  while (len >= 16) {
    xts_block(ctx, t, in, out);
    len -= 16;
    if (len == 0 && r == 0) return 1;
    in += 16;
    out += 16;
    // Leaves t at the tweak of the block just written; the stealing step advances it itself.
    if (len < 16 && enc) break;
    xts_mul_alpha(t);
  }
  if (enc) {
    // Ciphertext stealing: the last whole block's head becomes the tail.
    uint8_t *c = out - 16;
    for (size_t i = 0; i < r; i++) {
      uint8_t x = c[i];
      c[i] = in[i];
      out[i] = x;
    }
    xts_mul_alpha(t);
    xts_block(ctx, t, c, c);
  } else {
    uint8_t t2[16], p[16];
    // The last whole ciphertext block was made with the later tweak, so it is opened first with
    // t2, and t is kept for the rebuilt block.
    memcpy(t2, t, 16);
    xts_mul_alpha(t2);
    xts_block(ctx, t2, in, p);
    for (size_t i = 0; i < r; i++) {
      out[16 + i] = p[i];
      p[i] = in[16 + i];
    }
    xts_block(ctx, t, p, out);
  }
  return 1;
}

}  // namespace ozm_lc
