// The environment's proxy rules, each set of variables in a child process of
// its own, so no test changes its own environment.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_capture.h"
#include "support/temp_dir.h"

namespace {

// The names cleared from the child's environment unless a case sets them. REQUEST_METHOD is among
// them because its mere presence turns the proxy variables off.
const char* const kProxyVariables[] = {"ALL_PROXY",  "all_proxy",   "HTTP_PROXY",
                                       "http_proxy", "HTTPS_PROXY", "https_proxy",
                                       "NO_PROXY",   "no_proxy",    "REQUEST_METHOD"};

// The child's lines for `destinations` under exactly the proxy variables given.
std::vector<std::string> routes(const std::map<std::string, std::string>& vars,
                                const std::vector<std::string>& destinations,
                                const std::filesystem::path& out) {
  auto env = testsupport::child_environment(vars);
  std::erase_if(env, [&](const std::string& kv) {
    // Entries have the form NAME=value; matching with the '=' keeps longer names that merely begin
    // alike. A variable the case sets itself stays, even with an empty value.
    for (const char* v : kProxyVariables)
      if (kv.starts_with(std::string(v) + "=") && !vars.contains(v)) return true;
    return false;
  });
  // The child prints one line for each destination, in the order given, and then its logged
  // events.
  std::vector<std::string> argv{PROXY_ENV_CHILD};
  argv.insert(argv.end(), destinations.begin(), destinations.end());
  auto text = testsupport::run_capture(argv, env, out);
  // No case expects this line, so a child that could not be run shows as a mismatch rather than as
  // an empty result.
  if (!text) return {"failed"};
  std::vector<std::string> lines;
  std::istringstream in(*text);
  // getline yields no extra empty entry for the newline that ends the output.
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace

TEST(ProxyEnvironment, Rules) {
  testsupport::TempDir dir;
  // One output file serves all the cases, which works because they run one after another.
  const auto out = dir.path() / "routes.txt";
  // `want` holds one line for each destination, followed by any event lines. The whole list is
  // compared, so an unexpected warning fails a case too.
  struct Case {
    std::string name;
    std::map<std::string, std::string> vars;
    std::vector<std::string> destinations;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, {"http://a.example/", "https://a.example/"}, {"direct", "direct"}},
      {"https proxy with credentials and no-proxy",
       {{"HTTPS_PROXY", "http://u:pw@127.0.0.1:3128"}, {"NO_PROXY", "localhost,.internal"}},
       {"https://a.example/", "https://svc.internal/", "https://localhost/", "http://a.example/"},
       {"http://127.0.0.1:3128 Basic dTpwdw==", "direct", "direct", "direct"}},
      {"upper case wins",
       {{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}},
       {"https://a.example/"},
       {"http://upper:1"}},
      {"lower case alone",
       {{"https_proxy", "http://lower:2"}},
       {"https://a.example/"},
       {"http://lower:2"}},
      {"a set empty upper-case value ends the search",
       {{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:2"}},
       {"http://a.example/"},
       {"direct"}},
      {"all proxy alone",
       {{"ALL_PROXY", "http://all:1"}},
       {"http://a.example/", "https://a.example/"},
       {"http://all:1", "http://all:1"}},
      {"REQUEST_METHOD set, even empty, turns the environment off",
       {{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", ""}},
       {"http://a.example/"},
       {"direct"}},
      {"no_proxy lower case, and a range",
       {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}},
       {"http://10.1.2.3/", "http://host.example/"},
       {"direct", "http://p:1"}},
      {"a non-UTF-8 upper-case value counts as unset",
       {{"HTTP_PROXY", "http://p\xff:1"}, {"http_proxy", "http://lower:2"}},
       {"http://a.example/"},
       {"http://lower:2"}},
      {"another scheme counts as unset, warned by name only",
       {{"HTTPS_PROXY", "socks5://u:hunter2@p:1080"}},
       {"https://a.example/"},
       {"direct",
        "event: HTTPS_PROXY holds a proxy URL that is not an http or https URL; it is not used"}},
      {"metadata and container addresses go direct whatever the variables say",
       {{"HTTP_PROXY", "http://p:1"}},
       {"http://169.254.169.254/latest/api/token", "http://127.0.0.1:9/", "http://localhost/",
        "http://[fe80::1]/"},
       {"direct", "direct", "direct", "direct"}},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure, since the check below is the same line for every case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(routes(c.vars, c.destinations, out), c.want);
  }
}
