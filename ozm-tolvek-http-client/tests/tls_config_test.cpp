// The TLS context as built, read back through libssl itself, and the PEM
// reader.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/base64.h"
#include "ozm_tolvek_http_client/client/tls.h"

namespace tls = ozm_tolvek_http_client::client::tls;
namespace detail = ozm_tolvek_http_client::client::detail;

TEST(Base64, DecodeTable) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "Aladdin:open sesame"},
      {"dTo=", "u:"},
      {"YWJj", "abc"},
      {"YW\r\nJj\n", "abc"},
      {"YWJ", std::nullopt},       // a group without its padding
      {"YQ=", std::nullopt},       // too little padding
      {"YWI==", std::nullopt},     // too much
      {"YR==", std::nullopt},      // stray bits under the padding
      {"YQ==YQ==", std::nullopt},  // data after padding
      {"Y!Jj", std::nullopt},
      {"Y", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::base64_decode(c.in), c.want) << c.in;
    if (c.want) {
      EXPECT_EQ(detail::base64_decode(detail::base64_encode(*c.want)), c.want);
    }
  }
}

TEST(PemCertificates, BlocksInOrderBadOnesSkipped) {
  const std::string text =
      "junk before\n"
      "-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\n"
      "-----BEGIN PRIVATE KEY-----\nZGVm\n-----END PRIVATE KEY-----\n"
      "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n"
      "-----BEGIN CERTIFICATE-----\r\nZGVm\r\naGk=\r\n-----END CERTIFICATE-----\r\n"
      "-----BEGIN CERTIFICATE-----\nZGVm\n";
  auto found = tls::parse_pem_certificates(text, "bundle.pem");
  EXPECT_EQ(found.der, (std::vector<std::string>{"abc", "defhi"}));
  EXPECT_EQ(found.errors,
            (std::vector<std::string>{"certificate 2 of bundle.pem is not valid base64",
                                      "certificate 4 of bundle.pem has no end line"}));
  EXPECT_TRUE(tls::parse_pem_certificates("", "x").der.empty());
}

TEST(TlsContext, VersionsSuitesGroupsAndLevel) {
  auto ctx = tls::make_tls_context();
  ASSERT_TRUE(ctx) << ctx.error();
  SSL_CTX* c = ctx->get();
  EXPECT_EQ(SSL_CTX_get_min_proto_version(c), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(c), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_get_security_level(c), 2);
  EXPECT_EQ(SSL_CTX_get_verify_mode(c), SSL_VERIFY_PEER);
  EXPECT_EQ(SSL_CTX_get_cert_store(c), tls::native_root_store());

  std::vector<std::string> offered;
  STACK_OF(SSL_CIPHER)* list = SSL_CTX_get_ciphers(c);
  for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i)
    offered.emplace_back(SSL_CIPHER_standard_name(sk_SSL_CIPHER_value(list, i)));
  std::vector<std::string> allowed;
  for (const auto& s : tls::kAllowedCipherSuites)
    allowed.emplace_back(s.iana.starts_with("TLS13_") ? "TLS_" + std::string(s.iana.substr(6))
                                                      : std::string(s.iana));
  EXPECT_EQ(offered, allowed);

  // The groups kept are the known ones, in the preferred order; the
  // classic three are known to every library this runs on.
  const auto& groups = tls::supported_groups();
  std::vector<std::string> in_order;
  for (auto g : tls::kGroups)
    if (std::find(groups.begin(), groups.end(), g) != groups.end()) in_order.emplace_back(g);
  EXPECT_EQ(groups, in_order);
  for (const char* g : {"X25519", "P-256", "P-384"})
    EXPECT_NE(std::find(groups.begin(), groups.end(), g), groups.end()) << g;
}

TEST(TlsServerName, DnsNamesAndAddresses) {
  auto ctx = tls::make_tls_context();
  ASSERT_TRUE(ctx) << ctx.error();
  struct Case {
    std::string host;
    std::string sni;  // "-" for none, or the error text
    std::string ip;   // the address checked, or "-"
  };
  const std::vector<Case> cases = {
      {"api.example.com", "api.example.com", "-"},
      {"127.0.0.1", "-", "127.0.0.1"},
      {"[::1]", "-", "0:0:0:0:0:0:0:1"},  // the library's own spelling
      {"bad host", "invalid server name for TLS handshake: not a DNS name or an IP address", "-"},
      {"a..b", "invalid server name for TLS handshake: not a DNS name or an IP address", "-"},
      {"", "invalid server name for TLS handshake: not a DNS name or an IP address", "-"},
  };
  for (const auto& c : cases) {
    SSL* ssl = SSL_new(ctx->get());
    auto r = tls::set_server_name(ssl, c.host);
    std::string sni = "-";
    if (!r)
      sni = r.error();
    else if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name))
      sni = name;
    EXPECT_EQ(sni, c.sni) << c.host;
    char* ip = X509_VERIFY_PARAM_get1_ip_asc(SSL_get0_param(ssl));
    EXPECT_EQ(ip ? std::string(ip) : "-", c.ip) << c.host;
    OPENSSL_free(ip);
    SSL_free(ssl);
  }
}

TEST(TlsLibraryContext, HoldsOnlyOurProviderAndBase) {
  const auto& libctx = tls::tls_library_context();
  ASSERT_TRUE(libctx) << libctx.error();
  EXPECT_EQ(OSSL_PROVIDER_available(*libctx, "ozmlc"), 1);
  EXPECT_EQ(OSSL_PROVIDER_available(*libctx, "base"), 1);
  EXPECT_EQ(OSSL_PROVIDER_available(*libctx, "default"), 0);
  EXPECT_EQ(tls::missing_algorithm(*libctx), std::nullopt);
  // The roots' keys are the provider's too. Roots of the system's hashed
  // folder come in as a verification looks them up: with none in yet, one
  // is looked up first (a system root verifies as itself).
  X509_STORE* store = tls::native_root_store();
  ASSERT_NE(store, nullptr);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/etc/ssl/certs", ec)) {
    if (sk_X509_OBJECT_num(X509_STORE_get0_objects(store)) != 0) break;
    if (!e.path().filename().string().ends_with(".0")) continue;
    X509* root = X509_new_ex(*libctx, nullptr);
    BIO* in = BIO_new_file(e.path().c_str(), "r");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(PEM_read_bio_X509(in, &root, nullptr, nullptr), nullptr) << e.path();
    BIO_free(in);
    X509_STORE_CTX* check = X509_STORE_CTX_new_ex(*libctx, nullptr);
    X509_STORE_CTX_init(check, store, root, nullptr);
    EXPECT_EQ(X509_verify_cert(check), 1) << e.path();
    X509_STORE_CTX_free(check);
    X509_free(root);
    break;
  }
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  int checked = 0;
  for (int i = 0; i < sk_X509_OBJECT_num(objects) && checked < 5; ++i) {
    X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    EVP_PKEY* key = cert ? X509_get0_pubkey(cert) : nullptr;
    if (key == nullptr) continue;  // a key type the provider does not have
    EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_PKEY_get0_provider(key)), "ozmlc");
    ++checked;
  }
  EXPECT_GT(checked, 0);
  ERR_clear_error();
}

TEST(TlsLibraryContext, AMissingAlgorithmIsNamed) {
  // A context with the key decoders alone has none of the algorithms.
  OSSL_LIB_CTX* bare = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* base = OSSL_PROVIDER_load(bare, "base");
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(tls::missing_algorithm(bare), "digest SHA1");
  OSSL_PROVIDER_unload(base);
  OSSL_LIB_CTX_free(bare);
  // The default provider has everything but the hybrid.
  OSSL_LIB_CTX* stock = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(stock, "default");
  ASSERT_NE(deflt, nullptr);
  EXPECT_EQ(tls::missing_algorithm(stock), "key manager X25519MLKEM768");
  OSSL_PROVIDER_unload(deflt);
  OSSL_LIB_CTX_free(stock);
}
