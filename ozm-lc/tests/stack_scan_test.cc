// What a signing or key agreement leaves on the stack: the region below the
// caller is zeroed, the operation runs there, and the region is searched for
// any 16 bytes of a secret, in either byte order. The secrets are the private
// values and, for ECDSA, the nonce and its inverse, which the test recovers
// from the signature; every one of them gives the key away.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ec_test_util.h"
#include "fipsmodule/modes/gcm.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/curve25519.h"
#include "ozm_lc/digest.h"
#include "ozm_lc/ecdh.h"
#include "ozm_lc/ecdsa.h"
#include "ozm_lc/rand.h"
#include "ozm_lc/rsa.h"
#include "rsa_test_util.h"
#include "stack_scan_util.h"

namespace stack_scan_test {

namespace {

using namespace ozm_lc_test;
namespace oz = ozm_lc;

Bytes ssl_bytes(const BIGNUM *b, std::size_t len) {
  Bytes out(len);
  EXPECT_EQ(BN_bn2binpad(b, out.data(), static_cast<int>(len)), static_cast<int>(len));
  return out;
}

// A function that leaves its argument on its stack: the scan must see it.
__attribute__((noinline)) void leave_on_stack(const Bytes &secret) {
  unsigned char copy[64];
  std::memcpy(copy, secret.data(), std::min(secret.size(), sizeof(copy)));
  asm volatile("" : : "r"(copy) : "memory");
}

TEST(OzmLcStackScan, SeesASecretLeftOnTheStack) {
  Bytes secret(32);
  oz::rand_fill_bytes(secret.data(), secret.size());
  std::vector<Secret> secrets = {{"planted", secret}};
  EXPECT_TRUE(found_in(stack_after([] {}), secrets).empty());
  EXPECT_EQ(joined(found_in(stack_after([&] { leave_on_stack(secret); }), secrets)), "planted");
}

// The nonce of an ECDSA signature: k = (e + r d) / s mod n.
struct Nonce {
  Bytes k, k_inv;
};

Nonce recover_nonce(const oz::EcGroup *g, const Bytes &digest, const oz::EcdsaSignature *sig,
                    const oz::BigNum *priv) {
  BN_CTX *ctx = BN_CTX_new();
  SslBn n = ssl_from_our(oz::ec_group_order(g)), d = ssl_from_our(priv);
  SslBn r = ssl_from_our(oz::ecdsa_sig_get_r(sig)), s = ssl_from_our(oz::ecdsa_sig_get_s(sig));
  SslBn e = ssl_bn(digest), k(BN_new()), k_inv(BN_new()), t(BN_new());
  EXPECT_TRUE(BN_mod_mul(t.get(), r.get(), d.get(), n.get(), ctx));
  EXPECT_TRUE(BN_mod_add(t.get(), t.get(), e.get(), n.get(), ctx));
  EXPECT_NE(BN_mod_inverse(k.get(), s.get(), n.get(), ctx), nullptr);
  EXPECT_TRUE(BN_mod_mul(k.get(), k.get(), t.get(), n.get(), ctx));
  EXPECT_NE(BN_mod_inverse(k_inv.get(), k.get(), n.get(), ctx), nullptr);
  BN_CTX_free(ctx);
  std::size_t len = (oz::BN_num_bytes)(oz::ec_group_order(g));
  return {ssl_bytes(k.get(), len), ssl_bytes(k_inv.get(), len)};
}

OurKey generated_key(const oz::EcGroup *g) {
  OurKey k(oz::ec_key_alloc());
  EXPECT_TRUE(oz::ec_key_set_group(k.get(), g));
  EXPECT_TRUE(oz::ec_key_generate(k.get()));
  return k;
}

Bytes private_bytes(const oz::EcGroup *g, const oz::EcKey *key) {
  Bytes out((oz::BN_num_bytes)(oz::ec_group_order(g)));
  oz::bn_to_be_bytes_padded(out.data(), out.size(), oz::ec_key_get_private(key));
  return out;
}

TEST(OzmLcStackScan, EcdsaLeavesNeitherKeyNorNonce) {
  for (const CurveCase &c : curve_cases()) {
    SCOPED_TRACE(c.name);
    OurGroup holder;
    const oz::EcGroup *g = case_group(c, &holder);
    ASSERT_NE(g, nullptr);
    OurKey key = generated_key(g);
    Bytes digest(std::min<std::size_t>((oz::BN_num_bytes)(oz::ec_group_order(g)), 64));
    oz::rand_fill_bytes(digest.data(), digest.size());
    // Random nonces, and the DER form TLS signs through.
    oz::EcdsaSignature *sig = nullptr;
    std::vector<unsigned char> region =
        stack_after([&] { sig = oz::ecdsa_sign_digest(digest.data(), digest.size(), key.get()); });
    ASSERT_NE(sig, nullptr);
    Nonce nonce = recover_nonce(g, digest, sig, oz::ec_key_get_private(key.get()));
    oz::ecdsa_sig_free(sig);
    std::vector<Secret> secrets = {{"private key", private_bytes(g, key.get())},
                                   {"nonce", nonce.k},
                                   {"nonce inverse", nonce.k_inv}};
    EXPECT_EQ(joined(found_in(region, secrets)), "") << "after ecdsa_sign_digest";

    Bytes der(oz::ecdsa_size(key.get()));
    uint32_t der_len = 0;
    region = stack_after([&] {
      EXPECT_TRUE(
          oz::ecdsa_sign_der(0, digest.data(), digest.size(), der.data(), &der_len, key.get()));
    });
    sig = oz::ecdsa_sig_from_bytes(der.data(), der_len);
    ASSERT_NE(sig, nullptr);
    nonce = recover_nonce(g, digest, sig, oz::ec_key_get_private(key.get()));
    oz::ecdsa_sig_free(sig);
    secrets = {{"private key", private_bytes(g, key.get())},
               {"nonce", nonce.k},
               {"nonce inverse", nonce.k_inv}};
    EXPECT_EQ(joined(found_in(region, secrets)), "") << "after ecdsa_sign_der";
  }
}

TEST(OzmLcStackScan, EcdhLeavesNeitherPrivateKeyNorSharedSecret) {
  for (const CurveCase &c : curve_cases()) {
    SCOPED_TRACE(c.name);
    OurGroup holder;
    const oz::EcGroup *g = case_group(c, &holder);
    ASSERT_NE(g, nullptr);
    OurKey own = generated_key(g), peer = generated_key(g);
    Bytes shared(oz::EC_MAX_BYTES);
    std::size_t shared_len = shared.size();
    std::vector<unsigned char> region = stack_after([&] {
      EXPECT_TRUE(oz::ecdh_compute_key_raw(shared.data(), &shared_len,
                                           oz::ec_key_get_public(peer.get()), own.get()));
    });
    EXPECT_EQ(joined(found_in(
                  region, {{"private key", private_bytes(g, own.get())},
                           {"shared secret", Bytes(shared.begin(), shared.begin() + shared_len)}})),
              "");
  }
}

TEST(OzmLcStackScan, X25519AndEd25519LeaveNoPrivateKey) {
  Bytes priv(32), pub(32), peer_priv(32), peer_pub(32), shared(32);
  oz::x25519_keypair(pub.data(), priv.data());
  oz::x25519_keypair(peer_pub.data(), peer_priv.data());
  std::vector<unsigned char> region = stack_after(
      [&] { EXPECT_TRUE(oz::x25519_shared_key(shared.data(), priv.data(), peer_pub.data())); });
  EXPECT_EQ(
      joined(found_in(region, {{"X25519 private key", priv}, {"X25519 shared secret", shared}})),
      "");

  Bytes seed(32), sk(64), epk(32), sig(64), msg(100, 0x4d);
  oz::rand_fill_bytes(seed.data(), seed.size());
  oz::ed25519_keypair_from_seed(epk.data(), sk.data(), seed.data());
  Bytes expanded(SHA512_DIGEST_LENGTH);
  SHA512(seed.data(), seed.size(), expanded.data());
  region = stack_after(
      [&] { EXPECT_TRUE(oz::ed25519_sign(sig.data(), msg.data(), msg.size(), sk.data())); });
  EXPECT_EQ(
      joined(found_in(region,
                      {{"Ed25519 seed", seed},
                       {"Ed25519 scalar half", Bytes(expanded.begin() + 1, expanded.begin() + 31)},
                       {"Ed25519 prefix half", Bytes(expanded.begin() + 32, expanded.end())}})),
      "");
}

TEST(OzmLcStackScan, RsaSigningLeavesNoPrivateValue) {
  for (int e : {65537, 3}) {
    SCOPED_TRACE(e);
    Rsa key = load_rsa_key(2048, e);
    ASSERT_NE(key, nullptr);
    const oz::BigNum *n, *pub, *d, *p, *q, *dmp1, *dmq1, *iqmp;
    oz::rsa_get0_key(key.get(), &n, &pub, &d);
    oz::rsa_get0_factors(key.get(), &p, &q);
    oz::rsa_get0_crt_params(key.get(), &dmp1, &dmq1, &iqmp);
    std::vector<Secret> secrets = {{"d", our_bytes(d)},     {"p", our_bytes(p)},
                                   {"q", our_bytes(q)},     {"dP", our_bytes(dmp1)},
                                   {"dQ", our_bytes(dmq1)}, {"qInv", our_bytes(iqmp)}};
    Bytes digest(32, 0x5a), sig(256);
    unsigned sig_len = 0;
    // The first signature on a fresh key also builds the key's cached forms;
    // later ones are what a server makes again and again. Both are scanned.
    for (const char *which : {"first", "second"}) {
      std::vector<unsigned char> region = stack_after([&] {
        EXPECT_TRUE(oz::rsa_sign_pkcs1(oz::digest_md_type(oz::digest_sha256()), digest.data(),
                                       digest.size(), sig.data(), &sig_len, key.get()));
      });
      EXPECT_EQ(joined(found_in(region, secrets)), "")
          << "after the " << which << " rsa_sign_pkcs1";
    }
  }
}

// Without AES-NI and PCLMUL the GHASH key's table is built by the SSSE3
// code, whose words give H = AES(K, 0) and with it forgeries away. The
// kernel is chosen once per process, so its set-up is called directly.
TEST(OzmLcStackScan, TheSsse3GhashSetUpLeavesNoKey) {
  if (!oz::cpu_has_ssse3()) GTEST_SKIP() << "no SSSE3 here";
  Bytes h(16);
  oz::rand_fill_bytes(h.data(), h.size());
  alignas(16) uint8_t table[16][16];
  std::vector<unsigned char> region = stack_after([&] { oz::gcm_init_ssse3(table, h.data()); });
  EXPECT_EQ(joined(found_in(region, {{"GHASH key", h}})), "");
}

}  // namespace

}  // namespace stack_scan_test
