// Finite-field Diffie-Hellman: the named groups against the oracle's
// built-in ones, agreement crossed with the oracle's key derivation, the
// checks and their flags, and the refusals.

// The named groups and keys of the oracle come from its older interface.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "bn_test_util.h"
#include "rsa_test_util.h"
#include "test_util.h"
#include "ozm_lc/dh.h"
#include "ozm_lc/err.h"

namespace dh_test {

using namespace ozm_lc;
using namespace ozm_lc_test;

namespace {

// Lets the smart pointer hand keys back through dh_release, so a test that leaves early on a
// failed ASSERT still frees them.
struct DhFree {
  void operator()(DhKey *dh) const { dh_release(dh); }
};
using Dh = std::unique_ptr<DhKey, DhFree>;

// The two ids name one group in two libraries and are kept apart, so neither numbering has to
// match the other. The tests take bits / 8 as the byte length, which needs bits to be a multiple
// of 8: 2048 gives 256.
struct Group {
  int ours, theirs;
  unsigned bits;
};
const Group kGroups[] = {{DH_NID_FFDHE2048, NID_ffdhe2048, 2048},
                         {DH_NID_FFDHE3072, NID_ffdhe3072, 3072},
                         {DH_NID_FFDHE4096, NID_ffdhe4096, 4096},
                         {DH_NID_FFDHE8192, NID_ffdhe8192, 8192}};

Bn from_oracle(const BIGNUM *b) {
  return from_openssl(b);
}

TEST(OzmLcDh, NamedGroupsAreTheOraclesGroups) {
  for (const Group &g : kGroups) {
    SCOPED_TRACE(g.bits);
    Dh ours(dh_new_by_nid(g.ours));
    ASSERT_NE(ours, nullptr);
    DH *theirs = DH_new_by_nid(g.theirs);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(dh_prime_bits(ours.get()), g.bits);
    EXPECT_EQ(DH_size(ours.get()), static_cast<int>(g.bits / 8));
    // Only EXPECT checks stand between here and DH_free, so a mismatch is reported without
    // returning early and leaking the oracle's key.
    EXPECT_EQ(BN_cmp(ours->p, from_oracle(DH_get0_p(theirs)).get()), 0);
    EXPECT_EQ(BN_cmp(ours->g, from_oracle(DH_get0_g(theirs)).get()), 0);
    EXPECT_EQ(BN_cmp(ours->q, from_oracle(DH_get0_q(theirs)).get()), 0);
    // The flag marks the words of p as static data, so the key points at a constant table and
    // holds no heap copy.
    EXPECT_TRUE(bn_test_flags(ours->p, BN_FLAG_STATIC_DATA));
    DH_free(theirs);
  }
  // Clears leftovers from the loop, so the error read below can only come from the refused id.
  err_queue_clear();
  EXPECT_EQ(dh_new_by_nid(978), nullptr);
  EXPECT_EQ(last_error(), std::make_pair(OZM_ERR_LIB_DH, OZM_DH_R_INVALID_NID));
}

// The oracle's padded secret of private value |x| with the peer value |y|,
// through its key derivation.
std::vector<uint8_t> oracle_secret(int nid, const BigNum *x, const BigNum *y) {
  DH *dh = DH_new_by_nid(nid);
  // DH_set0_key takes over the converted number, so it is not freed here. With a private value
  // already in place, DH_generate_key keeps it and computes only the public one.
  DH_set0_key(dh, nullptr, to_openssl(x));
  DH_generate_key(dh);  // fills the public value from the private one
  EVP_PKEY *key = EVP_PKEY_new();
  // The set1 call takes its own reference, which is why both the EVP_PKEY and the DH are freed at
  // the end.
  EVP_PKEY_set1_DH(key, dh);
  DH *peer_dh = DH_new_by_nid(nid);
  DH_set0_key(peer_dh, to_openssl(y), nullptr);
  EVP_PKEY *peer = EVP_PKEY_new();
  EVP_PKEY_set1_DH(peer, peer_dh);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  std::vector<uint8_t> out(static_cast<size_t>(DH_size(dh)));
  size_t len = out.size();
  // Padding fixes the output at the full DH_size even when the secret starts with zero bytes. The
  // chain stops at the first failure but the frees still run, and the empty result then cannot
  // equal a real secret in the caller.
  bool ok = EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_dh_pad(ctx, 1) > 0 &&
            EVP_PKEY_derive_set_peer(ctx, peer) > 0 && EVP_PKEY_derive(ctx, out.data(), &len) > 0;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  EVP_PKEY_free(peer);
  DH_free(dh);
  DH_free(peer_dh);
  if (!ok) return {};
  out.resize(len);
  return out;
}

TEST(OzmLcDh, AgreementCrossesWithTheOracle) {
  for (const Group &g : kGroups) {
    SCOPED_TRACE(g.bits);
    Dh alice(dh_new_by_nid(g.ours)), bob(dh_new_by_nid(g.ours));
    // Fixed private values, so every run checks the same numbers.
    Bn xa = bn_from_text("0x5e1ec7ab1e0ddba11c0ffee15900d5eedfacade0123456789abcdef");
    Bn xb = bn_from_text("0x2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cf");
    // The setter takes ownership, so it gets a clone and xa stays available for the later
    // comparison and for the oracle. The public value is left null for dh_generate_key to fill in.
    dh_set_keys(alice.get(), nullptr, Bn(bn_clone(xa.get())).release());
    dh_set_keys(bob.get(), nullptr, Bn(bn_clone(xb.get())).release());
    ASSERT_TRUE(dh_generate_key(alice.get()));
    ASSERT_TRUE(dh_generate_key(bob.get()));
    EXPECT_EQ(BN_cmp(alice->priv_value, xa.get()), 0) << "a given private value stays";
    std::vector<uint8_t> ours(g.bits / 8), theirs_side(g.bits / 8);
    ASSERT_EQ(dh_compute_key_padded(ours.data(), bob->pub_value, alice.get()),
              static_cast<int>(g.bits / 8));
    ASSERT_EQ(dh_compute_key_padded(theirs_side.data(), alice->pub_value, bob.get()),
              static_cast<int>(g.bits / 8));
    // Both sides reach g^(xa * xb) mod p, one from bob's public value and one from alice's. The
    // oracle check after it catches an error that both sides would share.
    EXPECT_EQ(ours, theirs_side);
    EXPECT_EQ(to_hex(ours), to_hex(oracle_secret(g.theirs, xa.get(), bob->pub_value)));
  }
}

TEST(OzmLcDh, GeneratedPrivateValuesKeepTheirBounds) {
  Dh dh(dh_ffdhe2048());
  // The 256-bit length must have no effect while q is set. A uniform value below the 2047-bit q
  // has 256 bits or fewer with a chance of about 2^-1791, so the lower bound is not flaky.
  dh_set_private_length(dh.get(), 256);
  ASSERT_TRUE(dh_generate_key(dh.get()));
  EXPECT_LT(BN_cmp(dh->priv_value, dh->q), 0);
  EXPECT_GT(BN_num_bits(dh->priv_value), 256u) << "q decides when present";
  // Without q: below 2^256 with the length, below (p - 1) / 2 without.
  for (uint32_t length : {256u, 0u}) {
    Dh no_q(dh_alloc());
    ASSERT_TRUE(dh_set_params(no_q.get(), Bn(bn_clone(dh->p)).release(), nullptr,
                              Bn(bn_clone(dh->g)).release()));
    dh_set_private_length(no_q.get(), length);
    ASSERT_TRUE(dh_generate_key(no_q.get()));
    EXPECT_FALSE(BN_is_zero(no_q->priv_value));
    if (length != 0) {
      EXPECT_LE(BN_num_bits(no_q->priv_value), length);
    } else {
      // no_q has no q of its own, so the first key's q serves as the bound: for this safe prime it
      // equals (p - 1) / 2.
      EXPECT_LT(BN_cmp(no_q->priv_value, dh->q), 0);
      EXPECT_GT(BN_num_bits(no_q->priv_value), 256u);
    }
  }
}

TEST(OzmLcDh, PeerValuesOutsideTheGroupAreRefused) {
  Dh dh(dh_ffdhe2048());
  ASSERT_TRUE(dh_generate_key(dh.get()));
  Bn pm1(bn_clone(dh->p)), pm2(bn_clone(dh->p));
  bn_sub_word(pm1.get(), 1);
  bn_sub_word(pm2.get(), 2);  // -2: order 2q
  // The accepted range is 2 to p - 2, and the order test wants y^q = 1 mod p. So 1 fails only the
  // range, while 0 and p give 0, and p - 1 gives -1 because q is odd. p - 2 is in range but also
  // gives -1, and 4 = 2^2 lies in the subgroup and passes both.
  struct Case {
    const char *name;
    Bn value;
    int flags;
  } cases[] = {{"0", bn_from_text("0"), DH_PUB_TOO_SMALL | DH_PUB_WRONG_ORDER},
               {"1", bn_from_text("1"), DH_PUB_TOO_SMALL},
               {"p - 1", Bn(bn_clone(pm1.get())), DH_PUB_TOO_LARGE | DH_PUB_WRONG_ORDER},
               {"p", Bn(bn_clone(dh->p)), DH_PUB_TOO_LARGE | DH_PUB_WRONG_ORDER},
               {"p - 2", Bn(bn_clone(pm2.get())), DH_PUB_WRONG_ORDER},
               {"4", bn_from_text("4"), 0}};
  std::vector<uint8_t> out(256);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // No case expects -1, so a check that forgot to write its flags would be noticed.
    int flags = -1;
    // The call succeeds even for a bad value; the verdict is in the flags alone.
    ASSERT_TRUE(dh_check_public(dh.get(), c.value.get(), &flags));
    EXPECT_EQ(flags, c.flags);
    err_queue_clear();
    int len = dh_compute_key_padded(out.data(), c.value.get(), dh.get());
    if (c.flags != 0) {
      EXPECT_EQ(len, -1);
      EXPECT_EQ(last_error(), std::make_pair(OZM_ERR_LIB_DH, OZM_DH_R_INVALID_PUBKEY));
    } else {
      EXPECT_EQ(len, 256);
    }
  }
  // The peer value used here is valid, so the missing private value is the only reason left to
  // refuse.
  Dh no_private(dh_ffdhe2048());
  EXPECT_EQ(dh_compute_key(out.data(), dh->pub_value, no_private.get()), -1);
  EXPECT_EQ(last_error().second, OZM_DH_R_NO_PRIVATE_VALUE);
}

TEST(OzmLcDh, OutputForms) {
  Dh dh(dh_ffdhe2048());
  ASSERT_TRUE(dh_generate_key(dh.get()));
  Pool pool = new_pool();
  // Small private values until the secret has a leading zero byte.
  std::vector<uint8_t> minimal(256), padded(256);
  bool found = false;
  // The key's own public value acts as the fixed peer while the private value changes. About one
  // secret in 257 has the wanted shape, so some nineteen of the 4998 candidates should fit. The
  // loop stops at the first, leaving both the key and padded on that secret for the hashing checks
  // below.
  for (uint64_t x = 2; x < 5000 && !found; x++) {
    Bn priv = new_bn();
    bn_set_u64(priv.get(), x);
    dh_set_keys(dh.get(), nullptr, priv.release());
    ASSERT_EQ(dh_compute_key_padded(padded.data(), dh->pub_value, dh.get()), 256);
    // Exactly one leading zero byte, so the minimal form is 255 bytes.
    if (padded[0] != 0 || padded[1] == 0) continue;
    found = true;
    EXPECT_EQ(dh_compute_key(minimal.data(), dh->pub_value, dh.get()), 255);
    EXPECT_EQ(to_hex(minimal.data(), 255), to_hex(padded.data() + 1, 255));
  }
  ASSERT_TRUE(found);
  std::vector<uint8_t> hashed(32);
  size_t len = 0;
  err_queue_clear();
  // SHA-256 needs 32 bytes, so 31 is one too few. The failure shows in the return value and in
  // len.
  EXPECT_EQ(
      dh_compute_key_hashed(dh.get(), hashed.data(), &len, 31, dh->pub_value, digest_sha256()), 0);
  EXPECT_EQ(len, static_cast<size_t>(-1));
  EXPECT_EQ(err_peek_newest(), 0u) << "a short buffer pushes nothing";
  ASSERT_EQ(
      dh_compute_key_hashed(dh.get(), hashed.data(), &len, 32, dh->pub_value, digest_sha256()), 1);
  EXPECT_EQ(len, 32u);
  std::vector<uint8_t> expected(32);
  unsigned n;
  // The expected digest covers all 256 bytes. As this secret starts with a zero byte, hashing the
  // 255-byte minimal form would give a different result.
  digest_oneshot(padded.data(), 256, expected.data(), &n, digest_sha256(), nullptr);
  EXPECT_EQ(hashed, expected);
}

TEST(OzmLcDh, ParameterChecks) {
  Dh ffdhe(dh_ffdhe2048());
  int flags = -1;
  ASSERT_TRUE(dh_check(ffdhe.get(), &flags));
  EXPECT_EQ(flags, 0);
  // Without q, p must be a safe prime: 13 is prime but (13 - 1) / 2 = 6 is not. With q, that test
  // gives way to q dividing p - 1 and g^q = 1 mod p, so 29 with q = 7 is fine. There 16^7 = 1
  // passes and 2^7 = 12 does not; likewise 2^11 = 1 mod 23 but 5^11 = 22. g = 1 is refused
  // although its power is 1.
  struct Case {
    const char *p, *q, *g;
    int flags;
  } cases[] = {
      {"23", nullptr, "5", 0},
      {"13", nullptr, "2", DH_P_NOT_SAFE_PRIME},
      {"21", nullptr, "2", DH_P_NOT_PRIME},
      {"23", "11", "2", 0},
      {"23", "11", "5", DH_G_UNSUITABLE},
      {"23", "11", "1", DH_G_UNSUITABLE},
      {"23", "23", "2", DH_Q_INVALID},
      {"23", "9", "2", DH_Q_NOT_PRIME | DH_Q_INVALID | DH_G_UNSUITABLE},
      {"29", "7", "2", DH_G_UNSUITABLE},
      {"29", "7", "16", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.p) + " " + (c.q ? c.q : "-") + " " + c.g);
    Dh dh(dh_alloc());
    ASSERT_TRUE(dh_set_params(dh.get(), bn_from_text(c.p).release(),
                              c.q ? bn_from_text(c.q).release() : nullptr,
                              bn_from_text(c.g).release()));
    ASSERT_TRUE(dh_check(dh.get(), &flags));
    EXPECT_EQ(flags, c.flags);
  }
  // The basic rule: 10,000 bits at most, odd p, g in [1, p).
  struct Basic {
    int bits;
    const char *g;
    bool ok;
  } basics[] = {{10000, "2", true}, {10001, "2", false}, {2048, "0", false}};
  for (const Basic &b : basics) {
    Dh dh(dh_alloc());
    Bn p = new_bn();
    // Builds p = 2^(bits - 1) + 1, which is odd and exactly the wanted length. It need not be
    // prime: 2^9999 + 1 is divisible by 3 and still passes the basic rule.
    bn_set_bit(p.get(), b.bits - 1);
    bn_set_bit(p.get(), 0);
    dh_set_params(dh.get(), p.release(), nullptr, bn_from_text(b.g).release());
    err_queue_clear();
    EXPECT_EQ(dh_check_params_basic(dh.get()), b.ok ? 1 : 0) << b.bits;
    if (!b.ok) {
      EXPECT_EQ(last_error(), std::make_pair(OZM_ERR_LIB_DH, OZM_DH_R_INVALID_PARAMETERS));
      // Key generation applies the same rule itself, so callers that skip the check are refused
      // too.
      EXPECT_FALSE(dh_generate_key(dh.get()));
      EXPECT_EQ(last_error().second, OZM_DH_R_INVALID_PARAMETERS);
    }
  }
  Dh empty(dh_alloc());
  Bn lone_p = bn_from_text("23");  // a refused setter leaves it with the caller
  // Passes get() and not release(), since with g missing the call fails and lone_p must still free
  // the number.
  EXPECT_EQ(dh_set_params(empty.get(), lone_p.get(), nullptr, nullptr), 0);
}

}  // namespace

}  // namespace dh_test
