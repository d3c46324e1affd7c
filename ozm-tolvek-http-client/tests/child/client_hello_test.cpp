// What the SDK's context puts on the wire, read by a ClientHello reader on
// 127.0.0.1: suites, versions and groups in order, the server name only for
// DNS names, and ALPN only where asked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/run_capture.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/source_path.h"

namespace {

const std::string kReader =
    (testsupport::source_dir(__FILE__).parent_path() / "support" / "client_hello_reader.py")
        .string();

// The reader's record of one hello sent by the probe.
nlohmann::json hello(const std::string& name, bool alpn) {
  testsupport::TempDir dir;
  testsupport::ServerProcess reader({"/usr/bin/python3", kReader});
  if (reader.port() == 0) return {};
  std::vector<std::string> argv{TLS_PROBE, "hello", name, std::to_string(reader.port())};
  if (alpn) argv.push_back("alpn");
  auto sent = testsupport::run_capture(argv, testsupport::child_environment({}), dir.path() / "o");
  EXPECT_EQ(sent, std::optional<std::string>("sent\n"));
  auto line = reader.next_line(std::chrono::seconds(10));
  return line.empty() ? nlohmann::json() : nlohmann::json::parse(line);
}

}  // namespace

TEST(ClientHello, SuitesVersionsAndGroupsInOrder) {
  auto h = hello("api.example.test", false);
  ASSERT_TRUE(h.is_object());
  std::vector<int> suites;
  for (int s : h["suites"])
    if (s != 0x00ff) suites.push_back(s);  // the renegotiation signal, not a suite
  EXPECT_EQ(suites, (std::vector<int>{0x1302, 0x1301, 0xc02c, 0xc02b, 0xc030, 0xc02f, 0xcca8}));
  EXPECT_EQ(h["versions"].get<std::vector<int>>(), (std::vector<int>{0x0304, 0x0303}));
  // The preferred order, less what the library lacks; the classic three are always there.
  const std::vector<int> preferred = {0x11ec, 0x001d, 0x0017, 0x0018};
  auto groups = h["groups"].get<std::vector<int>>();
  std::vector<int> kept;
  for (int g : preferred)
    if (std::find(groups.begin(), groups.end(), g) != groups.end()) kept.push_back(g);
  EXPECT_EQ(groups, kept);
  for (int g : {0x001d, 0x0017, 0x0018})
    EXPECT_NE(std::find(groups.begin(), groups.end(), g), groups.end()) << g;
  EXPECT_EQ(h["server_name"], "api.example.test");
  EXPECT_TRUE(h["alpn"].empty());
}

TEST(ClientHello, ServerNameAndAlpn) {
  struct Case {
    std::string name;
    bool alpn;
    nlohmann::json server_name;
    std::vector<std::string> protocols;
  };
  const std::vector<Case> cases = {
      {"api.example.test", true, "api.example.test", {"h2", "http/1.1"}},
      {"127.0.0.1", false, nullptr, {}},
      {"[::1]", true, nullptr, {"h2", "http/1.1"}},
  };
  for (const auto& c : cases) {
    auto h = hello(c.name, c.alpn);
    ASSERT_TRUE(h.is_object()) << c.name;
    EXPECT_EQ(h["server_name"], c.server_name) << c.name;
    EXPECT_EQ(h["alpn"].get<std::vector<std::string>>(), c.protocols) << c.name;
  }
}
