// Portable Poly1305: 26-bit limbs, 32x32->64-bit products.
#include <string.h>

#include "../internal.h"
#include "ozm_lc/poly1305.h"

namespace ozm_lc {

namespace {

// r and h are split into five limbs of 26 bits, lowest first. s1 to s4 hold 5 times r1 to r4, buf
// keeps an incomplete block, and key is the half of the key added at the end.
struct Poly1305State {
  uint32_t r0, r1, r2, r3, r4;
  uint32_t s1, s2, s3, s4;
  uint32_t h0, h1, h2, h3, h4;
  uint8_t buf[16];
  size_t buf_used;
  uint8_t key[16];
};

// Aligning to 64 can skip up to 63 bytes, so the opaque buffer needs that much spare room.
static_assert(sizeof(poly1305_state) >= sizeof(Poly1305State) + 63,
              "the aligned state must fit in the opaque buffer");

// The aligned position depends on the buffer's address, so copying the raw bytes to a buffer with
// different alignment would put the state at the wrong offset.
Poly1305State *poly1305_aligned_state(poly1305_state *state) {
  return static_cast<Poly1305State *>(align_pointer(state, 64));
}

uint64_t mul32x32_64(uint32_t a, uint32_t b) {
  return static_cast<uint64_t>(a) * b;
}

// Adds blocks to h and multiplies by r. A final partial block (len < 16)
// carries its 0x01 terminator inside the block instead of the 2^128 bit.
void poly1305_blocks(Poly1305State *st, const uint8_t *in, size_t len) {
  uint32_t t0, t1, t2, t3;
  uint64_t t[5];
  uint32_t b;
  uint64_t c;
  uint8_t mp[16];
  size_t j;

  if (len < 16) goto partial_block;

full_block:
  t0 = load_u32_le(in);
  t1 = load_u32_le(in + 4);
  t2 = load_u32_le(in + 8);
  t3 = load_u32_le(in + 12);
  in += 16;
  len -= 16;

  // Limbs start at bits 0, 26, 52, 78 and 104. The second, for example, takes bits 26 to 51 from
  // the pair t1:t0. In h4, bit 24 stands for 104 + 24 = 128, the marker of a full block.
  st->h0 += t0 & 0x3ffffff;
  st->h1 += ((((uint64_t)t1 << 32) | t0) >> 26) & 0x3ffffff;
  st->h2 += ((((uint64_t)t2 << 32) | t1) >> 20) & 0x3ffffff;
  st->h3 += ((((uint64_t)t3 << 32) | t2) >> 14) & 0x3ffffff;
  st->h4 += (t3 >> 8) | (1 << 24);

multiply:
  // Products that reach 2^130 or more wrap round with a factor of 5, because 2^130 equals 5 modulo
  // 2^130 - 5. That is why h1 times r4 enters t[0] as h1 times s4.
  t[0] = mul32x32_64(st->h0, st->r0) + mul32x32_64(st->h1, st->s4) + mul32x32_64(st->h2, st->s3) +
         mul32x32_64(st->h3, st->s2) + mul32x32_64(st->h4, st->s1);
  t[1] = mul32x32_64(st->h0, st->r1) + mul32x32_64(st->h1, st->r0) + mul32x32_64(st->h2, st->s4) +
         mul32x32_64(st->h3, st->s3) + mul32x32_64(st->h4, st->s2);
  t[2] = mul32x32_64(st->h0, st->r2) + mul32x32_64(st->h1, st->r1) + mul32x32_64(st->h2, st->r0) +
         mul32x32_64(st->h3, st->s4) + mul32x32_64(st->h4, st->s3);
  t[3] = mul32x32_64(st->h0, st->r3) + mul32x32_64(st->h1, st->r2) + mul32x32_64(st->h2, st->r1) +
         mul32x32_64(st->h3, st->r0) + mul32x32_64(st->h4, st->s4);
  t[4] = mul32x32_64(st->h0, st->r4) + mul32x32_64(st->h1, st->r3) + mul32x32_64(st->h2, st->r2) +
         mul32x32_64(st->h3, st->r1) + mul32x32_64(st->h4, st->r0);

  st->h0 = (uint32_t)t[0] & 0x3ffffff;
  c = (t[0] >> 26);
  t[1] += c;
  st->h1 = (uint32_t)t[1] & 0x3ffffff;
  b = (uint32_t)(t[1] >> 26);
  t[2] += b;
  st->h2 = (uint32_t)t[2] & 0x3ffffff;
  b = (uint32_t)(t[2] >> 26);
  t[3] += b;
  st->h3 = (uint32_t)t[3] & 0x3ffffff;
  b = (uint32_t)(t[3] >> 26);
  t[4] += b;
  st->h4 = (uint32_t)t[4] & 0x3ffffff;
  b = (uint32_t)(t[4] >> 26);
  // The carry out of the top limb returns to h0 times 5 and is not passed on, so h0 may exceed 26
  // bits until a later carry pass.
  st->h0 += b * 5;

  if (len >= 16) goto full_block;

partial_block:
  if (!len) return;

  // Three leftover bytes fill mp[0] to mp[2], mp[3] becomes 1 and the rest zero. Setting len to 0
  // makes the return above end the function after this block is multiplied.
  for (j = 0; j < len; j++) mp[j] = in[j];
  mp[j++] = 1;
  for (; j < 16; j++) mp[j] = 0;
  len = 0;

  t0 = load_u32_le(mp + 0);
  t1 = load_u32_le(mp + 4);
  t2 = load_u32_le(mp + 8);
  t3 = load_u32_le(mp + 12);

  st->h0 += t0 & 0x3ffffff;
  st->h1 += ((((uint64_t)t1 << 32) | t0) >> 26) & 0x3ffffff;
  st->h2 += ((((uint64_t)t2 << 32) | t1) >> 20) & 0x3ffffff;
  st->h3 += ((((uint64_t)t3 << 32) | t2) >> 14) & 0x3ffffff;
  st->h4 += (t3 >> 8);

  goto multiply;
}

}  // namespace

void poly1305_init(poly1305_state *statep, const uint8_t key[32]) {
  Poly1305State *st = poly1305_aligned_state(statep);
  uint32_t t0 = load_le32(key + 0);
  uint32_t t1 = load_le32(key + 4);
  uint32_t t2 = load_le32(key + 8);
  uint32_t t3 = load_le32(key + 12);

  // Clamping (RFC 8439 section 2.5) folded into the limb split.
  st->r0 = t0 & 0x3ffffff;
  // Each step joins the remaining high bits of one word with the low bits of the next to line up
  // the next 26-bit limb.
  t0 >>= 26;
  t0 |= t1 << 6;
  st->r1 = t0 & 0x3ffff03;
  t1 >>= 20;
  t1 |= t2 << 12;
  st->r2 = t1 & 0x3ffc0ff;
  t2 >>= 14;
  t2 |= t3 << 18;
  st->r3 = t2 & 0x3f03fff;
  t3 >>= 8;
  st->r4 = t3 & 0x00fffff;

  st->s1 = st->r1 * 5;
  st->s2 = st->r2 * 5;
  st->s3 = st->r3 * 5;
  st->s4 = st->r4 * 5;

  st->h0 = st->h1 = st->h2 = st->h3 = st->h4 = 0;
  st->buf_used = 0;
  memcpy(st->key, key + 16, sizeof(st->key));
}

// Between calls buf holds fewer than 16 bytes. With 10 buffered and 30 arriving, 6 complete the
// block, 16 are processed directly and 8 are kept.
void poly1305_update(poly1305_state *statep, const uint8_t *in, size_t in_len) {
  Poly1305State *st = poly1305_aligned_state(statep);
  if (st->buf_used) {
    size_t todo = 16 - st->buf_used;
    if (todo > in_len) todo = in_len;
    for (size_t i = 0; i < todo; i++) st->buf[st->buf_used + i] = in[i];
    st->buf_used += todo;
    in_len -= todo;
    in += todo;
    if (st->buf_used == 16) {
      poly1305_blocks(st, st->buf, 16);
      st->buf_used = 0;
    }
  }
  if (in_len >= 16) {
    // Only whole blocks may go in here: poly1305_blocks would pad a shorter tail as the end of the
    // message, although more data may follow.
    size_t todo = in_len & ~static_cast<size_t>(0xf);
    poly1305_blocks(st, in, todo);
    in += todo;
    in_len &= 0xf;
  }
  if (in_len) {
    for (size_t i = 0; i < in_len; i++) st->buf[i] = in[i];
    st->buf_used = in_len;
  }
}

// Changes h and leaves buf_used as it was, so the state needs poly1305_init before it is used
// again.
void poly1305_finish(poly1305_state *statep, uint8_t mac[16]) {
  Poly1305State *st = poly1305_aligned_state(statep);
  uint32_t g0, g1, g2, g3, g4;
  uint32_t b, nb;

  if (st->buf_used) poly1305_blocks(st, st->buf, st->buf_used);

  b = st->h0 >> 26;
  st->h0 = st->h0 & 0x3ffffff;
  st->h1 += b;
  b = st->h1 >> 26;
  st->h1 = st->h1 & 0x3ffffff;
  st->h2 += b;
  b = st->h2 >> 26;
  st->h2 = st->h2 & 0x3ffffff;
  st->h3 += b;
  b = st->h3 >> 26;
  st->h3 = st->h3 & 0x3ffffff;
  st->h4 += b;
  b = st->h4 >> 26;
  st->h4 = st->h4 & 0x3ffffff;
  st->h0 += b * 5;

  // g = h + 5 - 2^130; keep g when it did not borrow.
  g0 = st->h0 + 5;
  b = g0 >> 26;
  g0 &= 0x3ffffff;
  g1 = st->h1 + b;
  b = g1 >> 26;
  g1 &= 0x3ffffff;
  g2 = st->h2 + b;
  b = g2 >> 26;
  g2 &= 0x3ffffff;
  g3 = st->h3 + b;
  b = g3 >> 26;
  g3 &= 0x3ffffff;
  g4 = st->h4 + b - (1 << 26);

  // g4 has its top bit set exactly when h + 5 is below 2^130. For h = 2^130 - 5, g4 is 0 and the
  // mask picks g, which is 0; for h = 0 the mask is zero and h stays. Masks avoid a branch on
  // secret data.
  b = (g4 >> 31) - 1;  // all ones when g4 is non-negative
  nb = ~b;
  st->h0 = (st->h0 & nb) | (g0 & b);
  st->h1 = (st->h1 & nb) | (g1 & b);
  st->h2 = (st->h2 & nb) | (g2 & b);
  st->h3 = (st->h3 & nb) | (g3 & b);
  st->h4 = (st->h4 & nb) | (g4 & b);

  // Repacks 26-bit limbs into 32-bit words, so f0 takes h0 and the low 6 bits of h1. The key half
  // is added with carries, and the carry out of f3 is dropped, giving the sum modulo 2^128.
  uint64_t f0 = ((st->h0) | (st->h1 << 26)) + (uint64_t)load_le32(&st->key[0]);
  uint64_t f1 = ((st->h1 >> 6) | (st->h2 << 20)) + (uint64_t)load_le32(&st->key[4]);
  uint64_t f2 = ((st->h2 >> 12) | (st->h3 << 14)) + (uint64_t)load_le32(&st->key[8]);
  uint64_t f3 = ((st->h3 >> 18) | (st->h4 << 8)) + (uint64_t)load_le32(&st->key[12]);

  store_le32(&mac[0], static_cast<uint32_t>(f0));
  f1 += (f0 >> 32);
  store_le32(&mac[4], static_cast<uint32_t>(f1));
  f2 += (f1 >> 32);
  store_le32(&mac[8], static_cast<uint32_t>(f2));
  f3 += (f2 >> 32);
  store_le32(&mac[12], static_cast<uint32_t>(f3));
}

}  // namespace ozm_lc
