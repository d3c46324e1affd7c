// libssl itself driving the provider's digests, KDFs, HMAC and record
// ciphers: one side's library context prefers ozmlc (its keys, signatures
// and key exchange still come from the default provider), the other side's
// holds the default provider only, so every record either side protects is
// opened by the other. In process, over a memory BIO pair.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "ozm_lc_rs/provider.h"
#include "provider_test_util.h"
#include "test_util.h"

namespace ozm_lc_rs::provider::tls_records_test {
namespace {

using ozm_lc_rs::test::pattern;
using test::reference;
using test::take_errors;

// ozmlc preferred wherever it has the algorithm, the default provider for
// the rest. The default provider comes first so that its names of one
// algorithm (SHA2-256, SHA256...) are known as one before ozmlc's entries
// join them: its RSA code asks a digest's names.
OSSL_LIB_CTX* preferring_ozmlc() {
  static OSSL_LIB_CTX* const ctx = []() -> OSSL_LIB_CTX* {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c == nullptr || OSSL_PROVIDER_load(c, "default") == nullptr ||
        OSSL_PROVIDER_add_builtin(c, kProviderName, ozmlc_provider_init) != 1 ||
        OSSL_PROVIDER_load(c, kProviderName) == nullptr ||
        EVP_set_default_properties(c, "?provider=ozmlc") != 1) {
      return nullptr;
    }
    return c;
  }();
  return ctx;
}

struct Free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(X509* x) const { X509_free(x); }
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  void operator()(SSL* s) const { SSL_free(s); }
  void operator()(EVP_MD* m) const { EVP_MD_free(m); }
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

struct Identity {
  Owned<EVP_PKEY> key;
  Owned<X509> cert;
};

Identity self_signed(const char* type, const char* param) {
  Identity id;
  id.key.reset(std::string(type) == "RSA" ? EVP_PKEY_Q_keygen(reference(), nullptr, "RSA", 2048)
                                          : EVP_PKEY_Q_keygen(reference(), nullptr, type, param));
  if (!id.key) return id;
  id.cert.reset(X509_new_ex(reference(), nullptr));
  X509* x = id.cert.get();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_set_pubkey(x, id.key.get());
  Owned<EVP_MD> md(EVP_MD_fetch(reference(), "SHA256", nullptr));
  if (X509_sign(x, id.key.get(), md.get()) == 0) id.cert.reset();
  return id;
}

const Identity& ec_identity() {
  static const Identity id = self_signed("EC", "P-256");
  return id;
}

const Identity& rsa_identity() {
  static const Identity id = self_signed("RSA", nullptr);
  return id;
}

struct Suite {
  const char* label;
  const char* name;  // libssl's
  bool tls13;
  bool rsa;
};

Owned<SSL_CTX> make_ctx(OSSL_LIB_CTX* lib, bool server, const Suite& suite) {
  Owned<SSL_CTX> ctx(
      SSL_CTX_new_ex(lib, nullptr, server ? TLS_server_method() : TLS_client_method()));
  if (!ctx) return ctx;
  int version = suite.tls13 ? TLS1_3_VERSION : TLS1_2_VERSION;
  SSL_CTX_set_min_proto_version(ctx.get(), version);
  SSL_CTX_set_max_proto_version(ctx.get(), version);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
  bool ok = suite.tls13 ? SSL_CTX_set_ciphersuites(ctx.get(), suite.name) == 1
                        : SSL_CTX_set_cipher_list(ctx.get(), suite.name) == 1;
  if (server) {
    const Identity& id = suite.rsa ? rsa_identity() : ec_identity();
    ok = ok && id.cert && SSL_CTX_use_certificate(ctx.get(), id.cert.get()) == 1 &&
         SSL_CTX_use_PrivateKey(ctx.get(), id.key.get()) == 1;
  }
  if (!ok) ctx.reset();
  return ctx;
}

// Both ends of a connection over a BIO pair.
struct Connection {
  Owned<SSL> client, server;

  bool handshake() {
    // Each round moves at least one flight; a handshake takes a handful.
    for (int round = 0; round < 50; ++round) {
      int c = SSL_do_handshake(client.get());
      int s = SSL_do_handshake(server.get());
      if (c == 1 && s == 1) return true;
      if (c != 1 && SSL_get_error(client.get(), c) != SSL_ERROR_WANT_READ) return false;
      if (s != 1 && SSL_get_error(server.get(), s) != SSL_ERROR_WANT_READ) return false;
    }
    return false;
  }

  // Writes |data| at |from| and reads it at |to|, pumping |back| for any
  // records the reader must answer (a key update).
  static bool carry(SSL* from, SSL* to, const std::vector<std::uint8_t>& data) {
    std::size_t written = 0;
    if (SSL_write_ex(from, data.data(), data.size(), &written) != 1 || written != data.size())
      return false;
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> buf(20000);
    for (int round = 0; round < 100 && got.size() < data.size(); ++round) {
      std::size_t n = 0;
      if (SSL_read_ex(to, buf.data(), buf.size(), &n) == 1) {
        got.insert(got.end(), buf.begin(), buf.begin() + n);
      } else if (SSL_get_error(to, 0) != SSL_ERROR_WANT_READ) {
        return false;
      } else {
        // Lets the writer send what the reader asked for, then try again.
        SSL_read_ex(from, buf.data(), 0, &n);
      }
    }
    return got == data;
  }
};

Connection connect(SSL_CTX* client_ctx, SSL_CTX* server_ctx) {
  Connection c;
  c.client.reset(SSL_new(client_ctx));
  c.server.reset(SSL_new(server_ctx));
  BIO *client_bio = nullptr, *server_bio = nullptr;
  BIO_new_bio_pair(&client_bio, 1 << 17, &server_bio, 1 << 17);
  SSL_set_bio(c.client.get(), client_bio, client_bio);
  SSL_set_bio(c.server.get(), server_bio, server_bio);
  SSL_set_connect_state(c.client.get());
  SSL_set_accept_state(c.server.get());
  return c;
}

class TlsRecords : public ::testing::TestWithParam<Suite> {};

INSTANTIATE_TEST_SUITE_P(
    Suites, TlsRecords,
    ::testing::Values(Suite{"Tls13Aes128Gcm", "TLS_AES_128_GCM_SHA256", true, false},
                      Suite{"Tls13Aes256Gcm", "TLS_AES_256_GCM_SHA384", true, true},
                      Suite{"Tls13ChaCha20Poly1305", "TLS_CHACHA20_POLY1305_SHA256", true, false},
                      Suite{"EcdheEcdsaAes128Gcm", "ECDHE-ECDSA-AES128-GCM-SHA256", false, false},
                      Suite{"EcdheEcdsaAes256Gcm", "ECDHE-ECDSA-AES256-GCM-SHA384", false, false},
                      Suite{"EcdheRsaAes128Gcm", "ECDHE-RSA-AES128-GCM-SHA256", false, true},
                      Suite{"EcdheRsaAes256Gcm", "ECDHE-RSA-AES256-GCM-SHA384", false, true},
                      Suite{"EcdheRsaChaCha20Poly1305", "ECDHE-RSA-CHACHA20-POLY1305", false, true},
                      Suite{"EcdheEcdsaChaCha20Poly1305", "ECDHE-ECDSA-CHACHA20-POLY1305", false,
                            false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_P(TlsRecords, CarryDataBothWaysWithAPeerOnTheDefaultProvider) {
  const Suite& suite = GetParam();
  ASSERT_NE(preferring_ozmlc(), nullptr) << take_errors();
  // libssl fetches by these names with no property query of its own.
  for (const char* name : {"id-aes128-GCM", "id-aes256-GCM", "ChaCha20-Poly1305"}) {
    Owned<EVP_CIPHER> cipher(EVP_CIPHER_fetch(preferring_ozmlc(), name, nullptr));
    ASSERT_NE(cipher, nullptr);
    ASSERT_STREQ(OSSL_PROVIDER_get0_name(EVP_CIPHER_get0_provider(cipher.get())), "ozmlc");
  }
  for (const char* name : {"SHA256", "SHA384"}) {
    Owned<EVP_MD> md(EVP_MD_fetch(preferring_ozmlc(), name, nullptr));
    ASSERT_NE(md, nullptr);
    ASSERT_STREQ(OSSL_PROVIDER_get0_name(EVP_MD_get0_provider(md.get())), "ozmlc");
  }
  for (const char* name : {"TLS13-KDF", "TLS1-PRF"}) {
    EVP_KDF* kdf = EVP_KDF_fetch(preferring_ozmlc(), name, nullptr);
    ASSERT_NE(kdf, nullptr);
    EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_KDF_get0_provider(kdf)), "ozmlc");
    EVP_KDF_free(kdf);
  }
  EVP_MAC* mac = EVP_MAC_fetch(preferring_ozmlc(), "HMAC", nullptr);
  ASSERT_NE(mac, nullptr);
  EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_MAC_get0_provider(mac)), "ozmlc");
  EVP_MAC_free(mac);

  for (bool ours_is_client : {true, false}) {
    SCOPED_TRACE(ours_is_client ? "ozmlc client" : "ozmlc server");
    OSSL_LIB_CTX* client_lib = ours_is_client ? preferring_ozmlc() : reference();
    OSSL_LIB_CTX* server_lib = ours_is_client ? reference() : preferring_ozmlc();
    auto client_ctx = make_ctx(client_lib, false, suite);
    auto server_ctx = make_ctx(server_lib, true, suite);
    ASSERT_TRUE(client_ctx && server_ctx) << take_errors();
    Connection c = connect(client_ctx.get(), server_ctx.get());
    ASSERT_TRUE(c.handshake()) << take_errors();
    EXPECT_STREQ(
        SSL_CIPHER_get_name(SSL_get_current_cipher(c.client.get())),
        suite.tls13 ? suite.name : SSL_CIPHER_get_name(SSL_get_current_cipher(c.server.get())));
    EXPECT_EQ(SSL_version(c.client.get()), suite.tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);

    // Records of one byte, a full record, and more than one record.
    for (std::size_t len : {1, 100, 16384, 40000}) {
      auto data = pattern(len, static_cast<unsigned>(len));
      ASSERT_TRUE(Connection::carry(c.client.get(), c.server.get(), data)) << len << take_errors();
      ASSERT_TRUE(Connection::carry(c.server.get(), c.client.get(), data)) << len << take_errors();
    }
    if (suite.tls13) {
      // New traffic keys on the same cipher contexts, both ways.
      ASSERT_EQ(SSL_key_update(c.client.get(), SSL_KEY_UPDATE_REQUESTED), 1);
      auto data = pattern(5000, 77);
      ASSERT_TRUE(Connection::carry(c.client.get(), c.server.get(), data)) << take_errors();
      ASSERT_TRUE(Connection::carry(c.server.get(), c.client.get(), data)) << take_errors();
      ASSERT_TRUE(Connection::carry(c.client.get(), c.server.get(), data)) << take_errors();
    }
  }
}

}  // namespace
}  // namespace ozm_lc_rs::provider::tls_records_test
