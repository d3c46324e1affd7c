// The local channel over real sockets in the user's channel folder.
#include "platform/local_ipc.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "../../tests/support/run_capture.h"
#include "../../tests/support/temp_dir.h"

namespace {

using namespace platform::local_ipc;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Channels unique to this test process, so parallel runs never meet.
std::string channel(const std::string& what) {
  static std::atomic<int> n{0};
  return "@test.local_ipc." + std::to_string(::getpid()) + "." + std::to_string(n++) + "." + what;
}

// Every test's channels in a runtime folder of its own, whatever the
// caller's XDG_RUNTIME_DIR says: root outside a login session has none, and
// channel_folder() then has no folder at all (the program gives it a
// fallback). Short, under /tmp: a socket's whole path has 107 bytes.
class LocalIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/ipc-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr) << std::strerror(errno);
    runtime_ = folder;
    env_.emplace("XDG_RUNTIME_DIR", runtime_.string());
  }
  void TearDown() override {
    env_.reset();
    std::error_code ec;
    if (!runtime_.empty()) fs::remove_all(runtime_, ec);
  }

 private:
  fs::path runtime_;
  std::optional<testsupport::ScopedEnv> env_;
};

fs::path socket_file(const std::string& name) {
  auto folder = channel_folder();
  EXPECT_TRUE(folder);
  return *folder / socket_name(name, folder->native().size());
}

TEST(SocketName, IsTheChannelOrAFixedLengthHash) {
  EXPECT_EQ(socket_name("@qvlt.profilerender-west", 20), "@qvlt.profilerender-west");
  std::string base = "@qvlt.profile" + std::string(200, 'x');
  std::string a = socket_name(base + "a", 20), b = socket_name(base + "b", 20);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 2u + 32);
  EXPECT_EQ(a.substr(0, 2), "h-");
  // The longest plain name fits the address exactly; one byte more is hashed.
  std::string fits(107 - 21, 'y');
  EXPECT_EQ(socket_name(fits, 20), fits);
  EXPECT_EQ(socket_name(fits + "y", 20).substr(0, 2), "h-");
  // Names that are not one plain file name, or look like a hash, are hashed.
  for (std::string odd : {std::string("a/b"), std::string(".."), a})
    EXPECT_NE(socket_name(odd, 20), odd) << odd;
}

TEST(ChannelFolder, IsPrivateAndFallsBackWhenTheRuntimeFolderIsNotOurs) {
  testsupport::TempDir t;
  fs::create_directories(t / "run");
  ::chmod((t / "run").c_str(), 0755);  // others may look in: not for channels
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", (t / "run").string());
  set_fallback_folder(t / "data/ipc");
  auto folder = channel_folder();
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(*folder, t / "data/ipc");
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  ::chmod((t / "run").c_str(), 0700);
  auto own = channel_folder();
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, t / "run/morvane-cloud-monitor");
  // A folder there that others may enter is narrowed.
  ::chmod(own->c_str(), 0777);
  ASSERT_TRUE(channel_folder());
  ASSERT_EQ(::stat(own->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  set_fallback_folder({});
}

// The header's example, statement by statement; the client's lines run on a
// thread of their own, since the listener's read waits for them.
TEST_F(LocalIpc, TheHeadersExampleRunsAsWritten) {
  testsupport::TempDir t;
  fs::create_directories(t / "run");
  ::chmod((t / "run").c_str(), 0700);  // a folder of its own: the example's fixed channel
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", (t / "run").string());
  std::vector<std::string> handled;
  auto handle = [&](const std::string& line) { handled.push_back(line); };
  auto example = [&]() -> std::string {
    auto listener = platform::local_ipc::Listener::bind("@qvlt.profilealpha");
    if (!listener) return listener.error().message();  // EADDRINUSE: someone serves it
    std::thread peer([] {
      auto client = platform::local_ipc::connect("@qvlt.profilealpha");
      if (client) client->write_all("\"Logout\"\n");
    });
    auto in = listener->next_line(64 * 1024, 5s);  // blocks; peers of other users are refused
    if (in) handle(in->line);                      // up to and including the first LF
    peer.join();
    return {};
  };
  EXPECT_EQ(example(), "");
  EXPECT_EQ(handled, std::vector<std::string>{"\"Logout\"\n"});
}

TEST_F(LocalIpc, CarriesOneLine) {
  for (std::string name : {channel("short"), channel(std::string(150, 'z'))}) {
    auto listener = Listener::bind(name);
    ASSERT_TRUE(listener) << listener.error().message();
    auto client = std::async(std::launch::async, [&] {
      auto c = connect(name);
      if (!c) return c.error().message();
      if (!c->write_all("{\"a\":1}")) return std::string("write failed");
      if (!c->write_all("\nrest")) return std::string("write failed");
      return std::string();
    });
    auto in = listener->next_line(8192, 10s);
    ASSERT_TRUE(in) << in.error().message();
    EXPECT_FALSE(in->error);
    EXPECT_EQ(in->connection.peer().pid, ::getpid());
    EXPECT_EQ(in->connection.peer().uid, current_uid());
    EXPECT_EQ(client.get(), "");
    EXPECT_EQ(in->line, "{\"a\":1}\n");
  }
}

TEST_F(LocalIpc, ANameIsServedByOneListenerAndADeadOnesFileIsReplaced) {
  std::string name = channel("busy");
  auto first = Listener::bind(name);
  ASSERT_TRUE(first);
  auto second = Listener::bind(name);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::make_error_code(std::errc::address_in_use));
  first = Listener();  // released: the name is free again and its file gone
  EXPECT_FALSE(fs::exists(socket_file(name)));
  EXPECT_TRUE(Listener::bind(name));

  // A socket file nobody listens on, as a killed instance leaves it.
  std::string dead = channel("dead");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = socket_file(dead).string();
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_FALSE(connect(dead));
  auto taken = Listener::bind(dead);
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_TRUE(connect(dead));
}

TEST_F(LocalIpc, NobodyListening) {
  auto c = connect(channel("nobody"));
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error() == std::errc::connection_refused ||
              c.error() == std::errc::no_such_file_or_directory)
      << c.error().message();
}

TEST_F(LocalIpc, AListenerRefusesAPeerOfAnotherUser) {
  std::string name = channel("foreign-client");
  // The listener expects another user, so this process is the foreign one.
  auto listener = Listener::bind(name, current_uid() + 1);
  ASSERT_TRUE(listener);
  for (int round = 0; round < 2; ++round) {
    auto client = connect(name);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->write_all("\"Logout\"\n"));
    Peer refused;
    auto in = listener->next_line(8192, 10s, &refused);
    ASSERT_FALSE(in);
    EXPECT_EQ(in.error(), foreign_peer_error());
    EXPECT_EQ(refused.uid, current_uid());
    EXPECT_EQ(refused.pid, ::getpid());
    // The refused peer was disconnected (end of stream or reset) without an answer.
    std::string line;
    client->set_read_timeout_ms(2000);
    auto r = client->read_line(line, 16);
    if (!r) {
      EXPECT_NE(r.error(), std::make_error_code(std::errc::timed_out));
    }
    EXPECT_EQ(line, "");
  }
}

TEST_F(LocalIpc, AClientSendsNothingToAListenerOfAnotherUser) {
  std::string name = channel("foreign-listener");
  auto listener = Listener::bind(name);
  ASSERT_TRUE(listener);
  Peer refused;
  auto client = connect(name, current_uid() + 1, &refused);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), foreign_peer_error());
  EXPECT_EQ(refused.pid, ::getpid());
  auto in = listener->next_line(8192, 10s);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->line, "");
}

// Connections are read side by side: one that stalls keeps no other waiting,
// and ends at its own deadline with what it sent.
TEST_F(LocalIpc, AStalledPeerWaitsAloneAndEndsAtItsDeadline) {
  std::string name = channel("stall");
  auto listener = Listener::bind(name);
  ASSERT_TRUE(listener);
  auto stalled = connect(name);
  ASSERT_TRUE(stalled);
  ASSERT_TRUE(stalled->write_all("par"));
  auto prompt = connect(name);
  ASSERT_TRUE(prompt);
  ASSERT_TRUE(prompt->write_all("whole\n"));
  auto first = listener->next_line(8192, 800ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->line, "whole\n");
  EXPECT_FALSE(first->error);
  auto second = listener->next_line(8192, 800ms);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->error, std::make_error_code(std::errc::timed_out));
  EXPECT_EQ(second->line, "par");

  auto big = connect(name);
  ASSERT_TRUE(big);
  ASSERT_TRUE(big->write_all(std::string(100, 'a')));
  auto bounded = listener->next_line(64, 10s);
  ASSERT_TRUE(bounded);
  EXPECT_EQ(bounded->error, std::make_error_code(std::errc::message_size));
  EXPECT_EQ(bounded->line.size(), 64u);
}

// A listener that takes no connections: the client's connect gives up.
TEST_F(LocalIpc, AClientGivesUpOnAListenerThatTakesNothing) {
  std::string name = channel("full");
  auto listener = Listener::bind(name);
  ASSERT_TRUE(listener);
  std::vector<Connection> queued;
  std::error_code last;
  for (int i = 0; i < 200 && !last; ++i) {
    auto c = connect(name, expected_peer_uid(), nullptr, 200ms);
    if (c)
      queued.push_back(std::move(*c));
    else
      last = c.error();
  }
  EXPECT_EQ(last, std::make_error_code(std::errc::timed_out));
}

// What a process of another user can do with the path it can guess.
bool raw_socket_call(const fs::path& path, bool bind) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  auto* a = reinterpret_cast<sockaddr*>(&addr);
  bool ok = bind ? ::bind(fd, a, sizeof addr) == 0 : ::connect(fd, a, sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// 0: the call failed under the other uid; 1: it worked; 2: no such uid.
int as_another_user(const fs::path& path, bool bind) {
  auto child = testsupport::Child::fork([&] {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 2;
    return raw_socket_call(path, bind) ? 1 : 0;
  });
  auto status = child.wait(std::chrono::seconds(20));
  if (!status || !WIFEXITED(*status)) return 2;
  return WEXITSTATUS(*status);
}

// Another user, for real: a child under an unprivileged uid can neither
// take a channel's name first nor reach the listener.
TEST_F(LocalIpc, AnotherUserCannotSquatOrReachAChannel) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child under another uid";
  std::string name = channel("squat");
  fs::path path = socket_file(name);
  EXPECT_EQ(as_another_user(path, true), 0) << "the other user bound the channel first";
  EXPECT_FALSE(fs::exists(path));
  auto listener = Listener::bind(name);
  ASSERT_TRUE(listener) << listener.error().message();
  EXPECT_EQ(as_another_user(path, false), 0) << "the other user reached the channel";
  // The same calls as this user work: the refusal is the folder's.
  EXPECT_TRUE(raw_socket_call(path, false));
}

}  // namespace
