// validate_studio against a fake HTTPS management endpoint on 127.0.0.1,
// reached through the HTTP client's test host map and a test CA.
#include <gmock/gmock.h>

#include "commands/validate.h"
#include "commands_test_support.h"
#include "support/server_process.h"
#include "support/tls_test_server.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Serves as both the name in the test certificate and the key of the host map. It has to match the
// host that validate_studio asks for the us-west-2 addresses built by monitor(); otherwise the
// request would not reach the fake server.
constexpr const char* kManagementHost = "management.morvane.us-west-2.ozmapis.com";

// Answers by the monitor name in the request path; prints its port, then
// one line per request.
constexpr const char* kServerScript = R"JS(
'use strict';
const fs = require('fs');
const https = require('https');
const [key, cert] = process.argv.slice(2);
const replies = {
  ok: [200, 'application/json', '{"redirectUrl":"https://login.example/x"}'],
  none: [200, 'application/json', '{}'],
  capital: [200, 'application/json', '{"RedirectUrl":"https://login.example/x"}'],
  missing: [404, 'application/json', '{"message":"no such monitor"}'],
  broken: [500, 'application/json', '{"message":"internal"}'],
  html: [200, 'text/html', '<!doctype html><html><body>hello</body></html>'],
  array: [200, 'application/json', '["redirectUrl"]'],
};
const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
  process.stdout.write(req.method + ' ' + req.url + '\n');
  const m = /^\/2023-10-12\/monitor-sessions\/([^/]+)\/login-info/.exec(req.url);
  const reply = m && replies[m[1]];
  if (m && m[1] === 'silent') return;  // never answers
  if (!reply) { res.statusCode = 400; res.end('{}'); return; }
  res.statusCode = reply[0];
  res.setHeader('content-type', reply[1]);
  res.end(reply[2]);
});
server.listen(0, '127.0.0.1', () => process.stdout.write(server.address().port + '\n'));
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
)JS";

class FakeManagement {
 public:
  // The key comes before the certificate because the script unpacks its arguments in that order.
  FakeManagement(const testsupport::TestCa& ca, const std::filesystem::path& script)
      : server_({"node", script.string(), ca.key_file().string(), ca.cert_file().string()}) {}
  int port() const { return server_.port(); }
  // Gives the next request line, such as "GET /path", and an empty string when none arrives in
  // time; the test for requests that must not happen relies on this.
  std::string next_line(std::chrono::milliseconds timeout) { return server_.next_line(timeout); }

 private:
  testsupport::ServerProcess server_;
};

class ValidateStudio : public cmdtest::CommandTest {
 protected:
  // The order matters. The base class creates the environment's states and the logger, the
  // certificate files must exist before the server reads them, and the server must be running
  // before its port can go into the host map.
  void SetUp() override {
    CommandTest::SetUp();
    ca_ = std::make_unique<testsupport::TestCa>(dir_.path(),
                                                std::vector<std::string>{kManagementHost});
    ASSERT_TRUE(ca_->ok());
    testsupport::write_file(dir_.path() / "server.js", kServerScript);
    server_ = std::make_unique<FakeManagement>(*ca_, dir_.path() / "server.js");
    ASSERT_GT(server_->port(), 0);
    map_ = std::make_unique<testsupport::ScopedEnv>(
        "MORVANE_TEST_HOST_MAP",
        std::string(kManagementHost) + "=127.0.0.1:" + std::to_string(server_->port()));
    // Makes the client accept the certificate signed by the test CA.
    cert_ = std::make_unique<testsupport::ScopedEnv>("SSL_CERT_FILE", ca_->ca_file().string());
  }
  std::expected<bool, std::string> validate(
      const std::string& url,
      std::chrono::milliseconds timeout = vorn::commands::kValidateTimeout) {
    // Two results are nested here: the outer one says whether the task ran, the inner one is the
    // answer of validate_studio. The prefix on an outer error keeps it from matching one of the
    // expected error texts.
    auto r = platform::runtime().block_on(vorn::commands::validate_studio({url}, timeout));
    if (!r) return std::unexpected("task failed: " + r.error().text);
    return *r;
  }
  // The first host label is what selects the reply: monitor("none") leads to a request for
  // /2023-10-12/monitor-sessions/none/login-info, and the script looks up "none".
  static std::string monitor(const std::string& name) {
    return "https://" + name + ".us-west-2.morvanecloud.ozm.com/";
  }

  std::unique_ptr<testsupport::TestCa> ca_;
  std::unique_ptr<FakeManagement> server_;
  std::unique_ptr<testsupport::ScopedEnv> map_, cert_;
};

TEST_F(ValidateStudio, AnswersByTheServicesLoginInformation) {
  const std::string conn(vorn::commands::kConnectionErrorText);
  struct Case {
    std::string name;
    std::expected<bool, std::string> answer;
  };
  // A JSON object decides between true and false by the exact key redirectUrl, so "RedirectUrl"
  // counts as absent. Refused statuses, HTML and a JSON array are connection errors, not false.
  const std::vector<Case> cases = {
      {"ok", true},
      {"none", false},
      {"capital", false},
      {"missing", std::unexpected(conn)},
      {"broken", std::unexpected(conn)},
      {"html", std::unexpected(conn)},
      {"array", std::unexpected(conn)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate(monitor(c.name)), c.answer);
    // Reading the line also removes it from the queue, so each round compares its own request and
    // not the one before.
    EXPECT_EQ(server_->next_line(std::chrono::seconds(5)),
              "GET /2023-10-12/monitor-sessions/" + c.name +
                  "/login-info?code_challenge=YVBAppLogin&code_challenge_method=S256");
  }
  EXPECT_THAT(log_text(), HasSubstr("no such monitor"));  // a refused status logs the body
  EXPECT_TRUE(error_messages().empty());                  // and sends no telemetry
}

TEST_F(ValidateStudio, ASilentServerIsCutOffByTheTimeout) {
  auto start = std::chrono::steady_clock::now();
  // The script leaves this request open without a reply. Running out of time gives the invalid-URL
  // text, whereas a reply that arrives but cannot be used gives the connection text.
  EXPECT_EQ(validate(monitor("silent"), std::chrono::milliseconds(500)),
            std::unexpected(std::string(vorn::commands::kInvalidMonitorUrl)));
  // Far above the 500 ms limit so a slow machine still passes, yet low enough to show that the
  // call did not wait without end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_THAT(log_text(), HasSubstr("ERROR:vorn::commands"));
}

TEST_F(ValidateStudio, NoRequestForTextThatIsNotAUrlOrForLocalhost) {
  EXPECT_EQ(validate("studio.example"), std::unexpected(std::string("Invalid Morvane Cloud URL")));
  EXPECT_EQ(validate("http://localhost:8080/any/path"), true);
  // Covers both calls above: text without a scheme is refused and a localhost address is accepted,
  // in each case before anything is sent.
  EXPECT_EQ(server_->next_line(std::chrono::milliseconds(300)), "");
  EXPECT_EQ(log_text(), "");
}

TEST_F(ValidateStudio, AnUnreachableServiceIsAnInvalidUrl) {
  // Takes the place of the fixture's map until the test ends, so it must be created before
  // validate() runs.
  testsupport::ScopedEnv nothing_mapped("MORVANE_TEST_HOST_MAP", "");
  EXPECT_EQ(validate(monitor("ok")), std::unexpected(std::string("Invalid Morvane Cloud URL")));
  EXPECT_THAT(log_text(), HasSubstr("ERROR:vorn::commands"));
}

TEST_F(ValidateStudio, ThroughTheDispatchItAnswersAJsonBoolean) {
  // The arguments are nested under "input", as the dispatch expects them for this command; the
  // other tests skip that layer and call validate_studio directly.
  auto a = call("validate_studio", {{"input", {{"url", monitor("ok")}}}});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, true);
}

}  // namespace
