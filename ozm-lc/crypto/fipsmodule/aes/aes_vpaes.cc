// AES with byte shuffles only, for processors with SSSE3 but without the AES
// instructions: no memory access depends on a key or data byte.
//
// The S-box inverts in GF(2^8) seen as GF(16)^2 over a normal basis
// {b, b^16} with b + b^16 = 1. For x = i.b + j.b^16, k = i + j and
// n = b.b^16, the two nibbles
//   io = 1 / (1/i + 1/(n.k)) + j,   jo = 1 / (1/j + 1/(n.k)) + i
// need only one-variable look-ups, and x^-1 is linear in (1/io, 1/jo). A
// look-up of 1/0 answers 0x80, which a later shuffle turns into 0: that is
// how the zero cases come out right. Every table is derived below at compile
// time from the field itself; MixColumns uses doubling by shifts and masks.
//
// Schedules hold the FIPS 197 round keys in standard byte order; the
// decryption schedule holds them last round first, so both cores read
// upward. The round field is 9, 11 or 13, as for the AES instructions.

#include <string.h>

#include <immintrin.h>

#include "fipsmodule/aes/internal.h"

namespace ozm_lc {

namespace {

// GF(2^8) with the AES polynomial, at compile time.
constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; i++) {
    if (b & 1) r ^= a;
    b >>= 1;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
  }
  return r;
}

constexpr uint8_t gf_pow(uint8_t a, unsigned e) {
  uint8_t r = 1;
  for (; e != 0; e >>= 1, a = gf_mul(a, a)) {
    if (e & 1) r = gf_mul(r, a);
  }
  return r;
}

constexpr uint8_t gf_inv(uint8_t a) {
  return a == 0 ? 0 : gf_pow(a, 254);
}

constexpr uint8_t rotl8(uint8_t v, int s) {
  return static_cast<uint8_t>((v << s) | (v >> (8 - s)));
}

// The S-box's linear part, without its constant 0x63.
constexpr uint8_t affine_linear(uint8_t v) {
  return static_cast<uint8_t>(v ^ rotl8(v, 1) ^ rotl8(v, 2) ^ rotl8(v, 3) ^ rotl8(v, 4));
}

constexpr uint8_t affine_linear_inverse(uint8_t v) {
  for (unsigned b = 0; b < 256; b++) {
    if (affine_linear(static_cast<uint8_t>(b)) == v) return static_cast<uint8_t>(b);
  }
  return 0;
}

struct Tables {
  uint8_t in_lo[16], in_hi[16];    // standard byte -> (i << 4) | j, encryption
  uint8_t din_lo[16], din_hi[16];  // the same after the S-box's inverse affine map
  uint8_t inv[16];                 // nibble inverse, 1/0 = 0x80
  uint8_t inv_nk[16];              // 1/(n.k), 1/0 = 0x80
  uint8_t sb_io[16], sb_jo[16];    // S-box output shares (linear part applied)
  uint8_t isb_io[16], isb_jo[16];  // x^-1 shares, for the inverse S-box
};

constexpr Tables make_tables() {
  Tables t{};
  // GF(16) inside GF(2^8): powers of w = 3^17 (order 15), nibble bit m
  // standing for w^m.
  const uint8_t w = gf_pow(3, 17);
  uint8_t elem[16] = {};
  for (unsigned n = 0; n < 16; n++) {
    uint8_t e = 0;
    for (unsigned m = 0; m < 4; m++) {
      if (n & (1u << m)) e ^= gf_pow(w, m);
    }
    elem[n] = e;
  }
  auto nibble_of = [&](uint8_t e) -> uint8_t {
    for (unsigned n = 0; n < 16; n++) {
      if (elem[n] == e) return static_cast<uint8_t>(n);
    }
    return 0xff;
  };
  uint8_t b = 0, b16 = 0;
  for (unsigned x = 2; x < 256; x++) {
    uint8_t c = gf_pow(static_cast<uint8_t>(x), 16);
    if ((c ^ x) == 1) {
      b = static_cast<uint8_t>(x);
      b16 = c;
      break;
    }
  }
  const uint8_t n = gf_mul(b, b16);
  uint8_t tower[256] = {};
  for (unsigned i = 0; i < 16; i++) {
    for (unsigned j = 0; j < 16; j++) {
      uint8_t x = static_cast<uint8_t>(gf_mul(elem[i], b) ^ gf_mul(elem[j], b16));
      tower[x] = static_cast<uint8_t>((i << 4) | j);
    }
  }
  const uint8_t dconst = tower[affine_linear_inverse(0x63)];
  const uint8_t share_io = static_cast<uint8_t>(gf_mul(n, b) ^ gf_mul(n ^ 1, b16));
  const uint8_t share_jo = static_cast<uint8_t>(gf_mul(n ^ 1, b) ^ gf_mul(n, b16));
  for (unsigned v = 0; v < 16; v++) {
    t.in_lo[v] = tower[v];
    t.in_hi[v] = tower[v << 4];
    t.din_lo[v] =
        static_cast<uint8_t>(tower[affine_linear_inverse(static_cast<uint8_t>(v))] ^ dconst);
    t.din_hi[v] = tower[affine_linear_inverse(static_cast<uint8_t>(v << 4))];
    t.inv[v] = v == 0 ? 0x80 : nibble_of(gf_inv(elem[v]));
    t.inv_nk[v] = v == 0 ? 0x80 : nibble_of(gf_inv(gf_mul(n, elem[v])));
    uint8_t r = gf_inv(elem[v]);
    t.isb_io[v] = gf_mul(r, share_io);
    t.isb_jo[v] = gf_mul(r, share_jo);
    t.sb_io[v] = affine_linear(t.isb_io[v]);
    t.sb_jo[v] = affine_linear(t.isb_jo[v]);
  }
  return t;
}

constexpr Tables kTables = make_tables();

// Byte positions of the state (column-major, byte 4c + r) for ShiftRows, its
// inverse and the rotation of every column by one, two and three rows.
struct Masks {
  uint8_t shift_rows[16], inv_shift_rows[16], rot1[16], rot2[16], rot3[16];
};

constexpr Masks make_masks() {
  Masks m{};
  for (unsigned c = 0; c < 4; c++) {
    for (unsigned r = 0; r < 4; r++) {
      unsigned at = 4 * c + r;
      m.shift_rows[at] = static_cast<uint8_t>(4 * ((c + r) % 4) + r);
      m.inv_shift_rows[at] = static_cast<uint8_t>(4 * ((c + 4 - r) % 4) + r);
      m.rot1[at] = static_cast<uint8_t>(4 * c + (r + 1) % 4);
      m.rot2[at] = static_cast<uint8_t>(4 * c + (r + 2) % 4);
      m.rot3[at] = static_cast<uint8_t>(4 * c + (r + 3) % 4);
    }
  }
  return m;
}

constexpr Masks kMasks = make_masks();

#define VPAES_TARGET __attribute__((target("ssse3")))

VPAES_TARGET inline __m128i load(const uint8_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

VPAES_TARGET inline __m128i round_key(const AesKey *key, unsigned i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(key->round_keys) + i);
}

// The field inversion of every byte, from its tower form t = (i << 4) | j
// to the two shares that the output tables turn back into bytes.
VPAES_TARGET inline void invert(__m128i t, __m128i *io, __m128i *jo) {
  const __m128i low = _mm_set1_epi8(0x0f);
  const __m128i inv = load(kTables.inv), inv_nk = load(kTables.inv_nk);
  __m128i i = _mm_and_si128(_mm_srli_epi16(t, 4), low);
  __m128i j = _mm_and_si128(t, low);
  __m128i g = _mm_shuffle_epi8(inv_nk, _mm_xor_si128(i, j));
  __m128i iak = _mm_xor_si128(_mm_shuffle_epi8(inv, i), g);
  __m128i jak = _mm_xor_si128(_mm_shuffle_epi8(inv, j), g);
  *io = _mm_xor_si128(_mm_shuffle_epi8(inv, iak), j);
  *jo = _mm_xor_si128(_mm_shuffle_epi8(inv, jak), i);
}

VPAES_TARGET inline __m128i to_tower(__m128i x, const uint8_t *lo_table, const uint8_t *hi_table) {
  const __m128i low = _mm_set1_epi8(0x0f);
  __m128i lo = _mm_shuffle_epi8(load(lo_table), _mm_and_si128(x, low));
  __m128i hi = _mm_shuffle_epi8(load(hi_table), _mm_and_si128(_mm_srli_epi16(x, 4), low));
  return _mm_xor_si128(lo, hi);
}

VPAES_TARGET inline __m128i sub_bytes(__m128i x) {
  __m128i io, jo;
  invert(to_tower(x, kTables.in_lo, kTables.in_hi), &io, &jo);
  __m128i s = _mm_xor_si128(_mm_shuffle_epi8(load(kTables.sb_io), io),
                            _mm_shuffle_epi8(load(kTables.sb_jo), jo));
  return _mm_xor_si128(s, _mm_set1_epi8(0x63));
}

VPAES_TARGET inline __m128i inv_sub_bytes(__m128i x) {
  __m128i io, jo;
  invert(to_tower(x, kTables.din_lo, kTables.din_hi), &io, &jo);
  return _mm_xor_si128(_mm_shuffle_epi8(load(kTables.isb_io), io),
                       _mm_shuffle_epi8(load(kTables.isb_jo), jo));
}

// Every byte times x in GF(2^8).
VPAES_TARGET inline __m128i xtime(__m128i v) {
  __m128i carry = _mm_cmplt_epi8(v, _mm_setzero_si128());
  return _mm_xor_si128(_mm_add_epi8(v, v), _mm_and_si128(carry, _mm_set1_epi8(0x1b)));
}

VPAES_TARGET inline __m128i mix_columns(__m128i s) {
  __m128i s2 = xtime(s);
  __m128i r = _mm_xor_si128(s2, _mm_shuffle_epi8(_mm_xor_si128(s2, s), load(kMasks.rot1)));
  r = _mm_xor_si128(r, _mm_shuffle_epi8(s, load(kMasks.rot2)));
  return _mm_xor_si128(r, _mm_shuffle_epi8(s, load(kMasks.rot3)));
}

// InvMixColumns as MixColumns after s_r += 4(s_r + s_{r+2}).
VPAES_TARGET inline __m128i inv_mix_columns(__m128i s) {
  __m128i u = xtime(xtime(_mm_xor_si128(s, _mm_shuffle_epi8(s, load(kMasks.rot2)))));
  return mix_columns(_mm_xor_si128(s, u));
}

VPAES_TARGET inline __m128i encrypt_core(__m128i s, const AesKey *key) {
  const __m128i sr = load(kMasks.shift_rows);
  s = _mm_xor_si128(s, round_key(key, 0));
  unsigned rounds = key->rounds;
  for (unsigned r = 1; r <= rounds; r++) {
    s = _mm_xor_si128(mix_columns(_mm_shuffle_epi8(sub_bytes(s), sr)), round_key(key, r));
  }
  return _mm_xor_si128(_mm_shuffle_epi8(sub_bytes(s), sr), round_key(key, rounds + 1));
}

// Two independent blocks, so the shuffles of one fill the other's latency.
VPAES_TARGET inline void encrypt_core2(__m128i *a, __m128i *b, const AesKey *key) {
  const __m128i sr = load(kMasks.shift_rows);
  __m128i k = round_key(key, 0);
  __m128i s0 = _mm_xor_si128(*a, k), s1 = _mm_xor_si128(*b, k);
  unsigned rounds = key->rounds;
  for (unsigned r = 1; r <= rounds; r++) {
    k = round_key(key, r);
    s0 = _mm_xor_si128(mix_columns(_mm_shuffle_epi8(sub_bytes(s0), sr)), k);
    s1 = _mm_xor_si128(mix_columns(_mm_shuffle_epi8(sub_bytes(s1), sr)), k);
  }
  k = round_key(key, rounds + 1);
  *a = _mm_xor_si128(_mm_shuffle_epi8(sub_bytes(s0), sr), k);
  *b = _mm_xor_si128(_mm_shuffle_epi8(sub_bytes(s1), sr), k);
}

VPAES_TARGET inline __m128i decrypt_core(__m128i s, const AesKey *key) {
  const __m128i isr = load(kMasks.inv_shift_rows);
  s = _mm_xor_si128(s, round_key(key, 0));
  unsigned rounds = key->rounds;
  for (unsigned r = 1; r <= rounds; r++) {
    s = inv_mix_columns(_mm_xor_si128(inv_sub_bytes(_mm_shuffle_epi8(s, isr)), round_key(key, r)));
  }
  return _mm_xor_si128(inv_sub_bytes(_mm_shuffle_epi8(s, isr)), round_key(key, rounds + 1));
}

VPAES_TARGET uint32_t sub_word(uint32_t w) {
  return static_cast<uint32_t>(
      _mm_cvtsi128_si32(sub_bytes(_mm_cvtsi32_si128(static_cast<int>(w)))));
}

// FIPS 197 key expansion into |key|, words in memory order; the S-box runs
// in registers, so no look-up depends on a key byte.
VPAES_TARGET void expand(const uint8_t *user_key, int bits, AesKey *key) {
  const unsigned nk = static_cast<unsigned>(bits) / 32, total = 4 * (nk + 7);
  uint32_t *w = key->round_keys;
  memcpy(w, user_key, 4 * nk);
  uint8_t rcon = 1;
  for (unsigned i = nk; i < total; i++) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = sub_word((t >> 8) | (t << 24)) ^ rcon;
      rcon = static_cast<uint8_t>((rcon << 1) ^ ((rcon & 0x80) ? 0x1b : 0));
    } else if (nk > 6 && i % nk == 4) {
      t = sub_word(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  key->rounds = static_cast<uint32_t>(bits / 32 + 5);
}

}  // namespace

int vpaes_expand_encrypt_key(const uint8_t *user_key, int bits, AesKey *key) {
  expand(user_key, bits, key);
  return 0;
}

int vpaes_expand_decrypt_key(const uint8_t *user_key, int bits, AesKey *key) {
  expand(user_key, bits, key);
  // Last round key first, so the decryption core reads upward.
  uint32_t *w = key->round_keys;
  for (unsigned lo = 0, hi = key->rounds + 1; lo < hi; lo++, hi--) {
    for (unsigned m = 0; m < 4; m++) {
      uint32_t t = w[4 * lo + m];
      w[4 * lo + m] = w[4 * hi + m];
      w[4 * hi + m] = t;
    }
  }
  return 0;
}

VPAES_TARGET void vpaes_encrypt_block(const uint8_t in[16], uint8_t out[16], const AesKey *key) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), encrypt_core(load(in), key));
}

VPAES_TARGET void vpaes_decrypt_block(const uint8_t in[16], uint8_t out[16], const AesKey *key) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), decrypt_core(load(in), key));
}

VPAES_TARGET void vpaes_cbc_crypt(const uint8_t *in, uint8_t *out, size_t len, const AesKey *key,
                                  uint8_t ivec[16], int enc) {
  if (len < 16) return;
  __m128i chain = load(ivec);
  for (size_t blocks = len / 16; blocks > 0; blocks--, in += 16, out += 16) {
    __m128i block = load(in);
    if (enc) {
      chain = encrypt_core(_mm_xor_si128(block, chain), key);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out), chain);
    } else {
      // |block| is kept before |out|, which may be |in|, is written.
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                       _mm_xor_si128(decrypt_core(block, key), chain));
      chain = block;
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(ivec), chain);
}

VPAES_TARGET void vpaes_ctr32_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                     const AesKey *key, const uint8_t ivec[16]) {
  if (blocks == 0) return;
  uint8_t counter[16];
  memcpy(counter, ivec, 16);
  uint32_t c = (uint32_t{ivec[12]} << 24) | (uint32_t{ivec[13]} << 16) | (uint32_t{ivec[14]} << 8) |
               ivec[15];
  auto block_at = [&](uint32_t v) {
    counter[12] = static_cast<uint8_t>(v >> 24);
    counter[13] = static_cast<uint8_t>(v >> 16);
    counter[14] = static_cast<uint8_t>(v >> 8);
    counter[15] = static_cast<uint8_t>(v);
    return load(counter);
  };
  if (blocks % 2 == 1) {
    __m128i ks = encrypt_core(block_at(c++), key);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_xor_si128(ks, load(in)));
    in += 16;
    out += 16;
    blocks--;
  }
  for (; blocks > 0; blocks -= 2, in += 32, out += 32) {
    __m128i a = block_at(c++);
    __m128i b = block_at(c++);
    encrypt_core2(&a, &b, key);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_xor_si128(a, load(in)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_xor_si128(b, load(in + 16)));
  }
}

}  // namespace ozm_lc
