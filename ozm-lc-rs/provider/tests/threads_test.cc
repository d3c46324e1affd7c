// Threads share the library context and its algorithms and nothing else:
// the same work on several threads at once gives each the bytes it gives
// alone.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <string>
#include <thread>
#include <vector>

#include "provider_test_util.h"
#include "test_util.h"

namespace ozm_lc_rs::provider::threads_test {
namespace {

using ozm_lc_rs::test::hex;
using ozm_lc_rs::test::pattern;
using test::ours;

// A digest, an HMAC, a key-schedule step and a sealed message over |seed|'s
// data, each fetched afresh, as libssl does per connection.
std::string work(unsigned seed) {
  OSSL_LIB_CTX* lib = ours();
  // The inputs depend on |seed| alone, so a second call with the same seed must return the same
  // string; that is what lets the test compare runs.
  auto data = pattern(3000, seed), key = pattern(32, seed + 1), iv = pattern(12, seed + 2);
  std::string out;

  EVP_MD* md = EVP_MD_fetch(lib, "SHA384", nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, md, nullptr);
  EVP_MD_free(md);
  out += hex({digest, len});

  unsigned char tag[EVP_MAX_MD_SIZE];
  size_t tag_len = 0;
  EVP_Q_mac(lib, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(), data.data(),
            data.size(), tag, sizeof(tag), &tag_len);
  out += hex({tag, tag_len});

  EVP_KDF* kdf = EVP_KDF_fetch(lib, "TLS13-KDF", nullptr);
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  // Expand only: |key| serves directly as the pseudorandom key, with no extract step. The params
  // hold pointers to |mode| and |key|, so both must stay alive until the derive call returns.
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_LABEL, const_cast<char*>("tls13 key"), 9),
      OSSL_PARAM_construct_end()};
  unsigned char derived[32];
  EVP_KDF_derive(kctx, derived, sizeof(derived), params);
  EVP_KDF_CTX_free(kctx);
  EVP_KDF_free(kdf);
  out += hex(derived);

  // The 32 derived bytes become the cipher key, so a wrong derivation shows up in the sealed bytes
  // too.
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(lib, "ChaCha20-Poly1305", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // ChaCha20 adds no padding, so the ciphertext is as long as the 3000 bytes of data. The tag is
  // kept apart and can be read only after the final call.
  std::vector<unsigned char> sealed(data.size());
  int n = 0, f = 0;
  EVP_EncryptInit_ex(ctx, cipher, nullptr, derived, iv.data());
  EVP_EncryptUpdate(ctx, sealed.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_EncryptFinal_ex(ctx, sealed.data() + n, &f);
  unsigned char aead_tag[16];
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, aead_tag);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  out += hex(sealed) + hex(aead_tag);

  // Random bytes differ on each call and would break the comparison, so only a failure to get them
  // enters the result.
  unsigned char random[32];
  if (RAND_bytes_ex(lib, random, sizeof(random), 0) != 1) out += "<no random bytes>";
  return out;
}

TEST(ProviderThreads, GiveEachThreadTheBytesItGetsAlone) {
  constexpr unsigned kThreads = 4, kRounds = 20;
  std::vector<std::string> alone;
  // The expected strings are made before a thread starts, one seed per thread, and are only read
  // afterwards.
  for (unsigned t = 0; t < kThreads; ++t) alone.push_back(work(t));
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    // |t| is captured by value because the loop goes on changing it. Each thread writes only its
    // own element of |failures|, so no lock is needed; a later differing round overwrites an
    // earlier one.
    threads.emplace_back([&, t] {
      for (unsigned round = 0; round < kRounds; ++round)
        if (work(t) != alone[t]) failures[t] = "round " + std::to_string(round) + " differed";
    });
  }
  // Joining first makes the threads' writes visible here and keeps the expectations on the main
  // thread.
  for (auto& thread : threads) thread.join();
  for (unsigned t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

}  // namespace
}  // namespace ozm_lc_rs::provider::threads_test
