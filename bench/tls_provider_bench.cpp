// TLS handshakes and 16 KiB records with every algorithm from one library
// context: the program's (the ozmlc provider and base) or OpenSSL's default
// provider. The handshakes run on the provider the command line names, once
// per provider, each in its own process, and compare:
//
//   tls_provider_bench --provider=ozmlc
//   tls_provider_bench --provider=default
//
// The record rows name their provider (BM_Records16K/aes128_gcm_ozmlc and
// ..._default), so a paired run can pick either side by filter alone.
//
// Client and server talk over a memory BIO pair in this process, both on the
// chosen context; the client verifies the server's self-signed certificate.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ozm_lc_rs/provider.h"

namespace {

// main sets this before any benchmark runs. As a default argument it is read at each call, so the
// handshake helpers see the context that main chose.
OSSL_LIB_CTX* g_libctx = nullptr;
bool g_ours = true;

// Each provider's context, made on first use; null with the reason printed
// when ours cannot be made.
OSSL_LIB_CTX* library(bool ours) {
  if (ours) {
    // A static initialiser runs once, so a failure is printed once and the null is kept for later
    // calls.
    static OSSL_LIB_CTX* const ctx = [] {
      const auto& lib = ozm_lc_rs::provider::library_context(
          {OSSL_LIB_CTX_new, OSSL_LIB_CTX_free, OSSL_PROVIDER_add_builtin, OSSL_PROVIDER_load,
           RAND_set_DRBG_type});
      if (lib.ctx == nullptr) std::fprintf(stderr, "%s\n", lib.error.c_str());
      return lib.ctx;
    }();
    return ctx;
  }
  // Kept apart from the other static, so the record rows can use both providers in one process.
  static OSSL_LIB_CTX* const ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (OSSL_PROVIDER_load(c, "default") == nullptr) return static_cast<OSSL_LIB_CTX*>(nullptr);
    return c;
  }();
  return ctx;
}

// A certificate and key made by the default provider, read into |libctx|.
struct Identity {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
};

Identity make_identity(const char* type, const char* arg, OSSL_LIB_CTX* libctx = g_libctx) {
  // Key generation and signing happen in a separate context, so the measured provider only has to
  // load and use the results.
  OSSL_LIB_CTX* maker = OSSL_LIB_CTX_new();
  OSSL_PROVIDER_load(maker, "default");
  // For RSA the size is fixed at 2048 bits and arg is not read; for EC arg names the curve. The
  // cast is needed because the variadic function reads a size_t.
  EVP_PKEY* key = std::string(type) == "RSA"
                      ? EVP_PKEY_Q_keygen(maker, nullptr, "RSA", static_cast<size_t>(2048))
                      : EVP_PKEY_Q_keygen(maker, nullptr, "EC", arg);
  X509* cert = X509_new_ex(maker, nullptr);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  // Valid for 3600 seconds from now; the client verifies the certificate, so handshakes after that
  // hour would fail.
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("bench.test"), -1, -1, 0);
  // Issuer and subject are the same name, which lets the certificate act as its own root in the
  // client's store.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  // Signed last, because the signature covers the fields set above.
  X509_sign(cert, key, EVP_sha256());
  // Through PEM into the measured context, as a server loads its files.
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  Identity id;
  // Creating the object first ties it to libctx; the read then fills it instead of making one in
  // OpenSSL's default context. The certificate and key are read in the order they were written.
  id.cert = X509_new_ex(libctx, nullptr);
  PEM_read_bio_X509(bio, &id.cert, nullptr, nullptr);
  id.key = PEM_read_bio_PrivateKey_ex(bio, nullptr, nullptr, nullptr, libctx, nullptr);
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  OSSL_LIB_CTX_free(maker);
  return id;
}

struct Contexts {
  SSL_CTX* client = nullptr;
  SSL_CTX* server = nullptr;
};

// Makes both ends with one version, group list and suite, so there is nothing else to negotiate
// and each row measures what its name says.
Contexts make_contexts(const Identity& id, int version, const char* groups, const char* suite,
                       OSSL_LIB_CTX* libctx = g_libctx) {
  Contexts c;
  c.client = SSL_CTX_new_ex(libctx, nullptr, TLS_client_method());
  c.server = SSL_CTX_new_ex(libctx, nullptr, TLS_server_method());
  for (SSL_CTX* ctx : {c.client, c.server}) {
    // Equal minimum and maximum pin the version.
    SSL_CTX_set_min_proto_version(ctx, version);
    SSL_CTX_set_max_proto_version(ctx, version);
    SSL_CTX_set1_groups_list(ctx, groups);
    // OpenSSL keeps the TLS 1.3 suites in a list of their own; the cipher list call affects only
    // TLS 1.2 and below.
    if (version == TLS1_3_VERSION)
      SSL_CTX_set_ciphersuites(ctx, suite);
    else
      SSL_CTX_set_cipher_list(ctx, suite);
  }
  // Tickets want AES-CBC, which the provider does not have; no resumption
  // is measured either way.
  SSL_CTX_set_options(c.server, SSL_OP_NO_TICKET);
  SSL_CTX_use_certificate(c.server, id.cert);
  SSL_CTX_use_PrivateKey(c.server, id.key);
  // The store still belongs to the client context and is not freed here. Adding the server's
  // certificate is what lets peer verification succeed.
  X509_STORE* store = SSL_CTX_get_cert_store(c.client);
  X509_STORE_add_cert(store, id.cert);
  SSL_CTX_set_verify(c.client, SSL_VERIFY_PEER, nullptr);
  return c;
}

struct Pair {
  SSL* client;
  SSL* server;
};

// Joins two new sessions through memory, with 1 << 17 bytes (128 KiB) of buffer each way. That
// holds a 16 KiB record with its overhead, so one thread can finish a write before it starts the
// matching read.
Pair connect_pair(const Contexts& c) {
  Pair p{SSL_new(c.client), SSL_new(c.server)};
  BIO *a = nullptr, *b = nullptr;
  BIO_new_bio_pair(&a, 1 << 17, &b, 1 << 17);
  // The session takes over the BIO, here for both reading and writing, so SSL_free releases it as
  // well.
  SSL_set_bio(p.client, a, a);
  SSL_set_bio(p.server, b, b);
  SSL_set_connect_state(p.client);
  SSL_set_accept_state(p.server);
  return p;
}

// Drives both ends in turn on one thread. In TLS 1.3 round 0 sends the client's hello and the
// server's reply, and both still want to read; in round 1 both finish. An end that is already done
// returns 1 again, so the other can catch up. Any error but WANT_READ fails at once, and the limit
// of 20 rounds stops a stalled exchange.
bool handshake(const Pair& p) {
  for (int round = 0; round < 20; ++round) {
    int c = SSL_do_handshake(p.client);
    int s = SSL_do_handshake(p.server);
    if (c == 1 && s == 1) return true;
    if (c != 1 && SSL_get_error(p.client, c) != SSL_ERROR_WANT_READ) return false;
    if (s != 1 && SSL_get_error(p.server, s) != SSL_ERROR_WANT_READ) return false;
  }
  return false;
}

void free_pair(const Pair& p) {
  SSL_free(p.client);
  SSL_free(p.server);
}

void report_errors(benchmark::State& state, const char* what) {
  char buf[256];
  // Takes the oldest error from the queue, which is usually the nearest to the cause.
  unsigned long e = ERR_get_error();
  ERR_error_string_n(e, buf, sizeof buf);
  state.SkipWithError((std::string(what) + ": " + buf).c_str());
}

// Certificate and contexts are made before the loop, so an iteration covers creating the two
// sessions, the handshake and freeing them.
void BM_Handshake(benchmark::State& state, int version, const char* groups, const char* suite,
                  const char* key_type, const char* key_arg) {
  if (!g_ours && std::string(groups) == "X25519MLKEM768") {
    state.SkipWithError("the default provider has no X25519MLKEM768");
    return;
  }
  Identity id = make_identity(key_type, key_arg);
  Contexts c = make_contexts(id, version, groups, suite);
  for (auto _ : state) {
    // A session completes its handshake once, so each iteration needs a new pair.
    Pair p = connect_pair(c);
    if (!handshake(p)) {
      report_errors(state, "handshake");
      free_pair(p);
      // Leaves only the loop, so the contexts and keys below are still freed.
      break;
    }
    free_pair(p);
  }
  // The rate flag makes the library divide the count by the measured time.
  state.counters["handshakes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  SSL_CTX_free(c.client);
  SSL_CTX_free(c.server);
  X509_free(id.cert);
  EVP_PKEY_free(id.key);
}

// The provider comes from the row's own argument, not from the command line, so the context is
// passed explicitly in place of the g_libctx default.
void BM_Records16K(benchmark::State& state, const char* suite, bool ours) {
  OSSL_LIB_CTX* libctx = library(ours);
  if (libctx == nullptr) {
    state.SkipWithError("no library context");
    return;
  }
  Identity id = make_identity("EC", "P-256", libctx);
  Contexts c = make_contexts(id, TLS1_3_VERSION, "X25519", suite, libctx);
  // One connection serves all iterations; its handshake lies outside the timing.
  Pair p = connect_pair(c);
  if (!handshake(p)) {
    report_errors(state, "handshake");
    return;
  }
  // 16384 bytes is the most plaintext a TLS record may carry, so each write makes one full record.
  std::vector<unsigned char> out(16384, 0x61), in(16384);
  for (auto _ : state) {
    size_t written = 0, read = 0;
    // The write leaves the encrypted record in the BIO pair and the read drains it, so the buffer
    // does not fill up over the iterations. A short read counts as an error.
    if (SSL_write_ex(p.client, out.data(), out.size(), &written) != 1 ||
        SSL_read_ex(p.server, in.data(), in.size(), &read) != 1 || read != out.size()) {
      report_errors(state, "record");
      break;
    }
  }
  // Each payload is counted once, though it is both encrypted and decrypted in that time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16384);
  free_pair(p);
  SSL_CTX_free(c.client);
  SSL_CTX_free(c.server);
  X509_free(id.cert);
  EVP_PKEY_free(id.key);
}

BENCHMARK_CAPTURE(BM_Handshake, tls13_x25519_p256, TLS1_3_VERSION, "X25519",
                  "TLS_AES_128_GCM_SHA256", "EC", "P-256")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Handshake, tls13_x25519mlkem768_p256, TLS1_3_VERSION, "X25519MLKEM768",
                  "TLS_AES_128_GCM_SHA256", "EC", "P-256")
    ->Unit(benchmark::kMicrosecond);
// This suite authenticates with RSA, so the row asks for an RSA key; make_identity does not read
// the last argument in that case.
BENCHMARK_CAPTURE(BM_Handshake, tls12_ecdhe_rsa_aes128_gcm, TLS1_2_VERSION, "X25519",
                  "ECDHE-RSA-AES128-GCM-SHA256", "RSA", "")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Records16K, aes128_gcm_ozmlc, "TLS_AES_128_GCM_SHA256", true);
BENCHMARK_CAPTURE(BM_Records16K, aes128_gcm_default, "TLS_AES_128_GCM_SHA256", false);
BENCHMARK_CAPTURE(BM_Records16K, aes256_gcm_ozmlc, "TLS_AES_256_GCM_SHA384", true);
BENCHMARK_CAPTURE(BM_Records16K, aes256_gcm_default, "TLS_AES_256_GCM_SHA384", false);
BENCHMARK_CAPTURE(BM_Records16K, chacha20_poly1305_ozmlc, "TLS_CHACHA20_POLY1305_SHA256", true);
BENCHMARK_CAPTURE(BM_Records16K, chacha20_poly1305_default, "TLS_CHACHA20_POLY1305_SHA256", false);

}  // namespace

// Takes out the provider option before the benchmark library parses the rest, since the library
// does not know it. The program name stays first in rest, and if the option is repeated the last
// one wins.
int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--provider=default") == 0)
      g_ours = false;
    else if (std::strcmp(argv[i], "--provider=ozmlc") == 0)
      g_ours = true;
    else
      rest.push_back(argv[i]);
  }
  // Made before any benchmark starts, so a provider that cannot be loaded ends the run with status
  // 1.
  g_libctx = library(g_ours);
  if (g_libctx == nullptr) return 1;
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
