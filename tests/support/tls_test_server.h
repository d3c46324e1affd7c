// TLS for tests: a throw-away CA and server certificate made with the
// openssl tool, and the HTTPS/HTTP/2 server of h2_server.js run with node.
//
//   testsupport::TestCa ca(dir, {"api.example.test"});   // ca.ca_file(): for SSL_CERT_FILE
//   testsupport::NodeTlsServer server(ca);                 // server.port()
//   ... auto lines = server.wait_for_records(1, 5s);       // one JSON text per request
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_capture.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "source_path.h"

namespace testsupport {

// Runs a program with arguments (no shell); true on exit status 0. Otherwise
// the test fails there, naming the program and how it ended.
inline bool run_quietly(const std::vector<std::string>& argv) {
  auto r = run({.argv = argv});
  if (r.exited(0)) return true;
  ADD_FAILURE() << (argv.empty() ? std::string() : argv[0]) << ": " << r.describe() << ": "
                << r.err;
  return false;
}

class TestCa {
 public:
  TestCa(const std::filesystem::path& dir, const std::vector<std::string>& hosts) : dir_(dir) {
    std::string san = "subjectAltName=";
    for (size_t i = 0; i < hosts.size(); ++i) san += (i ? ",DNS:" : "DNS:") + hosts[i];
    write_file(dir / "leaf.ext",
               san +
                   "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\nsubjectKeyIdentifier=hash\n"
                   "authorityKeyIdentifier=keyid,issuer\n");
    auto p = [&](const char* name) { return (dir / name).string(); };
    ok_ = run_quietly({"openssl",
                       "req",
                       "-x509",
                       "-newkey",
                       "ec",
                       "-pkeyopt",
                       "ec_paramgen_curve:P-256",
                       "-nodes",
                       "-keyout",
                       p("ca.key"),
                       "-out",
                       p("ca.pem"),
                       "-days",
                       "2",
                       "-subj",
                       "/CN=Morvane Test CA",
                       "-addext",
                       "basicConstraints=critical,CA:TRUE",
                       "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign"}) &&
          run_quietly({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                       "-nodes", "-keyout", p("server.key"), "-out", p("server.csr"), "-subj",
                       "/CN=test server"}) &&
          run_quietly({"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"),
                       "-CAkey", p("ca.key"), "-CAcreateserial", "-out", p("server.pem"), "-days",
                       "2", "-extfile", p("leaf.ext")});
  }
  bool ok() const { return ok_; }
  // Another server certificate of this CA, for `subject` ("/CN=...") with
  // the extension lines `ext` (without subjectAltName it names no host but
  // its subject's): <name>.pem with <name>.key. False when the tool failed.
  bool issue(const std::string& name, const std::string& subject, const std::string& ext) const {
    write_file(dir_ / (name + ".ext"),
               ext +
                   "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\n");
    auto p = [&](const std::string& suffix) { return (dir_ / (name + suffix)).string(); };
    return run_quietly({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", p(".key"), "-out", p(".csr"), "-subj", subject}) &&
           run_quietly({"openssl", "x509", "-req", "-in", p(".csr"), "-CA", ca_file().string(),
                        "-CAkey", (dir_ / "ca.key").string(), "-CAcreateserial", "-out", p(".pem"),
                        "-days", "2", "-extfile", p(".ext")});
  }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  std::filesystem::path key_file() const { return dir_ / "server.key"; }
  std::filesystem::path cert_file() const { return dir_ / "server.pem"; }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

class NodeTlsServer {
 public:
  // The script lies beside this header in the source tree.
  explicit NodeTlsServer(const TestCa& ca)
      : server_({"node", (testsupport::source_dir(__FILE__) / "h2_server.js").string(),
                 ca.key_file().string(), ca.cert_file().string()}) {}

  int port() const { return server_.port(); }

  // The JSON lines of the first `n` requests; fewer when time runs out.
  std::vector<std::string> wait_for_records(size_t n, std::chrono::milliseconds timeout) {
    server_.read_lines(records_, n, timeout);
    return records_;
  }

 private:
  ServerProcess server_;
  std::vector<std::string> records_;
};

}  // namespace testsupport
