// One trust setup per process, as the SDK has: this program loads the roots
// of its environment and prints them, or makes one TLS handshake with the
// SDK's context over a blocking socket and prints its outcome.
//
//   tls_probe roots                      -> "roots N", then "warn: <text>" lines
//   tls_probe store <cert.pem> [null]    -> "store N" (the certificates the contexts' store
//                                            holds), "verify ok" or "verify fail <reason>" of
//                                            the certificate against that store, "store N" again;
//                                            "null" as for matrix
//   tls_probe connect <name> <port>      -> "ok <version> <suite>" or "fail <reason>"
//   tls_probe hello <name> <port> [alpn] -> sends a ClientHello, "alpn" offering h2 and http/1.1
//   tls_probe matrix <name> <port> [null] -> "ok <version> <suite> <group> <key>/<digest>" of the
//                                            peer's signature, or "fail <verify result> <reason>";
//                                            "null" first puts the null provider in the default
//                                            library context, so that all crypto is the SDK's
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "ozm_tolvek_http_client/client/tls.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

namespace tls = ozm_tolvek_http_client::client::tls;

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a peer that hangs up is an outcome, not a crash
  ozm_tolvek_types::test_support::RecordingSink sink(ozm_tolvek_types::Level::Warn);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "roots") {
    std::printf("roots %zu\n", tls::system_root_certificates().size());
    for (const auto& e : sink.events()) std::printf("warn: %s\n", e.message.c_str());
    return 0;
  }
  if (mode == "store" && (argc == 3 || argc == 4)) {
    // "null": nothing can be fetched from the default library context.
    if (argc == 4 && (std::string(argv[3]) != "null" || !OSSL_PROVIDER_load(nullptr, "null")))
      return 3;
    auto ctx = tls::make_tls_context();
    const auto& libctx = tls::tls_library_context();
    if (!ctx || !libctx) {
      std::printf("fail %s\n", ctx ? libctx.error().c_str() : ctx.error().c_str());
      return 0;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(ctx->get());
    auto held = [&] { return sk_X509_OBJECT_num(X509_STORE_get0_objects(store)); };
    std::printf("store %d\n", held());
    // Read in the TLS library context, as a handshake reads its peer's chain.
    X509* cert = X509_new_ex(*libctx, nullptr);
    BIO* in = BIO_new_file(argv[2], "r");
    if (in == nullptr || PEM_read_bio_X509(in, &cert, nullptr, nullptr) == nullptr) return 4;
    BIO_free(in);
    X509_STORE_CTX* check = X509_STORE_CTX_new_ex(*libctx, nullptr);
    X509_STORE_CTX_init(check, store, cert, nullptr);
    if (X509_verify_cert(check) == 1)
      std::printf("verify ok\n");
    else
      std::printf("verify fail %s\n",
                  X509_verify_cert_error_string(X509_STORE_CTX_get_error(check)));
    X509_STORE_CTX_free(check);
    X509_free(cert);
    std::printf("store %d\n", held());
    return 0;
  }
  const bool hello = mode == "hello";
  const bool matrix = mode == "matrix";
  if (!(mode == "connect" && argc == 4) && !(hello && (argc == 4 || argc == 5)) &&
      !(matrix && (argc == 4 || argc == 5)))
    return 2;
  struct Unload {
    OSSL_PROVIDER* provider = nullptr;
    ~Unload() {
      if (provider) OSSL_PROVIDER_unload(provider);
    }
  } null_provider;
  if (matrix && argc == 5 && std::string(argv[4]) == "null" &&
      (null_provider.provider = OSSL_PROVIDER_load(nullptr, "null")) == nullptr)
    return 3;
  auto ctx = tls::make_tls_context();
  if (!ctx) {
    std::printf("fail %s\n", ctx.error().c_str());
    return 0;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(argv[3])));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{5, 0};  // a silent peer must not hold the test
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::printf("fail connect\n");
    return 0;
  }
  SSL* ssl = SSL_new(ctx->get());
  struct Release {
    SSL* ssl;
    int fd;
    ~Release() {
      SSL_free(ssl);
      ::close(fd);
    }
  } release{ssl, fd};
  if (auto r = tls::set_server_name(ssl, argv[2]); !r) {
    std::printf("fail %s\n", r.error().c_str());
    return 0;
  }
  if (hello && argc == 5) {
    if (auto r = tls::offer_h2_and_http11(ssl); !r) {
      std::printf("fail %s\n", r.error().c_str());
      return 0;
    }
  }
  SSL_set_fd(ssl, fd);
  if (hello) {
    SSL_connect(ssl);  // the reader hangs up after the hello
    std::printf("sent\n");
    return 0;
  }
  if (matrix) {
    if (SSL_connect(ssl) == 1) {
      int key = NID_undef, digest = NID_undef;
      SSL_get_peer_signature_type_nid(ssl, &key);
      SSL_get_peer_signature_nid(ssl, &digest);
      const char* group = SSL_group_to_name(ssl, SSL_get_negotiated_group(ssl));
      std::printf("ok %s %s %s %s/%s\n", SSL_get_version(ssl),
                  SSL_CIPHER_get_name(SSL_get_current_cipher(ssl)), group ? group : "?",
                  OBJ_nid2sn(key), digest == NID_undef ? "-" : OBJ_nid2sn(digest));
    } else {
      const long v = SSL_get_verify_result(ssl);
      std::printf("fail %ld %s\n", v,
                  v != X509_V_OK ? X509_verify_cert_error_string(v) : tls::take_errors().c_str());
    }
    return 0;
  }
  if (SSL_connect(ssl) == 1) {
    std::printf("ok %s %s\n", SSL_get_version(ssl),
                SSL_CIPHER_get_name(SSL_get_current_cipher(ssl)));
  } else {
    const long v = SSL_get_verify_result(ssl);
    if (v != X509_V_OK)
      std::printf("fail %s\n", X509_verify_cert_error_string(v));
    else
      std::printf("fail handshake: %s\n", tls::take_errors().c_str());
  }
  for (const auto& e : sink.events()) std::printf("warn: %s\n", e.message.c_str());
  return 0;
}
