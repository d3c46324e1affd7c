// RSA against the oracle library: signatures crossed both ways over the
// committed key set, raw operations, key checks on good and damaged keys,
// and generated keys.

// The key check of the oracle is only in its older interface.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "rsa_keygen_util.h"
#include "rsa_test_util.h"
#include "test_util.h"
#include "ozm_lc/err.h"

namespace rsa_oracle_test {

using namespace ozm_lc;
using namespace ozm_lc_test;

namespace {

// Modulus size and public exponent, which together select a key file through rsa_key_path.
struct KeyShape {
  int bits, e;
};
// The key check test takes entries 0 and 1 by position, so they should remain two small keys with
// different exponents.
const KeyShape kKeys[] = {{2048, 65537}, {2048, 3}, {3072, 65537}, {3072, 3}, {4096, 65537}};

const DigestMethod *const kDigests[] = {digest_sha1(), digest_sha224(), digest_sha256(),
                                        digest_sha384(), digest_sha512()};

// The digest size alone picks the oracle's digest. That works because the five in kDigests have
// the sizes 20, 28, 32, 48 and 64; another digest of one of these sizes would need a different
// test.
const EVP_MD *oracle_md(const DigestMethod *md) {
  switch (md->md_size) {
    case 20:
      return EVP_sha1();
    case 28:
      return EVP_sha224();
    case 32:
      return EVP_sha256();
    case 48:
      return EVP_sha384();
    default:
      return EVP_sha512();
  }
}

// Signs a digest that is already computed; EVP_PKEY_sign does not hash. The && chain stops at the
// first failing step, and the result is then empty. The padding mode is set before the salt
// length, which applies to PSS alone.
std::vector<uint8_t> oracle_sign(::EVP_PKEY *key, const DigestMethod *md, int padding,
                                 const std::vector<uint8_t> &digest) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  std::vector<uint8_t> sig(static_cast<size_t>(EVP_PKEY_get_size(key)));
  size_t len = sig.size();
  bool ok = EVP_PKEY_sign_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) > 0 &&
            EVP_PKEY_CTX_set_signature_md(ctx, oracle_md(md)) > 0 &&
            (padding != RSA_PKCS1_PSS_PADDING ||
             EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) > 0) &&
            EVP_PKEY_sign(ctx, sig.data(), &len, digest.data(), digest.size()) > 0;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return {};
  // The buffer starts at the key's largest signature size and is cut to what was written.
  sig.resize(len);
  return sig;
}

// For PSS the salt length is recovered from the signature and not prescribed. Comparing the last
// call with 1 treats a negative error code as a failure as well.
bool oracle_verify(::EVP_PKEY *key, const DigestMethod *md, int padding,
                   const std::vector<uint8_t> &digest, const std::vector<uint8_t> &sig) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  bool ok = EVP_PKEY_verify_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) > 0 &&
            EVP_PKEY_CTX_set_signature_md(ctx, oracle_md(md)) > 0 &&
            (padding != RSA_PKCS1_PSS_PADDING ||
             EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_AUTO) > 0) &&
            EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// The oracle's raw private or public operation without padding.
std::vector<uint8_t> oracle_raw(::EVP_PKEY *key, bool private_op, const std::vector<uint8_t> &in) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  // Without padding, input and output both have the size of the modulus, so the input's size
  // serves for the output.
  std::vector<uint8_t> out(in.size());
  size_t len = out.size();
  bool ok = private_op ? EVP_PKEY_decrypt_init(ctx) > 0 &&
                             EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0 &&
                             EVP_PKEY_decrypt(ctx, out.data(), &len, in.data(), in.size()) > 0
                       : EVP_PKEY_encrypt_init(ctx) > 0 &&
                             EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0 &&
                             EVP_PKEY_encrypt(ctx, out.data(), &len, in.data(), in.size()) > 0;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return {};
  out.resize(len);
  return out;
}

std::vector<uint8_t> digest_of(const DigestMethod *md, const std::string &text) {
  // 64 bytes hold the longest digest in use, SHA-512; the vector is then cut to the real length.
  std::vector<uint8_t> out(64);
  unsigned len;
  digest_oneshot(text.data(), text.size(), out.data(), &len, md, nullptr);
  out.resize(len);
  return out;
}

// Loads one key into both libraries. For each digest it crosses PKCS #1 v1.5 and PSS signatures,
// then compares the raw private and public operations.
void cross_signatures(const KeyShape &shape, const std::vector<const DigestMethod *> &digests) {
  SCOPED_TRACE(std::to_string(shape.bits) + " bits, e = " + std::to_string(shape.e));
  Pkey oracle = load_pem_key(rsa_key_path(shape.bits, shape.e));
  ASSERT_NE(oracle, nullptr);
  Rsa key = rsa_from_components(oracle_rsa_components(oracle.get()));
  ASSERT_NE(key, nullptr);
  const size_t k = rsa_size(key.get());
  for (const DigestMethod *md : digests) {
    SCOPED_TRACE(md->md_size);
    std::vector<uint8_t> digest = digest_of(md, "crossed " + std::to_string(shape.bits));
    const int type = static_cast<int>(digest_md_type(md));
    std::vector<uint8_t> sig(k);
    unsigned sig_len = 0;
    ASSERT_TRUE(
        rsa_sign_pkcs1(type, digest.data(), digest.size(), sig.data(), &sig_len, key.get()));
    // PKCS #1 v1.5 signatures are deterministic, so both libraries must produce the same bytes.
    EXPECT_EQ(to_hex(sig), to_hex(oracle_sign(oracle.get(), md, RSA_PKCS1_PADDING, digest)));
    EXPECT_TRUE(oracle_verify(oracle.get(), md, RSA_PKCS1_PADDING, digest, sig));

    size_t pss_len = 0;
    ASSERT_TRUE(rsa_sign_pss(key.get(), &pss_len, sig.data(), sig.size(), digest.data(),
                             digest.size(), md, nullptr, PSS_SALT_LEN_HASH));
    // PSS uses a random salt, so equal bytes cannot be expected. Each side verifies the other's
    // signature instead.
    EXPECT_TRUE(oracle_verify(oracle.get(), md, RSA_PKCS1_PSS_PADDING, digest, sig));
    std::vector<uint8_t> theirs = oracle_sign(oracle.get(), md, RSA_PKCS1_PSS_PADDING, digest);
    EXPECT_TRUE(rsa_verify_pss(key.get(), digest.data(), digest.size(), md, nullptr,
                               PSS_SALT_LEN_HASH, theirs.data(), theirs.size()));
    // One flipped bit in the middle of a signature that has just verified must make it fail.
    theirs[theirs.size() / 2] ^= 1;
    EXPECT_FALSE(rsa_verify_pss(key.get(), digest.data(), digest.size(), md, nullptr,
                                PSS_SALT_LEN_HASH, theirs.data(), theirs.size()));
  }
  std::vector<uint8_t> in(k);
  // Byte 0 stays zero so that the number is below the modulus, as a raw operation requires. The
  // exponent takes part in the sum, so keys of one size get different inputs.
  for (size_t i = 1; i < k; i++) in[i] = static_cast<uint8_t>(i * 13 + shape.e);
  std::vector<uint8_t> ours(k), pub(k);
  size_t len;
  ASSERT_TRUE(rsa_private_transform(key.get(), ours.data(), in.data(), k));
  EXPECT_EQ(to_hex(ours), to_hex(oracle_raw(oracle.get(), true, in)));
  // With no padding, verifying is just the public operation, so its counterpart in the oracle is
  // an unpadded encryption.
  ASSERT_TRUE(rsa_verify_raw(key.get(), &len, pub.data(), k, in.data(), k, RSA_PAD_NONE));
  EXPECT_EQ(to_hex(pub), to_hex(oracle_raw(oracle.get(), false, in)));
  // The damaged PSS signatures left errors in the queue, which would mislead a later test that
  // reads it.
  err_queue_clear();
}

TEST(OzmLcRsaOracle, SignaturesCrossBothWays) {
  for (const KeyShape &shape : kKeys) {
    cross_signatures(shape,
                     std::vector<const DigestMethod *>(std::begin(kDigests), std::end(kDigests)));
  }
}

TEST(OzmLcRsaOracle, LargestKeyCrosses) {
  cross_signatures({8192, 65537}, {digest_sha256()});
}

// Damages one component at a time and expects both libraries to refuse the key, and this one to
// give a specific reason.
TEST(OzmLcRsaOracle, KeyChecksAgreeOnDamagedKeys) {
  // Indexed by component: n, e, d, p, q, the two prime exponents, the coefficient. It also fixes
  // the order of the checks: a changed p breaks several relations, but n = p * q is the one
  // reported.
  const int kReasons[8] = {OZM_RSA_R_N_NOT_EQUAL_P_Q,        OZM_RSA_R_D_E_NOT_CONGRUENT_TO_1,
                           OZM_RSA_R_D_E_NOT_CONGRUENT_TO_1, OZM_RSA_R_N_NOT_EQUAL_P_Q,
                           OZM_RSA_R_N_NOT_EQUAL_P_Q,        OZM_RSA_R_CRT_VALUES_INCORRECT,
                           OZM_RSA_R_CRT_VALUES_INCORRECT,   OZM_RSA_R_CRT_VALUES_INCORRECT};
  for (const KeyShape &shape : {kKeys[0], kKeys[1]}) {
    Pkey oracle = load_pem_key(rsa_key_path(shape.bits, shape.e));
    std::vector<Bn> c = oracle_rsa_components(oracle.get());
    ASSERT_EQ(c.size(), 8u);
    EXPECT_TRUE(oracle_check(c));
    Rsa good = rsa_from_components(c);
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(rsa_check_key(good.get()), 1);
    for (int i = 0; i < 8; i++) {
      SCOPED_TRACE(i);
      std::vector<Bn> damaged;
      // The vector owns its numbers and cannot be copied, so each one is cloned.
      for (const Bn &b : c) damaged.push_back(Bn(bn_clone(b.get())));
      // Adding 2 keeps odd values odd, so n, e, d, p and q are not refused merely for being even.
      bn_add_word(damaged[i].get(), 2);
      EXPECT_FALSE(oracle_check(damaged));
      err_queue_clear();
      EXPECT_EQ(rsa_from_components(damaged), nullptr);
      EXPECT_EQ(last_error(), std::make_pair(OZM_ERR_LIB_RSA, kReasons[i]));
    }
    // iqmp + p is congruent but not reduced.
    std::vector<Bn> unreduced;
    for (const Bn &b : c) unreduced.push_back(Bn(bn_clone(b.get())));
    // q times this value is still 1 modulo p, so the refusal shows that the coefficient must also
    // be below p.
    bn_add(unreduced[7].get(), unreduced[7].get(), c[3].get());
    EXPECT_EQ(rsa_from_components(unreduced), nullptr);
    EXPECT_EQ(last_error().second, OZM_RSA_R_CRT_VALUES_INCORRECT);
  }
}

TEST(OzmLcRsaOracle, StricterValidation) {
  Pkey oracle = load_pem_key(rsa_key_path(2048, 65537));
  std::vector<Bn> c = oracle_rsa_components(oracle.get());
  Rsa key = rsa_from_components(c);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(rsa_check_fips(key.get()), 1);
  // A key of n and e alone is enough for the stricter check; the private part is tested when there
  // is one.
  Rsa pub(rsa_new_public_key(c[0].get(), c[1].get()));
  EXPECT_EQ(rsa_check_fips(pub.get()), 1);

  Pkey oracle3 = load_pem_key(rsa_key_path(2048, 3));
  std::vector<Bn> c3 = oracle_rsa_components(oracle3.get());
  Rsa pub3(rsa_new_public_key(c3[0].get(), c3[1].get()));
  ASSERT_NE(pub3, nullptr) << "e = 3 passes the consistency check";
  err_queue_clear();
  EXPECT_EQ(rsa_check_fips(pub3.get()), 0);
  EXPECT_EQ(last_error().second, OZM_RSA_R_PUBLIC_KEY_VALIDATION_FAILED);

  // n, e and an unrelated d: consistent as far as the check can see, but
  // the pairwise test fails.
  Rsa unrelated(rsa_new_private_key(c[0].get(), c[1].get(), c3[2].get()));
  ASSERT_NE(unrelated, nullptr);
  EXPECT_EQ(rsa_check_fips(unrelated.get()), 0);
  EXPECT_EQ(last_error().second, OZM_RSA_R_PUBLIC_KEY_VALIDATION_FAILED);

  // Small factors: 751 is caught, 757 is above the bound. The check's
  // Miller-Rabin draws random bases, and with a factor as small as 757 a base
  // now and then exposes it: 757 passes on some of a few tries, 751 on none.
  for (uint64_t factor : {751u, 757u}) {
    // Multiplies the 1024-bit prime q by the small factor, so the modulus has that one small
    // divisor.
    Bn n(bn_clone(c[4].get()));
    bn_mul_word(n.get(), factor);
    Rsa small(rsa_new_public_key(n.get(), c[1].get()));
    ASSERT_NE(small, nullptr);
    int passed = 0;
    for (int i = 0; i < 8; i++) passed += rsa_check_fips(small.get());
    if (factor == 757)
      EXPECT_GT(passed, 0) << factor;
    else
      EXPECT_EQ(passed, 0) << factor;
  }
  // A key without e can be built, but the stricter check refuses it.
  Rsa no_e(rsa_new_private_key_no_e(c[0].get(), c[2].get()));
  ASSERT_NE(no_e, nullptr);
  err_queue_clear();
  EXPECT_EQ(rsa_check_fips(no_e.get()), 0);
  EXPECT_EQ(last_error().second, OZM_RSA_R_BAD_RSA_PARAMETERS);
  EXPECT_EQ(rsa_new_public_key(c[0].get(), nullptr), nullptr);
  EXPECT_EQ(last_error().second, OZM_ERR_R_PASSED_NULL_PARAMETER);
  const BigNum *g = rsa_gcd_check_constant();
  EXPECT_EQ(BN_num_bits(g), 1037u);
  // 751 divides the constant and the next prime, 757, does not. This is why the loop above expects
  // different results for the two.
  EXPECT_EQ(bn_mod_word(g, 751), 0u);
  EXPECT_NE(bn_mod_word(g, 757), 0u);
}

// Checks the generated components, then runs a private and a public operation on the new key.
TEST(OzmLcRsaKeygen, GeneratedKeysAreSound) {
  struct Case {
    // The requested size is rounded down: 300 gives a 256-bit key and 1100 a 1024-bit one. The
    // last exponent is the largest that fits in 32 bits.
    int bits_asked, bits;
    uint64_t e;
  } cases[] = {{512, 512, 65537}, {1024, 1024, 3}, {300, 256, 65537}, {1100, 1024, 0xffffffff}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bits_asked);
    Rsa key(rsa_alloc());
    Bn e = new_bn();
    bn_set_u64(e.get(), c.e);
    ASSERT_TRUE(rsa_generate_key(key.get(), c.bits_asked, e.get(), nullptr));
    expect_sound_generated_key(key.get(), c.bits, c.e);
    EXPECT_EQ(key->cache_ready, 1u);
    // A private operation and the public one undo each other.
    std::vector<uint8_t> in(rsa_size(key.get()), 0x35), sig(in.size()), back(in.size());
    // A zero first byte keeps the input below the modulus; otherwise it could not come back
    // unchanged.
    in[0] = 0;
    size_t len;
    ASSERT_TRUE(rsa_private_transform(key.get(), sig.data(), in.data(), in.size()));
    ASSERT_TRUE(rsa_verify_raw(key.get(), &len, back.data(), back.size(), sig.data(), sig.size(),
                               RSA_PAD_NONE));
    EXPECT_EQ(back, in);
  }
}

TEST(OzmLcRsaKeygen, FipsEntry) {
  Rsa key(rsa_alloc());
  err_queue_clear();
  // This entry does not round the size: 2100 is refused, as is 1024. The same key object then
  // takes a 2048-bit key, so a refusal does not spoil it.
  EXPECT_FALSE(rsa_generate_key_fips_65537(key.get(), 2100, nullptr));
  EXPECT_EQ(last_error().second, OZM_RSA_R_BAD_RSA_PARAMETERS);
  EXPECT_FALSE(rsa_generate_key_fips_65537(key.get(), 1024, nullptr));
  EXPECT_EQ(last_error().second, OZM_RSA_R_BAD_RSA_PARAMETERS);
  ASSERT_TRUE(rsa_generate_key_fips_65537(key.get(), 2048, nullptr));
  expect_sound_generated_key(key.get(), 2048, 65537);
  EXPECT_TRUE(bn_is_word(key->e, 65537));
}

struct Events {
  // A stop_at_found of 0 lets generation run to the end, since found is at least 1 whenever the
  // two are compared.
  int candidates = 0, found = 0, stop_at_found = 0;
};
// Event 0 is counted as a candidate and event 3 as a prime found. Returning 0 asks the generator
// to stop.
int record_event(int event, int, BnProgressCallback *cb) {
  Events *ev = static_cast<Events *>(bn_gencb_get_arg(cb));
  if (event == 0) ev->candidates++;
  if (event == 3) {
    ev->found++;
    if (ev->found == ev->stop_at_found) return 0;
  }
  return 1;
}

// Tries a size and an exponent out of range and then a callback that stops the work, on a key that
// already holds values. The old modulus must survive all three.
TEST(OzmLcRsaKeygen, RefusalsLeaveTheKeyAlone) {
  Pkey oracle = load_pem_key(rsa_key_path(2048, 65537));
  Rsa key = rsa_from_components(oracle_rsa_components(oracle.get()));
  ASSERT_NE(key, nullptr);
  Bn n_before(bn_clone(key->n));
  Bn e = new_bn();
  bn_set_u64(e.get(), 65537);
  err_queue_clear();
  // The smallest size is 256 bits, so 255 is just below it.
  EXPECT_FALSE(rsa_generate_key(key.get(), 255, e.get(), nullptr));
  EXPECT_EQ(last_error().second, OZM_RSA_R_KEY_SIZE_TOO_SMALL);
  // 2^32 + 1 needs 33 bits. It is odd, so its size and not its parity is what gets it refused.
  bn_set_u64(e.get(), (1ull << 32) + 1);
  EXPECT_FALSE(rsa_generate_key(key.get(), 512, e.get(), nullptr));
  EXPECT_EQ(last_error().second, OZM_RSA_R_BAD_E_VALUE);
  bn_set_u64(e.get(), 65537);
  BnProgressCallback *cb = bn_gencb_alloc();
  Events events;
  events.stop_at_found = 1;
  bn_gencb_set(cb, record_event, &events);
  // The callback refuses at the first prime, and that has to end the whole call. A second attempt
  // would raise found above 1.
  EXPECT_FALSE(rsa_generate_key(key.get(), 512, e.get(), cb));
  EXPECT_EQ(events.found, 1) << "no retry after the callback refused";
  EXPECT_GE(events.candidates, 1);
  EXPECT_EQ(BN_cmp(key->n, n_before.get()), 0);
  EXPECT_EQ(key->cache_ready, 0u);
  // The same callback letting it run reports both primes.
  events = Events();
  // The callback still points at the same events object, whose counts and stop condition were just
  // reset. This time the 2048-bit key is replaced by one of 512 bits.
  ASSERT_TRUE(rsa_generate_key(key.get(), 512, e.get(), cb));
  EXPECT_EQ(events.found, 2);
  EXPECT_EQ(BN_num_bits(key->n), 512u);
  bn_gencb_release(cb);
}

}  // namespace

}  // namespace rsa_oracle_test
