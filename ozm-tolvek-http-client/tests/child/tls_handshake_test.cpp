// Handshakes of the SDK's TLS context with `openssl s_server` on 127.0.0.1,
// and the loading of the roots; each probe is a process of its own, since the
// roots are read once per process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_capture.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"

namespace {

namespace fs = std::filesystem;

bool openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  return testsupport::run_quietly(args);
}

// A CA and the leaves the cases need, made with the openssl tool.
struct Pki {
  explicit Pki(const fs::path& d) : dir(d) {
    std::ofstream(dir / "leaf.ext")
        << "subjectAltName=DNS:api.example.test,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
           "extendedKeyUsage=serverAuth\n";
    ok = openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj",
                  "/CN=Probe Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                  "keyUsage=critical,keyCertSign,cRLSign"}) &&
         leaf("ec", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, "2") &&
         leaf("rsa", {"-newkey", "rsa:2048"}, "2") && leaf("weak", {"-newkey", "rsa:1024"}, "2") &&
         leaf("expired", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, "-1") &&
         openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-keyout", p("self.key"), "-out", p("self.pem"), "-days", "2", "-subj",
                  "/CN=api.example.test", "-addext", "subjectAltName=DNS:api.example.test"});
  }
  // The matrix's chains: RSA-2048 and Ed25519 roots of their own, a P-384
  // leaf and the refused leaves, all trusted through one bundle.
  bool matrix() {
    bool made = ca("rsaca", {"-newkey", "rsa:2048"}) && ca("edca", {"-newkey", "ed25519"}) &&
                leaf("rsa2", {"-newkey", "rsa:2048"}, "2", "rsaca") &&
                leaf("p384", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"}, "2") &&
                leaf("ed25519", {"-newkey", "ed25519"}, "2", "edca") &&
                leaf("sha1", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, "2", "ca",
                     {"-sha1"}) &&
                openssl({"x509", "-in", p("ec.pem"), "-outform", "DER", "-out", p("ec.der")});
    if (!made) return false;
    // The leaf's last signature byte flipped.
    std::ifstream in(p("ec.der"), std::ios::binary);
    std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    der.back() = static_cast<char>(der.back() ^ 1);
    std::ofstream(p("flipped.der"), std::ios::binary) << der;
    std::ofstream bundle(p("bundle.pem"));
    for (const char* root : {"ca.pem", "rsaca.pem", "edca.pem"})
      bundle << std::ifstream(p(root)).rdbuf();
    bundle.close();
    std::filesystem::copy_file(p("ec.key"), p("flipped.key"));
    return openssl({"x509", "-inform", "DER", "-in", p("flipped.der"), "-out", p("flipped.pem")});
  }
  bool ca(const std::string& name, std::vector<std::string> key) {
    std::vector<std::string> req{"req",
                                 "-x509",
                                 "-nodes",
                                 "-keyout",
                                 p(name + ".key"),
                                 "-out",
                                 p(name + ".pem"),
                                 "-days",
                                 "2",
                                 "-subj",
                                 "/CN=" + name,
                                 "-addext",
                                 "basicConstraints=critical,CA:TRUE",
                                 "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"};
    req.insert(req.begin() + 2, key.begin(), key.end());
    return openssl(req);
  }
  bool leaf(const std::string& name, std::vector<std::string> key, const std::string& days,
            const std::string& issuer = "ca", std::vector<std::string> sign = {}) {
    std::vector<std::string> req{"req",  "-new",           "-nodes", "-keyout",    p(name + ".key"),
                                 "-out", p(name + ".csr"), "-subj",  "/CN=" + name};
    req.insert(req.begin() + 2, key.begin(), key.end());
    std::vector<std::string> x509{"x509",
                                  "-req",
                                  "-in",
                                  p(name + ".csr"),
                                  "-CA",
                                  p(issuer + ".pem"),
                                  "-CAkey",
                                  p(issuer + ".key"),
                                  "-CAcreateserial",
                                  "-out",
                                  p(name + ".pem"),
                                  "-days",
                                  days,
                                  "-extfile",
                                  p("leaf.ext")};
    x509.insert(x509.end(), sign.begin(), sign.end());
    return openssl(req) && openssl(x509);
  }
  std::string p(const std::string& f) const { return (dir / f).string(); }
  fs::path dir;
  bool ok = false;
};

// What a stock server offers, at the security level the leaves are made
// for, given to it outright wherever a row names nothing of its own: a
// system's configuration may put other groups first (a server answers a
// retry with the first of its own the client has), leave suites out or
// raise the level.
const std::vector<std::pair<std::string, std::string>> kStockOffer = {
    {"-groups", "X25519:P-256:X448:P-521:P-384:ffdhe2048:ffdhe3072:ffdhe4096:ffdhe6144:ffdhe8192"},
    {"-ciphersuites", "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256"},
    {"-cipher", "DEFAULT@SECLEVEL=2"},
};

// `openssl s_server` on a free loopback port, ended with the test.
class SServer {
 public:
  SServer(const Pki& pki, const std::string& leaf, std::vector<std::string> extra) {
    std::vector<std::string> argv{"openssl", "s_server",           "-accept", "127.0.0.1:0",
                                  "-cert",   pki.p(leaf + ".pem"), "-key",    pki.p(leaf + ".key")};
    for (const auto& [option, value] : kStockOffer)
      if (std::find(extra.begin(), extra.end(), option) == extra.end())
        argv.insert(argv.end(), {option, value});
    for (auto at = extra.begin(); at != extra.end(); ++at)
      if (*at == "-cipher" && at + 1 != extra.end() &&
          at[1].find("@SECLEVEL=") == std::string::npos)
        at[1] += "@SECLEVEL=2";
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Its input stays open until the end: the server stops at end of input.
    server_.emplace(testsupport::Command{.argv = std::move(argv)});
    // "ACCEPT 127.0.0.1:<port>", within what a loaded machine needs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server_->started()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      auto line = server_->next_line(left);
      if (!line) break;
      if (auto at = line->find("ACCEPT 127.0.0.1:"); at != std::string::npos) {
        port_ = std::stoi(line->substr(at + 17));
        return;
      }
    }
    if (!server_->started()) {
      why_ = "did not start: " + server_->error();
    } else if (server_->finished()) {
      why_ = testsupport::describe_status(server_->kill()) + ": " + server_->err();
    } else {
      why_ = "no ACCEPT line within 20 s: " + server_->err();
    }
    while (!why_.empty() && why_.back() == '\n') why_.pop_back();
  }
  int port() const { return port_; }
  // Why there is no port: how the server ended and what it said.
  const std::string& why() const { return why_; }

 private:
  std::optional<testsupport::Child> server_;
  int port_ = 0;
  std::string why_;
};

std::string probe(const std::map<std::string, std::string>& env,
                  const std::vector<std::string>& args, const fs::path& out) {
  auto e = testsupport::child_environment(env);
  std::erase_if(e, [&](const std::string& kv) {
    return (kv.starts_with("SSL_CERT_FILE=") && !env.contains("SSL_CERT_FILE")) ||
           (kv.starts_with("SSL_CERT_DIR=") && !env.contains("SSL_CERT_DIR"));
  });
  std::vector<std::string> argv{TLS_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run_capture(argv, e, out).value_or("probe failed");
}

// Whether the openssl tool's library has a suite for `list`: some systems
// build or ship it without the finite-field DHE suites, and then no server
// of its own can offer one, whatever its configuration says.
bool tool_has_suite(const std::string& list) {
  return testsupport::run({.argv = {"openssl", "ciphers", list}}).exited(0);
}

// A peer that answers the first hello with a TLS 1.2 ServerHello picking
// `suite`, then reads until the client hangs up: what the client makes of a
// suite it never offered, where no real server can be made to offer it.
class PickingPeer {
 public:
  explicit PickingPeer(std::uint16_t suite) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 1) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, suite] { serve(suite); });
  }
  ~PickingPeer() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  // Bounded by what a loaded machine needs; false when the client went.
  static bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  }
  static bool read_exact(int fd, unsigned char* to, std::size_t n) {
    while (n > 0) {
      if (!readable(fd, 20000)) return false;
      ssize_t got = ::read(fd, to, n);
      if (got <= 0) return false;
      to += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  void serve(std::uint16_t suite) {
    if (!readable(fd_, 20000)) return;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    unsigned char head[5];
    std::vector<unsigned char> hello;
    if (read_exact(c, head, sizeof head) && head[0] == 22) {
      hello.resize(static_cast<std::size_t>(head[3]) << 8 | head[4]);
      if (read_exact(c, hello.data(), hello.size())) {
        // Version 1.2, a random without the downgrade mark, no session,
        // the suite, no compression, and the renegotiation extension.
        std::vector<unsigned char> body{3, 3};
        body.insert(body.end(), 32, 0x5a);
        body.insert(body.end(),
                    {0, static_cast<unsigned char>(suite >> 8),
                     static_cast<unsigned char>(suite & 0xff), 0, 0, 5, 0xff, 0x01, 0, 1, 0});
        std::vector<unsigned char> record{22,
                                          3,
                                          3,
                                          0,
                                          static_cast<unsigned char>(body.size() + 4),
                                          2,
                                          0,
                                          0,
                                          static_cast<unsigned char>(body.size())};
        record.insert(record.end(), body.begin(), body.end());
        if (::write(c, record.data(), record.size()) == static_cast<ssize_t>(record.size())) {
          unsigned char rest[512];
          while (readable(c, 10000) && ::read(c, rest, sizeof rest) > 0) {
          }
        }
      }
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

class TlsHandshake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir();
    pki_ = new Pki(dir_->path());
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete dir_;
  }
  std::string connect(const std::string& leaf, std::vector<std::string> server,
                      const std::string& name = "api.example.test",
                      std::map<std::string, std::string> env = {}) {
    SServer s(*pki_, leaf, std::move(server));
    if (s.port() == 0) return "no server: " + s.why();
    if (!env.contains("SSL_CERT_FILE")) env["SSL_CERT_FILE"] = pki_->p("ca.pem");
    return probe(env, {"connect", name, std::to_string(s.port())}, dir_->path() / "out.txt");
  }
  static testsupport::TempDir* dir_;
  static Pki* pki_;
};
testsupport::TempDir* TlsHandshake::dir_ = nullptr;
Pki* TlsHandshake::pki_ = nullptr;

TEST_F(TlsHandshake, EachAllowedSuiteAlone) {
  ASSERT_TRUE(pki_->ok);
  struct Case {
    std::string leaf;
    std::vector<std::string> server;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"ec",
       {"-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"},
       "ok TLSv1.3 TLS_AES_256_GCM_SHA384\n"},
      {"ec",
       {"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"},
       "ok TLSv1.3 TLS_AES_128_GCM_SHA256\n"},
      {"ec",
       {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"},
       "ok TLSv1.2 ECDHE-ECDSA-AES256-GCM-SHA384\n"},
      {"ec",
       {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"},
       "ok TLSv1.2 ECDHE-ECDSA-AES128-GCM-SHA256\n"},
      {"rsa",
       {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"},
       "ok TLSv1.2 ECDHE-RSA-AES256-GCM-SHA384\n"},
      {"rsa",
       {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"},
       "ok TLSv1.2 ECDHE-RSA-AES128-GCM-SHA256\n"},
      {"rsa",
       {"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"},
       "ok TLSv1.2 ECDHE-RSA-CHACHA20-POLY1305\n"},
      // A group offered second is reached by a HelloRetryRequest.
      {"ec", {"-tls1_3", "-groups", "P-384"}, "ok TLSv1.3 TLS_AES_256_GCM_SHA384\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(connect(c.leaf, c.server), c.want) << c.server.back();
}

TEST_F(TlsHandshake, RefusedSuitesVersionsGroupsAndKeys) {
  ASSERT_TRUE(pki_->ok);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"ec", {"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}},
      {"ec", {"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"}},
      {"ec", {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}},
      {"ec", {"-tls1_3", "-groups", "ffdhe2048"}},
      {"rsa", {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}},
      {"weak", {"-cipher", "DEFAULT@SECLEVEL=0"}},
  };
  const char* ci = std::getenv("CI");
  for (const auto& [leaf, server] : cases) {
    auto named = std::find(server.begin(), server.end(), "-cipher");
    if (named != server.end() && !tool_has_suite(named[1])) {
      // The picking peer below still shows the client's refusal.
      if (ci != nullptr && *ci != '\0')
        ADD_FAILURE() << "the openssl tool has no " << named[1] << " suite to serve";
      else
        std::printf("note: the openssl tool has no %s suite; that row is not served\n",
                    named[1].c_str());
      continue;
    }
    auto r = connect(leaf, server);
    EXPECT_TRUE(r.starts_with("fail ")) << leaf << " " << server.back() << ": " << r;
  }
  // A server that picks a DHE suite the client never offered is refused for
  // that, not for anything later in the handshake.
  PickingPeer peer(0x009e);  // TLS_DHE_RSA_WITH_AES_128_GCM_SHA256
  ASSERT_NE(peer.port(), 0);
  auto r =
      probe({{"SSL_CERT_FILE", pki_->p("ca.pem")}},
            {"connect", "api.example.test", std::to_string(peer.port())}, dir_->path() / "out.txt");
  EXPECT_TRUE(r.starts_with("fail handshake: ") && r.find("wrong cipher returned") != r.npos) << r;
}

TEST_F(TlsHandshake, PeerVerification) {
  ASSERT_TRUE(pki_->ok);
  EXPECT_EQ(connect("ec", {}, "127.0.0.1"), "ok TLSv1.3 TLS_AES_256_GCM_SHA384\n");
  EXPECT_EQ(connect("ec", {}, "other.example.test"), "fail hostname mismatch\n");
  EXPECT_EQ(connect("ec", {}, "127.0.0.2"), "fail IP address mismatch\n");
  EXPECT_EQ(connect("expired", {}), "fail certificate has expired\n");
  EXPECT_EQ(connect("self", {}), "fail self-signed certificate\n");
  // Trusting only the self-signed leaf's bundle leaves the CA's leaves unknown.
  EXPECT_EQ(connect("ec", {}, "api.example.test", {{"SSL_CERT_FILE", pki_->p("self.pem")}}),
            "fail unable to get local issuer certificate\n");
}

TEST_F(TlsHandshake, EmptyRootsFailEveryHandshakeAndSayWhy) {
  ASSERT_TRUE(pki_->ok);
  const auto empty = dir_->path() / "empty.pem";
  std::ofstream(empty).flush();
  EXPECT_EQ(connect("ec", {}, "api.example.test", {{"SSL_CERT_FILE", empty.string()}}),
            "fail unable to get local issuer certificate\n"
            "warn: no native root CA certificates found!\n");
}

TEST_F(TlsHandshake, RootSources) {
  ASSERT_TRUE(pki_->ok);
  const auto out = dir_->path() / "roots.txt";
  auto read = [](const std::string& f) {
    std::ifstream in(f);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // A block that is base64 but no certificate, between two good ones.
  const auto mixed = dir_->path() / "mixed.pem";
  std::ofstream(mixed) << read(pki_->p("self.pem"))
                       << "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n"
                          "-----END CERTIFICATE-----\n"
                       << "-----BEGIN CERTIFICATE-----\n%%%\n-----END CERTIFICATE-----\n"
                       << read(pki_->p("ca.pem"));
  const auto dir = dir_->path() / "certs";
  fs::create_directories(dir);
  fs::copy_file(pki_->p("ca.pem"), dir / "a.pem", fs::copy_options::overwrite_existing);
  fs::copy_file(pki_->p("self.pem"), dir / "b.pem", fs::copy_options::overwrite_existing);
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{{"SSL_CERT_FILE", mixed.string()}},
       "roots 3\nwarn: native root CA certificate loading errors: [\"certificate 3 of " +
           mixed.string() + " is not valid base64\"]\n"},
      {{{"SSL_CERT_DIR", dir.string()}}, "roots 2\n"},
      {{{"SSL_CERT_FILE", pki_->p("ca.pem")}, {"SSL_CERT_DIR", dir.string()}}, "roots 1\n"},
      {{{"SSL_CERT_FILE", (dir_->path() / "missing.pem").string()}},
       "roots 0\nwarn: native root CA certificate loading errors: [\"cannot read " +
           (dir_->path() / "missing.pem").string() +
           ": No such file or directory\"]\nwarn: no native root CA certificates found!\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(probe(c.env, {"roots"}, out), c.want);
  // The block that does not parse is skipped; the CA after it still counts.
  EXPECT_EQ(connect("ec", {}, "api.example.test", {{"SSL_CERT_FILE", mixed.string()}}),
            "ok TLSv1.3 TLS_AES_256_GCM_SHA384\n"
            "warn: native root CA certificate loading errors: [\"certificate 3 of " +
                mixed.string() + " is not valid base64\"]\n");
}

// With the system's roots (neither variable set, or one naming the system's
// own bundle or folder), the store starts empty and a verification reads
// from the system's hashed folder the one root it needs (a system root,
// which verifies as itself), on the program's crypto alone; a file named by
// SSL_CERT_FILE is still read whole up front.
TEST(TlsRoots, TheSystemsRootsAreReadFromTheHashedFolderOnlyAsNeeded) {
  const fs::path folder = "/etc/ssl/certs";
  std::vector<fs::path> hashed;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() == 10 && name.ends_with(".0")) hashed.push_back(e.path());
  }
  std::sort(hashed.begin(), hashed.end());
  // A subject of its own: no second root under the same hash.
  auto root = std::find_if(hashed.begin(), hashed.end(), [](const fs::path& p) {
    return !fs::exists(p.parent_path() / (p.stem().string() + ".1"));
  });
  ASSERT_NE(root, hashed.end()) << "no hashed system roots in " << folder;
  testsupport::TempDir dir;
  const auto out = dir.path() / "out.txt";
  EXPECT_EQ(probe({}, {"store", root->string()}, out), "store 0\nverify ok\nstore 1\n");
  // Read in the verifying context's library context, not the default one.
  EXPECT_EQ(probe({}, {"store", root->string(), "null"}, out), "store 0\nverify ok\nstore 1\n");
  // The variables naming the system's own bundle or folder change nothing.
  for (const auto& [name, value] :
       std::map<std::string, std::string>{{"SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt"},
                                          {"SSL_CERT_DIR", folder.string()}})
    EXPECT_EQ(probe({{name, value}}, {"store", root->string()}, out),
              "store 0\nverify ok\nstore 1\n")
        << name;
  EXPECT_EQ(probe({{"SSL_CERT_FILE", root->string()}}, {"store", root->string()}, out),
            "store 1\nverify ok\nstore 1\n");
}

// The stream over a real socket: handshake, a request and the whole answer
// through the Asio algorithms, and the two ways a handshake fails.
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include "ozm_tolvek_http_client/client/tls_stream.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Exchange {
  std::string handshake;  // "ok" or the error
  std::string answer;
};

// `trust`: a bundle to verify the peer with instead of the process's roots.
Exchange exchange(int port, const std::string& trust) {
  Exchange out;
  asio::io_context io;
  auto run = [&]() -> asio::awaitable<void> {
    tcp::socket socket(io);
    auto connecting = socket.async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
        asio::as_tuple(asio::use_awaitable));
    auto [cec] = co_await std::move(connecting);
    if (cec) {
      out.handshake = "connect: " + cec.message();
      co_return;
    }
    auto ctx = ozm_tolvek_http_client::client::tls::make_tls_context();
    SSL* ssl = SSL_new(ctx->get());
    if (!trust.empty()) {
      X509_STORE* store = X509_STORE_new();
      X509_STORE_load_file(store, trust.c_str());
      SSL_set1_verify_cert_store(ssl, store);
      X509_STORE_free(store);
    }
    (void)ozm_tolvek_http_client::client::tls::set_server_name(ssl, "api.example.test");
    ozm_tolvek_http_client::client::tls::TlsStream<tcp::socket> tls(std::move(socket), ssl);
    auto shaking = tls.handshake();
    auto shaken = co_await std::move(shaking);
    out.handshake = shaken ? "ok" : shaken.error();
    if (!shaken) co_return;
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    auto writing =
        asio::async_write(tls, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
    auto [wec, wn] = co_await std::move(writing);
    if (wec) co_return;
    std::string answer(64 * 1024, '\0');
    auto reading = asio::async_read(tls, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
    auto [rec, rn] = co_await std::move(reading);
    out.answer = answer.substr(0, rn) + "|" + (rec == asio::error::eof ? "eof" : rec.message());
  };
  asio::co_spawn(io, run(), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run_for(std::chrono::seconds(20));
  return out;
}

}  // namespace

TEST_F(TlsHandshake, StreamCarriesARequestAndItsAnswer) {
  ASSERT_TRUE(pki_->ok);
  SServer server(*pki_, "ec", {"-www"});
  ASSERT_NE(server.port(), 0) << server.why();
  auto e = exchange(server.port(), pki_->p("ca.pem"));
  EXPECT_EQ(e.handshake, "ok");
  EXPECT_TRUE(e.answer.starts_with("HTTP/1.0 200 ok\r\n")) << e.answer.substr(0, 80);
  // The server's closing alert reads as the end of the stream.
  EXPECT_TRUE(e.answer.ends_with("|eof"))
      << e.answer.substr(e.answer.size() > 80 ? e.answer.size() - 80 : 0);
}

TEST_F(TlsHandshake, StreamHandshakeFailures) {
  ASSERT_TRUE(pki_->ok);
  {
    SServer server(*pki_, "ec", {"-www"});
    ASSERT_NE(server.port(), 0) << server.why();
    // The process's own roots do not hold the test CA.
    auto e = exchange(server.port(), pki_->p("self.pem"));
    EXPECT_EQ(e.handshake, "certificate verify failed: unable to get local issuer certificate");
  }
  // A peer that reads the hello and ends the stream.
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::thread closer([&] {
    tcp::socket s(io);
    boost::system::error_code ec;
    acceptor.accept(s, ec);
    char hello[4096];
    s.read_some(asio::buffer(hello), ec);
    s.shutdown(tcp::socket::shutdown_send, ec);
    s.read_some(asio::buffer(hello), ec);  // until the client gives up
  });
  auto e = exchange(acceptor.local_endpoint().port(), pki_->p("ca.pem"));
  closer.join();
  EXPECT_EQ(e.handshake, "tls handshake eof");
}

#include "ozm_tolvek_http_client/client/any_stream.h"
#include "support/server_process.h"
#include "support/source_path.h"

// TLS inside TLS, as through an https proxy: the outer session ends at a
// relay, the inner one at the server behind it.
TEST_F(TlsHandshake, TlsInsideTls) {
  ASSERT_TRUE(pki_->ok);
  namespace t = ozm_tolvek_http_client::client::tls;
  using ozm_tolvek_http_client::client::AnyStream;
  SServer server(*pki_, "ec", {"-www"});
  ASSERT_NE(server.port(), 0) << server.why();
  const std::string relay_script =
      (testsupport::source_dir(__FILE__).parent_path() / "support" / "tls_relay.py").string();
  testsupport::ServerProcess relay({"/usr/bin/python3", relay_script, pki_->p("rsa.pem"),
                                    pki_->p("rsa.key"), std::to_string(server.port())});
  ASSERT_NE(relay.port(), 0);

  auto trusting = [&](SSL_CTX* ctx) {
    SSL* ssl = SSL_new(ctx);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_load_file(store, pki_->p("ca.pem").c_str());
    SSL_set1_verify_cert_store(ssl, store);
    X509_STORE_free(store);
    (void)t::set_server_name(ssl, "api.example.test");
    return ssl;
  };
  std::string outer_cipher, inner_cipher, answer, failure;
  asio::io_context io;
  auto run = [&]() -> asio::awaitable<void> {
    auto ctx = t::make_tls_context();
    tcp::socket socket(io);
    auto connecting = socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                         static_cast<unsigned short>(relay.port())),
                                           asio::as_tuple(asio::use_awaitable));
    auto [cec] = co_await std::move(connecting);
    if (cec) co_return;
    t::TlsStream<AnyStream> outer(AnyStream(std::move(socket)), trusting(ctx->get()));
    auto a = outer.handshake();
    if (auto r = co_await std::move(a); !r) {
      failure = "outer: " + r.error();
      co_return;
    }
    outer_cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(outer.native_handle()));
    t::TlsStream<AnyStream> inner(AnyStream(std::move(outer)), trusting(ctx->get()));
    auto b = inner.handshake();
    if (auto r = co_await std::move(b); !r) {
      failure = "inner: " + r.error();
      co_return;
    }
    inner_cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(inner.native_handle()));
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    auto w = asio::async_write(inner, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
    co_await std::move(w);
    std::string buf(64 * 1024, '\0');
    auto r = asio::async_read(inner, asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    auto [rec, rn] = co_await std::move(r);
    answer = buf.substr(0, rn);
  };
  asio::co_spawn(io, run(), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run_for(std::chrono::seconds(20));
  EXPECT_EQ(failure, "");
  // Two sessions, each with a handshake of its own: the relay holds the RSA
  // leaf, the server behind it the EC one.
  EXPECT_EQ(outer_cipher, "TLS_AES_256_GCM_SHA384");
  EXPECT_EQ(inner_cipher, "TLS_AES_256_GCM_SHA384");
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 ok\r\n")) << answer.substr(0, 80);
}

// The matrix: every suite, group and certificate type the SDK allows against
// a stock `openssl s_server`, with the null provider in the probe's default
// library context so that nothing but the SDK's own provider does crypto.
class TlsMatrix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir();
    pki_ = new Pki(dir_->path());
    made_ = pki_->ok && pki_->matrix();
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete dir_;
  }
  static std::string connect(const std::string& leaf, std::vector<std::string> server,
                             const std::string& name = "api.example.test",
                             const std::string& roots = "bundle.pem") {
    SServer s(*pki_, leaf, std::move(server));
    if (s.port() == 0) return "no server: " + s.why();
    return probe({{"SSL_CERT_FILE", pki_->p(roots)}},
                 {"matrix", name, std::to_string(s.port()), "null"}, dir_->path() / "out.txt");
  }
  static testsupport::TempDir* dir_;
  static Pki* pki_;
  static bool made_;
};
testsupport::TempDir* TlsMatrix::dir_ = nullptr;
Pki* TlsMatrix::pki_ = nullptr;
bool TlsMatrix::made_ = false;

// The key and digest of each leaf's handshake signature, as the client
// reads them back.
const std::map<std::string, std::string> kSignatureOf = {
    {"ec", "id-ecPublicKey/SHA256"},
    {"p384", "id-ecPublicKey/SHA384"},
    {"rsa2", "RSASSA-PSS/SHA256"},
    {"ed25519", "ED25519/-"},
};
// The client's name for each group the servers are given.
const std::vector<std::pair<std::string, std::string>> kClassicGroups = {
    {"X25519", "x25519"}, {"P-256", "secp256r1"}, {"P-384", "secp384r1"}};

TEST_F(TlsMatrix, Tls13EachSuiteGroupAndCertificate) {
  ASSERT_TRUE(made_);
  // The client's first share is the hybrid, which a stock server lacks: each
  // of these is reached by a HelloRetryRequest.
  for (const std::string suite : {"TLS_AES_256_GCM_SHA384", "TLS_AES_128_GCM_SHA256"})
    for (const auto& [group, read_back] : kClassicGroups)
      for (const auto& [leaf, signature] : kSignatureOf)
        EXPECT_EQ(connect(leaf, {"-tls1_3", "-ciphersuites", suite, "-groups", group}),
                  "ok TLSv1.3 " + suite + " " + read_back + " " + signature + "\n")
            << leaf << " " << suite << " " << group;
}

TEST_F(TlsMatrix, Tls12EachSuiteAndGroup) {
  ASSERT_TRUE(made_);
  const std::vector<std::pair<std::string, std::string>> suites = {
      {"ECDHE-ECDSA-AES256-GCM-SHA384", "ec"},   {"ECDHE-ECDSA-AES128-GCM-SHA256", "ec"},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", "p384"}, {"ECDHE-RSA-AES256-GCM-SHA384", "rsa2"},
      {"ECDHE-RSA-AES128-GCM-SHA256", "rsa2"},   {"ECDHE-RSA-CHACHA20-POLY1305", "rsa2"},
  };
  for (const auto& [suite, leaf] : suites)
    for (const auto& [group, read_back] : kClassicGroups) {
      // TLS 1.2 names the scheme by digest alone: P-384 keys sign with the
      // client's first ECDSA choice too.
      const std::string signature =
          leaf == "p384" ? "id-ecPublicKey/SHA256" : kSignatureOf.at(leaf);
      EXPECT_EQ(connect(leaf, {"-tls1_2", "-cipher", suite, "-groups", group}),
                "ok TLSv1.2 " + suite + " " + read_back + " " + signature + "\n")
          << leaf << " " << suite << " " << group;
    }
}

TEST_F(TlsMatrix, RefusalsCarryTheirVerifyResult) {
  ASSERT_TRUE(made_);
  struct Case {
    std::string what, leaf;
    std::vector<std::string> server;
    std::string name, roots;
    int result;
  };
  const std::vector<Case> cases = {
      {"unknown CA",
       "ec",
       {},
       "api.example.test",
       "self.pem",
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"wrong host", "ec", {}, "other.example.test", "bundle.pem", X509_V_ERR_HOSTNAME_MISMATCH},
      {"expired", "expired", {}, "api.example.test", "bundle.pem", X509_V_ERR_CERT_HAS_EXPIRED},
      {"flipped signature byte",
       "flipped",
       {},
       "api.example.test",
       "bundle.pem",
       X509_V_ERR_CERT_SIGNATURE_FAILURE},
      {"RSA-1024 leaf",
       "weak",
       {"-cipher", "DEFAULT@SECLEVEL=0"},
       "api.example.test",
       "bundle.pem",
       X509_V_ERR_EE_KEY_TOO_SMALL},
      {"SHA-1 signed leaf",
       "sha1",
       {"-cipher", "DEFAULT@SECLEVEL=0"},
       "api.example.test",
       "bundle.pem",
       X509_V_ERR_CA_MD_TOO_WEAK},
  };
  for (const auto& c : cases) {
    const std::string got = connect(c.leaf, c.server, c.name, c.roots);
    EXPECT_TRUE(got.starts_with("fail " + std::to_string(c.result) + " ")) << c.what << ": " << got;
  }
}

TEST_F(TlsMatrix, HybridWithAServerLoadingOurModule) {
#if defined(OZMLC_MODULE_SANITIZED)
  GTEST_SKIP() << "a sanitized module does not load into the uninstrumented tool";
#endif
  ASSERT_TRUE(made_);
  EXPECT_EQ(connect("ec", {"-tls1_3", "-provider-path", OZMLC_MODULE_DIR, "-provider", "ozmlc",
                           "-provider", "default", "-groups", "X25519MLKEM768"}),
            "ok TLSv1.3 TLS_AES_256_GCM_SHA384 X25519MLKEM768 id-ecPublicKey/SHA256\n");
}

TEST_F(TlsMatrix, AStockServerGetsARetryToX25519) {
  ASSERT_TRUE(made_);
  // A stock server's groups lack the hybrid the client's one share is for.
  EXPECT_EQ(connect("ec", {"-tls1_3"}),
            "ok TLSv1.3 TLS_AES_256_GCM_SHA384 x25519 id-ecPublicKey/SHA256\n");
}
