// ML-DSA-44/65/87: the polynomial layer's edge cases, and keys and
// signatures against the test oracle's implementation of FIPS 204.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest_test_util.h"
#include "fipsmodule/ml_dsa/ml_dsa_ref/internal.h"
#include "missing_tool.h"
#include "oracle_util.h"
#include "ozm_lc/mldsa.h"
#include "ozm_lc/sha3.h"
#include "test_util.h"

namespace ml_dsa_test {

using namespace ozm_lc;
using ozm_lc_test::Bytes;
using ozm_lc_test::hex;
using ozm_lc_test::random_bytes;
using ozm_lc_test::rng;
using ozm_lc_test::to_hex;

namespace {

// Values at the borders of the rounding and norm rules, where an off-by-one or a wrong comparison
// shows, along with the sizes that the parameter setup fills in.
TEST(MldsaArithmetic, RoundingAndNormEdgeCases) {
  MldsaParams p44, p65;
  mldsa_params_init_44(&p44);
  mldsa_params_init_65(&p65);
  EXPECT_EQ(p44.public_key_bytes, 1312u);
  EXPECT_EQ(p44.secret_key_bytes, 2560u);
  EXPECT_EQ(p44.signature_bytes, 2420u);
  EXPECT_EQ(p65.signature_bytes, 3309u);
  MldsaParams p87;
  mldsa_params_init_87(&p87);
  EXPECT_EQ(p87.secret_key_bytes, 4896u);
  EXPECT_EQ(p87.signature_bytes, 4627u);
  // The table is in Montgomery form: the plain value at this index is 4808194, and 4808194 * 2^32
  // mod q is 25847.
  EXPECT_EQ(mldsa_zetas[1], 25847);

  MldsaPoly zero{};
  // A bound above (q - 1) / 8 = 1047552 is refused outright, so even the zero polynomial reports 1
  // for 1047553.
  EXPECT_EQ(mldsa_poly_chknorm(&zero, 1047553), 1);
  EXPECT_EQ(mldsa_poly_chknorm(&zero, 1047552), 0);
  // The bound itself already fails: 999 passes and 1000 does not, with either sign. The value sits
  // at index 77, so a check that looks only at the first coefficients is caught.
  for (int32_t v : {-1000, 1000, -999, 999}) {
    MldsaPoly a{};
    a.coeffs[77] = v;
    EXPECT_EQ(mldsa_poly_chknorm(&a, 1000), (v == 1000 || v == -1000) ? 1 : 0) << v;
  }

  int32_t a0;
  for (const MldsaParams *p : {&p44, &p65}) {
    // q - 1 is an exact multiple of 2 * gamma2, which would give a high part of 44 or 16, one past
    // the largest. That case wraps to high part 0, and the low part drops by one to -1.
    EXPECT_EQ(mldsa_decompose(p, &a0, ML_DSA_Q - 1), 0);
    EXPECT_EQ(a0, -1);
  }
  // UseHint wraps the top value to 0 when a0 > 0.
  int32_t top88 = 43 * 2 * p44.gamma2 + 5, top32 = 15 * 2 * p65.gamma2 + 5;
  // With gamma2 = 95232 the input is 43 * 190464 + 5 = 8189957: high part 43, low part 5. The low
  // part is positive, so the hint moves the high part up by one, and 44 wraps to 0. For the other
  // set 15 goes to 16, which also wraps to 0.
  EXPECT_EQ(mldsa_decompose(&p44, &a0, top88), 43);
  EXPECT_EQ(mldsa_use_hint(&p44, top88, 1), 0);
  EXPECT_EQ(mldsa_decompose(&p65, &a0, top32), 15);
  EXPECT_EQ(mldsa_use_hint(&p65, top32, 1), 0);

  // Splits a into a1 * 8192 + a0 with a0 from -4095 to 4096. The halfway value 4096 stays in the
  // low part, while 4097 becomes 1 * 8192 - 4095.
  EXPECT_EQ(mldsa_power2round(&a0, 4096), 0);
  EXPECT_EQ(a0, 4096);
  EXPECT_EQ(mldsa_power2round(&a0, 4097), 1);
  EXPECT_EQ(a0, -4095);

  // The seed is random, so the test checks the shape of the result: coefficients of -1, 0 or 1,
  // and exactly tau of them not zero.
  MldsaPoly c;
  Bytes ct = random_bytes(p65.c_tilde_bytes);
  mldsa_poly_challenge(&p65, &c, ct.data());
  size_t nonzero = 0;
  for (int32_t v : c.coeffs) {
    EXPECT_TRUE(v == 0 || v == 1 || v == -1);
    nonzero += v != 0;
  }
  EXPECT_EQ(nonzero, p65.tau);
}

// Each coefficient is drawn from the full range its format can hold, and the whole polynomial is
// compared afterwards. Unpacking must therefore return the same signed value, not merely one that
// is equal modulo q.
TEST(MldsaArithmetic, PackingsRoundTrip) {
  MldsaParams sets[3];
  mldsa_params_init_44(&sets[0]);
  mldsa_params_init_65(&sets[1]);
  mldsa_params_init_87(&sets[2]);
  for (const auto &p : sets) {
    MldsaPoly a, b;
    // Sized for the largest packing, z with gamma1 = 2^19: 256 coefficients of 20 bits are 640
    // bytes.
    uint8_t buf[640];
    int32_t eta = static_cast<int32_t>(p.eta), g1 = static_cast<int32_t>(p.gamma1);
    // Gives -eta to eta inclusive; with eta = 2 the remainder 0 to 4 becomes -2 to 2.
    for (auto &v : a.coeffs) v = static_cast<int32_t>(rng()() % (2 * eta + 1)) - eta;
    mldsa_polyeta_pack(&p, buf, &a);
    mldsa_polyeta_unpack(&p, &b, buf);
    EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
    // Gives -gamma1 + 1 to gamma1. The range is lopsided because it has 2 * gamma1 values, a power
    // of two that fills the packed bits exactly.
    for (auto &v : a.coeffs) v = static_cast<int32_t>(rng()() % (2 * g1)) - g1 + 1;
    mldsa_polyz_pack(&p, buf, &a);
    mldsa_polyz_unpack(&p, &b, buf);
    EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
    // The same range as the low part of mldsa_power2round, -4095 to 4096, which takes 13 bits.
    for (auto &v : a.coeffs) v = static_cast<int32_t>(rng()() % 8192) - 4095;
    mldsa_polyt0_pack(buf, &a);
    mldsa_polyt0_unpack(&b, buf);
    EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
    // The high part left after those 13 bits are taken off a 23-bit value has 10 bits, so it is
    // never negative and stays below 1024.
    for (auto &v : a.coeffs) v = static_cast<int32_t>(rng()() % 1024);
    mldsa_polyt1_pack(buf, &a);
    mldsa_polyt1_unpack(&b, buf);
    EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
  }
}

// One parameter set as sizes and entry points, so that a single test body can run over all of
// them. These functions return 1 for success and 0 for refusal.
struct DsaSet {
  int name;
  size_t pk, sk, sig;
  int (*keypair)(uint8_t *, uint8_t *, const uint8_t *);
  // The last pointer is the 32 bytes of signing randomness, which makes the signature repeatable.
  // The pair before it is the encoded prefix, whereas verify takes the bare context in the same
  // position.
  int (*sign)(const uint8_t *, uint8_t *, size_t *, const uint8_t *, size_t, const uint8_t *,
              size_t, const uint8_t *);
  // Takes mu where sign takes the message. The two have the same type, so swapping them in the
  // table would still compile.
  int (*sign_mu)(const uint8_t *, uint8_t *, size_t *, const uint8_t *, size_t, const uint8_t *,
                 size_t, const uint8_t *);
  int (*verify)(const uint8_t *, const uint8_t *, size_t, const uint8_t *, size_t, const uint8_t *,
                size_t);
  int (*verify_mu)(const uint8_t *, const uint8_t *, size_t, const uint8_t *, size_t);
  int (*public_from_private)(uint8_t *, const uint8_t *);
};

// The rows are filled by position, and the functions of the three sets have identical types. A new
// row needs care, because the compiler will not notice an entry taken from another set.
const DsaSet kDsaSets[] = {
    {44, OZM_MLDSA44_PUBLIC_KEY_BYTES, OZM_MLDSA44_SECRET_KEY_BYTES, OZM_MLDSA44_SIGNATURE_BYTES,
     mldsa44_api_keypair_from_seed, mldsa44_api_sign_internal, mldsa44_api_sign_internal_mu,
     mldsa44_api_verify, mldsa44_api_verify_external_mu, mldsa44_api_public_from_private},
    {65, OZM_MLDSA65_PUBLIC_KEY_BYTES, OZM_MLDSA65_SECRET_KEY_BYTES, OZM_MLDSA65_SIGNATURE_BYTES,
     mldsa65_api_keypair_from_seed, mldsa65_api_sign_internal, mldsa65_api_sign_internal_mu,
     mldsa65_api_verify, mldsa65_api_verify_external_mu, mldsa65_api_public_from_private},
    {87, OZM_MLDSA87_PUBLIC_KEY_BYTES, OZM_MLDSA87_SECRET_KEY_BYTES, OZM_MLDSA87_SIGNATURE_BYTES,
     mldsa87_api_keypair_from_seed, mldsa87_api_sign_internal, mldsa87_api_sign_internal_mu,
     mldsa87_api_verify, mldsa87_api_verify_external_mu, mldsa87_api_public_from_private},
};

// Builds what FIPS 204 puts before the message in pure signing: a zero byte, the context length in
// one byte, then the context. A 13-byte context gives 15 bytes starting 0, 13, and an empty one
// gives 0, 0 rather than nothing. The context must not exceed 255 bytes, or the length byte would
// wrap.
Bytes prefix(const Bytes &ctx) {
  Bytes pre = {0, static_cast<uint8_t>(ctx.size())};
  pre.insert(pre.end(), ctx.begin(), ctx.end());
  return pre;
}

// Makes all keys and signatures first, collects the matching requests in one JSON array, and runs
// the oracle once for the whole batch. Seed and signing randomness are sent along, so both sides
// must produce the same bytes.
TEST(Mldsa, AgreesWithTheOracleForAllSets) {
  std::string why = ozm_lc_test::oracle_unavailable();
  if (!why.empty()) OZM_LC_MISSING_TOOL(why);
  struct Case {
    const DsaSet *set;
    Bytes seed, pk, sk, msg, ctx, rnd, sig, mu, mu_sig;
  };
  std::vector<Case> cases;
  std::string requests = "[";
  for (const auto &set : kDsaSets) {
    // 0 and 255 are the two ends of what the length byte can express.
    for (size_t ctx_len : {size_t{0}, size_t{13}, size_t{255}}) {
      Case c{&set,
             random_bytes(32),
             Bytes(set.pk),
             Bytes(set.sk),
             random_bytes(rng()() % 300),
             random_bytes(ctx_len),
             random_bytes(32),
             Bytes(set.sig),
             random_bytes(64),
             Bytes(set.sig)};
      ASSERT_EQ(set.keypair(c.pk.data(), c.sk.data(), c.seed.data()), 1);
      Bytes pre = prefix(c.ctx);
      size_t len = 0;
      ASSERT_EQ(set.sign(c.sk.data(), c.sig.data(), &len, c.msg.data(), c.msg.size(), pre.data(),
                         pre.size(), c.rnd.data()),
                1);
      EXPECT_EQ(len, set.sig);
      // No prefix is passed, because in FIPS 204 mu is a hash that already covers the context and
      // the message.
      ASSERT_EQ(set.sign_mu(c.sk.data(), c.mu_sig.data(), &len, c.mu.data(), 64, nullptr, 0,
                            c.rnd.data()),
                1);
      std::string s = std::to_string(set.name);
      // The comma depends on cases still being empty for the first entry, so push_back has to stay
      // after this statement. Each case adds three requests, in the order keygen, sign, sign_mu.
      requests += std::string(cases.empty() ? "" : ",") + "{\"op\":\"mldsa_keygen\",\"set\":" + s +
                  ",\"seed\":\"" + to_hex(c.seed) + "\"},{\"op\":\"mldsa_sign\",\"set\":" + s +
                  ",\"sk\":\"" + to_hex(c.sk) + "\",\"msg\":\"" + to_hex(c.msg) + "\",\"ctx\":\"" +
                  to_hex(c.ctx) + "\",\"rnd\":\"" + to_hex(c.rnd) +
                  "\"},{\"op\":\"mldsa_sign_mu\",\"set\":" + s + ",\"sk\":\"" + to_hex(c.sk) +
                  "\",\"mu\":\"" + to_hex(c.mu) + "\",\"rnd\":\"" + to_hex(c.rnd) + "\"}";
      cases.push_back(c);
    }
  }
  requests += "]";
  auto answers = ozm_lc_test::run_oracle(requests);
  // Must hold before the indexing below: case i owns answers 3i, 3i + 1 and 3i + 2, so nine cases
  // need 27.
  ASSERT_EQ(answers.size(), 3 * cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    const Case &c = cases[i];
    const DsaSet &set = *c.set;
    EXPECT_EQ(answers[3 * i]["pk"], to_hex(c.pk)) << set.name;
    EXPECT_EQ(answers[3 * i]["sk"], to_hex(c.sk)) << set.name;
    EXPECT_EQ(answers[3 * i + 1]["sig"], to_hex(c.sig)) << set.name << " ctx " << c.ctx.size();
    EXPECT_EQ(answers[3 * i + 2]["sig"], to_hex(c.mu_sig)) << set.name;
    // Their signatures verify here; altered ones do not.
    Bytes theirs = hex(answers[3 * i + 1]["sig"]);
    EXPECT_EQ(set.verify(c.pk.data(), theirs.data(), theirs.size(), c.msg.data(), c.msg.size(),
                         c.ctx.data(), c.ctx.size()),
              1);
    Bytes bad = theirs;
    // The mask has exactly one bit set, so the chosen byte is certain to change.
    bad[rng()() % bad.size()] ^= static_cast<uint8_t>(1u << (rng()() % 8));
    EXPECT_EQ(set.verify(c.pk.data(), bad.data(), bad.size(), c.msg.data(), c.msg.size(),
                         c.ctx.data(), c.ctx.size()),
              0);
    Bytes other_ctx = c.ctx;
    // Lengthens the context by one byte. For the 0 and 13 byte cases the signed prefix no longer
    // matches; for the 255 byte case the context becomes 256 bytes and is over the limit.
    other_ctx.push_back(1);
    EXPECT_EQ(set.verify(c.pk.data(), theirs.data(), theirs.size(), c.msg.data(), c.msg.size(),
                         other_ctx.data(), other_ctx.size()),
              0);
    EXPECT_EQ(set.verify_mu(c.pk.data(), c.mu_sig.data(), c.mu_sig.size(), c.mu.data(), 64), 1);
    Bytes pk2(set.pk);
    // The secret key alone must be enough to get the public key back, byte for byte.
    EXPECT_EQ(set.public_from_private(pk2.data(), c.sk.data()), 1);
    EXPECT_EQ(pk2, c.pk);
  }
}

TEST(Mldsa, RefusalsAndExternalMuLength) {
  const DsaSet &set = kDsaSets[0];
  Bytes seed = random_bytes(32), pk(set.pk), sk(set.sk), sig(set.sig), msg = random_bytes(40),
        rnd = random_bytes(32);
  ASSERT_EQ(set.keypair(pk.data(), sk.data(), seed.data()), 1);
  // Key generation from a seed has no other input, so a second run must give identical keys.
  Bytes pk_again(set.pk), sk_again(set.sk);
  ASSERT_EQ(set.keypair(pk_again.data(), sk_again.data(), seed.data()), 1);
  EXPECT_EQ(pk, pk_again);
  EXPECT_EQ(sk, sk_again);
  size_t len = 0;
  ASSERT_EQ(set.sign(sk.data(), sig.data(), &len, msg.data(), msg.size(), nullptr, 0, rnd.data()),
            1);
  // An empty prefix signs the message itself; it verifies internally only.
  EXPECT_EQ(mldsa44_api_verify_internal(pk.data(), sig.data(), sig.size(), msg.data(), msg.size(),
                                        nullptr, 0),
            1);
  // verify adds the bytes 0, 0 for an empty context, so it hashes a different input from the bare
  // message signed above and must refuse.
  EXPECT_EQ(set.verify(pk.data(), sig.data(), sig.size(), msg.data(), msg.size(), nullptr, 0), 0);
  // Wrong lengths are refused before any hashing.
  EXPECT_EQ(mldsa44_api_verify_internal(pk.data(), sig.data(), sig.size() - 1, msg.data(),
                                        msg.size(), nullptr, 0),
            0);
  Bytes longer = sig;
  longer.push_back(0);
  EXPECT_EQ(mldsa44_api_verify_internal(pk.data(), longer.data(), longer.size(), msg.data(),
                                        msg.size(), nullptr, 0),
            0);
  // 256 does not fit the single length byte of the prefix.
  Bytes ctx256 = random_bytes(256);
  EXPECT_EQ(
      set.verify(pk.data(), sig.data(), sig.size(), msg.data(), msg.size(), ctx256.data(), 256), 0);

  // External mu: 63 and 65 bytes are refused by both, without writing.
  for (size_t mu_len : {size_t{63}, size_t{64}, size_t{65}}) {
    // The fill byte 0xcc and the length 12345 are markers: if either has changed after a refusal,
    // the function wrote before it checked the length.
    Bytes mu = random_bytes(mu_len), s(set.sig, 0xcc);
    size_t slen = 12345;
    int ok = set.sign_mu(sk.data(), s.data(), &slen, mu.data(), mu_len, nullptr, 0, rnd.data());
    EXPECT_EQ(ok, mu_len == 64 ? 1 : 0) << mu_len;
    if (mu_len != 64) {
      EXPECT_EQ(s, Bytes(set.sig, 0xcc));
      EXPECT_EQ(slen, 12345u);
      // Starts from a signature that is valid for mu64, so that the wrong length is what the
      // refusal rests on.
      Bytes good(set.sig);
      Bytes mu64 = random_bytes(64);
      ASSERT_EQ(set.sign_mu(sk.data(), good.data(), &slen, mu64.data(), 64, nullptr, 0, rnd.data()),
                1);
      // For 63 this is mu64 without its last byte; for 65 it is all of mu64 plus one more byte. A
      // verifier that ignored the length and read 64 bytes would accept the longer one. The min
      // keeps the end iterator inside mu64.
      Bytes prefix_mu(mu64.begin(), mu64.begin() + std::min<size_t>(mu_len, 64));
      prefix_mu.resize(mu_len, mu64.size() > 63 ? mu64[63] : 0);
      EXPECT_EQ(set.verify_mu(pk.data(), good.data(), good.size(), prefix_mu.data(), mu_len), 0);
    }
  }

  // Malformed hints: positions out of order, or stray bytes after the end.
  MldsaParams p;
  mldsa_params_init_44(&p);
  // The hints come last in a signature: omega position bytes, then k running totals. Here they
  // start at 32 + 4 * 576 = 2336, and 80 + 4 more bytes make up the 2420.
  size_t hints = p.c_tilde_bytes + p.l * p.poly_z_packed_bytes;
  Bytes stray = sig;
  // The last running total is the number of positions in use, and so also the index of the first
  // unused one. Unused positions must be zero, which the 1 written there breaks.
  size_t end = stray[hints + p.omega + p.k - 1];
  ASSERT_LT(end, p.omega);  // a real signature leaves room
  stray[hints + end] = 1;
  EXPECT_EQ(mldsa44_api_verify_internal(pk.data(), stray.data(), stray.size(), msg.data(),
                                        msg.size(), nullptr, 0),
            0);
  // The same byte inside the first polynomial's range, repeated: not increasing.
  Bytes repeated = sig;
  // The first total is the number of hints in the first polynomial. The signature is random, so it
  // may have fewer than two, and then there is no second position to overwrite.
  if (repeated[hints + p.omega] >= 2) {
    repeated[hints + 1] = repeated[hints];
    EXPECT_EQ(mldsa44_api_verify_internal(pk.data(), repeated.data(), repeated.size(), msg.data(),
                                          msg.size(), nullptr, 0),
              0);
  }
  Bytes decreasing = sig;
  // A first total of 81 is above the limit of 80 positions and also above the totals that follow
  // it, which may not go down.
  decreasing[hints + p.omega] = static_cast<uint8_t>(p.omega + 1);
  EXPECT_EQ(mldsa44_api_verify_internal(pk.data(), decreasing.data(), decreasing.size(), msg.data(),
                                        msg.size(), nullptr, 0),
            0);
}

}  // namespace

namespace {

// The second oracle verifies our randomised signatures and we verify its.
TEST(Mldsa, AgreesWithThePythonOracle) {
  // Unlike the first oracle test this keeps no signing randomness, because signatures are not
  // compared as bytes. Public keys must match, and each side has to accept the other's signature.
  struct Case {
    const DsaSet *set;
    Bytes seed, pk, sk, msg, ctx, sig;
  };
  std::vector<Case> cases;
  std::string requests = "[";
  for (const auto &set : kDsaSets) {
    for (size_t ctx_len : {size_t{0}, size_t{7}}) {
      Case c{&set,          random_bytes(32),  Bytes(set.pk),
             Bytes(set.sk), random_bytes(100), random_bytes(ctx_len),
             Bytes(set.sig)};
      ASSERT_EQ(set.keypair(c.pk.data(), c.sk.data(), c.seed.data()), 1);
      Bytes pre = prefix(c.ctx), rnd = random_bytes(32);
      size_t len;
      ASSERT_EQ(set.sign(c.sk.data(), c.sig.data(), &len, c.msg.data(), c.msg.size(), pre.data(),
                         pre.size(), rnd.data()),
                1);
      std::string s = std::to_string(set.name);
      requests += std::string(cases.empty() ? "" : ",") +
                  "{\"op\":\"mldsa_keygen_sign\",\"set\":" + s + ",\"seed\":\"" + to_hex(c.seed) +
                  "\",\"msg\":\"" + to_hex(c.msg) + "\",\"ctx\":\"" + to_hex(c.ctx) +
                  "\"},{\"op\":\"mldsa_verify\",\"set\":" + s + ",\"pk\":\"" + to_hex(c.pk) +
                  "\",\"msg\":\"" + to_hex(c.msg) + "\",\"ctx\":\"" + to_hex(c.ctx) +
                  "\",\"sig\":\"" + to_hex(c.sig) + "\"}";
      cases.push_back(c);
    }
  }
  requests += "]";
  auto answers = ozm_lc_test::run_second_oracle(requests);
  // Answer 0 describes the oracle itself, not a request. It is looked at before the size check, so
  // that a missing oracle is reported as such and not as a wrong count.
  if (answers[0].count("unavailable")) OZM_LC_MISSING_TOOL(answers[0]["unavailable"]);
  ASSERT_EQ(answers.size(), 1 + 2 * cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    // The leading answer shifts everything by one: case 2 has its keygen and signature in answer 5
    // and its verification in answer 6.
    auto &gen = answers[1 + 2 * i], &ver = answers[2 + 2 * i];
    // An error for a single request is also treated as a missing tool, so it skips the test, or
    // fails it under CI.
    if (gen.count("error")) OZM_LC_MISSING_TOOL(answers[0]["interpreter"] + ": " + gen["error"]);
    const Case &c = cases[i];
    EXPECT_EQ(gen["pk"], to_hex(c.pk)) << c.set->name;
    Bytes theirs = hex(gen["sig"]);
    EXPECT_EQ(c.set->verify(c.pk.data(), theirs.data(), theirs.size(), c.msg.data(), c.msg.size(),
                            c.ctx.data(), c.ctx.size()),
              1);
    EXPECT_EQ(ver["ok"], "true") << c.set->name;
  }
  std::printf("second oracle: %s, %s\n", answers[0]["interpreter"].c_str(),
              answers[0]["version"].c_str());
}

}  // namespace

namespace {

// Covers the entry points that draw their own randomness, where the table above has the ones that
// are given it.
TEST(Mldsa, HedgedSigningAndFreshKeys) {
  struct Set {
    size_t pk, sk, sig;
    // The third pointer is an output here: the fresh seed is handed back, and from_seed must
    // rebuild the same key pair from it.
    int (*keypair)(uint8_t *, uint8_t *, uint8_t *);
    int (*from_seed)(uint8_t *, uint8_t *, const uint8_t *);
    int (*sign)(const uint8_t *, uint8_t *, size_t *, const uint8_t *, size_t, const uint8_t *,
                size_t);
    int (*sign_mu)(const uint8_t *, uint8_t *, size_t *, const uint8_t *, size_t);
    int (*verify)(const uint8_t *, const uint8_t *, size_t, const uint8_t *, size_t,
                  const uint8_t *, size_t);
    int (*verify_mu)(const uint8_t *, const uint8_t *, size_t, const uint8_t *, size_t);
  } sets[] = {
      {OZM_MLDSA44_PUBLIC_KEY_BYTES, OZM_MLDSA44_SECRET_KEY_BYTES, OZM_MLDSA44_SIGNATURE_BYTES,
       mldsa44_api_keypair, mldsa44_api_keypair_from_seed, mldsa44_api_sign,
       mldsa44_api_sign_external_mu, mldsa44_api_verify, mldsa44_api_verify_external_mu},
      {OZM_MLDSA65_PUBLIC_KEY_BYTES, OZM_MLDSA65_SECRET_KEY_BYTES, OZM_MLDSA65_SIGNATURE_BYTES,
       mldsa65_api_keypair, mldsa65_api_keypair_from_seed, mldsa65_api_sign,
       mldsa65_api_sign_external_mu, mldsa65_api_verify, mldsa65_api_verify_external_mu},
      {OZM_MLDSA87_PUBLIC_KEY_BYTES, OZM_MLDSA87_SECRET_KEY_BYTES, OZM_MLDSA87_SIGNATURE_BYTES,
       mldsa87_api_keypair, mldsa87_api_keypair_from_seed, mldsa87_api_sign,
       mldsa87_api_sign_external_mu, mldsa87_api_verify, mldsa87_api_verify_external_mu},
  };
  for (const auto &set : sets) {
    Bytes pk(set.pk), sk(set.sk), seed(32), pk2(set.pk), sk2(set.sk), sig(set.sig), sig2(set.sig),
        msg = random_bytes(77), ctx = random_bytes(9);
    ASSERT_EQ(set.keypair(pk.data(), sk.data(), seed.data()), 1);
    ASSERT_EQ(set.from_seed(pk2.data(), sk2.data(), seed.data()), 1);
    EXPECT_EQ(pk, pk2);
    EXPECT_EQ(sk, sk2);
    size_t len = 0, len2 = 0;
    ASSERT_EQ(set.sign(sk.data(), sig.data(), &len, msg.data(), msg.size(), ctx.data(), 9), 1);
    // Same key, message and context as the call before. The signatures must still differ, since
    // each call draws new randomness, and both must verify.
    ASSERT_EQ(set.sign(sk.data(), sig2.data(), &len2, msg.data(), msg.size(), ctx.data(), 9), 1);
    EXPECT_EQ(len, set.sig);
    EXPECT_NE(sig, sig2);
    EXPECT_EQ(set.verify(pk.data(), sig.data(), len, msg.data(), msg.size(), ctx.data(), 9), 1);
    EXPECT_EQ(set.verify(pk.data(), sig2.data(), len2, msg.data(), msg.size(), ctx.data(), 9), 1);
    // The longest context allowed and the first one that is too long, this time given to sign as a
    // bare context.
    Bytes ctx255 = random_bytes(255), ctx256 = random_bytes(256);
    EXPECT_EQ(set.sign(sk.data(), sig.data(), &len, msg.data(), msg.size(), ctx255.data(), 255), 1);
    EXPECT_EQ(set.verify(pk.data(), sig.data(), len, msg.data(), msg.size(), ctx255.data(), 255),
              1);
    EXPECT_EQ(set.sign(sk.data(), sig.data(), &len, msg.data(), msg.size(), ctx256.data(), 256), 0);
    for (size_t mu_len : {size_t{63}, size_t{64}, size_t{65}}) {
      Bytes mu = random_bytes(mu_len);
      int ok = set.sign_mu(sk.data(), sig.data(), &len, mu.data(), mu_len);
      EXPECT_EQ(ok, mu_len == 64 ? 1 : 0) << mu_len;
      if (ok) {
        EXPECT_EQ(set.verify_mu(pk.data(), sig.data(), len, mu.data(), 64), 1);
      }
    }
  }
}

// These functions return 0 for success and -1 for failure, the reverse of the 1 and 0 used by the
// entry points tested above.
TEST(Mldsa, AttachedSignatures) {
  MldsaParams p;
  mldsa_params_init_44(&p);
  Bytes seed = random_bytes(32), pk(p.public_key_bytes), sk(p.secret_key_bytes),
        msg = random_bytes(50);
  ASSERT_EQ(mldsa_keypair_from_seed(&p, pk.data(), sk.data(), seed.data()), 0);
  Bytes sm(p.signature_bytes + msg.size());
  size_t smlen = 0;
  ASSERT_EQ(
      mldsa_sign_attached(&p, sm.data(), &smlen, msg.data(), msg.size(), nullptr, 0, sk.data()), 0);
  EXPECT_EQ(smlen, sm.size());
  // As large as the signed message rather than the bare one, because the failing call below is
  // expected to clear that whole length.
  Bytes out(sm.size());
  size_t mlen = 0;
  ASSERT_EQ(mldsa_open(&p, out.data(), &mlen, sm.data(), smlen, nullptr, 0, pk.data()), 0);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + mlen), msg);
  sm[3] ^= 1;
  EXPECT_EQ(mldsa_open(&p, out.data(), &mlen, sm.data(), smlen, nullptr, 0, pk.data()), -1);
  EXPECT_EQ(mlen, 0u);
  // out held the message from the successful call, so this shows that a failed open wipes the
  // entire buffer and leaves nothing of it for a caller who ignores the result.
  EXPECT_EQ(out, Bytes(out.size(), 0));
  // A refused context leaves the length at 0.
  Bytes ctx256 = random_bytes(256);
  smlen = 99;
  EXPECT_EQ(mldsa_sign_attached(&p, sm.data(), &smlen, msg.data(), msg.size(), ctx256.data(), 256,
                                sk.data()),
            -1);
  EXPECT_EQ(smlen, 0u);
}

}  // namespace

}  // namespace ml_dsa_test
