// EC keys, ECDSA and ECDH: the key rules, signatures crossed with OpenSSL
// both ways on every curve, the canonical DER form, the NIST signing,
// verification, key and agreement vectors, and the ECDH edge cases.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include <string>
#include <vector>

#include "ec_test_util.h"
#include "ozm_lc/ecdh.h"
#include "ozm_lc/ecdsa.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/sha.h"

// OpenSSL's key-level calls serve as the oracle here.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ecdsa_test {

namespace {

using namespace ozm_lc_test;
namespace oz = ozm_lc;

// Peeks without removing the entry, so a test that wants to prove a particular refusal clears the
// queue first. Otherwise an entry left by an earlier step could satisfy the check.
uint32_t newest_reason() {
  return oz::err_code_reason_low12(oz::err_peek_newest());
}
// The library half of the same entry. The signature tests compare it beside the reason, because a
// reason number alone does not say which library queued it.
uint32_t newest_lib() {
  return oz::err_code_lib(oz::err_peek_newest());
}

struct SslKeyFree {
  void operator()(EC_KEY *k) const { EC_KEY_free(k); }
};
using SslKey = std::unique_ptr<EC_KEY, SslKeyFree>;

// The key gets a group but no scalar and no point; callers add those. EXPECT is used because
// ASSERT expands to a bare return, which a function returning a value cannot hold.
OurKey key_on(const oz::EcGroup *g) {
  OurKey k(oz::ec_key_alloc());
  EXPECT_TRUE(oz::ec_key_set_group(k.get(), g));
  return k;
}

// OpenSSL's key with our key's public point (and private scalar when set).
SslKey ssl_key_of(const oz::EcKey *ours, int nid) {
  SslKey k(EC_KEY_new_by_curve_name(nid));
  const oz::EcGroup *g = oz::ec_key_get_group(ours);
  // Room for the uncompressed form: one form octet, then X and Y, each padded to the field length.
  // P-256 takes 2 * 32 + 1 = 65 octets, P-521 takes 2 * 66 + 1 = 133. The parentheses around
  // BN_num_bytes keep OpenSSL's function-like macro of that name from expanding, so our own
  // function is called.
  Bytes oct((oz::BN_num_bytes)(&g->field.N) * 2 + 1);
  EXPECT_EQ(oz::ec_point_to_octets(g, oz::ec_key_get_public(ours), 4, oct.data(), oct.size()),
            oct.size());
  SslPoint p(EC_POINT_new(EC_KEY_get0_group(k.get())));
  // OpenSSL's decoder refuses coordinates that do not satisfy the curve equation, so the transfer
  // also tests our point against OpenSSL's idea of the curve.
  EXPECT_TRUE(
      EC_POINT_oct2point(EC_KEY_get0_group(k.get()), p.get(), oct.data(), oct.size(), nullptr));
  // OpenSSL copies the point into the key, which is why p may be released when this function
  // returns.
  EXPECT_TRUE(EC_KEY_set_public_key(k.get(), p.get()));
  if (oz::ec_key_get_private(ours) != nullptr) {
    // The scalar is copied here as well, so the temporary BIGNUM may die at the end of the
    // statement.
    EXPECT_TRUE(EC_KEY_set_private_key(k.get(), ssl_from_our(oz::ec_key_get_private(ours)).get()));
  }
  return k;
}

// The buffer starts at the largest size the key can need and is then cut to the length written.
// DER signatures vary in length because r and s drop leading zero octets and gain one when their
// top bit is set.
Bytes sign_der(const oz::EcKey *key, const Bytes &digest) {
  Bytes sig(oz::ecdsa_size(key));
  uint32_t len = 0;
  EXPECT_TRUE(oz::ecdsa_sign_der(0, digest.data(), digest.size(), sig.data(), &len, key));
  sig.resize(len);
  return sig;
}

// One key carries its state through the whole test, so the steps cannot be reordered freely: the
// scalar and point left by one block decide what the checks in the next must answer.
TEST(OzmLcEcKey, SettersAndChecks) {
  const oz::EcGroup *g = oz::ec_group_prime256v1();
  OurKey key(oz::ec_key_alloc());
  EXPECT_EQ(oz::ec_key_get_conv_form(key.get()), oz::POINT_FORM_UNCOMPRESSED);
  EXPECT_EQ(oz::ec_key_get_enc_flags(key.get()), 0);
  EXPECT_EQ(key->ref_count, 1u);
  EXPECT_EQ(oz::ec_key_get_method(key.get()), oz::ec_key_default_method());
  EXPECT_EQ(oz::ec_key_get_group(key.get()), nullptr);
  EXPECT_FALSE(oz::ec_key_is_opaque(key.get()));
  OurBn one = our_bn_hex("01");
  oz::err_queue_clear();
  // The allowed range of a scalar depends on the group order, so a key without a group refuses
  // even the value 1.
  EXPECT_FALSE(oz::ec_key_set_private(key.get(), one.get()));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_MISSING_PARAMETERS));
  ASSERT_TRUE(oz::ec_key_set_group(key.get(), g));
  const oz::EcGroup *kept = oz::ec_key_get_group(key.get());
  OurGroup copy(oz::ec_group_copy_by_nid(415));
  // A second group for the same curve is accepted, but the key keeps the pointer it already had. A
  // different curve, below, is refused.
  EXPECT_TRUE(oz::ec_key_set_group(key.get(), copy.get()));
  EXPECT_EQ(oz::ec_key_get_group(key.get()), kept);
  oz::err_queue_clear();
  EXPECT_FALSE(oz::ec_key_set_group(key.get(), oz::ec_group_secp384r1()));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_GROUP_MISMATCH));

  // Private scalars: 0, n and -1 refused (the old one kept), n - 1 taken.
  OurBn n(oz::bn_alloc()), minus(oz::bn_alloc()), zero(oz::bn_alloc());
  // Works on a copy because the group's own order is const and this number is lowered by one
  // further down.
  oz::bn_copy_value(n.get(), oz::ec_group_order(g));
  oz::bn_set_word(minus.get(), 1);
  oz::bn_set_negative(minus.get(), 1);
  ASSERT_TRUE(oz::ec_key_set_private(key.get(), one.get()));
  for (const oz::BigNum *bad : {zero.get(), n.get(), minus.get()}) {
    oz::err_queue_clear();
    EXPECT_FALSE(oz::ec_key_set_private(key.get(), bad));
    EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_INVALID_PRIVATE_KEY));
    // Each refusal must leave the scalar 1 set just before the loop, so a failed setter does not
    // clear or half-change the key.
    EXPECT_TRUE(oz::bn_is_one(oz::ec_key_get_private(key.get())));
  }
  // n - 1 is the largest scalar in range. It stays in the key and makes the pair mismatch in the
  // checks below.
  oz::bn_sub_word(n.get(), 1);
  EXPECT_TRUE(oz::ec_key_set_private(key.get(), n.get()));

  // A null public point leaves none and queues nothing.
  oz::err_queue_clear();
  EXPECT_FALSE(oz::ec_key_set_public(key.get(), nullptr));
  EXPECT_EQ(oz::err_peek_newest(), 0u);
  EXPECT_EQ(oz::ec_key_get_public(key.get()), nullptr);
  OurPoint other_group_point(oz::ec_point_new(oz::ec_group_secp384r1()));
  // The queue needs no clearing here, since the null case above has just been shown to leave it
  // empty.
  EXPECT_FALSE(oz::ec_key_set_public(key.get(), other_group_point.get()));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_GROUP_MISMATCH));

  // The checks: a public-only key passes, a mismatched pair fails, the
  // point at infinity fails.
  OurKey pub = key_on(g);
  // This key holds no scalar, so there is no pair to compare and the point alone is judged.
  ASSERT_TRUE(oz::ec_key_set_public(pub.get(), oz::ec_group_generator(g)));
  EXPECT_TRUE(oz::ec_key_check(pub.get()));
  EXPECT_TRUE(oz::ec_key_check_fips(pub.get()));
  // The scalar is still n - 1, and (n - 1) G = -G. That point shares its x with G and differs in
  // y, so a check that compared x alone would wrongly pass this pair.
  ASSERT_TRUE(oz::ec_key_set_public(key.get(), oz::ec_group_generator(g)));
  oz::err_queue_clear();
  EXPECT_FALSE(oz::ec_key_check(key.get()));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_INVALID_PRIVATE_KEY));
  // With the scalar 1 the expected point is 1 * G = G, so the same public point now matches.
  ASSERT_TRUE(oz::ec_key_set_private(key.get(), one.get()));
  EXPECT_TRUE(oz::ec_key_check(key.get()));
  OurPoint inf(oz::ec_point_new(g));
  // A new point starts at infinity. The setter takes it, and the refusal comes from the check.
  ASSERT_TRUE(oz::ec_key_set_public(pub.get(), inf.get()));
  EXPECT_FALSE(oz::ec_key_check(pub.get()));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_POINT_AT_INFINITY));
  EXPECT_FALSE(oz::ec_key_check_fips(pub.get()));

  // Affine coordinates that do not match the scalar: stored, then refused.
  OurPoint two_g(oz::ec_point_new(g));
  oz::ec_point_dbl(g, two_g.get(), oz::ec_group_generator(g), nullptr);
  OurBn x(oz::bn_alloc()), y(oz::bn_alloc());
  ASSERT_TRUE(oz::ec_point_get_affine(g, two_g.get(), x.get(), y.get(), nullptr));
  // The scalar is still 1, so 2G cannot belong to it. The call returns false with the new point
  // already in the key: a caller must not read failure as meaning that the key is unchanged.
  EXPECT_FALSE(oz::ec_key_set_public_affine(key.get(), x.get(), y.get()));
  EXPECT_EQ(oz::ec_point_cmp(g, oz::ec_key_get_public(key.get()), two_g.get(), nullptr), 0);

  // The public octets follow the form asked for.
  uint8_t *oct = nullptr;
  // The call allocates the buffer and returns its length, and the caller frees it. The compressed
  // form on P-256 is one form octet and a 32-octet X, 33 in all.
  size_t len = oz::ec_key_public_to_octets(key.get(), oz::POINT_FORM_COMPRESSED, &oct, nullptr);
  EXPECT_EQ(len, 33u);
  oz::mem_free(oct);
  OurKey empty(oz::ec_key_alloc());
  EXPECT_EQ(oz::ec_key_public_to_octets(empty.get(), 4, &oct, nullptr), 0u);
}

// Covers key generation on the five built-in curves, then what a failed generation leaves behind,
// then custom key methods and the moments at which their hooks run.
TEST(OzmLcEcKey, GenerationAndMethods) {
  for (int id : {713, 415, 715, 716, 714}) {
    const oz::EcGroup *g = oz::ec_group_by_curve_id(id);
    OurKey key = key_on(g);
    ASSERT_TRUE(oz::ec_key_generate(key.get()));
    // Takes a copy of the first scalar, because the next generation replaces the one inside the
    // key. bn_copy_value hands back its destination, so the new number ends up owned by first.
    OurBn first(oz::bn_copy_value(oz::bn_alloc(), oz::ec_key_get_private(key.get())));
    ASSERT_TRUE(oz::ec_key_generate_fips(key.get()));
    EXPECT_NE(oz::BN_cmp(first.get(), oz::ec_key_get_private(key.get())), 0);
    EXPECT_TRUE(oz::ec_key_check(key.get()));
    // The public point is d G by OpenSSL too.
    int nid = id == 415   ? NID_X9_62_prime256v1
              : id == 713 ? NID_secp224r1
              : id == 715 ? NID_secp384r1
              : id == 716 ? NID_secp521r1
                          : NID_secp256k1;
    SslKey ssl = ssl_key_of(key.get(), nid);
    // As the private scalar was set too, OpenSSL multiplies the generator by it and compares the
    // result with the public point.
    EXPECT_TRUE(EC_KEY_check_key(ssl.get()));
  }
  // An order below 160 bits refuses generation; the checked form then
  // leaves the key empty.
  OurGroup small = explicit_group(NID_secp112r1);
  // The curve's order has 112 bits, below the limit, and it is built from explicit parameters.
  ASSERT_TRUE(small);
  OurKey key = key_on(small.get());
  OurBn one = our_bn_hex("01");
  // A valid pair, 1 and G, is put in beforehand so that the two failures can be told apart: the
  // plain call must leave it in place, the checked one must remove both halves.
  ASSERT_TRUE(oz::ec_key_set_private(key.get(), one.get()));
  ASSERT_TRUE(oz::ec_key_set_public(key.get(), oz::ec_group_generator(small.get())));
  oz::err_queue_clear();
  EXPECT_FALSE(oz::ec_key_generate(key.get()));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_INVALID_GROUP_ORDER));
  EXPECT_NE(oz::ec_key_get_private(key.get()), nullptr);
  EXPECT_FALSE(oz::ec_key_generate_fips(key.get()));
  EXPECT_EQ(oz::ec_key_get_private(key.get()), nullptr);
  EXPECT_EQ(oz::ec_key_get_public(key.get()), nullptr);

  // Methods: flags, opaque keys, hooks that run once, a refusing init.
  static int finished = 0;
  oz::EcKeyMethod *m = oz::ec_key_method_new(nullptr);
  ASSERT_NE(m, nullptr);
  // Of the values tried in this test only 1 is accepted, further down. A refused value leaves the
  // flags at 0.
  EXPECT_FALSE(oz::ec_key_method_set_flags(m, 2));
  EXPECT_FALSE(oz::ec_key_method_set_flags(m, 0));
  EXPECT_EQ(m->method_flags, 0);
  // The counter is static, so the lambda can reach it without a capture.
  ASSERT_TRUE(oz::ec_key_method_set_init(m, nullptr, [](oz::EcKey *) { finished++; }));
  oz::Engine engine{nullptr, m};
  oz::EcKey *k = oz::ec_key_new_method(&engine);
  ASSERT_NE(k, nullptr);
  // The count goes from 1 to 2 and back to 1, so this release must not run the finish hook. The
  // hook is due at the last release.
  oz::ec_key_up_ref(k);
  oz::ec_key_release(k);
  EXPECT_EQ(finished, 0);
  ASSERT_TRUE(oz::ec_key_set_group(k, oz::ec_group_prime256v1()));
  ASSERT_TRUE(oz::ec_key_generate(k));
  // The key was created before this change and still reports itself opaque on the next line, so it
  // refers to the method object and does not hold a copy. The method must therefore outlive the
  // key.
  ASSERT_TRUE(oz::ec_key_method_set_flags(m, 1));
  EXPECT_TRUE(oz::ec_key_is_opaque(k));
  oz::err_queue_clear();
  // An opaque key fails the stricter check, while the plain check below still accepts the same
  // key.
  EXPECT_FALSE(oz::ec_key_check_fips(k));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_PUBLIC_KEY_VALIDATION_FAILED));
  EXPECT_TRUE(oz::ec_key_check(k));
  OurKey dup(oz::ec_key_dup(k));
  ASSERT_TRUE(dup);
  // The copy takes the scalar but falls back to the default method. That matters for lifetime
  // here: dup is released at the end of the test, after m has been freed.
  EXPECT_EQ(oz::ec_key_get_method(dup.get()), oz::ec_key_default_method());
  EXPECT_EQ(oz::BN_cmp(oz::ec_key_get_private(dup.get()), oz::ec_key_get_private(k)), 0);
  oz::ec_key_release(k);
  EXPECT_EQ(finished, 1);
  // An init hook that returns 0 makes creation fail with null. The finish hook is not run for a
  // key whose init refused, so the counter stays at 1.
  ASSERT_TRUE(oz::ec_key_method_set_init(
      m, [](oz::EcKey *) { return 0; }, [](oz::EcKey *) { finished++; }));
  EXPECT_EQ(oz::ec_key_new_method(&engine), nullptr);
  EXPECT_EQ(finished, 1);
  oz::ec_key_method_free(m);
}

// Signatures crossed with OpenSSL on every curve: ours are random, so only
// acceptance is compared.
TEST(OzmLcEcdsa, CrossedWithOpensslOnEveryCurve) {
  for (const auto &c : curve_cases()) {
    SCOPED_TRACE(c.name);
    // Declared before the keys so that it is destroyed after them: for an explicit copy it owns
    // the group that the keys were given.
    OurGroup holder;
    const oz::EcGroup *g = case_group(c, &holder);
    ASSERT_NE(g, nullptr);
    OurKey key = key_on(g);
    ASSERT_TRUE(oz::ec_key_generate(key.get()));
    SslKey ssl = ssl_key_of(key.get(), c.ssl_nid);
    // The lengths reach both sides of the truncation rule. ECDSA uses as many leftmost bits as the
    // order has: 66 octets are 528 bits, so P-521 drops the last 7 bits, and on P-224 anything
    // from 32 octets up is cut.
    for (size_t digest_len : {0, 20, 32, 48, 64, 66}) {
      SCOPED_TRACE(digest_len);
      Bytes digest = random_bytes(digest_len);
      Bytes sig = sign_der(key.get(), digest);
      ASSERT_FALSE(sig.empty());
      // ECDSA_verify gives 1 for a good signature, 0 for a bad one and -1 for an error, so the
      // result is compared with 1 and not taken as a truth value.
      EXPECT_EQ(ECDSA_verify(0, digest.data(), static_cast<int>(digest.size()), sig.data(),
                             static_cast<int>(sig.size()), ssl.get()),
                1);
      EXPECT_TRUE(
          oz::ecdsa_verify_der(0, digest.data(), digest.size(), sig.data(), sig.size(), key.get()));
      // OpenSSL's signature over our key verifies here.
      Bytes theirs(static_cast<size_t>(ECDSA_size(ssl.get())));
      unsigned theirs_len = 0;
      ASSERT_TRUE(ECDSA_sign(0, digest.data(), static_cast<int>(digest.size()), theirs.data(),
                             &theirs_len, ssl.get()));
      theirs.resize(theirs_len);
      EXPECT_TRUE(oz::ecdsa_verify_der(0, digest.data(), digest.size(), theirs.data(),
                                       theirs.size(), key.get()));
      // A changed digest or signature fails on both sides.
      Bytes other = digest;
      // An empty digest has no octet to flip, so it becomes the single octet 1, and the flip below
      // makes that 0x81. An empty digest counts as the number 0, so the value does change.
      if (other.empty()) other.push_back(1);
      // The change goes into the first octet because truncation keeps the left end. On P-256, a
      // flip in the last octet of a 66-octet digest would be cut off and the signature would still
      // verify.
      other[0] ^= 0x80;
      oz::err_queue_clear();
      EXPECT_FALSE(
          oz::ecdsa_verify_der(0, other.data(), other.size(), sig.data(), sig.size(), key.get()));
      EXPECT_EQ(newest_lib(), 26u);
      EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_ECDSA_R_MISMATCHED_SIGNATURE));
      Bytes bent = sig;
      // The last octet is the low end of s. Flipping its lowest bit leaves the DER lengths and
      // sign octets valid, so the refusal comes from the arithmetic and not from the parser.
      bent[bent.size() - 1] ^= 1;
      EXPECT_FALSE(oz::ecdsa_verify_der(0, digest.data(), digest.size(), bent.data(), bent.size(),
                                        key.get()));
      EXPECT_NE(ECDSA_verify(0, digest.data(), static_cast<int>(digest.size()), bent.data(),
                             static_cast<int>(bent.size()), ssl.get()),
                1);
    }
    // Another key refuses.
    OurKey other = key_on(g);
    ASSERT_TRUE(oz::ec_key_generate(other.get()));
    Bytes digest = random_bytes(32);
    Bytes sig = sign_der(key.get(), digest);
    EXPECT_FALSE(
        oz::ecdsa_verify_der(0, digest.data(), digest.size(), sig.data(), sig.size(), other.get()));
  }
}

// The order of P-256 has 32 octets, so a 64-octet digest and its first 32 octets stand for the
// same number. A signature over either one must verify with the other, and both directions are
// tried.
TEST(OzmLcEcdsa, DigestsLongerThanTheOrderCountByTheirLeftBytes) {
  const oz::EcGroup *g = oz::ec_group_prime256v1();
  OurKey key = key_on(g);
  ASSERT_TRUE(oz::ec_key_generate(key.get()));
  Bytes digest = random_bytes(64);
  Bytes head(digest.begin(), digest.begin() + 32);
  Bytes sig = sign_der(key.get(), head);
  EXPECT_TRUE(oz::ecdsa_verify_der(0, digest.data(), 64, sig.data(), sig.size(), key.get()));
  sig = sign_der(key.get(), digest);
  EXPECT_TRUE(oz::ecdsa_verify_der(0, head.data(), 32, sig.data(), sig.size(), key.get()));
}

// The sizes are worst cases. For P-256 each INTEGER is 2 header octets, a sign octet and 32 of
// value, 35 in all, and 2 * 35 + 2 = 72. For P-521 each is 69, and the body of 138 exceeds 127, so
// the SEQUENCE header takes 3 octets: 138 + 3 = 141.
TEST(OzmLcEcdsa, SignatureDer) {
  struct Size {
    int id;
    size_t size;
  } sizes[] = {{713, 64}, {415, 72}, {715, 104}, {716, 141}, {714, 72}};
  for (const auto &s : sizes) {
    OurKey key = key_on(oz::ec_group_by_curve_id(s.id));
    EXPECT_EQ(oz::ecdsa_size(key.get()), s.size);
  }
  OurKey empty(oz::ec_key_alloc());
  EXPECT_EQ(oz::ecdsa_size(empty.get()), 0u);
  // Lengths whose doubled total would overflow size_t report 0 and do not wrap round to a small
  // size. SIZE_MAX / 2 would fit twice on its own, but not with the headers added.
  EXPECT_EQ(oz::ecdsa_sig_max_len(SIZE_MAX - 1), 0u);
  EXPECT_EQ(oz::ecdsa_sig_max_len(SIZE_MAX / 2), 0u);

  const oz::EcGroup *g = oz::ec_group_prime256v1();
  OurKey key = key_on(g);
  ASSERT_TRUE(oz::ec_key_generate(key.get()));
  Bytes digest = random_bytes(32);
  Bytes sig = sign_der(key.get(), digest);
  // Shows that the key, digest and signature agree before the encoding is altered, so the refusals
  // below come from the altered bytes.
  ASSERT_TRUE(oz::ecdsa_verify_der(0, digest.data(), 32, sig.data(), sig.size(), key.get()));
  oz::EcdsaSignature *parsed = oz::ecdsa_sig_from_bytes(sig.data(), sig.size());
  ASSERT_NE(parsed, nullptr);
  Bytes r = our_bytes(parsed->r), s = our_bytes(parsed->s);
  auto integer = [](Bytes v, bool pad) {
    // A DER INTEGER is signed, so a value whose top bit is set needs a zero octet in front to stay
    // positive: 32 octets starting with 0x9f become 33.
    if (!v.empty() && v[0] & 0x80) v.insert(v.begin(), 0);
    // One zero more than the value needs, whether or not a sign octet was added above. DER demands
    // the shortest form, so this encoding is not allowed.
    if (pad) v.insert(v.begin(), 0);
    Bytes out = {0x02, static_cast<uint8_t>(v.size())};
    out.insert(out.end(), v.begin(), v.end());
    return out;
  };
  auto sequence = [](const std::vector<Bytes> &parts) {
    Bytes body;
    for (const auto &p : parts) body.insert(body.end(), p.begin(), p.end());
    // A single length octet is enough for bodies up to 127. Two P-256 integers take at most 70
    // octets, and the extra third element adds 3.
    Bytes out = {0x30, static_cast<uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  // Rebuilding the signature from its two numbers must give back the signer's bytes. This proves
  // that the signer writes the canonical form, and that the helpers add no defect of their own to
  // the rows.
  EXPECT_EQ(to_hex(sequence({integer(r, false), integer(s, false)})), to_hex(sig));
  Bytes trailing = sig;
  trailing.push_back(0);
  Bytes negative_r = r;
  negative_r.insert(negative_r.begin(), 0xff);
  // 0x81 announces a length in one further octet. BER permits that for a short body, but DER
  // requires the short form below 128.
  Bytes long_form = {0x30, 0x81, static_cast<uint8_t>(sig.size() - 2)};
  long_form.insert(long_form.end(), sig.begin() + 2, sig.end());
  struct Row {
    const char *what;
    Bytes der;
    uint32_t lib, reason;
  } rows[] = {
      {"trailing octet", trailing, 26, oz::OZM_ECDSA_R_BAD_SIGNATURE},
      {"padded r", sequence({integer(r, true), integer(s, false)}), 26,
       oz::OZM_ECDSA_R_BAD_SIGNATURE},
      {"negative r", sequence({{0x02, static_cast<uint8_t>(negative_r.size())}, s}), 26,
       oz::OZM_ECDSA_R_BAD_SIGNATURE},
      {"third element", sequence({integer(r, false), integer(s, false), integer({1}, false)}), 26,
       oz::OZM_ECDSA_R_BAD_SIGNATURE},
      {"one element", sequence({integer(r, false)}), 26, oz::OZM_ECDSA_R_BAD_SIGNATURE},
      {"long length form", long_form, 26, oz::OZM_ECDSA_R_BAD_SIGNATURE},
      {"empty", {}, 26, oz::OZM_ECDSA_R_BAD_SIGNATURE},
      {"r = 0", sequence({integer({0}, false), integer(s, false)}), 26,
       oz::OZM_ECDSA_R_BAD_SIGNATURE},
      {"s = n", sequence({integer(r, false), integer(our_bytes(oz::ec_group_order(g)), false)}), 26,
       oz::OZM_ECDSA_R_BAD_SIGNATURE},
  };
  // The last two rows are well-formed DER with a number outside 1 to n - 1. They must give the
  // same library and reason as the malformed ones.
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    oz::err_queue_clear();
    EXPECT_FALSE(
        oz::ecdsa_verify_der(0, digest.data(), 32, row.der.data(), row.der.size(), key.get()));
    EXPECT_EQ(newest_lib(), row.lib);
    EXPECT_EQ(newest_reason(), row.reason);
  }
  // d2i leaves the pointer after the SEQUENCE; set0 refuses nulls.
  Bytes two = sig;
  two.insert(two.end(), {0xde, 0xad});
  // The parser moves this pointer forward, so a separate variable is passed and the start of the
  // buffer stays known for the comparison below.
  const uint8_t *in = two.data();
  oz::EcdsaSignature *slot = nullptr;
  ASSERT_NE(oz::ecdsa_sig_d2i(&slot, &in, static_cast<long>(two.size())), nullptr);
  EXPECT_EQ(in, two.data() + sig.size());
  uint8_t *out = nullptr;
  // With a null output pointer the encoder allocates the buffer itself, and the caller releases it
  // with mem_free.
  EXPECT_EQ(oz::ecdsa_sig_i2d(slot, &out), static_cast<int>(sig.size()));
  EXPECT_EQ(Bytes(out, out + sig.size()), sig);
  oz::mem_free(out);
  oz::BigNum *keep_r = slot->r;
  oz::BigNum *fresh = oz::bn_alloc();
  // Ownership passes to the signature only when the call succeeds. After this refusal fresh still
  // belongs to the test and is released here, and the signature keeps its old r.
  EXPECT_FALSE(oz::ecdsa_sig_set0(slot, nullptr, fresh));
  oz::bn_release(fresh);
  EXPECT_EQ(slot->r, keep_r);
  oz::ecdsa_sig_free(slot);
  oz::ecdsa_sig_free(parsed);
}

TEST(OzmLcEcdsa, FixedNonce) {
  const oz::EcGroup *g = oz::ec_group_prime256v1();
  OurKey key = key_on(g);
  ASSERT_TRUE(oz::ec_key_generate(key.get()));
  Bytes digest = random_bytes(32), nonce = random_bytes(32);
  // Clearing the top bit puts the nonce below 2^255, and the order of P-256 is larger than that,
  // so a random value cannot fall out of range at the upper end.
  nonce[0] &= 0x7f;
  oz::EcdsaSignature *a =
      oz::ecdsa_sign_with_fixed_nonce(digest.data(), 32, key.get(), nonce.data(), nonce.size());
  oz::EcdsaSignature *b =
      oz::ecdsa_sign_with_fixed_nonce(digest.data(), 32, key.get(), nonce.data(), nonce.size());
  ASSERT_TRUE(a && b);
  // With key, digest and nonce all the same, nothing random is left in the signature, so both
  // halves must repeat exactly.
  EXPECT_EQ(oz::BN_cmp(a->r, b->r), 0);
  EXPECT_EQ(oz::BN_cmp(a->s, b->s), 0);
  EXPECT_TRUE(oz::ecdsa_verify_digest(digest.data(), 32, a, key.get()));
  oz::ecdsa_sig_free(a);
  oz::ecdsa_sig_free(b);
  Bytes shorter(nonce.begin() + 1, nonce.end()), longer = nonce;
  longer.insert(longer.begin(), 0);
  Bytes order = our_bytes(oz::ec_group_order(g));
  // The nonce must have exactly the length of the order, 32 octets here. 31 are refused, and so
  // are 33, although the added leading zero does not change the value. The order itself has the
  // right length but lies just past the largest nonce.
  for (const Bytes &bad : {shorter, longer, order}) {
    oz::err_queue_clear();
    EXPECT_EQ(oz::ecdsa_sign_with_fixed_nonce(digest.data(), 32, key.get(), bad.data(), bad.size()),
              nullptr);
    EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_INVALID_SCALAR));
  }
  Bytes zero(32, 0);
  EXPECT_EQ(oz::ecdsa_sign_with_fixed_nonce(digest.data(), 32, key.get(), zero.data(), 32),
            nullptr);
  // A key method with a DER hook refuses fixed nonces.
  oz::EcKeyMethod m{};
  // The hook returns 7, which is neither the usual 0 nor 1, so the last line of the test can show
  // that the signer passes the hook's own result back.
  m.sign_der_hook = [](int, const uint8_t *, uint32_t, uint8_t *, uint32_t *, const oz::BigNum *,
                       const oz::BigNum *, oz::EcKey *) { return 7; };
  oz::ec_key_set_method(key.get(), &m);
  oz::err_queue_clear();
  EXPECT_EQ(oz::ecdsa_sign_with_fixed_nonce(digest.data(), 32, key.get(), nonce.data(), 32),
            nullptr);
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_ECDSA_R_NOT_IMPLEMENTED));
  uint32_t len;
  uint8_t buf[80];
  EXPECT_EQ(oz::ecdsa_sign_der(0, digest.data(), 32, buf, &len, key.get()), 7);
}

// Takes the part after the comma and drops the hyphens, so "P-256,SHA-256" gives "SHA256", the
// spelling passed on to openssl_digest. A section without a comma is used whole, since npos + 1 is
// 0.
std::string digest_name(const std::string &section) {
  size_t comma = section.find(',');
  std::string sha = section.substr(comma + 1);
  sha.erase(std::remove(sha.begin(), sha.end(), '-'), sha.end());
  return sha;  // SHA1, SHA224, ...
}

// SigGen with its k values: byte-equal r and s.
TEST(OzmLcEcdsa, NistSigGenWithFixedNonces) {
  auto records = read_sections("asymmetric/ECDSA/FIPS_186-3/SigGen.txt");
  size_t checked = 0;
  for (const auto &r : records) {
    const std::string &section = r.at("section");
    const oz::EcGroup *g = nist_group(section.substr(0, section.find(',')));
    // Skips curves that nist_group does not know and records that carry no nonce.
    if (g == nullptr || r.count("k") == 0) continue;
    SCOPED_TRACE(section + " d=" + r.at("d"));
    Bytes msg = hex(r.at("Msg"));
    Bytes digest = openssl_digest(digest_name(section), msg.data(), msg.size());
    OurKey key = key_on(g);
    ASSERT_TRUE(oz::ec_key_set_private(key.get(), our_bn_hex(r.at("d")).get()));
    // The scalar is already in the key, so this call also compares the file's Q with d G and fails
    // if they do not belong together.
    ASSERT_TRUE(oz::ec_key_set_public_affine(key.get(), our_bn_hex(r.at("Qx")).get(),
                                             our_bn_hex(r.at("Qy")).get()));
    // The signer wants a nonce as long as the order, so the hex text is filled with zeros on the
    // left. On P-256 the target is 64 digits: a 62-digit k gets two zeros. The text must not be
    // longer than the target, because the subtraction is unsigned.
    Bytes k =
        hex(std::string(2 * (oz::BN_num_bytes)(oz::ec_group_order(g)) - r.at("k").size(), '0') +
            r.at("k"));
    oz::EcdsaSignature *sig = oz::ecdsa_sign_with_fixed_nonce(digest.data(), digest.size(),
                                                              key.get(), k.data(), k.size());
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(oz::BN_cmp(sig->r, our_bn_hex(r.at("R")).get()), 0);
    EXPECT_EQ(oz::BN_cmp(sig->s, our_bn_hex(r.at("S")).get()), 0);
    EXPECT_TRUE(oz::ecdsa_verify_digest(digest.data(), digest.size(), sig, key.get()));
    oz::ecdsa_sig_free(sig);
    checked++;
  }
  // read_sections returns an empty list when the file cannot be opened. Without this floor the
  // loop would do nothing and the test would pass.
  EXPECT_GE(checked, 200u);
}

TEST(OzmLcEcdsa, NistSigVer) {
  auto records = read_sections("asymmetric/ECDSA/FIPS_186-3/SigVer.rsp");
  size_t passed = 0, failed = 0;
  for (const auto &r : records) {
    const std::string &section = r.at("section");
    const oz::EcGroup *g = nist_group(section.substr(0, section.find(',')));
    if (g == nullptr) continue;
    SCOPED_TRACE(section + " " + r.at("Result"));
    Bytes msg = hex(r.at("Msg"));
    Bytes digest = openssl_digest(digest_name(section), msg.data(), msg.size());
    OurKey key = key_on(g);
    OurPoint q(oz::ec_point_new(g));
    // Only the first letter of the result counts; the explanation that may follow it is ignored.
    bool want = r.at("Result")[0] == 'P';
    // A changed Q may be off the curve: then the key cannot hold it.
    if (!oz::ec_point_set_affine(g, q.get(), our_bn_hex(r.at("Qx")).get(),
                                 our_bn_hex(r.at("Qy")).get(), nullptr)) {
      EXPECT_FALSE(want);
      failed++;
      continue;
    }
    ASSERT_TRUE(oz::ec_key_set_public(key.get(), q.get()));
    oz::EcdsaSignature *sig = oz::ecdsa_sig_new();
    // The signature takes over both numbers, so release() is used to keep the temporaries from
    // freeing them a second time.
    oz::ecdsa_sig_set0(sig, our_bn_hex(r.at("R")).release(), our_bn_hex(r.at("S")).release());
    EXPECT_EQ(oz::ecdsa_verify_digest(digest.data(), digest.size(), sig, key.get()), want ? 1 : 0);
    oz::ecdsa_sig_free(sig);
    (want ? passed : failed)++;
  }
  // Both counts need a floor: a verifier that refused everything, or accepted everything, should
  // not get by on a file that had lost one kind of record.
  EXPECT_GE(passed, 20u);
  EXPECT_GE(failed, 60u);
}

TEST(OzmLcEcKey, NistPublicKeyValidationAndKeyPairs) {
  size_t seen = 0;
  for (const auto &r : read_sections("asymmetric/ECDSA/FIPS_186-3/PKV.rsp")) {
    const oz::EcGroup *g = nist_group(r.at("section"));
    if (g == nullptr) continue;
    SCOPED_TRACE(r.at("section") + " " + r.at("Qx"));
    OurKey key = key_on(g);
    bool want = r.at("Result")[0] == 'P';
    // A bad public key may be stopped by either step: the setter, or the stricter check that runs
    // only when the setter succeeded. The file says just whether the key is valid, so the two
    // answers are joined.
    EXPECT_EQ(oz::ec_key_set_public_affine(key.get(), our_bn_hex(r.at("Qx")).get(),
                                           our_bn_hex(r.at("Qy")).get()) &&
                  oz::ec_key_check_fips(key.get()),
              want);
    seen++;
  }
  EXPECT_GE(seen, 40u);
  seen = 0;
  for (const auto &r : read_sections("asymmetric/ECDSA/FIPS_186-3/KeyPair.rsp")) {
    const oz::EcGroup *g = nist_group(r.at("section"));
    // Records that hold no d are passed over, as they have no key pair to test.
    if (g == nullptr || r.count("d") == 0) continue;
    SCOPED_TRACE(r.at("section") + " " + r.at("d"));
    OurKey key = key_on(g);
    ASSERT_TRUE(oz::ec_key_set_private(key.get(), our_bn_hex(r.at("d")).get()));
    oz::EcJacobianPoint q;
    // Calls the base-point multiplication directly, so d G is compared with the file without going
    // through the key setters. The result is in Jacobian form and is placed in a point object to
    // be converted to affine x and y.
    ASSERT_TRUE(oz::ec_point_mul_scalar_base(g, &q, &key->priv_key->value));
    OurPoint p(oz::ec_point_new(g));
    p->jacobian = q;
    OurBn x(oz::bn_alloc()), y(oz::bn_alloc());
    ASSERT_TRUE(oz::ec_point_get_affine(g, p.get(), x.get(), y.get(), nullptr));
    EXPECT_EQ(oz::BN_cmp(x.get(), our_bn_hex(r.at("Qx")).get()), 0);
    EXPECT_EQ(oz::BN_cmp(y.get(), our_bn_hex(r.at("Qy")).get()), 0);
    seen++;
  }
  EXPECT_GE(seen, 40u);
}

TEST(OzmLcEcdsa, Secp256k1Vectors) {
  size_t seen = 0;
  for (const auto &r : read_sections("asymmetric/ECDSA/SECP256K1/SigGen.txt")) {
    if (seen >= 60) break;  // the file is long; a slice covers every digest
    const std::string &section = r.at("section");
    if (r.count("d") == 0) continue;
    const oz::EcGroup *g = oz::ec_group_secp256k1();
    Bytes msg = hex(r.at("Msg"));
    Bytes digest = openssl_digest(digest_name(section), msg.data(), msg.size());
    OurKey key = key_on(g);
    ASSERT_TRUE(oz::ec_key_set_private(key.get(), our_bn_hex(r.at("d")).get()));
    ASSERT_TRUE(oz::ec_key_set_public_affine(key.get(), our_bn_hex(r.at("Qx")).get(),
                                             our_bn_hex(r.at("Qy")).get()));
    oz::EcdsaSignature *sig = oz::ecdsa_sig_new();
    oz::ecdsa_sig_set0(sig, our_bn_hex(r.at("R")).release(), our_bn_hex(r.at("S")).release());
    // The file's own signatures are verified here, not produced again, so this test needs no
    // nonce.
    EXPECT_TRUE(oz::ecdsa_verify_digest(digest.data(), digest.size(), sig, key.get())) << section;
    oz::ecdsa_sig_free(sig);
    seen++;
  }
  // The count can be exact because the loop stops at 60. A smaller number means that the file was
  // missing or too short.
  EXPECT_EQ(seen, 60u);
}

// ECDH against OpenSSL on every curve, and the hashed form.
TEST(OzmLcEcdh, MatchesOpensslOnEveryCurve) {
  for (const auto &c : curve_cases()) {
    SCOPED_TRACE(c.name);
    OurGroup holder;
    const oz::EcGroup *g = case_group(c, &holder);
    ASSERT_NE(g, nullptr);
    OurKey a = key_on(g), b = key_on(g);
    ASSERT_TRUE(oz::ec_key_generate(a.get()));
    ASSERT_TRUE(oz::ec_key_generate(b.get()));
    // The shared secret is an x coordinate, so its length follows the field and not the group
    // order.
    size_t flen = (oz::BN_num_bytes)(&g->field.N);
    uint8_t ab[oz::EC_MAX_BYTES], ba[oz::EC_MAX_BYTES];
    // These go in as the buffer capacity and come back as the number of octets written.
    size_t ab_len = sizeof(ab), ba_len = sizeof(ba);
    ASSERT_TRUE(oz::ecdh_compute_key_raw(ab, &ab_len, oz::ec_key_get_public(b.get()), a.get()));
    ASSERT_TRUE(oz::ecdh_compute_key_raw(ba, &ba_len, oz::ec_key_get_public(a.get()), b.get()));
    // The secret keeps its leading zero octets: on P-256 it is 32 octets even when x would fit in
    // 31. Dropping them would make both sides disagree now and then.
    EXPECT_EQ(ab_len, flen);
    EXPECT_EQ(Bytes(ab, ab + ab_len), Bytes(ba, ba + ba_len));
    SslKey sa = ssl_key_of(a.get(), c.ssl_nid), sb = ssl_key_of(b.get(), c.ssl_nid);
    Bytes theirs(flen);
    // With a null derivation function OpenSSL returns the bare x coordinate, which is what the raw
    // form must equal.
    ASSERT_EQ(ECDH_compute_key(theirs.data(), theirs.size(), EC_KEY_get0_public_key(sb.get()),
                               sa.get(), nullptr),
              static_cast<int>(flen));
    EXPECT_EQ(to_hex(theirs), to_hex(ab, ab_len));
    // The hashed form picks its digest from the output length, and the result must equal that
    // digest taken over the raw secret, leading zeros included.
    for (size_t out_len : {28, 32, 48, 64}) {
      uint8_t hashed[64];
      ASSERT_TRUE(
          oz::ecdh_compute_key_hashed(hashed, out_len, oz::ec_key_get_public(b.get()), a.get()));
      std::string name = out_len == 28   ? "SHA224"
                         : out_len == 32 ? "SHA256"
                         : out_len == 48 ? "SHA384"
                                         : "SHA512";
      EXPECT_EQ(to_hex(hashed, out_len), to_hex(openssl_digest(name, ab, ab_len)));
    }
  }
}

TEST(OzmLcEcdh, Refusals) {
  const oz::EcGroup *g = oz::ec_group_secp384r1();
  OurKey a = key_on(g), b = key_on(g);
  ASSERT_TRUE(oz::ec_key_generate(a.get()));
  ASSERT_TRUE(oz::ec_key_generate(b.get()));
  uint8_t out[66];
  // One octet less than the 48 that a P-384 coordinate needs.
  size_t len = 47;
  oz::err_queue_clear();
  EXPECT_FALSE(oz::ecdh_compute_key_raw(out, &len, oz::ec_key_get_public(b.get()), a.get()));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_ECDH_R_POINT_ARITHMETIC_FAILURE));
  // Two entries are queued. The inner EC layer reports the short buffer first and ECDH adds its
  // own reason after it, so the cause is the oldest entry and the outer reason the newest.
  EXPECT_EQ(oz::err_code_reason_low12(oz::err_peek_oldest()),
            static_cast<uint32_t>(oz::OZM_EC_R_BUFFER_TOO_SMALL));
  // A failed call leaves the length as it was.
  EXPECT_EQ(len, 47u);
  OurPoint inf(oz::ec_point_new(g));
  len = sizeof(out);
  oz::err_queue_clear();
  EXPECT_FALSE(oz::ecdh_compute_key_raw(out, &len, inf.get(), a.get()));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_PUBLIC_KEY_VALIDATION_FAILED));
  // A point forced off the curve (the layer never makes one) is refused.
  OurPoint off(oz::ec_point_dup(oz::ec_key_get_public(b.get()), g));
  // Writes into the stored coordinate directly, because the normal setters check the curve
  // equation. Changing X while Y and Z stay the same moves the point off the curve.
  off->jacobian.X.words[0] ^= 1;
  oz::err_queue_clear();
  EXPECT_FALSE(oz::ecdh_compute_key_raw(out, &len, off.get(), a.get()));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_PUBLIC_KEY_VALIDATION_FAILED));
  // A valid point, but on P-256 while the key is on P-384. It must be reported as a mismatch of
  // objects and not as a bad public key.
  OurPoint other(oz::ec_point_dup(oz::ec_group_generator(oz::ec_group_prime256v1()),
                                  oz::ec_group_prime256v1()));
  oz::err_queue_clear();
  EXPECT_FALSE(oz::ecdh_compute_key_raw(out, &len, other.get(), a.get()));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_INCOMPATIBLE_OBJECTS));
  OurKey pub_only = key_on(g);
  ASSERT_TRUE(oz::ec_key_set_public(pub_only.get(), oz::ec_key_get_public(a.get())));
  oz::err_queue_clear();
  EXPECT_FALSE(oz::ecdh_compute_key_raw(out, &len, oz::ec_key_get_public(b.get()), pub_only.get()));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_ECDH_R_NO_PRIVATE_VALUE));
  oz::err_queue_clear();
  // The digest is chosen by length among 28, 32, 48 and 64, so 20 octets match none of them and
  // are refused, not filled from a longer digest.
  EXPECT_FALSE(oz::ecdh_compute_key_hashed(out, 20, oz::ec_key_get_public(b.get()), a.get()));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_ECDH_R_UNKNOWN_DIGEST_LENGTH));
}

TEST(OzmLcEcdh, NistSharedSecretsAndBrainpool) {
  size_t checked = 0;
  for (const char *file :
       {"asymmetric/ECDH/KASValidityTest_ECCStaticUnified_NOKC_ZZOnly_init.fax",
        "asymmetric/ECDH/KASValidityTest_ECCStaticUnified_NOKC_ZZOnly_resp.fax"}) {
    for (const auto &r : read_sections(file)) {
      // Passes over records that hold no private scalar, such as the parameter lines before the
      // first test case.
      if (r.count("dsIUT") == 0) continue;
      const std::string &section = r.at("section");
      // rfind with position 0 is a prefix test. The parameter set is named by the first two
      // letters of the section, and sections with another prefix are skipped below.
      const oz::EcGroup *g = section.rfind("EB", 0) == 0   ? oz::ec_group_secp224r1()
                             : section.rfind("EC", 0) == 0 ? oz::ec_group_prime256v1()
                             : section.rfind("ED", 0) == 0 ? oz::ec_group_secp384r1()
                             : section.rfind("EE", 0) == 0 ? oz::ec_group_secp521r1()
                                                           : nullptr;
      if (g == nullptr) continue;
      SCOPED_TRACE(section + " " + r.at("COUNT"));
      OurKey own = key_on(g), peer = key_on(g);
      bool want = r.at("Result")[0] == 'P';
      OurPoint q(oz::ec_point_new(g));
      // A record meant to fail may do so at whichever step its changed value is noticed, so the
      // steps are chained into one answer. Once ok is false the later calls do not run, and z is
      // not read before it has been filled.
      bool ok = oz::ec_key_set_private(own.get(), our_bn_hex(r.at("dsIUT")).get()) &&
                oz::ec_point_set_affine(g, q.get(), our_bn_hex(r.at("QsCAVSx")).get(),
                                        our_bn_hex(r.at("QsCAVSy")).get(), nullptr);
      uint8_t z[66];
      size_t len = sizeof(z);
      ok = ok && oz::ecdh_compute_key_raw(z, &len, q.get(), own.get()) &&
           to_hex(z, len) == to_hex(hex(r.at("Z")));
      // The IUT's own public point must also match its scalar.
      OurBn qx = our_bn_hex(r.at("QsIUTx")), qy = our_bn_hex(r.at("QsIUTy"));
      // The scalar is already set, so a public point that does not match it makes this call fail.
      ok = ok && oz::ec_key_set_public_affine(own.get(), qx.get(), qy.get());
      EXPECT_EQ(ok, want);
      checked++;
    }
  }
  // Guards against a missing file, as the other vector tests do; 80 is the sum over both files.
  EXPECT_GE(checked, 80u);
  // The brainpool curves, from explicit parameters on the generic method.
  for (const auto &r : read_sections("asymmetric/ECDH/brainpool.txt")) {
    int nid = r.at("curve") == "brainpoolP256r1"   ? NID_brainpoolP256r1
              : r.at("curve") == "brainpoolP384r1" ? NID_brainpoolP384r1
                                                   : NID_brainpoolP512r1;
    SCOPED_TRACE(r.at("curve"));
    OurGroup g = explicit_group(nid);
    // Building the group can fail, for instance when the OpenSSL in use lacks the curve, and the
    // steps below need a real group.
    ASSERT_TRUE(g);
    OurKey a = key_on(g.get());
    ASSERT_TRUE(oz::ec_key_set_private(a.get(), our_bn_hex(r.at("dA")).get()));
    // Checks the file's own pair as well, since the scalar was set one step earlier.
    ASSERT_TRUE(oz::ec_key_set_public_affine(a.get(), our_bn_hex(r.at("x_qA")).get(),
                                             our_bn_hex(r.at("y_qA")).get()));
    OurPoint qb(oz::ec_point_new(g.get()));
    ASSERT_TRUE(oz::ec_point_set_affine(g.get(), qb.get(), our_bn_hex(r.at("x_qB")).get(),
                                        our_bn_hex(r.at("y_qB")).get(), nullptr));
    uint8_t z[66];
    size_t len = sizeof(z);
    ASSERT_TRUE(oz::ecdh_compute_key_raw(z, &len, qb.get(), a.get()));
    // Passing the file's text through hex and back gives both sides the same letter case before
    // they are compared.
    EXPECT_EQ(to_hex(z, len), to_hex(hex(r.at("x_Z"))));
  }
}

}  // namespace

}  // namespace ecdsa_test
