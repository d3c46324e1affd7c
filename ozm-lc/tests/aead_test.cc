// The AEAD interface over the AES-GCM methods: argument and alias rules with
// zeroed outputs, tag lengths, the TLS nonce rules, saved state, the
// random-nonce forms, and the NIST GCM vectors.

#include <string.h>

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "cipher_oracle.h"
#include "ozm_lc/aead.h"
#include "ozm_lc/err.h"
#include "test_util.h"

namespace aead_test {

namespace {

using ozm_lc::AeadCtx;
using ozm_lc_test::Bytes;
using namespace ozm_lc;  // the reason numbers

// Runs the AEAD calls with fixed keys and nonces and compares return values, output bytes and
// queued error reasons. Several tests walk a table of cases over one context, so in the counter
// tests the order of the rows matters. Ctx supplies an initialised context that cleans itself up,
// seal_with turns a counter into a nonce, and last_reason empties the error queue to tell why a
// call failed. The queue has to be empty before such a call, or an older error could be read when
// the call queued none. The last test replays vector files instead of a table.
uint32_t last_reason() {
  // Keeps the last code popped. With nothing queued, code stays 0; afterwards the queue is empty,
  // so asking twice about one failure loses the answer.
  uint32_t code = 0, c;
  while ((c = ozm_lc::err_get_error()) != 0) code = c;
  return ozm_lc::err_code_reason(code);
}

// Owns one context for the length of a test. A tag_len of 0 asks for the method's default, which
// is 16 for plain GCM. The constructor uses EXPECT because gtest's ASSERT macros return from the
// function and cannot be used in a constructor.
struct Ctx {
  AeadCtx ctx;
  Ctx(const ozm_lc::AeadMethod *m, size_t key_len = 16, size_t tag_len = 0) {
    // The key is 7 followed by zeros, cut to key_len. The saved-state and random-nonce tests
    // rebuild this key by hand, so a change here must be made there too.
    uint8_t key[32] = {7};
    // The destructor cleans up even after a failed init, so the record must be in a defined state
    // from the start.
    ozm_lc::aead_ctx_zero(&ctx);
    EXPECT_EQ(ozm_lc::EVP_AEAD_CTX_init(&ctx, m, key, key_len, tag_len, nullptr), 1);
  }
  ~Ctx() { ozm_lc::aead_ctx_cleanup(&ctx); }
};

// Reused for many seals under one key, which the plain methods accept. That suits a test with
// fixed data; in real use GCM loses its guarantees when a nonce repeats under a key.
const uint8_t kNonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

TEST(AeadTest, SealAndOpenRulesLeaveOutputsZeroed) {
  Ctx c(ozm_lc::aead_aes_128_gcm());
  struct Case {
    const char *what;
    size_t in_len;
    // With a 40-byte input, 0 is in place, 1 overlaps partly and 100 lies clear of the input.
    long out_offset;  // from the input, in one buffer
    size_t max_out;
    int ok;
    int reason;
  };
  // A full output is 40 + 16 = 56 bytes. Exactly in place is allowed, yet a shift of one byte is
  // refused, because writing out[0] would overwrite in[1] before it is read.
  const Case seals[] = {
      {"in place", 40, 0, 56, 1, 0},
      {"apart", 40, 100, 56, 1, 0},
      {"one byte behind", 40, 1, 56, 0, OZM_CIPHER_R_OUTPUT_ALIASES_INPUT},
      {"tag one byte short", 40, 100, 55, 0, OZM_CIPHER_R_BUFFER_TOO_SMALL},
      {"shorter than the input", 40, 100, 39, 0, OZM_CIPHER_R_BUFFER_TOO_SMALL},
  };
  for (const Case &k : seals) {
    SCOPED_TRACE(k.what);
    // Filled with a nonzero byte so that zeroing shows. The input takes bytes 10 to 49, and the
    // furthest output, 110 to 165, still fits in 300.
    Bytes buf(300, 0x77);
    uint8_t *in = buf.data() + 10, *out = in + k.out_offset;
    // A wrong starting value, so a failing call must itself write the 0 expected below.
    size_t out_len = 99;
    ozm_lc::err_queue_clear();
    int ok = ozm_lc::EVP_AEAD_CTX_seal(&c.ctx, out, &out_len, k.max_out, kNonce, 12, in, k.in_len,
                                       nullptr, 0);
    EXPECT_EQ(ok, k.ok);
    if (ok) {
      EXPECT_EQ(out_len, k.in_len + 16);
      continue;
    }
    EXPECT_EQ(last_reason(), static_cast<uint32_t>(k.reason));
    EXPECT_EQ(out_len, 0u);
    // A failed seal zeroes the whole capacity it was given, not just the message length. In the
    // overlapping case this also wipes the input from its second byte on.
    for (size_t i = 0; i < k.max_out; i++) ASSERT_EQ(out[i], 0) << i;
  }
  // Open: short input, small output, a changed byte anywhere.
  Bytes msg(40, 0x42), sealed(56), plain(40, 0x55);
  size_t n;
  // The first three message bytes double as additional data; each open below must pass the same
  // three to succeed.
  ASSERT_EQ(ozm_lc::EVP_AEAD_CTX_seal(&c.ctx, sealed.data(), &n, 56, kNonce, 12, msg.data(), 40,
                                      msg.data(), 3),
            1);
  struct Open {
    const char *what;
    size_t in_len, max_out;
    // Sealed bytes 0 to 39 are ciphertext and 40 to 55 are the tag, so 3 hits the former and 50
    // the latter.
    size_t flip;  // byte of sealed to change, or none
    int reason;
  };
  const Open opens[] = {
      {"shorter than the tag", 15, 40, SIZE_MAX, OZM_CIPHER_R_BAD_DECRYPT},
      {"output too small", 56, 39, SIZE_MAX, OZM_CIPHER_R_BUFFER_TOO_SMALL},
      {"ciphertext changed", 56, 40, 3, OZM_CIPHER_R_BAD_DECRYPT},
      {"tag changed", 56, 40, 50, OZM_CIPHER_R_BAD_DECRYPT},
  };
  for (const Open &k : opens) {
    SCOPED_TRACE(k.what);
    Bytes in = sealed;
    if (k.flip != SIZE_MAX) in[k.flip] ^= 0x10;
    // Refilled for each case, or zeros left by the previous failure would pass for zeros written
    // by this one.
    plain.assign(40, 0x55);
    ozm_lc::err_queue_clear();
    EXPECT_EQ(ozm_lc::EVP_AEAD_CTX_open(&c.ctx, plain.data(), &n, k.max_out, kNonce, 12, in.data(),
                                        k.in_len, msg.data(), 3),
              0);
    EXPECT_EQ(last_reason(), static_cast<uint32_t>(k.reason));
    EXPECT_EQ(n, 0u);
    for (size_t i = 0; i < k.max_out; i++) ASSERT_EQ(plain[i], 0);
  }
  // Changed additional data, and a tag of another length.
  EXPECT_EQ(ozm_lc::EVP_AEAD_CTX_open(&c.ctx, plain.data(), &n, 40, kNonce, 12, sealed.data(), 56,
                                      msg.data(), 2),
            0);
  // Hands over 15 of the 16 tag bytes. They are correct as far as they go, but a shortened tag
  // must not be accepted.
  EXPECT_EQ(ozm_lc::aead_ctx_open_gather(&c.ctx, plain.data(), kNonce, 12, sealed.data(), 40,
                                         sealed.data() + 40, 15, msg.data(), 3),
            0);
  // The unaltered arguments open, so the refusals above came from the changes made, and failed
  // opens leave the context usable.
  EXPECT_EQ(ozm_lc::EVP_AEAD_CTX_open(&c.ctx, plain.data(), &n, 40, kNonce, 12, sealed.data(), 56,
                                      msg.data(), 3),
            1);
  EXPECT_EQ(plain, msg);
}

TEST(AeadTest, ScatterGatherWithExtraInputAndTagAliases) {
  Ctx c(ozm_lc::aead_aes_256_gcm(), 32);
  // The tag buffer takes the encrypted extra input first and then the tag: 5 + 16 = 21 bytes.
  Bytes in(33, 0x21), extra(5, 0x99), out(33), tag(21);
  size_t tag_len = 0;
  ASSERT_EQ(ozm_lc::aead_ctx_seal_scatter(&c.ctx, out.data(), tag.data(), &tag_len, tag.size(),
                                          kNonce, 12, in.data(), in.size(), extra.data(),
                                          extra.size(), nullptr, 0),
            1);
  EXPECT_EQ(tag_len, 21u);
  size_t want_len = 0;
  EXPECT_EQ(ozm_lc::aead_ctx_tag_len(&c.ctx, &want_len, 33, 5), 1);
  EXPECT_EQ(want_len, 21u);
  // The extra input is the same stream continued: one seal of in || extra.
  Bytes whole = in;
  whole.insert(whole.end(), extra.begin(), extra.end());
  Bytes sealed(whole.size() + 16);
  size_t n;
  ASSERT_EQ(ozm_lc::EVP_AEAD_CTX_seal(&c.ctx, sealed.data(), &n, sealed.size(), kNonce, 12,
                                      whole.data(), whole.size(), nullptr, 0),
            1);
  // In the single seal the extra bytes sit at 33 to 37. Since 33 is one past a 16-byte block
  // boundary, the keystream has to continue mid-block for the two forms to agree.
  EXPECT_EQ(Bytes(sealed.begin() + 33, sealed.begin() + 38), Bytes(tag.begin(), tag.begin() + 5));
  // A tag buffer that starts at the output is refused, equal starts or not.
  Bytes buf(64, 0x11);
  ozm_lc::err_queue_clear();
  EXPECT_EQ(ozm_lc::aead_ctx_seal_scatter(&c.ctx, buf.data(), buf.data(), &tag_len, 16, kNonce, 12,
                                          in.data(), in.size(), nullptr, 0, nullptr, 0),
            0);
  EXPECT_EQ(last_reason(), static_cast<uint32_t>(OZM_CIPHER_R_OUTPUT_ALIASES_INPUT));
  // Refusal zeroes the 33 output bytes, and tag_len drops from its earlier 21 to 0.
  for (int i = 0; i < 33; i++) EXPECT_EQ(buf[i], 0);
  EXPECT_EQ(tag_len, 0u);
}

TEST(AeadTest, InitRulesAndTagLengths) {
  uint8_t key[32] = {1};
  AeadCtx ctx;
  // One context serves every row: a failed init leaves it without a method, and a successful one
  // is cleaned up before the next row.
  ozm_lc::aead_ctx_zero(&ctx);
  struct Case {
    const ozm_lc::AeadMethod *(*method)(void);
    size_t key_len, tag_len;
    int ok, reason;
    // Tag length the context holds after init, which may differ from the one asked for.
    size_t got_tag;
  };
  // The random-nonce forms count their 12-byte nonce as part of the tag. Asking for 11 cannot hold
  // the nonce, 20 leaves 8 bytes of real tag, and 12 leaves none, so it yields the default 16 + 12
  // = 28, as 0 does.
  const Case cases[] = {
      {ozm_lc::aead_aes_128_gcm, 24, 16, 0, OZM_CIPHER_R_UNSUPPORTED_KEY_SIZE, 0},
      {ozm_lc::aead_aes_128_gcm, 16, 17, 0, OZM_CIPHER_R_TAG_TOO_LARGE, 0},
      {ozm_lc::aead_aes_128_gcm, 16, 0, 1, 0, 16},
      {ozm_lc::aead_aes_192_gcm, 24, 4, 1, 0, 4},
      {ozm_lc::aead_aes_128_gcm_randnonce, 16, 11, 0, OZM_CIPHER_R_BUFFER_TOO_SMALL, 0},
      {ozm_lc::aead_aes_128_gcm_randnonce, 16, 0, 1, 0, 28},
      {ozm_lc::aead_aes_256_gcm_randnonce, 32, 12, 1, 0, 28},
      {ozm_lc::aead_aes_256_gcm_randnonce, 32, 20, 1, 0, 20},
  };
  for (const Case &k : cases) {
    ozm_lc::err_queue_clear();
    EXPECT_EQ(ozm_lc::EVP_AEAD_CTX_init(&ctx, k.method(), key, k.key_len, k.tag_len, nullptr),
              k.ok);
    if (!k.ok) {
      EXPECT_EQ(last_reason(), static_cast<uint32_t>(k.reason));
      EXPECT_EQ(ozm_lc::aead_ctx_aead(&ctx), nullptr);
      continue;
    }
    EXPECT_EQ(ctx.tag_len, k.got_tag);
    ozm_lc::aead_ctx_cleanup(&ctx);
  }
  // The registry's numbers.
  EXPECT_EQ(ozm_lc::aead_aes_128_gcm()->aead_id, 16);
  EXPECT_EQ(ozm_lc::aead_aes_256_gcm_tls13()->aead_id, 24);
  EXPECT_EQ(ozm_lc::EVP_AEAD_max_overhead(ozm_lc::aead_aes_128_gcm_randnonce()), 28u);
  // Zero because the caller passes no nonce; the seal draws one and appends it to its output.
  EXPECT_EQ(ozm_lc::EVP_AEAD_nonce_length(ozm_lc::aead_aes_128_gcm_randnonce()), 0u);
  EXPECT_EQ(ozm_lc::aead_aes_128_gcm(), ozm_lc::aead_aes_128_gcm());
  uint8_t nonce[12];
  EXPECT_EQ(ozm_lc::aead_nonce_from_u32_u64(1, 2, nonce), 1);
  // Both integers are written low byte first: 1 becomes 01000000 and 2 becomes 0200000000000000.
  EXPECT_EQ(ozm_lc_test::to_hex(nonce, 12), "010000000200000000000000");
  EXPECT_EQ(ozm_lc::aead_nonce_from_u32_u64(1, 2, nullptr), 0);
}

TEST(AeadTest, CleanupWipesTheKeySchedule) {
  AeadCtx ctx;
  ozm_lc::aead_ctx_zero(&ctx);
  uint8_t key[16] = {9, 9, 9};
  ASSERT_EQ(ozm_lc::EVP_AEAD_CTX_init(&ctx, ozm_lc::aead_aes_128_gcm(), key, 16, 0, nullptr), 1);
  ozm_lc::aead_ctx_cleanup(&ctx);
  EXPECT_EQ(ozm_lc::aead_ctx_aead(&ctx), nullptr);
  // Reads the record after cleanup, which works because the context is a local and cleanup does
  // not release the record itself.
  for (uint8_t b : ctx.state.bytes) ASSERT_EQ(b, 0);
}

// Seals |counter| in the last eight nonce bytes over |base|.
int seal_with(const AeadCtx *ctx, const uint8_t base[12], uint64_t counter, size_t nonce_len = 12) {
  // One byte longer than a nonce, so a row can pass a length of 13 without reading past the array.
  uint8_t nonce[13];
  memcpy(nonce, base, 12);
  nonce[12] = 0;
  // XORs the counter in big-endian, its low byte into nonce[11]. Counter 7 changes just that byte,
  // and counter 0 leaves the base as it is, the way TLS 1.3 combines its IV with a sequence
  // number.
  for (int i = 0; i < 8; i++) nonce[11 - i] ^= static_cast<uint8_t>(counter >> (8 * i));
  uint8_t in[5] = {1, 2, 3, 4, 5}, out[21];
  size_t n;
  // Cleared here so that a last_reason after seal_with speaks of this seal.
  ozm_lc::err_queue_clear();
  return ozm_lc::EVP_AEAD_CTX_seal(ctx, out, &n, sizeof(out), nonce, nonce_len, in, 5, nullptr, 0);
}

TEST(AeadTest, Tls12CountersMustGrow) {
  Ctx c(ozm_lc::aead_aes_128_gcm_tls12());
  // Just the eight counter bytes are zero; the first four are a fixed nonzero prefix, as in a TLS
  // 1.2 GCM nonce.
  const uint8_t zero[12] = {0xAA, 0xBB, 0xCC, 0xDD};
  struct Step {
    uint64_t counter;
    size_t nonce_len;
    int ok, reason;
  };
  // Rows depend on those before them. Gaps are fine (1 to 7), while a repeat or a step back is
  // refused, and so is the largest 64-bit value although it is greater. The closing 8 proves that
  // the refused maximum and the refused 9 did not move the lower bound.
  const Step steps[] = {
      {0, 12, 1, 0},
      {1, 12, 1, 0},
      {7, 12, 1, 0},
      {7, 12, 0, OZM_CIPHER_R_INVALID_NONCE},
      {6, 12, 0, OZM_CIPHER_R_INVALID_NONCE},
      {~uint64_t{0}, 12, 0, OZM_CIPHER_R_INVALID_NONCE},
      {9, 13, 0, OZM_CIPHER_R_UNSUPPORTED_NONCE_SIZE},
      {8, 12, 1, 0},
  };
  for (const Step &s : steps) {
    EXPECT_EQ(seal_with(&c.ctx, zero, s.counter, s.nonce_len), s.ok) << s.counter;
    if (!s.ok) {
      EXPECT_EQ(last_reason(), static_cast<uint32_t>(s.reason)) << s.counter;
    }
  }
  // Opening places no rule on counters: an old record still opens.
  Ctx d(ozm_lc::aead_aes_128_gcm_tls12());
  uint8_t nonce[12] = {0xAA, 0xBB, 0xCC, 0xDD}, in[5] = {3}, sealed[21], out[5];
  size_t n;
  ASSERT_EQ(ozm_lc::EVP_AEAD_CTX_seal(&d.ctx, sealed, &n, 21, nonce, 12, in, 5, nullptr, 0), 1);
  EXPECT_EQ(seal_with(&d.ctx, zero, 1), 1);
  // Opens the record of counter 0 after counter 1 has been sealed on the same context.
  EXPECT_EQ(ozm_lc::EVP_AEAD_CTX_open(&d.ctx, out, &n, 5, nonce, 12, sealed, 21, nullptr, 0), 1);
  EXPECT_EQ(out[0], 3);
}

TEST(AeadTest, Tls13SequenceNumbersAndSavedState) {
  const uint8_t iv[12] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0};
  uint8_t key[32] = {7};
  for (auto method : {ozm_lc::aead_aes_128_gcm_tls13, ozm_lc::aead_aes_256_gcm_tls13}) {
    size_t key_len = method()->key_len;
    Ctx c(method(), key_len);
    // The context is not given the IV. Its first nonce, at sequence number 0, equals the IV, and
    // later ones are that value XOR the sequence number.
    EXPECT_EQ(seal_with(&c.ctx, iv, 0), 1);
    EXPECT_EQ(seal_with(&c.ctx, iv, 1), 1);
    EXPECT_EQ(seal_with(&c.ctx, iv, 2), 1);
    EXPECT_EQ(seal_with(&c.ctx, iv, 0), 0);
    EXPECT_EQ(last_reason(), static_cast<uint32_t>(OZM_CIPHER_R_INVALID_NONCE));
    ozm_lc::CBB cbb;
    ASSERT_EQ(ozm_lc::cbb_init_growable(&cbb, 64), 1);
    ASSERT_EQ(ozm_lc::aead_ctx_serialize_state(&c.ctx, &cbb), 1);
    // Copied out first, because cbb_cleanup frees the growable buffer that cbb_data points into.
    Bytes saved(ozm_lc::cbb_data(&cbb), ozm_lc::cbb_data(&cbb) + ozm_lc::cbb_length(&cbb));
    ozm_lc::cbb_cleanup(&cbb);
    AeadCtx fresh;
    ozm_lc::aead_ctx_zero(&fresh);
    // The saved state holds no key, so the new context must be set up with the same method and key
    // before the state is read in.
    ASSERT_EQ(ozm_lc::EVP_AEAD_CTX_init(&fresh, method(), key, key_len, 0, nullptr), 1);
    ozm_lc::CBS cbs;
    ozm_lc::cbs_init(&cbs, saved.data(), saved.size());
    ASSERT_EQ(ozm_lc::aead_ctx_deserialize_state(&fresh, &cbs), 1);
    // This context has sealed nothing itself, so refusing 2 and taking 3 comes from the restored
    // counter.
    EXPECT_EQ(seal_with(&fresh, iv, 2), 0);
    EXPECT_EQ(seal_with(&fresh, iv, 3), 1);
    ozm_lc::aead_ctx_cleanup(&fresh);
  }
}

TEST(AeadTest, SavedStateReaderRefusesWhatIsNotItsOwn) {
  Ctx plain(ozm_lc::aead_aes_128_gcm());
  Ctx tls13(ozm_lc::aead_aes_128_gcm_tls13());
  struct Case {
    const char *what;
    const AeadCtx *ctx;
    const char *der;
    int ok, reason;
  };
  // Each encoding is a sequence of version, method id and an octet string with the method's own
  // state. The first carries one byte past its sequence and is still expected to read. 65536 is
  // 0x10000, which does not fit in 16 bits. The TLS 1.3 state holds a version, two integers and a
  // boolean; the short form lacks the boolean. The whole form must stay last, since the seals
  // after the loop use what it restored.
  const Case cases[] = {
      {"plain form, empty state", &plain.ctx, "3008020101020110040000", 1, 0},
      {"plain form, a state it has none of", &plain.ctx, "300902010102011004 0101", 0, 0},
      {"version 2", &plain.ctx, "300802010202011004 00", 0,
       OZM_CIPHER_R_SERIALIZATION_INVALID_SERDE_VERSION},
      {"another method's id", &plain.ctx, "300802010102011104 00", 0,
       OZM_CIPHER_R_SERIALIZATION_INVALID_CIPHER_ID},
      {"id 65536", &plain.ctx, "300a020101020301000004 00", 0,
       OZM_CIPHER_R_SERIALIZATION_INVALID_CIPHER_ID},
      {"not a sequence", &plain.ctx, "0400", 0, OZM_CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX},
      {"no octet string", &plain.ctx, "3006020101020110", 0,
       OZM_CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX},
      {"inner version 2", &tls13.ctx, "3016020101020117040e300c020102020100020100010100", 0,
       OZM_CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX},
      {"inner state cut short", &tls13.ctx, "3013020101020117040b3009020101020100020100", 0,
       OZM_CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX},
      {"inner state whole", &tls13.ctx, "3016020101020117040e300c020101020105020109010100", 1, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Bytes der = ozm_lc_test::hex(k.der);
    ozm_lc::CBS cbs;
    ozm_lc::cbs_init(&cbs, der.data(), der.size());
    ozm_lc::err_queue_clear();
    EXPECT_EQ(ozm_lc::aead_ctx_deserialize_state(k.ctx, &cbs), k.ok);
    // Reason 0 on a refused row means that the reason is left uncompared, not that none may be
    // queued.
    if (k.reason != 0) {
      EXPECT_EQ(last_reason(), static_cast<uint32_t>(k.reason));
    }
  }
  // The restored fields are the ones read: next sequence number 5 under the
  // mask 9.
  const uint8_t zero[12] = {0};
  // The raw counters are 4 ^ 9 = 13 and 5 ^ 9 = 12. Unmasked they are 4 and 5 again, so 13 is
  // refused as too old and 12 accepted; without the mask, both would pass the bound of 5.
  EXPECT_EQ(seal_with(&tls13.ctx, zero, 4 ^ 9), 0);
  EXPECT_EQ(seal_with(&tls13.ctx, zero, 5 ^ 9), 1);
}

TEST(AeadTest, RandomNonceFormsDrawTheirOwnNonce) {
  Ctx c(ozm_lc::aead_aes_128_gcm_randnonce());
  // Sealed size is 20 bytes of ciphertext, 16 of tag and 12 of nonce, 48 in all.
  Bytes in(20, 0x61), a(48), b(48), out(20);
  size_t n;
  ozm_lc::err_queue_clear();
  EXPECT_EQ(
      ozm_lc::EVP_AEAD_CTX_seal(&c.ctx, a.data(), &n, 48, kNonce, 12, in.data(), 20, nullptr, 0),
      0);
  EXPECT_EQ(last_reason(), static_cast<uint32_t>(OZM_CIPHER_R_INVALID_NONCE_SIZE));
  // One byte less than the 28 needed for tag and nonce.
  Bytes tag(27);
  size_t tag_len;
  EXPECT_EQ(ozm_lc::aead_ctx_seal_scatter(&c.ctx, out.data(), tag.data(), &tag_len, 27, nullptr, 0,
                                          in.data(), 20, nullptr, 0, nullptr, 0),
            0);
  // The last_reason above emptied the queue, so this reason belongs to the scatter call.
  EXPECT_EQ(last_reason(), static_cast<uint32_t>(OZM_CIPHER_R_BUFFER_TOO_SMALL));
  ASSERT_EQ(
      ozm_lc::EVP_AEAD_CTX_seal(&c.ctx, a.data(), &n, 48, nullptr, 0, in.data(), 20, nullptr, 0),
      1);
  EXPECT_EQ(n, 48u);
  ASSERT_EQ(
      ozm_lc::EVP_AEAD_CTX_seal(&c.ctx, b.data(), &n, 48, nullptr, 0, in.data(), 20, nullptr, 0),
      1);
  // Same key and same input twice, so differing ciphertexts can come just from differing nonces; a
  // chance match of two random 12-byte nonces is negligible.
  EXPECT_NE(Bytes(a.begin(), a.begin() + 20), Bytes(b.begin(), b.begin() + 20));
  EXPECT_NE(Bytes(a.end() - 12, a.end()), Bytes(b.end() - 12, b.end()));
  for (const Bytes *s : {&a, &b}) {
    ASSERT_EQ(ozm_lc::EVP_AEAD_CTX_open(&c.ctx, out.data(), &n, 20, nullptr, 0, s->data(), 48,
                                        nullptr, 0),
              1);
    EXPECT_EQ(out, in);
  }
  // The trailing nonce is that of plain GCM under the same key.
  Bytes key(16, 0);
  key[0] = 7;
  Bytes nonce(a.end() - 12, a.end());
  // Dropping the last 12 bytes leaves ciphertext and tag, 36 bytes, which must equal ordinary GCM
  // output under that nonce.
  EXPECT_EQ(ozm_lc_test::evp_gcm(key, nonce, {}, in, true), Bytes(a.begin(), a.end() - 12));
}

// The NIST files through the plain methods: every record, failing tags and
// IVs other than 96 bits included.
TEST(AeadVectorsTest, NistGcmThroughThePlainMethods) {
  size_t count = 0, refused = 0, long_iv = 0;
  for (const char *kind : {"gcmEncryptExtIV", "gcmDecrypt"}) {
    for (int bits : {128, 192, 256}) {
      const ozm_lc::AeadMethod *m = bits == 128   ? ozm_lc::aead_aes_128_gcm()
                                    : bits == 192 ? ozm_lc::aead_aes_192_gcm()
                                                  : ozm_lc::aead_aes_256_gcm();
      std::ifstream in(std::string(OZM_LC_VECTORS_DIR) + "/ciphers/AES/GCM/" + kind +
                       std::to_string(bits) + ".rsp");
      std::map<std::string, std::string> rec;
      bool fail = false;
      auto run = [&] {
        // Skips blocks that are not records, such as file headers and repeated blank lines.
        if (rec.count("Key") == 0 || rec.count("Tag") == 0) return;
        Bytes key = ozm_lc_test::hex(rec["Key"]), iv = ozm_lc_test::hex(rec["IV"]);
        Bytes ct = ozm_lc_test::hex(rec["CT"]), aad = ozm_lc_test::hex(rec["AAD"]);
        // A failing record may have no PT line; the lookup then gives an empty string, and pt is
        // not compared in that case.
        Bytes tag = ozm_lc_test::hex(rec["Tag"]), pt = ozm_lc_test::hex(rec["PT"]);
        AeadCtx ctx;
        ozm_lc::aead_ctx_zero(&ctx);
        // The tag length comes from the record. An ASSERT in this lambda leaves the lambda alone,
        // so the loop goes on with the next record.
        ASSERT_EQ(ozm_lc::EVP_AEAD_CTX_init(&ctx, m, key.data(), key.size(), tag.size(), nullptr),
                  1);
        Bytes sealed = ct;
        sealed.insert(sealed.end(), tag.begin(), tag.end());
        // The spare byte gives an empty ciphertext a real buffer too, as data() of an empty vector
        // may be null. The resize below removes it.
        Bytes out(ct.size() + 1);
        size_t n;
        int ok = ozm_lc::EVP_AEAD_CTX_open(&ctx, out.data(), &n, out.size(), iv.data(), iv.size(),
                                           sealed.data(), sealed.size(), aad.data(), aad.size());
        EXPECT_EQ(ok, fail ? 0 : 1) << kind << bits << " Count " << rec["Count"];
        if (!fail) {
          out.resize(n);
          EXPECT_EQ(out, pt) << kind << bits << " Count " << rec["Count"];
          Bytes again(pt.size() + tag.size());
          ASSERT_EQ(
              ozm_lc::EVP_AEAD_CTX_seal(&ctx, again.data(), &n, again.size(), iv.data(), iv.size(),
                                        pt.data(), pt.size(), aad.data(), aad.size()),
              1);
          // GCM is deterministic for a given key, nonce and input, so sealing the plaintext again
          // must reproduce the recorded ciphertext and tag.
          EXPECT_EQ(again, sealed);
        }
        ozm_lc::aead_ctx_cleanup(&ctx);
        refused += fail;
        long_iv += iv.size() != 12;
        count++;
      };
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "FAIL") fail = true;
        // Searches without a trailing space so that a field with no value, such as "PT =", still
        // counts as a field.
        size_t eq = line.find(" =");
        if (line.empty()) {
          run();
          rec.clear();
          fail = false;
        } else if (eq != std::string::npos && line[0] != '[' && line[0] != '#') {
          // For "PT =", eq is 2 and the size 4, so eq + 3 = 5 lies past the end, where substr
          // would throw; the value is then empty. For "Count = 0", eq is 5 and the value starts at
          // 8.
          rec[line.substr(0, eq)] = eq + 3 <= line.size() ? line.substr(eq + 3) : "";
        }
      }
      // Runs a last record that no blank line follows. If one did, rec is empty by now and run
      // returns at once.
      run();
    }
  }
  // A file that fails to open yields no lines and no failure in the loop, so these floors are what
  // catches missing vectors.
  EXPECT_GT(count, 40000u);
  EXPECT_GT(refused, 10000u);
  EXPECT_GT(long_iv, 10000u);
}

}  // namespace

}  // namespace aead_test
