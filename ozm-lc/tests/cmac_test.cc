// CMAC: the SP 800-38B files, OpenSSL's EVP_MAC over random keys and
// messages fed in pieces, and the context's edges.

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <string>

#include <gtest/gtest.h>

#include "digest_test_util.h"
#include "ozm_lc/cmac.h"
#include "test_util.h"

namespace cmac_test {

namespace {

using namespace ozm_lc;
using ozm_lc_test::Bytes;
using ozm_lc_test::hex;
using ozm_lc_test::random_below;
using ozm_lc_test::random_bytes;

// Any length other than 16 or 24 gets the AES-256 method, so a wrong key size is left for
// cmac_init to judge.
const CipherMethod *cbc_for(size_t key_len) {
  return key_len == 16   ? evp_cipher_aes_128_cbc()
         : key_len == 24 ? evp_cipher_aes_192_cbc()
                         : evp_cipher_aes_256_cbc();
}

// |pieces| holds lengths, not positions, and they must add up to the message size. A wrong sum or
// any failed call gives an empty result, which cannot equal a 16-byte MAC.
Bytes ours(const Bytes &key, const Bytes &msg, const std::vector<size_t> &pieces) {
  CmacCtx ctx;
  cmac_ctx_init(&ctx);
  Bytes out(16);
  size_t n = 0, at = 0;
  bool ok = cmac_init(&ctx, key.data(), key.size(), cbc_for(key.size()));
  for (size_t p : pieces) {
    ok = ok && cmac_update(&ctx, msg.data() + at, p);
    at += p;
  }
  ok = ok && at == msg.size() && cmac_final(&ctx, out.data(), &n) && n == 16;
  cmac_ctx_cleanup(&ctx);
  return ok ? out : Bytes();
}

Bytes openssl_cmac(const Bytes &key, const Bytes &msg) {
  EVP_MAC *mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
  std::string cipher = "AES-" + std::to_string(key.size() * 8) + "-CBC";
  // A size of 0 makes OpenSSL measure the string itself. The parameter only points at |cipher|,
  // which therefore has to outlive EVP_MAC_init.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher.data(), 0),
                         OSSL_PARAM_construct_end()};
  Bytes out(16);
  size_t n = 0;
  bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
            EVP_MAC_update(ctx, msg.data(), msg.size()) == 1 &&
            EVP_MAC_final(ctx, out.data(), &n, out.size()) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return ok ? out : Bytes();
}

TEST(OzmLcCmac, NistFiles) {
  int checked = 0;
  for (const char *bits : {"128", "192", "256"}) {
    auto recs = ozm_lc_test::read_rsp(std::string("CMAC/nist-800-38b-aes") + bits + ".txt");
    ASSERT_FALSE(recs.empty()) << bits;
    for (auto &r : recs) {
      Bytes key = hex(r["KEY"]), msg = hex(r["MESSAGE"]);
      EXPECT_EQ(ozm_lc_test::to_hex(ours(key, msg, {msg.size()})), r["OUTPUT"]);
      // The one-shot function takes no 24-byte keys; ContextEdges checks that it refuses them.
      if (key.size() != 24) {
        uint8_t out[16];
        ASSERT_TRUE(aes_cmac_oneshot(out, key.data(), key.size(), msg.data(), msg.size()));
        EXPECT_EQ(ozm_lc_test::to_hex(out, 16), r["OUTPUT"]);
      }
      checked++;
    }
  }
  // Guards against files that parse but yield too few records to prove anything.
  EXPECT_GE(checked, 12);
}

TEST(OzmLcCmac, AgainstOpenSslInPieces) {
  const size_t kPieces[] = {1, 15, 16, 17};
  for (int trial = 0; trial < 150; trial++) {
    Bytes key = random_bytes(16 + 8 * random_below(3)), msg = random_bytes(random_below(200));
    std::vector<size_t> pieces;
    // The trial number picks the first piece size, so each size gets to lead. Trial 1 with a
    // 40-byte message gives 15, 16 and then 9, the last one clipped from 17.
    for (size_t at = 0, i = static_cast<size_t>(trial); at < msg.size(); i++) {
      size_t n = std::min(kPieces[i % 4], msg.size() - at);
      pieces.push_back(n);
      at += n;
    }
    // An empty update must not disturb the state. In the other trials an empty message gets no
    // update call at all.
    if (trial % 3 == 0) pieces.insert(pieces.begin(), 0);
    ASSERT_EQ(ours(key, msg, pieces), openssl_cmac(key, msg)) << msg.size();
  }
}

TEST(OzmLcCmac, ContextEdges) {
  Bytes key = random_bytes(16), msg = random_bytes(40), other = random_bytes(33);
  CmacCtx ctx;
  cmac_ctx_init(&ctx);
  // A 16-byte key does not fit the AES-256 method. The same context must still accept a matching
  // pair afterwards.
  EXPECT_FALSE(cmac_init(&ctx, key.data(), 16, evp_cipher_aes_256_cbc()));
  ASSERT_TRUE(cmac_init(&ctx, key.data(), 16, evp_cipher_aes_128_cbc()));
  ASSERT_TRUE(cmac_update(&ctx, msg.data(), msg.size()));
  size_t n = 0;
  // Asking for the length changes nothing.
  ASSERT_TRUE(cmac_final(&ctx, nullptr, &n));
  EXPECT_EQ(n, 16u);
  CmacCtx copy;
  cmac_ctx_init(&copy);
  // Copied in mid-message: both contexts must then finish to the same MAC, and finishing |ctx|
  // first must not affect |copy|.
  ASSERT_TRUE(cmac_ctx_copy(&copy, &ctx));
  uint8_t mac[16], mac2[16];
  ASSERT_TRUE(cmac_final(&ctx, mac, &n));
  EXPECT_EQ(Bytes(mac, mac + 16), openssl_cmac(key, msg));
  ASSERT_TRUE(cmac_final(&copy, mac2, &n));
  EXPECT_EQ(Bytes(mac2, mac2 + 16), Bytes(mac, mac + 16));
  // A reset starts the next message under the same key.
  ASSERT_TRUE(cmac_reset(&ctx));
  ASSERT_TRUE(cmac_update(&ctx, other.data(), other.size()));
  ASSERT_TRUE(cmac_final(&ctx, mac, &n));
  EXPECT_EQ(Bytes(mac, mac + 16), openssl_cmac(key, other));
  cmac_ctx_cleanup(&ctx);
  cmac_ctx_cleanup(&copy);
  uint8_t out[16];
  Bytes k24 = random_bytes(24);
  EXPECT_FALSE(aes_cmac_oneshot(out, k24.data(), 24, msg.data(), msg.size()));
  CmacCtx *heap = cmac_ctx_new();
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(cmac_ctx_cbc_ctx(heap), &heap->cbc_ctx);
  cmac_ctx_free(heap);
  // Freeing null must be harmless.
  cmac_ctx_free(nullptr);
}

}  // namespace

}  // namespace cmac_test
