// Servers on the provider's library context: handshakes whose two ends both
// run on it (so the server signs with the provider too), and `openssl
// s_client` loading the provider as a module against such a server on
// 127.0.0.1, over the hybrid group.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "ozm_lc_rs/provider.h"
#include "support/run_capture.h"
#include "support/temp_dir.h"

namespace tls_server_test {

namespace {

// The context is borrowed from a result held by reference, so no caller here frees it. Passing
// OpenSSL's functions as pointers makes the provider work on the libcrypto this program uses. If
// ctx is null, the running test fails with the stated reason but goes on.
OSSL_LIB_CTX* ours() {
  const auto& lib = ozm_lc_rs::provider::library_context({OSSL_LIB_CTX_new, OSSL_LIB_CTX_free,
                                                          OSSL_PROVIDER_add_builtin,
                                                          OSSL_PROVIDER_load, RAND_set_DRBG_type});
  EXPECT_NE(lib.ctx, nullptr) << lib.error;
  return lib.ctx;
}

// A self-signed certificate for "server.test" by the default provider, and
// its key, read into our context as a server reads its files.
struct Identity {
  // Both pointers are owned and freed by the destructor. A copied Identity would free them twice,
  // so it is filled and passed by reference.
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  // The certificate without its key, ready to be written out as the client's CA file.
  std::string pem;
  ~Identity() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// Creates key and certificate in a context of their own, then carries them over as PEM through a
// memory BIO, so that parsing under ours() gives the key to the provider. arg names the curve and
// counts for EC only.
void make_identity(Identity& id, const std::string& type, const char* arg) {
  OSSL_LIB_CTX* maker = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(maker, "default");
  // The function is variadic and reads a size_t for RSA, so a plain int would have the wrong type.
  EVP_PKEY* key = type == "RSA"  ? EVP_PKEY_Q_keygen(maker, nullptr, "RSA", size_t{2048})
                  : type == "EC" ? EVP_PKEY_Q_keygen(maker, nullptr, "EC", arg)
                                 : EVP_PKEY_Q_keygen(maker, nullptr, type.c_str());
  X509* cert = X509_new_ex(maker, nullptr);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("server.test"), -1, -1, 0);
  // Issuer and subject are the same and the certificate is signed with its own key, so trusting it
  // directly is enough to verify it.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  // Ed25519 takes no separate digest, hence the null.
  X509_sign(cert, key, type == "ED25519" ? nullptr : EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* text = nullptr;
  long len = BIO_get_mem_data(bio, &text);
  // Copied before the private key is added, both to keep the key out of pem and because a later
  // write may move the BIO's buffer.
  id.pem.assign(text, static_cast<size_t>(len));
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  // The read fills an X509 already tied to ours(); given a null one, it would create the
  // certificate in the default context.
  id.cert = X509_new_ex(ours(), nullptr);
  PEM_read_bio_X509(bio, &id.cert, nullptr, nullptr);
  id.key = PEM_read_bio_PrivateKey_ex(bio, nullptr, nullptr, nullptr, ours(), nullptr);
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  // Comes last, after the objects made in this context are gone: first the provider, then the
  // context.
  OSSL_PROVIDER_unload(deflt);
  OSSL_LIB_CTX_free(maker);
}

SSL_CTX* server_context(const Identity& id, const char* groups) {
  SSL_CTX* ctx = SSL_CTX_new_ex(ours(), nullptr, TLS_server_method());
  // Only a lower bound, so one server setup serves the TLS 1.2 and 1.3 rows; the client pins the
  // version.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Tickets want AES-CBC, which the provider does not have.
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set1_groups_list(ctx, groups);
  // The SSL_CTX takes its own references to certificate and key, so the Identity still frees its
  // own.
  EXPECT_EQ(SSL_CTX_use_certificate(ctx, id.cert), 1);
  EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx, id.key), 1);
  return ctx;
}

struct HandshakeCase {
  const char* type;
  const char* arg;
  const char* groups;
  int version;
  // OpenSSL's name for the negotiated group, which can differ from the one it was set by: P-256
  // reads back as secp256r1.
  const char* group_read_back;
  // RSA rows expect EVP_PKEY_RSA_PSS, as the handshake is signed with PSS even though the key is
  // plain RSA.
  int signature_key;  // the peer signature's key type
  // The server's schemes, where libssl's own choice does not suit its key.
  const char* server_sigalgs = nullptr;
};

// Client and server run in one thread and exchange bytes through a BIO pair, so no sockets are
// needed.
TEST(ProviderTls, BothEndsOnTheProvider) {
  const HandshakeCase cases[] = {
      {"EC", "P-256", "X25519MLKEM768", TLS1_3_VERSION, "X25519MLKEM768", EVP_PKEY_EC},
      {"EC", "P-384", "X25519", TLS1_3_VERSION, "x25519", EVP_PKEY_EC},
      {"RSA", "", "P-256", TLS1_3_VERSION, "secp256r1", EVP_PKEY_RSA_PSS},
      {"ED25519", "", "P-384", TLS1_3_VERSION, "secp384r1", EVP_PKEY_ED25519},
      {"RSA", "", "X25519", TLS1_2_VERSION, "x25519", EVP_PKEY_RSA_PSS},
      // TLS 1.2 wants the certificate's curve among the client's groups, and
      // names ECDSA schemes by digest alone: a P-384 key here signs with
      // SHA-384 only, so the server names that scheme.
      {"EC", "P-384", "P-384", TLS1_2_VERSION, "secp384r1", EVP_PKEY_EC, "ecdsa_secp384r1_sha384"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.arg + " " + c.groups);
    Identity id;
    make_identity(id, c.type, c.arg);
    ASSERT_NE(id.key, nullptr);
    // Without this check a handshake could pass with the key held by some other provider.
    ASSERT_STREQ(OSSL_PROVIDER_get0_name(EVP_PKEY_get0_provider(id.key)), "ozmlc");
    SSL_CTX* server = server_context(id, c.groups);
    if (c.server_sigalgs != nullptr) SSL_CTX_set1_sigalgs_list(server, c.server_sigalgs);
    SSL_CTX* client = SSL_CTX_new_ex(ours(), nullptr, TLS_client_method());
    SSL_CTX_set_min_proto_version(client, c.version);
    SSL_CTX_set_max_proto_version(client, c.version);
    SSL_CTX_set1_groups_list(client, c.groups);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(client), id.cert);
    SSL_CTX_set_verify(client, SSL_VERIFY_PEER, nullptr);
    SSL* cs = SSL_new(client);
    SSL* ss = SSL_new(server);
    // The certificate has no alternative names, so this is matched against its CN.
    SSL_set1_host(cs, "server.test");
    BIO *a = nullptr, *b = nullptr;
    // 1 << 17 gives 128 KiB each way, room for a whole flight. A full buffer would show as
    // WANT_WRITE, which the loop below treats as failure.
    BIO_new_bio_pair(&a, 1 << 17, &b, 1 << 17);
    // One BIO serves for reading and writing, and the SSL takes it over: SSL_free releases it.
    SSL_set_bio(cs, a, a);
    SSL_set_bio(ss, b, b);
    SSL_set_connect_state(cs);
    SSL_set_accept_state(ss);
    bool done = false;
    // Client and server take turns. WANT_READ only means the other end must move first, and an end
    // that has finished returns 1 again. The cap of 20 rounds makes a stalled handshake fail
    // instead of looping for ever.
    for (int round = 0; round < 20 && !done; ++round) {
      int r1 = SSL_do_handshake(cs);
      int r2 = SSL_do_handshake(ss);
      done = r1 == 1 && r2 == 1;
      if ((r1 != 1 && SSL_get_error(cs, r1) != SSL_ERROR_WANT_READ) ||
          (r2 != 1 && SSL_get_error(ss, r2) != SSL_ERROR_WANT_READ))
        break;
    }
    EXPECT_TRUE(done) << X509_verify_cert_error_string(SSL_get_verify_result(cs)) << " "
                      << ERR_error_string(ERR_get_error(), nullptr);
    if (done) {
      EXPECT_EQ(SSL_version(cs), c.version);
      EXPECT_STREQ(SSL_group_to_name(cs, SSL_get_negotiated_group(cs)), c.group_read_back);
      int key = 0;
      EXPECT_EQ(SSL_get_peer_signature_type_nid(cs, &key), 1);
      EXPECT_EQ(key, c.signature_key);
      // Application data both ways.
      const char hello[] = "ping";
      char got[8] = {};
      size_t n = 0;
      ASSERT_EQ(SSL_write_ex(cs, hello, 4, &n), 1);
      ASSERT_EQ(SSL_read_ex(ss, got, sizeof got, &n), 1);
      EXPECT_EQ(std::string(got, n), "ping");
    }
    SSL_free(cs);
    SSL_free(ss);
    SSL_CTX_free(client);
    SSL_CTX_free(server);
    ERR_clear_error();
  }
}

TEST(ProviderTls, SClientWithTheModuleNegotiatesTheHybrid) {
#if defined(OZMLC_MODULE_SANITIZED)
  GTEST_SKIP() << "a sanitized module does not load into the uninstrumented tool";
#endif
  Identity id;
  make_identity(id, "EC", "P-256");
  SSL_CTX* server = server_context(id, "X25519MLKEM768");
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one, which getsockname reads back after bind.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening starts before the client does, so its connection is queued even if the server thread
  // has not reached accept.
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  // Written by the server thread and read only after join(), so they need no lock.
  std::string group = "none", failure;
  std::thread serve([&] {
    // Bounded: a client that never comes ends the wait.
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) {
      failure = "no client";
      return;
    }
    int fd = ::accept(listener, nullptr, nullptr);
    // Ten seconds for each receive, so a client that connects and then falls silent cannot hold up
    // SSL_accept and the join.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(server);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      const char* name = SSL_group_to_name(ssl, SSL_get_negotiated_group(ssl));
      group = name ? name : "?";
      SSL_shutdown(ssl);
    } else {
      failure = ERR_error_string(ERR_get_error(), nullptr);
    }
    SSL_free(ssl);
    ::close(fd);
  });
  testsupport::TempDir dir;
  // The stream that writes this file is a temporary, closed at the end of its statement, so the
  // data is on file before s_client opens it.
  const auto ca = dir.path() / "server.pem";
  { std::ofstream(ca) << id.pem; }
  // The result is not used; the verdict is the group seen by the server. With -verify_return_error
  // the client breaks off on a bad certificate, so SSL_accept fails and group stays "none".
  testsupport::run_capture(
      {OZMLC_OPENSSL_PROGRAM, "s_client", "-provider-path", OZMLC_MODULE_DIR, "-provider", "ozmlc",
       "-provider", "default", "-connect", "127.0.0.1:" + std::to_string(port), "-groups",
       "X25519MLKEM768", "-tls1_3", "-CAfile", ca.string(), "-verify_return_error"},
      {}, dir.path() / "out.txt");
  serve.join();
  ::close(listener);
  SSL_CTX_free(server);
  EXPECT_EQ(group, "X25519MLKEM768") << failure;
}

}  // namespace

}  // namespace tls_server_test
