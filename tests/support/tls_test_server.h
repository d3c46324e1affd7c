// TLS for tests: a throw-away CA and server certificate made with the
// openssl tool, and the HTTPS/HTTP/2 server of h2_server.js run with node.
//
//   testsupport::TestCa ca(dir, {"api.example.test"});   // ca.ca_file(): for SSL_CERT_FILE
//   testsupport::NodeTlsServer server(ca);                 // server.port()
//   ... auto lines = server.wait_for_records(1, 5s);       // one JSON text per request
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace testsupport {

// Runs a program with arguments (no shell); true on exit status 0.
inline bool run_quietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class TestCa {
 public:
  TestCa(const std::filesystem::path& dir, const std::vector<std::string>& hosts) : dir_(dir) {
    std::string san = "subjectAltName=";
    for (size_t i = 0; i < hosts.size(); ++i) san += (i ? ",DNS:" : "DNS:") + hosts[i];
    write_file(dir / "leaf.ext", san + "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                       "extendedKeyUsage=serverAuth\nsubjectKeyIdentifier=hash\n"
                                       "authorityKeyIdentifier=keyid,issuer\n");
    auto p = [&](const char* name) { return (dir / name).string(); };
    ok_ = run_quietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                       "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=Morvane Test CA",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign"}) &&
          run_quietly({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                       p("server.key"), "-out", p("server.csr"), "-subj", "/CN=test server"}) &&
          run_quietly({"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                       "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("leaf.ext")});
  }
  bool ok() const { return ok_; }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  std::filesystem::path key_file() const { return dir_ / "server.key"; }
  std::filesystem::path cert_file() const { return dir_ / "server.pem"; }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

class NodeTlsServer {
 public:
  explicit NodeTlsServer(const TestCa& ca) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    // Beside this header in the source tree.
    std::string script = (std::filesystem::path(__FILE__).parent_path() / "h2_server.js").string();
    std::vector<std::string> argv = {"node", script, ca.key_file().string(), ca.cert_file().string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (posix_spawnp(&pid_, "node", &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (pid_ > 0) {
      auto first = next_line(std::chrono::seconds(20));
      if (!first.empty()) port_ = std::atoi(first.c_str());
    }
  }
  ~NodeTlsServer() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        usleep(20000);
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  NodeTlsServer(const NodeTlsServer&) = delete;
  NodeTlsServer& operator=(const NodeTlsServer&) = delete;

  int port() const { return port_; }

  // The JSON lines of the first `n` requests; fewer when time runs out.
  std::vector<std::string> wait_for_records(size_t n, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (records_.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      auto line = next_line(left);
      if (line.empty()) break;
      records_.push_back(line);
    }
    return records_;
  }

 private:
  std::string next_line(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  int port_ = 0;
  std::string buf_;
  std::vector<std::string> records_;
};

}  // namespace testsupport
