// The system resolver may sit off this machine, so these lookups run in a
// child with a network namespace of its own: nothing can leave it.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_capture.h"
#include "support/temp_dir.h"

namespace {

// The command prefix that gives a child its own network, or nullopt.
std::optional<std::vector<std::string>> isolated(const std::filesystem::path& out) {
  auto env = testsupport::child_environment({});
  for (std::vector<std::string> p :
       {std::vector<std::string>{"unshare", "--net"},
        std::vector<std::string>{"unshare", "--net", "--map-root-user"}}) {
    auto probe = p;
    probe.push_back("true");
    if (testsupport::run_capture(probe, env, out)) return p;
  }
  return std::nullopt;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace

TEST(BlockingDnsResolverIsolated, LiteralsLocalhostAndAFailedLookup) {
  testsupport::TempDir dir;
  const auto out = dir.path() / "out.txt";
  auto prefix = isolated(out);
  if (!prefix) GTEST_SKIP() << "no network namespace can be made here (unshare --net)";
  auto env = testsupport::child_environment({});

  auto argv = *prefix;
  argv.insert(argv.end(), {DNS_CHILD, "127.0.0.1", "::1", "localhost", "nothing.invalid"});
  auto text = testsupport::run_capture(argv, env, out);
  ASSERT_TRUE(text);
  auto lines = lines_of(*text);
  ASSERT_EQ(lines.size(), 4u) << *text;
  EXPECT_EQ(lines[0], "127.0.0.1");
  EXPECT_EQ(lines[1], "::1");
  EXPECT_TRUE(lines[3].starts_with("failed to perform DNS lookup: ")) << lines[3];
  EXPECT_GT(lines[3].size(), std::string("failed to perform DNS lookup: ").size());

  // localhost: what the system says, in its order, asked the same way.
  auto oracle = *prefix;
  oracle.insert(oracle.end(), {"/usr/bin/python3", "-c",
                               "import socket\n"
                               "print(' '.join(a[4][0] for a in socket.getaddrinfo('localhost', 0, "
                               "type=socket.SOCK_STREAM)))"});
  auto expected = testsupport::run_capture(oracle, env, out);
  ASSERT_TRUE(expected);
  EXPECT_EQ(lines[2] + "\n", *expected);
}
