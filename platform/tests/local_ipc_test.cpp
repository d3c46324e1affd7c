// The local channel over real abstract-namespace sockets.
#include "platform/local_ipc.h"

#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace platform::local_ipc;

// Channels unique to this test process, so parallel runs never meet.
std::string channel(const std::string& what) {
  static std::atomic<int> n{0};
  return "@test.local_ipc." + std::to_string(::getpid()) + "." + std::to_string(n++) + "." + what;
}

TEST(SocketName, HoldsTheUserAndTheChannel) {
  EXPECT_EQ(socket_name("@qvlt.profilerender-west", 1000), "u1000/@qvlt.profilerender-west");
  EXPECT_NE(socket_name("@qvlt.profilea", 1000), socket_name("@qvlt.profilea", 1001));
}

TEST(SocketName, LongChannelsGetAFixedLengthHashThatStillTellsThemApart) {
  std::string base = "@qvlt.profile" + std::string(200, 'x');
  std::string a = socket_name(base + "a", 1000), b = socket_name(base + "b", 1000);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), std::string("h1000/").size() + 64);
  EXPECT_EQ(a.substr(0, 6), "h1000/");
  // The longest plain name fits exactly; one byte more is hashed.
  std::string fits(107 - 6, 'y');
  EXPECT_EQ(socket_name(fits, 1000), "u1000/" + fits);
  EXPECT_EQ(socket_name(fits + "y", 1000)[0], 'h');
  // A plain channel that looks like a hash is not confused with one.
  std::string hashed = a.substr(6);
  EXPECT_NE(socket_name(hashed, 1000), a);
}

TEST(LocalIpc, CarriesOneLineAndLeavesTheRestInTheStream) {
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
    auto conn = listener->accept();
    ASSERT_TRUE(conn) << conn.error().message();
    EXPECT_EQ(conn->peer().pid, ::getpid());
    EXPECT_EQ(conn->peer().uid, current_uid());
    EXPECT_EQ(client.get(), "");
    std::string line;
    ASSERT_TRUE(conn->read_line(line, 8192));
    EXPECT_EQ(line, "{\"a\":1}\n");
    std::string rest;
    ASSERT_TRUE(conn->read_line(rest, 8192));
    EXPECT_EQ(rest, "rest");  // the end of the stream ends the line
  }
}

TEST(LocalIpc, ANameIsServedByOneListenerOnly) {
  std::string name = channel("busy");
  auto first = Listener::bind(name);
  ASSERT_TRUE(first);
  auto second = Listener::bind(name);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::make_error_code(std::errc::address_in_use));
  first = Listener();  // released: the name is free again
  EXPECT_TRUE(Listener::bind(name));
}

TEST(LocalIpc, NobodyListening) {
  auto c = connect(channel("nobody"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), std::make_error_code(std::errc::connection_refused));
}

TEST(LocalIpc, AListenerRefusesAPeerOfAnotherUser) {
  std::string name = channel("foreign-client");
  // The listener expects another user, so this process is the foreign one.
  auto listener = Listener::bind(name, current_uid() + 1);
  ASSERT_TRUE(listener);
  for (int round = 0; round < 2; ++round) {
    auto client = connect(name);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->write_all("\"Logout\"\n"));
    Peer refused;
    auto conn = listener->accept(&refused);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error(), foreign_peer_error());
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

TEST(LocalIpc, AClientSendsNothingToAListenerOfAnotherUser) {
  std::string name = channel("foreign-listener");
  auto listener = Listener::bind(name);
  ASSERT_TRUE(listener);
  Peer refused;
  auto client = connect(name, current_uid() + 1, &refused);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), foreign_peer_error());
  EXPECT_EQ(refused.pid, ::getpid());
  auto conn = listener->accept();
  ASSERT_TRUE(conn);
  std::string line;
  conn->set_read_timeout_ms(2000);
  ASSERT_TRUE(conn->read_line(line, 8192));
  EXPECT_EQ(line, "");
}

TEST(LocalIpc, ALineIsBoundedAndAStalledPeerTimesOut) {
  std::string name = channel("bounds");
  auto listener = Listener::bind(name);
  ASSERT_TRUE(listener);
  auto client = connect(name);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->write_all(std::string(100, 'a')));
  auto conn = listener->accept();
  ASSERT_TRUE(conn);
  std::string line;
  auto r = conn->read_line(line, 64);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::make_error_code(std::errc::message_size));
  EXPECT_EQ(line.size(), 64u);

  // The rest arrives, then the peer stalls with the stream open: what was
  // read before the time-out stays.
  std::string more;
  conn->set_read_timeout_ms(50);
  auto t = conn->read_line(more, 8192);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), std::make_error_code(std::errc::timed_out));
  EXPECT_EQ(more, std::string(36, 'a'));
}

}  // namespace
