#include "digest_test_util.h"

#include <openssl/core_names.h>
#include <openssl/provider.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace ozm_lc_test {

std::mt19937_64 &rng() {
  static std::mt19937_64 gen(0x5eedf00dULL);
  return gen;
}

Bytes random_bytes(size_t n) {
  Bytes out(n);
  for (auto &b : out) b = static_cast<uint8_t>(rng()());
  return out;
}

size_t random_below(size_t n) {
  return n == 0 ? 0 : static_cast<size_t>(rng()() % n);
}

namespace {

OSSL_LIB_CTX *legacy_ctx() {
  static OSSL_LIB_CTX *ctx = [] {
    OSSL_LIB_CTX *c = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(c, "legacy");
    OSSL_PROVIDER_load(c, "default");
    return c;
  }();
  return ctx;
}

EVP_MD *fetch(const std::string &name) {
  OSSL_LIB_CTX *ctx = name == "MD4" ? legacy_ctx() : nullptr;
  return EVP_MD_fetch(ctx, name.c_str(), nullptr);
}

}  // namespace

Bytes openssl_digest(const std::string &name, const uint8_t *data, size_t len, size_t out_len) {
  EVP_MD *md = fetch(name);
  EXPECT_NE(md, nullptr) << name;
  if (md == nullptr) return {};
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  Bytes out;
  EXPECT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
  EXPECT_EQ(EVP_DigestUpdate(ctx, data, len), 1);
  if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) {
    out.resize(out_len);
    EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), out_len), 1);
  } else {
    out.resize(EVP_MD_get_size(md));
    EXPECT_EQ(EVP_DigestFinal_ex(ctx, out.data(), nullptr), 1);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  return out;
}

Bytes openssl_hmac(const std::string &digest, const Bytes &key, const uint8_t *data, size_t len) {
  EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                                          const_cast<char *>(digest.c_str()), 0),
                         OSSL_PARAM_construct_end()};
  // OpenSSL refuses a null key pointer even for an empty key.
  static const uint8_t kEmpty = 0;
  EXPECT_EQ(EVP_MAC_init(ctx, key.empty() ? &kEmpty : key.data(), key.size(), params), 1) << digest;
  EXPECT_EQ(EVP_MAC_update(ctx, data, len), 1);
  Bytes out(EVP_MAX_MD_SIZE);
  size_t out_len = 0;
  EXPECT_EQ(EVP_MAC_final(ctx, out.data(), &out_len, out.size()), 1);
  out.resize(out_len);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return out;
}

std::vector<size_t> boundary_lengths(size_t block, size_t blocks) {
  std::vector<size_t> out;
  for (size_t b = 0; b <= blocks + 2; b++) {
    for (int d = -9; d <= 9; d++) {
      long len = static_cast<long>(b * block) + d;
      if (len >= 0 && (b > 0 || d >= 0)) out.push_back(static_cast<size_t>(len));
    }
  }
  for (int i = 0; i < 20; i++) out.push_back(random_below((blocks + 2) * block));
  return out;
}

bool have_vectors() {
#ifdef OZM_LC_VECTORS_DIR
  return true;
#else
  return false;
#endif
}

std::vector<RspRecord> read_rsp(const std::string &relative) {
  std::vector<RspRecord> out;
#ifdef OZM_LC_VECTORS_DIR
  std::ifstream in(std::string(OZM_LC_VECTORS_DIR) + "/" + relative);
  std::string line;
  RspRecord current;
  auto flush = [&] {
    if (!current.empty()) out.push_back(current);
    current.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#' || line[0] == '[') continue;
    size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    current[line.substr(0, eq)] = line.substr(eq + 3);
  }
  flush();
#else
  (void)relative;
#endif
  return out;
}

}  // namespace ozm_lc_test
