// Portable AES, bitsliced: eight blocks at once as eight bit planes, so the
// S-box is a fixed Boolean circuit and no table is ever indexed by key or
// data. Word j of a batch holds bit j of every byte; bit i of byte p of word
// j is bit j of byte p of block i. Bytes keep their positions, so rows and
// columns are those of FIPS 197 (byte 4c + r is row r of column c, each
// 32-bit lane one column).

#include <assert.h>
#include <string.h>

#include "fipsmodule/aes/internal.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

// Runs AES on single blocks, in counter mode and in CBC mode. Each data call first spreads the
// byte-form round keys of the AesKey into bit planes on its own stack. It then loads blocks, which
// transposes them into planes, applies the rounds and transposes the result back to bytes. Key
// setup must come first and uses the same S-box circuit, one word at a time. One schedule serves
// both directions: encryption walks it upward, decryption downward. No state is kept between calls
// except the schedule and the CBC chaining value, both held by the caller.
typedef uint32_t Word __attribute__((vector_size(16)));

// Has two forms: before transpose, w[i] is block i as plain bytes; after it, w[i] is bit plane i.
// The round functions are only correct on the plane form.
struct Batch {
  Word w[8];
};

// memcpy allows an unaligned p. The masks and shifts below rely on little-endian lanes, where row
// r occupies bits 8r to 8r+7.
inline Word load_word(const uint8_t *p) {
  Word v;
  memcpy(&v, p, 16);
  return v;
}
inline void store_word(uint8_t *p, Word v) {
  memcpy(p, &v, 16);
}
inline Word splat(uint32_t x) {
  return Word{x, x, x, x};
}

// Trades the bits of a under mask << shift with the bits of b under mask. With shift 1, a = 2 and
// b = 0: t = 1, so a becomes 0 and b becomes 1. The mask also drops bits that the shift carries in
// from a neighbouring byte.
inline void swap_bits(Word &a, Word &b, uint32_t mask, int shift) {
  Word t = ((a >> shift) ^ b) & splat(mask);
  a ^= t << shift;
  b ^= t;
}

// The 8x8 bit transpose within every byte position; its own inverse.
void transpose(Batch *b) {
  Word *w = b->w;
  // Three passes swap single bits, then pairs, then nibbles, so that bit i of w[j] ends up as the
  // old bit j of w[i].
  swap_bits(w[0], w[1], 0x55555555, 1);
  swap_bits(w[2], w[3], 0x55555555, 1);
  swap_bits(w[4], w[5], 0x55555555, 1);
  swap_bits(w[6], w[7], 0x55555555, 1);
  swap_bits(w[0], w[2], 0x33333333, 2);
  swap_bits(w[1], w[3], 0x33333333, 2);
  swap_bits(w[4], w[6], 0x33333333, 2);
  swap_bits(w[5], w[7], 0x33333333, 2);
  swap_bits(w[0], w[4], 0x0f0f0f0f, 4);
  swap_bits(w[1], w[5], 0x0f0f0f0f, 4);
  swap_bits(w[2], w[6], 0x0f0f0f0f, 4);
  swap_bits(w[3], w[7], 0x0f0f0f0f, 4);
}

// Slots from n upward must be zeroed, not left unset, because the transpose mixes all eight words.
void batch_load(Batch *b, const uint8_t *in, size_t n) {
  assert(n <= AES_NOHW_BATCH_SIZE);
  memset(b, 0, sizeof(*b));
  for (size_t i = 0; i < n; i++) b->w[i] = load_word(in + 16 * i);
  transpose(b);
}

// Transposes a copy so that the caller's batch stays in plane form; the copy holds output bytes
// and is wiped.
void batch_store(const Batch *b, uint8_t *out, size_t n) {
  assert(n <= AES_NOHW_BATCH_SIZE);
  Batch copy = *b;
  transpose(&copy);
  for (size_t i = 0; i < n; i++) store_word(out + 16 * i, copy.w[i]);
  mem_secure_zero(&copy, sizeof(copy));
}

// The S-box as a circuit of 32 AND, 83 XOR and 4 NOT over the planes (x0 the
// most significant bit), after Boyar and Peralta.
void sub_bytes(Batch *b) {
  Word *q = b->w;
  // The circuit numbers bits from the top, the planes from the bottom, hence the reversed order
  // here and when storing s0 to s7.
  Word x0 = q[7], x1 = q[6], x2 = q[5], x3 = q[4], x4 = q[3], x5 = q[2], x6 = q[1], x7 = q[0];

  // Linear input layer: only XORs, producing the sums that both multiplication layers reuse.
  Word y14 = x3 ^ x5;
  Word y13 = x0 ^ x6;
  Word y9 = x0 ^ x3;
  Word y8 = x0 ^ x5;
  Word t0 = x1 ^ x2;
  Word y1 = t0 ^ x7;
  Word y4 = y1 ^ x3;
  Word y12 = y13 ^ y14;
  Word y2 = y1 ^ x0;
  Word y5 = y1 ^ x6;
  Word y3 = y5 ^ y8;
  Word t1 = x4 ^ y12;
  Word y15 = t1 ^ x5;
  Word y20 = t1 ^ x1;
  Word y6 = y15 ^ x7;
  Word y10 = y15 ^ t0;
  Word y11 = y20 ^ y9;
  Word y7 = x7 ^ y11;
  Word y17 = y10 ^ y11;
  Word y19 = y10 ^ y8;
  Word y16 = t0 ^ y11;
  Word y21 = y13 ^ y16;
  Word y18 = x0 ^ y16;

  // First nonlinear layer: nine ANDs reduce the byte to the four planes t21 to t24.
  Word t2 = y12 & y15;
  Word t3 = y3 & y6;
  Word t4 = t3 ^ t2;
  Word t5 = y4 & x7;
  Word t6 = t5 ^ t2;
  Word t7 = y13 & y16;
  Word t8 = y5 & y1;
  Word t9 = t8 ^ t7;
  Word t10 = y2 & y7;
  Word t11 = t10 ^ t7;
  Word t12 = y9 & y11;
  Word t13 = y14 & y17;
  Word t14 = t13 ^ t12;
  Word t15 = y8 & y10;
  Word t16 = t15 ^ t12;
  Word t17 = t4 ^ t14;
  Word t18 = t6 ^ t16;
  Word t19 = t9 ^ t14;
  Word t20 = t11 ^ t16;
  Word t21 = t17 ^ y20;
  Word t22 = t18 ^ y19;
  Word t23 = t19 ^ y21;
  Word t24 = t20 ^ y18;

  // Inversion of that four-bit value, with five ANDs; t29, t33, t37 and t40 carry the result.
  Word t25 = t21 ^ t22;
  Word t26 = t21 & t23;
  Word t27 = t24 ^ t26;
  Word t28 = t25 & t27;
  Word t29 = t28 ^ t22;
  Word t30 = t23 ^ t24;
  Word t31 = t22 ^ t26;
  Word t32 = t31 & t30;
  Word t33 = t32 ^ t24;
  Word t34 = t23 ^ t33;
  Word t35 = t27 ^ t33;
  Word t36 = t24 & t35;
  Word t37 = t36 ^ t34;
  Word t38 = t27 ^ t36;
  Word t39 = t29 & t38;
  Word t40 = t25 ^ t39;

  Word t41 = t40 ^ t37;
  Word t42 = t29 ^ t33;
  Word t43 = t29 ^ t40;
  Word t44 = t33 ^ t37;
  Word t45 = t42 ^ t41;
  // The last 18 ANDs multiply the inverse back with the input sums; everything after them is
  // linear.
  Word z0 = t44 & y15;
  Word z1 = t37 & y6;
  Word z2 = t33 & x7;
  Word z3 = t43 & y16;
  Word z4 = t40 & y1;
  Word z5 = t29 & y7;
  Word z6 = t42 & y11;
  Word z7 = t45 & y17;
  Word z8 = t41 & y10;
  Word z9 = t44 & y12;
  Word z10 = t37 & y3;
  Word z11 = t33 & y4;
  Word z12 = t43 & y13;
  Word z13 = t40 & y5;
  Word z14 = t29 & y2;
  Word z15 = t42 & y9;
  Word z16 = t45 & y14;
  Word z17 = t41 & y8;

  Word t46 = z15 ^ z16;
  Word t47 = z10 ^ z11;
  Word t48 = z5 ^ z13;
  Word t49 = z9 ^ z10;
  Word t50 = z2 ^ z12;
  Word t51 = z2 ^ z5;
  Word t52 = z7 ^ z8;
  Word t53 = z0 ^ z3;
  Word t54 = z6 ^ z7;
  Word t55 = z16 ^ z17;
  Word t56 = z12 ^ t48;
  Word t57 = t50 ^ t53;
  Word t58 = z4 ^ t46;
  Word t59 = z3 ^ t54;
  Word t60 = t46 ^ t57;
  Word t61 = z14 ^ t57;
  Word t62 = t52 ^ t58;
  Word t63 = t49 ^ t58;
  Word t64 = z4 ^ t59;
  Word t65 = t61 ^ t62;
  Word t66 = z1 ^ t63;
  Word s0 = t59 ^ t63;
  // The four complements add the constant 0x63. For input 0 all y, t and z are 0, so only planes
  // 6, 5, 1 and 0 become ones, giving 0x63.
  Word s6 = t56 ^ ~t62;
  Word s7 = t48 ^ ~t60;
  Word t67 = t64 ^ t65;
  Word s3 = t53 ^ t66;
  Word s4 = t51 ^ t66;
  Word s5 = t47 ^ t65;
  Word s1 = t64 ^ ~s3;
  Word s2 = t55 ^ ~t67;

  q[7] = s0;
  q[6] = s1;
  q[5] = s2;
  q[4] = s3;
  q[3] = s4;
  q[2] = s5;
  q[1] = s6;
  q[0] = s7;
}

// y -> A^-1(y) ^ 0x05: each bit is the XOR of bits i+2, i+5 and i+7, and
// the constant complements planes 0 and 2.
void inv_affine(Batch *b) {
  Word x[8];
  // A copy is needed because planes are read after being overwritten: plane 1 uses the old plane
  // 0.
  memcpy(x, b->w, sizeof(x));
  for (int i = 0; i < 8; i++) b->w[i] = x[(i + 2) & 7] ^ x[(i + 5) & 7] ^ x[(i + 7) & 7];
  b->w[0] = ~b->w[0];
  b->w[2] = ~b->w[2];
}

// S^-1(y) = inv(A^-1(y ^ 0x63)), and the forward circuit is A(inv(z)) ^ 0x63.
void inv_sub_bytes(Batch *b) {
  // The first call undoes the output affine map, the second strips the one that sub_bytes has just
  // applied. Traced for 0x63: it becomes 0, sub_bytes gives 0x63, and the last step returns 0.
  inv_affine(b);
  sub_bytes(b);
  inv_affine(b);
}

// Lane c of the result is lane c + r of x. Masking with 3 makes negative counts work: -1 becomes
// 3.
inline Word rotate_lanes(Word x, int r) {
  switch (r & 3) {
    case 1:
      return __builtin_shufflevector(x, x, 1, 2, 3, 0);
    case 2:
      return __builtin_shufflevector(x, x, 2, 3, 0, 1);
    case 3:
      return __builtin_shufflevector(x, x, 3, 0, 1, 2);
    default:
      return x;
  }
}

// Row r moves r columns to the left (|dir| 1) or to the right (|dir| -1).
void shift_rows_dir(Batch *b, int dir) {
  for (int j = 0; j < 8; j++) {
    Word x = b->w[j];
    Word y = x & splat(0x000000ff);
    // Row 0 stays in place. For row 1, column 0 takes column 1 when dir is 1, and column 3 when
    // dir is -1.
    for (int r = 1; r < 4; r++) y |= rotate_lanes(x & splat(0xffu << (8 * r)), dir * r);
    b->w[j] = y;
  }
}

// Byte r of each column receives byte r + 1, cyclically, so this moves rows within a column.
inline Word rot8(Word x) {
  return (x >> 8) | (x << 24);
}
inline Word rot16(Word x) {
  return (x >> 16) | (x << 16);
}

// Multiplication by x in GF(2^8): planes move up one, the top plane folds
// back by x^4 + x^3 + x + 1.
void mul_x(const Word in[8], Word out[8]) {
  // The top plane is saved before the shift discards it. Input 0x80 has only plane 7 set and
  // yields planes 0, 1, 3 and 4, which is 0x1b.
  Word top = in[7];
  for (int j = 7; j > 0; j--) out[j] = in[j - 1];
  out[0] = top;
  out[1] ^= top;
  out[3] ^= top;
  out[4] ^= top;
}

// With a_r = s_r + s_{r+1}, the sum s_{r+1} + 2a_r + a_{r+2} equals 2s_r + 3s_{r+1} + s_{r+2} +
// s_{r+3}, so one doubling is enough.
void mix_columns(Batch *b) {
  Word a[8], a2[8];
  for (int j = 0; j < 8; j++) a[j] = b->w[j] ^ rot8(b->w[j]);
  mul_x(a, a2);
  for (int j = 0; j < 8; j++) b->w[j] = rot8(b->w[j]) ^ a2[j] ^ rot16(a[j]);
}

// InvMixColumns = MixColumns after multiplying each column by {04}x^2 + {05}.
void inv_mix_columns(Batch *b) {
  Word t[8], t2[8], t4[8];
  // Adding 4(s_r + s_{r+2}) to s_r gives 5s_r + 4s_{r+2}, the premultiplication named above.
  for (int j = 0; j < 8; j++) t[j] = b->w[j] ^ rot16(b->w[j]);
  mul_x(t, t2);
  mul_x(t2, t4);
  for (int j = 0; j < 8; j++) b->w[j] ^= t4[j];
  mix_columns(b);
}

void add_round_key(Batch *b, const Batch *k) {
  for (int j = 0; j < 8; j++) b->w[j] ^= k->w[j];
}

// Every round key broadcast to all eight slots, in batch form.
struct KeyBatches {
  // Room for 14 rounds plus the initial key. Shorter keys leave the tail unset, so never read past
  // k[rounds].
  Batch k[15];
};

void expand_round_keys(KeyBatches *out, const AesKey *key) {
  const uint8_t *rk = reinterpret_cast<const uint8_t *>(key->round_keys);
  for (unsigned i = 0; i <= key->rounds; i++) {
    Word w = load_word(rk + 16 * i);
    for (int j = 0; j < 8; j++) out->k[i].w[j] = w;
    transpose(&out->k[i]);
  }
}

// Uses keys 0 to rounds; the last round has no MixColumns and so stands outside the loop.
void encrypt_batch(const KeyBatches *keys, unsigned rounds, Batch *b) {
  add_round_key(b, &keys->k[0]);
  for (unsigned i = 1; i < rounds; i++) {
    sub_bytes(b);
    shift_rows_dir(b, 1);
    mix_columns(b);
    add_round_key(b, &keys->k[i]);
  }
  sub_bytes(b);
  shift_rows_dir(b, 1);
  add_round_key(b, &keys->k[rounds]);
}

// The key is added before InvMixColumns, which is why the encryption round keys serve unchanged.
// Key 0 was added before any MixColumns, so that step is skipped at i == 0.
void decrypt_batch(const KeyBatches *keys, unsigned rounds, Batch *b) {
  add_round_key(b, &keys->k[rounds]);
  for (unsigned i = rounds; i-- > 0;) {
    shift_rows_dir(b, -1);
    inv_sub_bytes(b);
    add_round_key(b, &keys->k[i]);
    if (i != 0) inv_mix_columns(b);
  }
}

// Sends the word through the full circuit, so key bytes never index a table. The other twelve
// bytes are padding whose results are ignored.
uint32_t sub_word(uint32_t w) {
  uint8_t block[16] = {0};
  memcpy(block, &w, 4);
  Batch b;
  batch_load(&b, block, 1);
  sub_bytes(&b);
  batch_store(&b, block, 1);
  memcpy(&w, block, 4);
  mem_secure_zero(&b, sizeof(b));
  mem_secure_zero(block, sizeof(block));
  return w;
}

// Rotations on words kept in memory order (byte 0 lowest).
inline uint32_t rot_word(uint32_t w) {
  // Bytes 01 02 03 04 are the word 0x04030201, which becomes 0x01040302, bytes 02 03 04 01.
  return (w >> 8) | (w << 24);
}

}  // namespace

// Returns 0 on success, or 1 for an unsupported size, leaving aeskey untouched.
int aes_nohw_set_encrypt_key(const uint8_t *key, unsigned bits, AesKey *aeskey) {
  unsigned nk;
  switch (bits) {
    case 128:
      nk = 4;
      break;
    case 192:
      nk = 6;
      break;
    case 256:
      nk = 8;
      break;
    default:
      return 1;
  }
  unsigned rounds = nk + 6;
  uint32_t *w = aeskey->round_keys;
  memcpy(w, key, 4 * nk);
  uint32_t rcon = 1;
  for (unsigned i = nk; i < 4 * (rounds + 1); i++) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = sub_word(rot_word(t)) ^ rcon;
      // Doubles in GF(2^8): 0x80 becomes 0x100 ^ 0x11b = 0x1b, then 0x36. A 128-bit key uses all
      // ten constants.
      rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11b);
    } else if (nk == 8 && i % nk == 4) {
      t = sub_word(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  // Stores 10, 12 or 14, whereas the vpaes schedule stores one less and reverses its decryption
  // keys; the two are not interchangeable.
  aeskey->rounds = rounds;
  return 0;
}

int aes_nohw_set_decrypt_key(const uint8_t *key, unsigned bits, AesKey *aeskey) {
  return aes_nohw_set_encrypt_key(key, bits, aeskey);
}

// Costs as much as a full batch, plus a key expansion, for one block. The input is read completely
// before out is written, so they may be the same buffer.
void aes_nohw_encrypt(const uint8_t in[16], uint8_t out[16], const AesKey *key) {
  KeyBatches keys;
  expand_round_keys(&keys, key);
  Batch b;
  batch_load(&b, in, 1);
  encrypt_batch(&keys, key->rounds, &b);
  batch_store(&b, out, 1);
  mem_secure_zero(&keys, sizeof(keys));
  mem_secure_zero(&b, sizeof(b));
}

void aes_nohw_decrypt(const uint8_t in[16], uint8_t out[16], const AesKey *key) {
  KeyBatches keys;
  expand_round_keys(&keys, key);
  Batch b;
  batch_load(&b, in, 1);
  decrypt_batch(&keys, key->rounds, &b);
  batch_store(&b, out, 1);
  mem_secure_zero(&keys, sizeof(keys));
  mem_secure_zero(&b, sizeof(b));
}

// ivec is not updated; a caller continuing the stream must advance the counter itself.
void aes_nohw_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                   const AesKey *key, const uint8_t ivec[16]) {
  if (blocks == 0) return;
  KeyBatches keys;
  expand_round_keys(&keys, key);
  uint8_t ctrs[16 * AES_NOHW_BATCH_SIZE];
  for (int k = 0; k < AES_NOHW_BATCH_SIZE; k++) memcpy(ctrs + 16 * k, ivec, 16);
  uint32_t c = (uint32_t{ivec[12]} << 24) | (uint32_t{ivec[13]} << 16) | (uint32_t{ivec[14]} << 8) |
               ivec[15];
  uint8_t stream[16 * AES_NOHW_BATCH_SIZE];
  Batch b;
  for (;;) {
    for (int k = 0; k < AES_NOHW_BATCH_SIZE; k++) {
      // Wraps modulo 2^32 without carrying into the first twelve bytes: 0xfffffffe is followed by
      // 0xffffffff, 0, 1.
      uint32_t v = c + static_cast<uint32_t>(k);
      uint8_t *p = ctrs + 16 * k + 12;
      p[0] = static_cast<uint8_t>(v >> 24);
      p[1] = static_cast<uint8_t>(v >> 16);
      p[2] = static_cast<uint8_t>(v >> 8);
      p[3] = static_cast<uint8_t>(v);
    }
    size_t n = blocks < AES_NOHW_BATCH_SIZE ? blocks : AES_NOHW_BATCH_SIZE;
    batch_load(&b, ctrs, n);
    encrypt_batch(&keys, key->rounds, &b);
    batch_store(&b, stream, n);
    for (size_t i = 0; i < 16 * n; i++) out[i] = in[i] ^ stream[i];
    // Leaves before subtracting, so blocks cannot underflow and a full final batch causes no empty
    // pass. Twenty blocks run as 8, 8 and 4.
    if (blocks <= AES_NOHW_BATCH_SIZE) break;
    blocks -= AES_NOHW_BATCH_SIZE;
    in += 16 * AES_NOHW_BATCH_SIZE;
    out += 16 * AES_NOHW_BATCH_SIZE;
    c += AES_NOHW_BATCH_SIZE;
  }
  mem_secure_zero(&keys, sizeof(keys));
  mem_secure_zero(&b, sizeof(b));
  mem_secure_zero(stream, sizeof(stream));
}

// ivec is replaced by the last ciphertext block in both directions, so a later call can continue
// the chain.
void aes_nohw_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                          uint8_t ivec[16], int enc) {
  assert(len % 16 == 0);
  size_t blocks = len / 16;
  if (blocks == 0) return;
  KeyBatches keys;
  expand_round_keys(&keys, key);
  Batch b;
  if (enc) {
    uint8_t iv[16];
    memcpy(iv, ivec, 16);
    // Each block needs the previous ciphertext, so encryption cannot fill the batch; iv is both
    // chaining value and result.
    for (size_t i = 0; i < blocks; i++) {
      for (int j = 0; j < 16; j++) iv[j] ^= in[16 * i + j];
      batch_load(&b, iv, 1);
      encrypt_batch(&keys, key->rounds, &b);
      batch_store(&b, iv, 1);
      memcpy(out + 16 * i, iv, 16);
    }
    memcpy(ivec, iv, 16);
  } else {
    uint8_t iv[16], copy[16 * AES_NOHW_BATCH_SIZE], plain[16 * AES_NOHW_BATCH_SIZE];
    memcpy(iv, ivec, 16);
    while (blocks > 0) {
      size_t n = blocks < AES_NOHW_BATCH_SIZE ? blocks : AES_NOHW_BATCH_SIZE;
      // The input is copied first: the output may overwrite it.
      memcpy(copy, in, 16 * n);
      batch_load(&b, copy, n);
      decrypt_batch(&keys, key->rounds, &b);
      batch_store(&b, plain, n);
      for (int j = 0; j < 16; j++) out[j] = plain[j] ^ iv[j];
      // Later blocks chain with the ciphertext before them, kept in copy: byte 16 uses copy[0].
      for (size_t i = 16; i < 16 * n; i++) out[i] = plain[i] ^ copy[i - 16];
      // Must come from copy, since an in-place call has already overwritten in.
      memcpy(iv, copy + 16 * (n - 1), 16);
      blocks -= n;
      in += 16 * n;
      out += 16 * n;
    }
    memcpy(ivec, iv, 16);
    mem_secure_zero(plain, sizeof(plain));
  }
  mem_secure_zero(&keys, sizeof(keys));
  mem_secure_zero(&b, sizeof(b));
}

}  // namespace ozm_lc
