// KEM and post-quantum signature keys through the key envelope: descriptors,
// raw keys, the context operations and their checks, against the test
// oracle's ML-KEM and ML-DSA and the round-3 Kyber package.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "kyber/internal.h"
#include "missing_tool.h"
#include "oracle_util.h"
#include "ozm_lc/bytestring.h"
#include "ozm_lc/digest.h"
#include "ozm_lc/err.h"
#include "ozm_lc/evp.h"
#include "ozm_lc/kem.h"
#include "ozm_lc/mldsa.h"
#include "ozm_lc/mlkem.h"
#include "ozm_lc/pqdsa.h"
#include "ozm_lc/sha3.h"
#include "rsa_test_util.h"
#include "test_util.h"

namespace evp_pq_test {

namespace lc = ozm_lc;
using ozm_lc_test::hex;
using ozm_lc_test::last_error;
using ozm_lc_test::to_hex;
using Bytes = std::vector<uint8_t>;

namespace {

// Library half of the error pairs. Each refusal tested here is expected under 6, so cases differ
// only in the reason number beside it.
constexpr int kEvp = 6;
constexpr int kCrypto = 14;
using Err = std::pair<int, int>;
// What last_error() yields once nothing is queued. Reading an error also takes it off: a test
// below reads a reason and then kNone from two calls in a row, so each expected refusal has to be
// read before the next check.
const Err kNone{0, 0};

// Deleter that lets a test hold an envelope by scope. A unique_ptr skips its deleter when it holds
// null, so a constructor's result can be wrapped directly and then compared with nullptr.
struct EnvelopeFree {
  void operator()(lc::EVP_PKEY *key) const { lc::evp_pkey_release(key); }
};
using Envelope = std::unique_ptr<lc::EVP_PKEY, EnvelopeFree>;
struct CtxFree {
  void operator()(lc::EvpPkeyCtx *ctx) const { lc::evp_pkey_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<lc::EvpPkeyCtx, CtxFree>;

// Repeatable filler with byte i equal to start + 7i modulo 256, so seeded(32, 3) begins 3, 10, 17.
// Different starts differ from byte 0 on, which is enough to get distinct seeds and messages.
Bytes seeded(size_t n, uint8_t start) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(start + 7 * i);
  return b;
}

// The raw public or private bytes of an envelope, through a length query.
Bytes raw_bytes(const lc::EVP_PKEY *key, bool secret) {
  // Both getters share one signature, so a single body serves both halves. The first call has no
  // buffer and only reports the length; the second takes that length as the room in |out|.
  auto get = secret ? lc::evp_pkey_get_raw_private : lc::evp_pkey_get_raw_public;
  size_t len = 0;
  EXPECT_EQ(get(key, nullptr, &len), 1);
  Bytes out(len);
  EXPECT_EQ(get(key, out.data(), &len), 1);
  return out;
}
Bytes raw_public(const lc::EVP_PKEY *key) {
  return raw_bytes(key, false);
}
Bytes raw_private(const lc::EVP_PKEY *key) {
  return raw_bytes(key, true);
}

// ---- KEM -----------------------------------------------------------------

struct KemSet {
  int nid;
  const char *comment;
  // Expected byte lengths. The shared secret (32), key seed (64) and encapsulation seed (32) are
  // the same for all six sets, so they are written as literals in the tests instead.
  size_t pk, sk, ct;
  // Picks the scheme function called directly for comparison, and is the "set" value sent to the
  // oracle.
  int bits;
  // Separates Kyber from ML-KEM where the sizes cannot. It selects the direct functions, the
  // expected OID length and the kind of oracle exchange.
  bool round3;
};

// Each Kyber row has the same sizes as the ML-KEM row of equal strength, so only the number tells
// them apart. The space ending the ML-KEM comments is part of the string compared.
const KemSet kKemSets[] = {
    {972, "Kyber512 Round-3", 800, 1632, 768, 512, true},
    {973, "Kyber768 Round-3", 1184, 2400, 1088, 768, true},
    {974, "Kyber1024 Round-3", 1568, 3168, 1568, 1024, true},
    {988, "MLKEM512 ", 800, 1632, 768, 512, false},
    {989, "MLKEM768 ", 1184, 2400, 1088, 768, false},
    {990, "MLKEM1024 ", 1568, 3168, 1568, 1024, false},
};

// Prepares a context that holds a chosen set but no key. Without the set, both generation calls
// fail with reason 124, as the refusal test shows. The checks here are not fatal, so a failed step
// still returns the context.
Ctx kem_keygen_ctx(int nid) {
  Ctx ctx(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_KEM, nullptr));
  EXPECT_NE(ctx, nullptr);
  EXPECT_EQ(lc::evp_pkey_keygen_init(ctx.get()), 1);
  EXPECT_EQ(lc::evp_pkey_ctx_set_kem_params(ctx.get(), nid), 1);
  return ctx;
}

Envelope kem_from_seed(int nid, const Bytes &seed) {
  Ctx ctx = kem_keygen_ctx(nid);
  // Starts null so that a generation that writes nothing gives an empty Envelope, which callers
  // can test.
  lc::EVP_PKEY *out = nullptr;
  size_t len = seed.size();
  EXPECT_EQ(lc::evp_pkey_keygen_from_seed(ctx.get(), &out, seed.data(), &len), 1);
  return Envelope(out);
}

struct Encapsulation {
  Bytes ct, ss;
};

// Encapsulates to |key| through a new context, with random coins unless |seed| is given. A failed
// call is recorded but still returns whatever the buffers hold.
Encapsulation encapsulate(lc::EVP_PKEY *key, const Bytes *seed = nullptr) {
  Ctx ctx(lc::evp_pkey_ctx_create_for_key(key, nullptr));
  // Roomier than any set needs: the largest ciphertext is 1568 bytes and the secret is 32. The
  // lengths go in as room and come out as sizes, so for set 989 the ciphertext buffer is cut from
  // 2000 to 1088 below.
  Encapsulation e{Bytes(2000), Bytes(64)};
  size_t ct_len = e.ct.size(), ss_len = e.ss.size(), seed_len = seed ? seed->size() : 0;
  int ok = seed ? lc::evp_pkey_encapsulate_with_seed(ctx.get(), e.ct.data(), &ct_len, e.ss.data(),
                                                     &ss_len, seed->data(), &seed_len)
                : lc::evp_pkey_encapsulate(ctx.get(), e.ct.data(), &ct_len, e.ss.data(), &ss_len);
  EXPECT_EQ(ok, 1);
  e.ct.resize(ct_len);
  e.ss.resize(ss_len);
  return e;
}

// Callers must compare the returned secret, not just rely on the success check. ML-KEM answers an
// altered ciphertext of the right length with an unrelated secret instead of an error.
Bytes decapsulate(lc::EVP_PKEY *key, const Bytes &ct) {
  Ctx ctx(lc::evp_pkey_ctx_create_for_key(key, nullptr));
  Bytes ss(32);
  size_t len = ss.size();
  EXPECT_EQ(lc::evp_pkey_decapsulate(ctx.get(), ss.data(), &len, ct.data(), ct.size()), 1);
  return ss;
}

TEST(EvpKem, DescriptorsByNumber) {
  for (const KemSet &set : kKemSets) {
    const lc::KemDescriptor *kem = lc::kem_find_by_nid(set.nid);
    ASSERT_NE(kem, nullptr) << set.nid;
    EXPECT_EQ(kem->nid, set.nid);
    EXPECT_STREQ(kem->comment, set.comment);
    EXPECT_EQ(kem->public_key_len, set.pk);
    EXPECT_EQ(kem->secret_key_len, set.sk);
    EXPECT_EQ(kem->ciphertext_len, set.ct);
    EXPECT_EQ(kem->shared_secret_len, 32u);
    EXPECT_EQ(kem->keygen_seed_len, 64u);
    EXPECT_EQ(kem->encaps_seed_len, 32u);
    EXPECT_EQ(kem->oid_len, set.round3 ? 4 : 9);
  }
  // Mostly numbers just outside the two runs 972 to 974 and 988 to 990, plus 994, which belongs to
  // a signature set. A miss gives null and, by the check after the loop, queues no error.
  for (int nid : {0, 970, 971, 975, 985, 986, 987, 991, 994}) {
    EXPECT_EQ(lc::kem_find_by_nid(nid), nullptr) << nid;
  }
  EXPECT_EQ(last_error(), kNone);
}

TEST(EvpKem, EverySetThroughContexts) {
  for (const KemSet &set : kKemSets) {
    SCOPED_TRACE(set.nid);
    // Kept for the whole iteration: it answers the seed length query here and generates the random
    // key at the end, so the query must leave the chosen set in place.
    Ctx ctx = kem_keygen_ctx(set.nid);
    size_t seed_len = 0;
    // With no output and no seed, the call only writes the length it requires.
    EXPECT_EQ(lc::evp_pkey_keygen_from_seed(ctx.get(), nullptr, nullptr, &seed_len), 1);
    EXPECT_EQ(seed_len, 64u);

    // Seeded generation is the scheme's own, and repeatable.
    Bytes seed = seeded(64, static_cast<uint8_t>(set.nid));
    // The cast keeps the low byte of the number, so 972 starts the seed at 204 and 973 at 205,
    // giving each set its own key.
    Envelope key = kem_from_seed(set.nid, seed);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(lc::evp_pkey_type(key.get()), lc::PKEY_TYPE_KEM);
    Bytes pk(set.pk), sk(set.sk);
    if (set.round3) {
      // The three functions share one signature, so the choice is a pointer. Calling the scheme
      // without the envelope gives expected bytes that the context code had no part in.
      int (*derand)(uint8_t *, uint8_t *, const uint8_t *) =
          set.bits == 512   ? lc::kyber512_r3_keypair_derand
          : set.bits == 768 ? lc::kyber768_r3_keypair_derand
                            : lc::kyber1024_r3_keypair_derand;
      derand(pk.data(), sk.data(), seed.data());
    } else {
      int (*derand)(uint8_t *, uint8_t *, const uint8_t *) =
          set.bits == 512   ? lc::mlkem512_keypair_derand
          : set.bits == 768 ? lc::mlkem768_keypair_derand
                            : lc::mlkem1024_keypair_derand;
      derand(pk.data(), sk.data(), seed.data());
    }
    EXPECT_EQ(raw_public(key.get()), pk);
    EXPECT_EQ(raw_private(key.get()), sk);
    Envelope again = kem_from_seed(set.nid, seed);
    EXPECT_EQ(lc::evp_pkey_cmp(key.get(), again.get()), 1);

    // Length queries, then a round trip into larger buffers.
    Ctx use(lc::evp_pkey_ctx_create_for_key(key.get(), nullptr));
    // Zeroed so that the sizes checked next can only have come from the query.
    size_t ct_len = 0, ss_len = 0;
    EXPECT_EQ(lc::evp_pkey_encapsulate(use.get(), nullptr, &ct_len, nullptr, &ss_len), 1);
    EXPECT_EQ(ct_len, set.ct);
    EXPECT_EQ(ss_len, 32u);
    // Reset because the encapsulation query has just written 32 here, which would hide a
    // decapsulation query that wrote nothing.
    ss_len = 0;
    // A query needs no ciphertext: null with length 0 passes here, while a real decapsulation
    // demands the exact length.
    EXPECT_EQ(lc::evp_pkey_decapsulate(use.get(), nullptr, &ss_len, nullptr, 0), 1);
    EXPECT_EQ(ss_len, 32u);
    Encapsulation e = encapsulate(key.get());
    EXPECT_EQ(e.ct.size(), set.ct);
    EXPECT_EQ(e.ss.size(), 32u);
    EXPECT_EQ(decapsulate(key.get(), e.ct), e.ss);

    // A seeded encapsulation is repeatable; a random one is not.
    Bytes coins = seeded(32, 3);
    Encapsulation s1 = encapsulate(key.get(), &coins), s2 = encapsulate(key.get(), &coins);
    EXPECT_EQ(s1.ct, s2.ct);
    EXPECT_EQ(s1.ss, s2.ss);
    // Both ciphertexts come from fresh random coins, so they match only if 32 random bytes repeat.
    EXPECT_NE(encapsulate(key.get()).ct, e.ct);

    // Fresh keys from the generator.
    lc::EVP_PKEY *fresh = nullptr;
    EXPECT_EQ(lc::evp_pkey_keygen(ctx.get(), &fresh), 1);
    Envelope fresh_key(fresh);
    // |fresh| is still usable as a plain pointer because fresh_key owns it until the end of the
    // iteration.
    EXPECT_NE(raw_public(fresh), pk);
    // Generation supplies both halves, which the pairwise check needs; an envelope with one half
    // fails it.
    EXPECT_EQ(lc::evp_pkey_kem_pairwise_check(fresh), 1);
    EXPECT_EQ(last_error(), kNone);
  }
}

// Works on set 989, whose ciphertext is 1088 bytes. Each call is wrong in one respect, so the
// reason reported can be tied to that respect.
TEST(EvpKem, RefusalsCarryTheirReasons) {
  Envelope key = kem_from_seed(989, seeded(64, 1));
  Ctx ctx(lc::evp_pkey_ctx_create_for_key(key.get(), nullptr));
  // Larger than any size tried with them in the table or the decapsulation calls, such as a
  // 33-byte seed or a 1089-byte ciphertext. The length arguments alone decide the outcome.
  uint8_t ct[1100], ss[40], seed[40] = {0};
  struct Case {
    const char *what;
    // Lengths passed to the call, not the sizes of the arrays, which stay fixed.
    size_t ct_room, ss_room, seed_len;
    // False passes null for that buffer while its length still goes in as usual. That tells a
    // missing buffer (118) from a wrong length (133 or 100).
    bool give_ct, give_ss, give_seed;
    Err want;
  } cases[] = {
      {"31-byte seed", 1088, 32, 31, true, true, true, {kEvp, 133}},
      {"33-byte seed", 1088, 32, 33, true, true, true, {kEvp, 133}},
      {"short ciphertext room", 1087, 32, 32, true, true, true, {kEvp, 100}},
      {"short secret room", 1088, 31, 32, true, true, true, {kEvp, 100}},
      {"no ciphertext", 1088, 32, 32, false, true, true, {kEvp, 118}},
      {"no seed", 1088, 32, 32, true, true, false, {kEvp, 118}},
  };
  for (const Case &c : cases) {
    // Fresh copies per case, since the call takes them by pointer and may write to them. The check
    // at the end of the loop compares ct_len with what went in.
    size_t ct_len = c.ct_room, ss_len = c.ss_room, seed_len = c.seed_len;
    EXPECT_EQ(lc::evp_pkey_encapsulate_with_seed(ctx.get(), c.give_ct ? ct : nullptr, &ct_len,
                                                 c.give_ss ? ss : nullptr, &ss_len,
                                                 c.give_seed ? seed : nullptr, &seed_len),
              0)
        << c.what;
    EXPECT_EQ(last_error(), c.want) << c.what;
    EXPECT_EQ(ct_len, c.ct_room) << c.what;  // lengths untouched on failure
  }
  size_t ct_len = sizeof(ct), ss_len = sizeof(ss);
  // Only a call with both buffers null is a length query. One null buffer beside a real one is
  // refused as missing, with reason 118.
  EXPECT_EQ(lc::evp_pkey_encapsulate(ctx.get(), ct, &ct_len, nullptr, &ss_len), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 118));
  // One byte under the 1088 needed. Encapsulation accepts more room than it needs, so only the
  // lower side is tried.
  ct_len = 1087;
  EXPECT_EQ(lc::evp_pkey_encapsulate(ctx.get(), ct, &ct_len, ss, &ss_len), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 100));
  // A ciphertext is input, so its length must match exactly. One byte under and one byte over are
  // both refused.
  for (size_t len : {size_t{1087}, size_t{1089}}) {
    ss_len = 32;
    EXPECT_EQ(lc::evp_pkey_decapsulate(ctx.get(), ss, &ss_len, ct, len), 0);
    EXPECT_EQ(last_error(), Err(kEvp, 137)) << len;
  }
  // Too little room for the secret is reason 137 here, while encapsulation reports 100 for the
  // same mistake.
  ss_len = 31;
  EXPECT_EQ(lc::evp_pkey_decapsulate(ctx.get(), ss, &ss_len, ct, 1088), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 137));
  // A missing length pointer is refused, not written through.
  EXPECT_EQ(lc::evp_pkey_decapsulate(ctx.get(), ss, nullptr, ct, 1088), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 67));
  // Null buffers make this look like a query, but a query needs somewhere to write each length.
  // Null length pointers give 67, null buffers 118.
  EXPECT_EQ(lc::evp_pkey_encapsulate(ctx.get(), nullptr, nullptr, nullptr, &ss_len), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 67));
  EXPECT_EQ(lc::evp_pkey_encapsulate(ctx.get(), ct, &ct_len, ss, nullptr), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 67));

  // Seeded generation takes exactly 64 bytes.
  Ctx gen = kem_keygen_ctx(988);
  lc::EVP_PKEY *out = nullptr;
  // One byte short of 64. The output must also stay null, so a caller never receives a half-made
  // key.
  size_t seed_len = 63;
  EXPECT_EQ(lc::evp_pkey_keygen_from_seed(gen.get(), &out, seed, &seed_len), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(last_error(), Err(kEvp, 133));

  // Neither a parameter set nor a key to take one from.
  Ctx bare(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_KEM, nullptr));
  ASSERT_EQ(lc::evp_pkey_keygen_init(bare.get()), 1);
  EXPECT_EQ(lc::evp_pkey_keygen(bare.get(), &out), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 124));
  seed_len = 64;
  EXPECT_EQ(lc::evp_pkey_keygen_from_seed(bare.get(), &out, seed, &seed_len), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 124));
  // Even the length queries fail on this context, because the lengths come from the set and there
  // is none.
  EXPECT_EQ(lc::evp_pkey_encapsulate(bare.get(), nullptr, &ct_len, nullptr, &ss_len), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 124));
  EXPECT_EQ(lc::evp_pkey_decapsulate(bare.get(), nullptr, &ss_len, nullptr, 0), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 124));
}

TEST(EvpKem, ParameterChoiceAndRawKeys) {
  Ctx ctx(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_KEM, nullptr));
  // 994 is a known signature set, yet it is refused as unknown (128) because the number is looked
  // up among KEM sets only.
  EXPECT_EQ(lc::evp_pkey_ctx_set_kem_params(ctx.get(), 994), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 128));
  EXPECT_EQ(lc::evp_pkey_ctx_set_kem_params(nullptr, 989), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 67));
  // The choice works without a prior keygen init, and still works after the refused number above.
  EXPECT_EQ(lc::evp_pkey_ctx_set_kem_params(ctx.get(), 989), 1);
  Envelope key = kem_from_seed(989, seeded(64, 9));
  Ctx with_key(lc::evp_pkey_ctx_create_for_key(key.get(), nullptr));
  // A context made for a key takes its set from that key, so even another valid KEM number is
  // refused, with 114 rather than 128.
  EXPECT_EQ(lc::evp_pkey_ctx_set_kem_params(with_key.get(), 988), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 114));
  // Another type's method data is never taken for a KEM record.
  Ctx other(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_PQDSA, nullptr));
  EXPECT_EQ(lc::evp_pkey_ctx_set_kem_params(other.get(), 989), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 114));

  Bytes pk = raw_public(key.get()), sk = raw_private(key.get());
  // One byte under the 1184 of set 989. The secret key below is tried one byte over its 2400.
  EXPECT_EQ(lc::evp_pkey_kem_new_raw_public_key(989, pk.data(), 1183), nullptr);
  EXPECT_EQ(last_error(), Err(kEvp, 137));
  EXPECT_EQ(lc::evp_pkey_kem_new_raw_secret_key(989, sk.data(), 2401), nullptr);
  EXPECT_EQ(last_error(), Err(kEvp, 137));
  // This constructor wants both halves. A null secret is an error (67) and does not produce a
  // public-only envelope.
  EXPECT_EQ(lc::evp_pkey_kem_new_raw_key(989, pk.data(), pk.size(), nullptr, 0), nullptr);
  EXPECT_EQ(last_error(), Err(kEvp, 67));
  // The bytes would be a fitting size for set 989; the number alone is at fault, hence 128 and not
  // 137.
  EXPECT_EQ(lc::evp_pkey_kem_new_raw_public_key(971, pk.data(), pk.size()), nullptr);
  EXPECT_EQ(last_error(), Err(kEvp, 128));

  // A public key encapsulates, but cannot decapsulate or be checked.
  Envelope pub(lc::evp_pkey_kem_new_raw_public_key(989, pk.data(), pk.size()));
  ASSERT_NE(pub, nullptr);
  // Comparison goes by the public half, so a public-only envelope equals the full key it came
  // from.
  EXPECT_EQ(lc::evp_pkey_cmp(pub.get(), key.get()), 1);
  Encapsulation e = encapsulate(pub.get());
  // The secret formed with the public half alone must be the one the full key recovers.
  EXPECT_EQ(decapsulate(key.get(), e.ct), e.ss);
  Ctx pctx(lc::evp_pkey_ctx_create_for_key(pub.get(), nullptr));
  uint8_t ss[32];
  size_t ss_len = 32;
  EXPECT_EQ(lc::evp_pkey_decapsulate(pctx.get(), ss, &ss_len, e.ct.data(), e.ct.size()), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 120));
  // A missing half makes the check fail with reason 67. A mismatched pair further down returns 0
  // with no error queued, so the queue is what tells the two apart.
  EXPECT_EQ(lc::evp_pkey_kem_pairwise_check(pub.get()), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 67));
  // Exactly the size of a secret key of this set, so the refusal can only be about the absent key
  // (120).
  Bytes room(2400);
  size_t len = room.size();
  EXPECT_EQ(lc::evp_pkey_get_raw_private(pub.get(), room.data(), &len), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 120));

  // A secret key decapsulates, but cannot encapsulate.
  Envelope sec(lc::evp_pkey_kem_new_raw_secret_key(989, sk.data(), sk.size()));
  ASSERT_NE(sec, nullptr);
  EXPECT_EQ(decapsulate(sec.get(), e.ct), e.ss);
  Ctx sctx(lc::evp_pkey_ctx_create_for_key(sec.get(), nullptr));
  uint8_t ct[1088];
  // Full room for both outputs, which leaves the missing public half as the only ground for reason
  // 120.
  size_t ct_len = sizeof(ct);
  ss_len = 32;
  EXPECT_EQ(lc::evp_pkey_encapsulate(sctx.get(), ct, &ct_len, ss, &ss_len), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 120));

  // Both halves: a matching pair passes the check, a mixed one does not.
  Envelope both(lc::evp_pkey_kem_new_raw_key(989, pk.data(), pk.size(), sk.data(), sk.size()));
  EXPECT_EQ(lc::evp_pkey_kem_pairwise_check(both.get()), 1);
  // The unnamed envelope lives until the end of this statement, long enough for raw_public to copy
  // its bytes out.
  Bytes other_pk = raw_public(kem_from_seed(989, seeded(64, 10)).get());
  // Putting together halves of different keys queues no error; only the pairwise check finds the
  // mismatch.
  Envelope mixed(
      lc::evp_pkey_kem_new_raw_key(989, other_pk.data(), other_pk.size(), sk.data(), sk.size()));
  EXPECT_EQ(lc::evp_pkey_kem_pairwise_check(mixed.get()), 0);
  EXPECT_EQ(last_error(), kNone);
  // The secret halves are identical here, but the public halves differ, and that decides the
  // comparison.
  EXPECT_EQ(lc::evp_pkey_cmp(mixed.get(), key.get()), 0);
  // Same seed and same key sizes as |key|, but the Kyber set. The two must still compare unequal.
  Envelope kyber = kem_from_seed(973, seeded(64, 9));
  EXPECT_EQ(lc::evp_pkey_cmp(kyber.get(), key.get()), 0);
}

// Appends one JSON string member. The leading comma means it must follow another member, as in
// field("m", "0a") giving ,"m":"0a". Nothing is escaped, so values have to be plain text such as
// hex or the empty string.
std::string field(const char *key, const std::string &value) {
  return std::string(",\"") + key + "\":\"" + value + "\"";
}

// Runs in two rounds. The first batch sends our public keys and collects the oracle's keys and
// encapsulations. The second returns the ciphertexts made for the oracle's Kyber keys, since those
// depend on its first answers.
TEST(EvpKemOracle, MlKemAndRoundThreeInteroperate) {
  for (const char *package : {"@noble/post-quantum", "crystals-kyber"}) {
    std::string why = ozm_lc_test::oracle_unavailable(package);
    if (!why.empty()) OZM_LC_MISSING_TOOL(why);
  }
  std::string requests;
  // Parallel to kKemSets, as are the seeds and coins, so index i means the same set in all of
  // them.
  std::vector<Envelope> ours;
  std::vector<Bytes> seeds, coins;
  for (const KemSet &set : kKemSets) {
    seeds.push_back(seeded(64, static_cast<uint8_t>(set.nid + 1)));
    coins.push_back(seeded(32, static_cast<uint8_t>(set.nid + 2)));
    ours.push_back(kem_from_seed(set.nid, seeds.back()));
    std::string s = "\"set\":" + std::to_string(set.bits);
    if (!requests.empty()) requests += ",";
    // The Kyber requests carry no seed or coins, so the results are random and can only be checked
    // by opening each other's ciphertexts. The ML-KEM requests carry both, so those results can be
    // compared byte for byte.
    if (set.round3) {
      requests += "{\"op\":\"kyber_keygen\"," + s + "},";
      requests += "{\"op\":\"kyber_encaps\"," + s +
                  field("pk", to_hex(raw_public(ours.back().get()))) + "}";
    } else {
      requests += "{\"op\":\"mlkem_keygen\"," + s + field("seed", to_hex(seeds.back())) + "},";
      requests += "{\"op\":\"mlkem_encaps\"," + s +
                  field("ek", to_hex(raw_public(ours.back().get()))) +
                  field("m", to_hex(coins.back())) + "}";
    }
  }
  auto first = ozm_lc_test::run_oracle("[" + requests + "]");
  // Two answers per set, keys at 2i and encapsulation at 2i + 1, so six sets give twelve. The
  // loop's indexing relies on this count.
  ASSERT_EQ(first.size(), 2 * std::size(kKemSets));
  requests.clear();
  // Secrets in the order of the second batch. Only the three Kyber sets add one, so an index here
  // is not an index into kKemSets.
  std::vector<Bytes> sent;
  for (size_t i = 0; i < std::size(kKemSets); i++) {
    const KemSet &set = kKemSets[i];
    SCOPED_TRACE(set.nid);
    auto &keys = first[2 * i];
    auto &enc = first[2 * i + 1];
    ASSERT_EQ(keys.count("error") + enc.count("error"), 0u) << keys["error"] << enc["error"];
    // Theirs to our key decapsulates here.
    EXPECT_EQ(to_hex(decapsulate(ours[i].get(), hex(enc["c"]))), enc["k"]);
    if (set.round3) {
      // Ours to their key goes back to be decapsulated there.
      Bytes their_pk = hex(keys["pk"]);
      // Holds only the oracle's public half. Its secret key stays as hex and is sent back with the
      // ciphertext.
      Envelope peer(lc::evp_pkey_kem_new_raw_public_key(set.nid, their_pk.data(), their_pk.size()));
      ASSERT_NE(peer, nullptr);
      Encapsulation e = encapsulate(peer.get());
      sent.push_back(e.ss);
      if (!requests.empty()) requests += ",";
      requests += "{\"op\":\"kyber_decaps\",\"set\":" + std::to_string(set.bits) +
                  field("c", to_hex(e.ct)) + field("sk", keys["sk"]) + "}";
    } else {
      // FIPS 203 keys and a seeded encapsulation, byte for byte.
      EXPECT_EQ(to_hex(raw_public(ours[i].get())), keys["ek"]);
      EXPECT_EQ(to_hex(raw_private(ours[i].get())), keys["dk"]);
      // Uses the same 32 bytes that were sent as "m", which is why both ciphertext and secret must
      // come out equal.
      Encapsulation e = encapsulate(ours[i].get(), &coins[i]);
      EXPECT_EQ(to_hex(e.ct), enc["c"]);
      EXPECT_EQ(to_hex(e.ss), enc["k"]);
    }
  }
  auto second = ozm_lc_test::run_oracle("[" + requests + "]");
  ASSERT_EQ(second.size(), sent.size());
  for (size_t i = 0; i < sent.size(); i++) {
    EXPECT_EQ(second[i]["k"], to_hex(sent[i])) << i << " " << second[i]["error"];
  }
}

// ---- Post-quantum signatures ---------------------------------------------

struct DsaSet {
  int nid;
  // Ends the expected descriptor comment, as in MLDSA44, and is the "set" value sent to the
  // oracles.
  int level;
  // Expected byte lengths; |sk| is the expanded private key, not the 32-byte seed.
  size_t pk, sk, sig;
};

const DsaSet kDsaSets[] = {
    {994, 44, 1312, 2560, 2420},
    {995, 65, 1952, 4032, 3309},
    {996, 87, 2592, 4896, 4627},
};

// The raw private key constructor tells its two forms apart by length. For set 995, 32 bytes are a
// seed, 4032 bytes are an expanded key, and other lengths are refused.
Envelope pq_from_seed(int nid, const Bytes &seed) {
  return Envelope(lc::evp_pkey_pqdsa_new_raw_private_key(nid, seed.data(), seed.size()));
}

// Signs a whole message in one call. No digest is named, because ML-DSA does its own hashing.
Bytes sign_message(lc::EVP_PKEY *key, const Bytes &msg) {
  lc::DigestCtx *md = lc::digest_ctx_new();
  Bytes sig(5000);
  size_t len = sig.size();
  EXPECT_EQ(lc::evp_digest_sign_init(md, nullptr, nullptr, nullptr, key), 1);
  // Only asks for the length, and has to leave |md| ready for the real signature. The buffer is
  // then cut to that length, for example 2420 for set 994.
  EXPECT_EQ(lc::evp_digest_sign(md, nullptr, &len, msg.data(), msg.size()), 1);
  sig.resize(len);
  EXPECT_EQ(lc::evp_digest_sign(md, sig.data(), &len, msg.data(), msg.size()), 1);
  lc::digest_ctx_free(md);
  return sig;
}

int verify_message(lc::EVP_PKEY *key, const Bytes &sig, const Bytes &msg) {
  lc::DigestCtx *md = lc::digest_ctx_new();
  // The && keeps verify from running after a failed init and makes the result exactly 0 or 1. Both
  // failures look alike to the caller, who reads last_error() to tell them apart.
  int ok = lc::evp_digest_verify_init(md, nullptr, nullptr, nullptr, key) &&
           lc::evp_digest_verify(md, sig.data(), sig.size(), msg.data(), msg.size());
  lc::digest_ctx_free(md);
  return ok;
}

// FIPS 204's representative of |msg| under an empty context string.
Bytes mu_of(const Bytes &pk, const Bytes &msg) {
  // First |tr|, the 64-byte SHAKE256 hash of the public key, then |mu|, the hash of tr, two prefix
  // bytes and the message. A 100-byte message therefore hashes 166 bytes. Since the key goes in, a
  // representative fits one key only.
  Bytes tr(64), mu(64);
  lc::shake256_oneshot(pk.data(), pk.size(), tr.data(), 64);
  Bytes in = tr;
  // The first zero marks plain signing without a prehash; the second is the length of the empty
  // context string. Leaving out either would give a value that matches no signature made by
  // sign_message.
  in.push_back(0);
  in.push_back(0);
  in.insert(in.end(), msg.begin(), msg.end());
  lc::shake256_oneshot(in.data(), in.size(), mu.data(), 64);
  return mu;
}

TEST(EvpPqdsa, DescriptorsByNumber) {
  for (const DsaSet &set : kDsaSets) {
    const lc::PqdsaDescriptor *d = lc::pqdsa_find_by_nid(set.nid);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->public_key_len, set.pk);
    EXPECT_EQ(d->private_key_len, set.sk);
    EXPECT_EQ(d->signature_len, set.sig);
    EXPECT_EQ(d->keygen_seed_len, 32u);
    EXPECT_EQ(d->oid_len, 9);
    // The sets differ in the last OID byte: 994 ends in 0x11, 995 in 0x12 and 996 in 0x13.
    EXPECT_EQ(d->oid[8], 0x11 + (set.nid - 994));
    EXPECT_STREQ(d->comment, ("MLDSA" + std::to_string(set.level)).c_str());
    EXPECT_NE(lc::pqdsa_asn1_method_for_nid(set.nid), nullptr);
  }
  // The numbers on either side of the range, a KEM set and zero. Both lookups must miss without
  // queuing an error.
  for (int nid : {993, 997, 989, 0}) {
    EXPECT_EQ(lc::pqdsa_find_by_nid(nid), nullptr);
    EXPECT_EQ(lc::pqdsa_asn1_method_for_nid(nid), nullptr);
  }
  EXPECT_EQ(last_error(), kNone);
}

TEST(EvpPqdsa, EverySetSignsAndVerifies) {
  for (const DsaSet &set : kDsaSets) {
    SCOPED_TRACE(set.nid);
    Bytes seed = seeded(32, static_cast<uint8_t>(set.nid));
    Envelope key = pq_from_seed(set.nid, seed);
    ASSERT_NE(key, nullptr);
    Bytes pk(set.pk), sk(set.sk);
    const lc::PqdsaDescriptor *d = lc::pqdsa_find_by_nid(set.nid);
    // Runs the descriptor's own generator, so the envelope's bytes are compared with a result
    // obtained outside it.
    ASSERT_EQ(d->method->keygen_from_seed(pk.data(), sk.data(), seed.data()), 1);
    EXPECT_EQ(raw_public(key.get()), pk);
    EXPECT_EQ(raw_private(key.get()), sk);
    // The size of a key is its signature length, while its bits are counted from the public key:
    // for set 994 that is 2420 and 8 * 1312 = 10496.
    EXPECT_EQ(lc::evp_pkey_size(key.get()), static_cast<int>(set.sig));
    EXPECT_EQ(lc::evp_pkey_key_bits(key.get()), static_cast<int>(8 * set.pk));
    Envelope pub(lc::evp_pkey_pqdsa_new_raw_public_key(set.nid, pk.data(), pk.size()));
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(lc::evp_pkey_cmp(pub.get(), key.get()), 1);

    // Whole messages, hedged: two signatures differ and both verify.
    Bytes msg = seeded(100, 5);
    Bytes s1 = sign_message(key.get(), msg), s2 = sign_message(key.get(), msg);
    EXPECT_EQ(s1.size(), set.sig);
    // Different signatures over the same message show that fresh randomness goes in, so later
    // tests verify signatures instead of comparing bytes.
    EXPECT_NE(s1, s2);
    EXPECT_EQ(verify_message(pub.get(), s1, msg), 1);
    EXPECT_EQ(verify_message(pub.get(), s2, msg), 1);
    Bytes other = msg;
    // A single flipped bit in the message must be enough to fail the check.
    other[0] ^= 1;
    EXPECT_EQ(verify_message(pub.get(), s1, other), 0);
    EXPECT_EQ(last_error(), Err(kEvp, 131));
    // A signature one byte short reports the same reason as a wrong one, 131, not a length error.
    Bytes short_sig(s1.begin(), s1.end() - 1);
    EXPECT_EQ(verify_message(pub.get(), short_sig, msg), 0);
    EXPECT_EQ(last_error(), Err(kEvp, 131));

    // A signature over the representative is the message's signature.
    Ctx sctx(lc::evp_pkey_ctx_create_for_key(key.get(), nullptr));
    ASSERT_EQ(lc::evp_pkey_sign_init(sctx.get()), 1);
    Bytes mu = mu_of(pk, msg), sig(set.sig);
    size_t len = 0;
    EXPECT_EQ(lc::evp_pkey_sign(sctx.get(), nullptr, &len, mu.data(), mu.size()), 1);
    EXPECT_EQ(len, set.sig);
    EXPECT_EQ(lc::evp_pkey_sign(sctx.get(), sig.data(), &len, mu.data(), mu.size()), 1);
    // Signed through the representative, verified through the message. The verify call below goes
    // the opposite way, so both paths must compute the same |mu|.
    EXPECT_EQ(verify_message(pub.get(), sig, msg), 1);
    Ctx vctx(lc::evp_pkey_ctx_create_for_key(pub.get(), nullptr));
    ASSERT_EQ(lc::evp_pkey_verify_init(vctx.get()), 1);
    EXPECT_EQ(lc::evp_pkey_verify(vctx.get(), s1.data(), s1.size(), mu.data(), mu.size()), 1);
    // Signing wants the room to equal the signature length exactly. One spare byte is refused,
    // unlike KEM encapsulation, which accepts larger buffers.
    len = set.sig + 1;
    Bytes big(set.sig + 1);
    EXPECT_EQ(lc::evp_pkey_sign(sctx.get(), big.data(), &len, mu.data(), mu.size()), 0);
    EXPECT_EQ(last_error(), Err(kEvp, 100));
    // A second read finds nothing, so the refusal queued exactly one error.
    EXPECT_EQ(last_error(), kNone);
  }
}

TEST(EvpPqdsa, RepresentativesOfAnyOtherSizeAreRefused) {
  Envelope key = pq_from_seed(994, seeded(32, 1));
  Ctx sctx(lc::evp_pkey_ctx_create_for_key(key.get(), nullptr));
  Ctx vctx(lc::evp_pkey_ctx_create_for_key(key.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_sign_init(sctx.get()), 1);
  ASSERT_EQ(lc::evp_pkey_verify_init(vctx.get()), 1);
  // 4096 bytes cover the longest length tried, and the signature buffer is exactly the 2420 of set
  // 994, so only the representative's length is wrong.
  Bytes mu(4096, 0x5a), sig(2420, 0);
  // Brackets the one accepted length, 64, with 63 and 65 and adds some distant ones.
  for (size_t len : {size_t{0}, size_t{32}, size_t{63}, size_t{65}, size_t{4096}}) {
    size_t sig_len = sig.size();
    EXPECT_EQ(lc::evp_pkey_sign(sctx.get(), sig.data(), &sig_len, mu.data(), len), 0) << len;
    EXPECT_EQ(last_error(), Err(kEvp, 137)) << len;
    EXPECT_EQ(lc::evp_pkey_verify(vctx.get(), sig.data(), sig.size(), mu.data(), len), 0) << len;
    // A representative of the wrong size is reason 137, so a caller can tell it from a signature
    // that does not verify (131).
    EXPECT_EQ(last_error(), Err(kEvp, 137)) << len;
  }
  // An envelope with only its parameter set chosen has no public key.
  Envelope empty(lc::evp_pkey_pqdsa_new_with_params(995));
  ASSERT_NE(empty, nullptr);
  Ctx ectx(lc::evp_pkey_ctx_create_for_key(empty.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_verify_init(ectx.get()), 1);
  // The right signature length for set 995, so what is refused is the missing key and not the
  // size.
  Bytes sig65(3309);
  EXPECT_EQ(lc::evp_pkey_verify(ectx.get(), sig65.data(), sig65.size(), mu.data(), 64), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 120));
  // The message path must report the missing key in the same way as the representative path above.
  EXPECT_EQ(verify_message(empty.get(), sig65, mu), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 120));
  // The same context changes from verifying to signing and back; each change needs its own init
  // call.
  ASSERT_EQ(lc::evp_pkey_sign_init(ectx.get()), 1);
  size_t sig_len = sig65.size();
  EXPECT_EQ(lc::evp_pkey_sign(ectx.get(), sig65.data(), &sig_len, mu.data(), 64), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 120));
  ASSERT_EQ(lc::evp_pkey_verify_init(ectx.get()), 1);
  // The envelope still has no public key, yet the reason is 118, so the null signature is noticed
  // before the missing key.
  EXPECT_EQ(lc::evp_pkey_verify(ectx.get(), nullptr, 0, mu.data(), 64), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 118));
}

TEST(EvpPqdsa, KeySettersAndGeneration) {
  Bytes seed = seeded(32, 40);
  Envelope from_seed = pq_from_seed(995, seed);
  Bytes sk = raw_private(from_seed.get()), pk = raw_public(from_seed.get());
  // The expanded key alone: the public key is derived.
  Envelope expanded(lc::evp_pkey_pqdsa_new_raw_private_key(995, sk.data(), sk.size()));
  ASSERT_NE(expanded, nullptr);
  EXPECT_EQ(raw_public(expanded.get()), pk);
  // An expanded key does not reveal its seed, so none is kept. This matters for the DER tests,
  // where only a key that holds its seed can be written as a private key.
  EXPECT_EQ(static_cast<lc::PqdsaKey *>(expanded->key)->seed, nullptr);
  EXPECT_NE(static_cast<lc::PqdsaKey *>(from_seed->key)->seed, nullptr);
  // Next to the seed length on both sides, and one byte short of the expanded length.
  for (size_t len : {size_t{31}, size_t{33}, sk.size() - 1}) {
    Bytes in(len, 1);
    EXPECT_EQ(lc::evp_pkey_pqdsa_new_raw_private_key(995, in.data(), len), nullptr) << len;
    EXPECT_EQ(last_error(), Err(kEvp, 137)) << len;
  }
  EXPECT_EQ(lc::evp_pkey_pqdsa_new_raw_public_key(995, pk.data(), pk.size() + 1), nullptr);
  EXPECT_EQ(last_error(), Err(kEvp, 137));
  EXPECT_EQ(lc::evp_pkey_pqdsa_new_raw_public_key(995, nullptr, pk.size()), nullptr);
  EXPECT_EQ(last_error(), Err(kEvp, 67));
  EXPECT_EQ(lc::evp_pkey_pqdsa_new_raw_public_key(993, pk.data(), pk.size()), nullptr);
  EXPECT_EQ(last_error(), Err(kEvp, 128));
  // The stored public-key hash (after rho and K) must match.
  Bytes bad = sk;
  // Rho and K take 32 bytes each, so the hash begins at offset 64. Flipping one bit there leaves
  // the key material intact but breaks the match with the derived public key.
  bad[64] ^= 1;
  EXPECT_EQ(lc::evp_pkey_pqdsa_new_raw_private_key(995, bad.data(), bad.size()), nullptr);
  EXPECT_EQ(last_error(), Err(kEvp, 102));
  // Repeats the hash check on the scheme function itself: the untouched key gives its public half,
  // and the altered one returns 0.
  Bytes sk44 = raw_private(pq_from_seed(994, seed).get()), scratch(1312);
  EXPECT_EQ(lc::mldsa44_api_public_from_private(scratch.data(), sk44.data()), 1);
  sk44[64] ^= 1;
  EXPECT_EQ(lc::mldsa44_api_public_from_private(scratch.data(), sk44.data()), 0);

  // Seed plus expanded key.
  auto set_both = [](const Bytes &s, const Bytes &k) {
    Envelope e(lc::evp_pkey_pqdsa_new_with_params(995));
    lc::CBS seed_cbs, key_cbs;
    lc::cbs_init(&seed_cbs, s.data(), s.size());
    lc::cbs_init(&key_cbs, k.data(), k.size());
    int ok =
        lc::pqdsa_key_set_private_cbs(static_cast<lc::PqdsaKey *>(e->key), &seed_cbs, &key_cbs);
    return std::make_pair(ok, std::move(e));
  };
  auto [ok, both] = set_both(seed, sk);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(raw_public(both.get()), pk);
  lc::PqdsaKey *held = static_cast<lc::PqdsaKey *>(both->key);
  ASSERT_NE(held->seed, nullptr);
  // Given both forms, the key keeps the seed as well, unlike a key loaded from the expanded form
  // alone.
  EXPECT_EQ(Bytes(held->seed, held->seed + 32), seed);
  Bytes other_sk = raw_private(pq_from_seed(995, seeded(32, 41)).get());
  // Each part is valid by itself but they belong to different seeds, which is reason 102. The
  // 31-byte seed below is a length error, 137.
  EXPECT_EQ(set_both(seed, other_sk).first, 0);
  EXPECT_EQ(last_error(), Err(kEvp, 102));
  EXPECT_EQ(set_both(Bytes(31, 0), sk).first, 0);
  EXPECT_EQ(last_error(), Err(kEvp, 137));

  // Generation through a context, and the set is fixed once a key is held.
  Ctx gen(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_PQDSA, nullptr));
  ASSERT_EQ(lc::evp_pkey_keygen_init(gen.get()), 1);
  lc::EVP_PKEY *out = nullptr;
  // As with a KEM, generation needs a set first. The two refused calls leave the context usable
  // for the valid choice that follows.
  EXPECT_EQ(lc::evp_pkey_keygen(gen.get(), &out), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 124));
  EXPECT_EQ(lc::evp_pkey_ctx_set_pqdsa_params(gen.get(), 989), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 128));
  ASSERT_EQ(lc::evp_pkey_ctx_set_pqdsa_params(gen.get(), 994), 1);
  ASSERT_EQ(lc::evp_pkey_keygen(gen.get(), &out), 1);
  Envelope made(out);
  EXPECT_EQ(raw_public(made.get()).size(), 1312u);
  lc::PqdsaKey *made_key = static_cast<lc::PqdsaKey *>(made->key);
  Bytes regen_pk(1312), regen_sk(2560);
  // A generated key keeps the seed it was made from, so running that seed again must rebuild the
  // same public key.
  ASSERT_EQ(lc::mldsa44_api_keypair_from_seed(regen_pk.data(), regen_sk.data(), made_key->seed), 1);
  EXPECT_EQ(raw_public(made.get()), regen_pk);
  Bytes msg = seeded(10, 1);
  EXPECT_EQ(verify_message(made.get(), sign_message(made.get(), msg), msg), 1);
  Ctx with_key(lc::evp_pkey_ctx_create_for_key(made.get(), nullptr));
  // 995 is a valid set, but the context already has a key of set 994, hence 114 and not 128.
  EXPECT_EQ(lc::evp_pkey_ctx_set_pqdsa_params(with_key.get(), 995), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 114));
  Ctx kem_ctx(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_KEM, nullptr));
  // The mirror of the KEM check: a KEM context must not take a signature set.
  EXPECT_EQ(lc::evp_pkey_ctx_set_pqdsa_params(kem_ctx.get(), 995), 0);
  EXPECT_EQ(last_error(), Err(kEvp, 114));
}

// Keys are compared byte for byte because both sides start from the same seed. Signatures are only
// cross-verified, since ours contain randomness. The empty "ctx" matches the empty context string
// behind our signatures.
TEST(EvpPqdsaOracle, SignaturesCrossBothWays) {
  std::string why = ozm_lc_test::oracle_unavailable();
  if (!why.empty()) OZM_LC_MISSING_TOOL(why);
  std::string requests;
  std::vector<Envelope> keys;
  std::vector<Bytes> seeds, msgs, ours;
  for (const DsaSet &set : kDsaSets) {
    seeds.push_back(seeded(32, static_cast<uint8_t>(set.level)));
    msgs.push_back(seeded(77, static_cast<uint8_t>(set.level + 1)));
    keys.push_back(pq_from_seed(set.nid, seeds.back()));
    ours.push_back(sign_message(keys.back().get(), msgs.back()));
    std::string s = "\"set\":" + std::to_string(set.level);
    if (!requests.empty()) requests += ",";
    requests += "{\"op\":\"mldsa_keygen\"," + s + field("seed", to_hex(seeds.back())) + "},";
    // The oracle signs with our expanded private key, so this also checks that both sides read its
    // layout alike.
    requests += "{\"op\":\"mldsa_sign\"," + s + field("msg", to_hex(msgs.back())) +
                field("sk", to_hex(raw_private(keys.back().get()))) + field("ctx", "") +
                field("rnd", to_hex(seeded(32, 0))) + "},";
    requests += "{\"op\":\"mldsa_verify\"," + s + field("sig", to_hex(ours.back())) +
                field("msg", to_hex(msgs.back())) +
                field("pk", to_hex(raw_public(keys.back().get()))) + field("ctx", "") + "}";
  }
  auto out = ozm_lc_test::run_oracle("[" + requests + "]");
  // Three answers per set, in the order requested: keys at 3i, their signature at 3i + 1 and their
  // verdict on ours at 3i + 2.
  ASSERT_EQ(out.size(), 3 * std::size(kDsaSets));
  for (size_t i = 0; i < std::size(kDsaSets); i++) {
    SCOPED_TRACE(kDsaSets[i].nid);
    EXPECT_EQ(to_hex(raw_public(keys[i].get())), out[3 * i]["pk"]) << out[3 * i]["error"];
    EXPECT_EQ(to_hex(raw_private(keys[i].get())), out[3 * i]["sk"]);
    EXPECT_EQ(verify_message(keys[i].get(), hex(out[3 * i + 1]["sig"]), msgs[i]), 1)
        << out[3 * i + 1]["error"];
    // The verdict arrives as text, so it is compared with the word and not with a boolean.
    EXPECT_EQ(out[3 * i + 2]["ok"], "true") << out[3 * i + 2]["error"];
  }
}

// ---- Post-quantum DER forms ---------------------------------------------

Bytes der_of(const lc::EVP_PKEY *key, bool is_private) {
  lc::CBB cbb;
  // 64 is just the starting capacity; the buffer grows, as it must for a public key of 1312 bytes
  // or more.
  lc::cbb_init_growable(&cbb, 64);
  int ok = is_private ? lc::evp_pkey_write_private_key(&cbb, key)
                      : lc::evp_pkey_write_public_key(&cbb, key);
  Bytes out;
  // Copied before the cleanup below, which releases the builder's buffer. A failed write returns
  // an empty vector and leaves its error queued for the caller to read.
  if (ok) out.assign(lc::cbb_data(&cbb), lc::cbb_data(&cbb) + lc::cbb_length(&cbb));
  lc::cbb_cleanup(&cbb);
  return out;
}

// Gives an empty Envelope on refusal, with the reason left queued. Bytes the parser leaves unread
// in |cbs| are not looked at.
Envelope parse_der(const Bytes &der, bool is_private) {
  lc::CBS cbs;
  lc::cbs_init(&cbs, der.data(), der.size());
  return Envelope(is_private ? lc::evp_pkey_parse_private_key(&cbs)
                             : lc::evp_pkey_parse_public_key(&cbs));
}

// An ASN.1 element of a short or two-byte length.
Bytes tlv(uint8_t tag, const Bytes &body) {
  Bytes out{tag};
  // Below 128 the length is one byte. Otherwise 0x82 announces two, so 2560 becomes 82 0a 00. DER
  // wants a different form for 128 to 255, so bodies must stay out of that range and below 65536.
  if (body.size() < 128) {
    out.push_back(static_cast<uint8_t>(body.size()));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(body.size() >> 8));
    out.push_back(static_cast<uint8_t>(body.size()));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Joins the parts in order. An empty part adds nothing, which is how callers leave out optional
// algorithm parameters.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A PrivateKeyInfo of |set| whose OCTET STRING holds |inner|.
Bytes pq_pkcs8(const lc::PqdsaDescriptor *set, const Bytes &inner, const Bytes &params = {}) {
  Bytes oid = tlv(0x06, Bytes(set->oid, set->oid + set->oid_len));
  // Version 0, then the algorithm, then the key. With a 32-byte seed tagged 0x80 the parts take 3,
  // 13 and 36 bytes, so the whole encoding is 54 bytes.
  return tlv(0x30, cat({hex("020100"), tlv(0x30, cat({oid, params})), tlv(0x04, inner)}));
}

TEST(EvpPqdsaDer, SeedAndExpandedForms) {
  for (const DsaSet &set : kDsaSets) {
    SCOPED_TRACE(set.nid);
    const lc::PqdsaDescriptor *d = lc::pqdsa_find_by_nid(set.nid);
    Bytes seed = seeded(32, static_cast<uint8_t>(set.level + 3));
    Envelope key = pq_from_seed(set.nid, seed);
    ASSERT_NE(key, nullptr);
    // The seed form, written and read back.
    Bytes p8 = der_of(key.get(), true);
    // The expected bytes are built by hand, so a writer and parser that shared the same mistake
    // would still be caught.
    EXPECT_EQ(p8, pq_pkcs8(d, tlv(0x80, seed)));
    Envelope back = parse_der(p8, true);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(lc::evp_pkey_type(back.get()), lc::PKEY_TYPE_PQDSA);
    EXPECT_EQ(raw_private(back.get()), raw_private(key.get()));
    EXPECT_EQ(der_of(back.get(), true), p8);
    Bytes spki = der_of(key.get(), false);
    ASSERT_FALSE(spki.empty());
    Envelope pub = parse_der(spki, false);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(lc::evp_pkey_cmp(pub.get(), key.get()), 1);
    EXPECT_EQ(der_of(pub.get(), false), spki);
    // A public key has no private form.
    EXPECT_TRUE(der_of(pub.get(), true).empty());
    EXPECT_EQ(last_error(), Err(kEvp, 130));

    // The expanded form signs but cannot be written back.
    Bytes sk = raw_private(key.get());
    // The tag inside the OCTET STRING chooses the form: 0x80 for a seed, 0x04 for an expanded key,
    // 0x30 for both.
    Envelope expanded = parse_der(pq_pkcs8(d, tlv(0x04, sk)), true);
    ASSERT_NE(expanded, nullptr);
    EXPECT_EQ(raw_public(expanded.get()), raw_public(key.get()));
    Bytes msg = seeded(40, 9);
    EXPECT_EQ(verify_message(pub.get(), sign_message(expanded.get(), msg), msg), 1);
    // With no seed stored there is nothing to write, so the result is empty with the same reason
    // as for a public-only key.
    EXPECT_TRUE(der_of(expanded.get(), true).empty());
    EXPECT_EQ(last_error(), Err(kEvp, 130));

    // Both: the expanded key must be the seed's.
    Bytes both = tlv(0x30, cat({tlv(0x04, seed), tlv(0x04, sk)}));
    Envelope pair = parse_der(pq_pkcs8(d, both), true);
    ASSERT_NE(pair, nullptr);
    // A key read from the pair form is written in the seed form, so the pair itself does not
    // survive a round trip.
    EXPECT_EQ(der_of(pair.get(), true), p8);
    // Start 1 differs from the starts used for |key| (47, 68 and 90), so this expanded key really
    // belongs to another seed.
    Bytes other_sk = raw_private(pq_from_seed(set.nid, seeded(32, 1)).get());
    EXPECT_EQ(parse_der(pq_pkcs8(d, tlv(0x30, cat({tlv(0x04, seed), tlv(0x04, other_sk)}))), true),
              nullptr);
    EXPECT_EQ(last_error(), Err(kEvp, 102));
  }
}

TEST(EvpPqdsaDer, MalformedKeysAreRefused) {
  const lc::PqdsaDescriptor *d = lc::pqdsa_find_by_nid(994);
  Bytes seed = seeded(32, 4);
  Envelope key = pq_from_seed(994, seed);
  Bytes pk = raw_public(key.get());
  Bytes oid = tlv(0x06, Bytes(d->oid, d->oid + d->oid_len));
  // Builds a public key container with |alg_rest| placed after the OID. The 00 before the key
  // bytes is the BIT STRING's count of unused bits.
  auto spki = [&](const Bytes &alg_rest, const Bytes &bits) {
    return tlv(0x30, cat({tlv(0x30, cat({oid, alg_rest})), tlv(0x03, cat({hex("00"), bits}))}));
  };
  // Proves that the builder makes an acceptable key, so the refusals below come from the defect
  // introduced and not from the builder.
  ASSERT_NE(parse_der(spki({}, pk), false), nullptr);
  Bytes short_pk(pk.begin(), pk.end() - 1);
  // The ML-DSA arc itself names no parameter set.
  Bytes arc =
      tlv(0x30,
          cat({tlv(0x30, tlv(0x06, hex("608648016503040300"))), tlv(0x03, cat({hex("00"), pk}))}));
  // One OID byte shorter than the case above. Nine bytes with an unassigned ending are an unknown
  // set (128), while eight bytes are not recognised as a signature OID at all (102).
  Bytes bare_arc = tlv(
      0x30, cat({tlv(0x30, tlv(0x06, hex("6086480165030403"))), tlv(0x03, cat({hex("00"), pk}))}));
  struct Case {
    const char *name;
    Bytes der;
    bool is_private;
    // Wrong structure is 102, a wrong key or seed length is 137, and an unknown set is 128. Even a
    // NULL in the parameters counts as wrong structure, because they must be absent.
    Err error;
  } cases[] = {
      {"public key with NULL parameters", spki(hex("0500"), pk), false, Err(kEvp, 102)},
      {"short public key", spki({}, short_pk), false, Err(kEvp, 137)},
      {"unknown parameter set", arc, false, Err(kEvp, 128)},
      {"the bare arc", bare_arc, false, Err(kEvp, 102)},
      {"private key with NULL parameters", pq_pkcs8(d, tlv(0x80, seed), hex("0500")), true,
       Err(kEvp, 102)},
      {"short seed", pq_pkcs8(d, tlv(0x80, Bytes(seed.begin(), seed.end() - 1))), true,
       Err(kEvp, 137)},
      {"short expanded key", pq_pkcs8(d, tlv(0x04, Bytes(100))), true, Err(kEvp, 137)},
      {"bytes after the seed", pq_pkcs8(d, cat({tlv(0x80, seed), hex("00")})), true,
       Err(kEvp, 102)},
      {"another first element", pq_pkcs8(d, tlv(0x02, hex("01"))), true, Err(kEvp, 102)},
      {"pair with one member", pq_pkcs8(d, tlv(0x30, tlv(0x04, seed))), true, Err(kEvp, 102)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_der(c.der, c.is_private), nullptr);
    EXPECT_EQ(last_error(), c.error);
  }
}

// The second oracle reads ours and writes what we read, byte for byte.
TEST(EvpPqdsaDer, AgreesWithThePythonOracle) {
  std::string requests;
  std::vector<Bytes> seeds;
  std::vector<Envelope> keys;
  for (const DsaSet &set : kDsaSets) {
    seeds.push_back(seeded(32, static_cast<uint8_t>(set.level + 11)));
    keys.push_back(pq_from_seed(set.nid, seeds.back()));
    std::string s = "\"set\":" + std::to_string(set.level);
    if (!requests.empty()) requests += ",";
    // Three requests per set: the first has the oracle encode a key from our seed, the next two
    // have it read the private and public encodings we wrote.
    requests += "{\"op\":\"mldsa_der\"," + s + field("seed", to_hex(seeds.back())) + "},";
    requests +=
        "{\"op\":\"der_load\"" + field("pkcs8", to_hex(der_of(keys.back().get(), true))) + "},";
    requests +=
        "{\"op\":\"der_load\"" + field("spki", to_hex(der_of(keys.back().get(), false))) + "}";
  }
  // ML-KEM keys have no DER form here: their containers are refused.
  requests += ",{\"op\":\"mlkem_der\",\"set\":768" + field("seed", to_hex(seeded(64, 2))) + "}";
  auto out = ozm_lc_test::run_second_oracle("[" + requests + "]");
  // The first answer describes the oracle itself, so it is looked at before the count is asserted.
  if (out[0].count("unavailable")) OZM_LC_MISSING_TOOL(out[0]["unavailable"]);
  // One leading answer, three per set and the ML-KEM one make eleven. The leading answer is why
  // the indices below begin at 1.
  ASSERT_EQ(out.size(), 2 + 3 * std::size(kDsaSets));
  for (size_t i = 0; i < std::size(kDsaSets); i++) {
    SCOPED_TRACE(kDsaSets[i].nid);
    auto &theirs = out[1 + 3 * i];
    if (theirs.count("error")) OZM_LC_MISSING_TOOL(out[0]["interpreter"] + ": " + theirs["error"]);
    Bytes pk = raw_public(keys[i].get());
    // Both sides write the seed form, which has no random content, so the encodings can be
    // compared directly.
    EXPECT_EQ(theirs["pkcs8"], to_hex(der_of(keys[i].get(), true)));
    EXPECT_EQ(theirs["spki"], to_hex(der_of(keys[i].get(), false)));
    Envelope priv = parse_der(hex(theirs["pkcs8"]), true);
    ASSERT_NE(priv, nullptr);
    EXPECT_EQ(raw_public(priv.get()), pk);
    EXPECT_EQ(out[2 + 3 * i]["pk"], to_hex(pk)) << out[2 + 3 * i]["error"];
    EXPECT_EQ(out[3 + 3 * i]["pk"], to_hex(pk)) << out[3 + 3 * i]["error"];
  }
  auto &kem = out.back();
  if (kem.count("error")) OZM_LC_MISSING_TOOL(out[0]["interpreter"] + ": " + kem["error"]);
  // The container itself comes from the oracle, and its algorithm is what is refused: 128, as for
  // an unknown parameter set.
  EXPECT_EQ(parse_der(hex(kem["spki"]), false), nullptr);
  EXPECT_EQ(last_error(), Err(kEvp, 128));
  EXPECT_EQ(parse_der(hex(kem["pkcs8"]), true), nullptr);
  EXPECT_EQ(last_error(), Err(kEvp, 128));
  std::printf("second oracle: %s, %s\n", out[0]["interpreter"].c_str(), out[0]["version"].c_str());
}

}  // namespace

}  // namespace evp_pq_test
