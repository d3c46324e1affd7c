// The type-erased stream over a real TCP connection on 127.0.0.1: reads and
// writes complete on the awaiting coroutine's strand, a cancelled read ends
// alone and leaves the stream usable, and a read still pending when
// everything is torn down releases what it held.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ozm_tolvek_http_client/client/any_stream.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using ozm_tolvek_http_client::client::AnyStream;

// The two ends of one connection: the tests wrap `near` in the AnyStream and use `far` as the
// plain peer.
struct Pair {
  tcp::socket near;
  tcp::socket far;
};

// Uses blocking calls only, so the io_context need not run. Port 0 lets the system pick a free
// port, and the connect can finish before the accept because the acceptor is already listening.
Pair connected(asio::io_context& io) {
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket near(io), far(io);
  near.connect(acceptor.local_endpoint());
  acceptor.accept(far);
  return {std::move(near), std::move(far)};
}

// What one read left behind. It is shared between the test and the coroutine, so whichever ends
// last frees it.
struct Read {
  boost::system::error_code ec;
  std::string data;
  bool on_strand = false;
  bool done = false;
};

// `out` is taken by value and so lives in the coroutine's frame, which the teardown test relies
// on. `s` is only a reference and must outlive any read that is still to resume.
asio::awaitable<void> read_once(AnyStream& s, std::shared_ptr<Read> out,
                                asio::strand<asio::io_context::executor_type> strand) {
  char buf[64];
  // as_tuple hands back the error as a value; without it a cancelled read would throw and nothing
  // would be recorded.
  auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
  out->ec = ec;
  out->data.assign(buf, n);
  out->on_strand = strand.running_in_this_thread();
  out->done = true;
}

// Runs handlers until `done` holds; bounded.
template <class F>
bool run_until(asio::io_context& io, F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // An io_context that ran out of work stays stopped, and would run nothing here until restarted.
  io.restart();
  // Waits in slices of at most 50 ms, so the condition and the five-second deadline are looked at
  // again even when no handler runs.
  while (!done() && std::chrono::steady_clock::now() < until)
    io.run_one_for(std::chrono::milliseconds(50));
  return done();
}

// One read through `s` of what the peer then sends.
std::shared_ptr<Read> read_sent(asio::io_context& io, AnyStream& s, tcp::socket& peer,
                                asio::strand<asio::io_context::executor_type> strand,
                                const std::string& text) {
  auto got = std::make_shared<Read>();
  asio::co_spawn(strand, read_once(s, got, strand), asio::detached);
  // The blocking write comes before the loop runs, so the bytes are already sent when the
  // coroutine starts. Only one read is made, so `text` must be non-empty and fit its 64-byte
  // buffer.
  asio::write(peer, asio::buffer(text));
  EXPECT_TRUE(run_until(io, [&] { return got->done; }));
  EXPECT_FALSE(got->ec) << got->ec.message();
  return got;
}

}  // namespace

TEST(AnyStream, ReadsAndWritesCompleteOnTheAwaitingStrand) {
  asio::io_context io;
  auto [near, far] = connected(io);
  AnyStream s(std::move(near));
  auto strand = asio::make_strand(io);
  auto got = read_sent(io, s, far, strand, "hello");
  EXPECT_EQ(got->data, "hello");
  EXPECT_TRUE(got->on_strand);

  bool wrote = false, wrote_on_strand = false;
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        const std::string a = "one ", b = "two";
        // Two buffers make this a write of a sequence, 4 + 3 = 7 bytes, whose order the peer
        // checks below.
        std::array<asio::const_buffer, 2> parts{asio::buffer(a), asio::buffer(b)};
        auto [ec, n] = co_await asio::async_write(s, parts, asio::as_tuple(asio::use_awaitable));
        wrote = !ec && n == 7;
        wrote_on_strand = strand.running_in_this_thread();
      },
      asio::detached);
  // `wrote` is set only on full success, so a failed write shows up here as a timeout.
  ASSERT_TRUE(run_until(io, [&] { return wrote; }));
  EXPECT_TRUE(wrote_on_strand);
  char buf[16];
  // TCP may deliver the seven bytes in several pieces, so the peer reads until it has them all.
  std::size_t have = 0;
  while (have < 7) have += far.read_some(asio::buffer(buf + have, sizeof buf - have));
  EXPECT_EQ(std::string(buf, have), "one two");
}

TEST(AnyStream, ACancelledReadEndsAloneAndTheStreamStaysUsable) {
  asio::io_context io;
  auto [near, far] = connected(io);
  AnyStream s(std::move(near));
  auto strand = asio::make_strand(io);
  asio::cancellation_signal signal;
  auto first = std::make_shared<Read>();
  asio::co_spawn(strand, read_once(s, first, strand),
                 asio::bind_cancellation_slot(signal.slot(), asio::detached));
  io.restart();
  // Starts the coroutine and parks its read, as the peer has sent nothing. Without this the signal
  // could fire before there is a read to cancel.
  io.poll();
  EXPECT_FALSE(first->done);
  // Emitted on the strand, since a cancellation must not run alongside the coroutine it cancels. A
  // co_spawn coroutine accepts terminal cancellation by default.
  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  ASSERT_TRUE(run_until(io, [&] { return first->done; }));
  EXPECT_EQ(first->ec, asio::error::operation_aborted);

  // A fresh read on the same stream shows that the cancellation closed neither the socket nor the
  // wrapper.
  auto second = read_sent(io, s, far, strand, "after");
  EXPECT_EQ(second->data, "after");
}

TEST(AnyStream, AReadPendingAtTeardownReleasesItsCoroutine) {
  auto got = std::make_shared<Read>();
  std::weak_ptr<Read> watch = got;
  {
    asio::io_context io;
    auto [near, far] = connected(io);
    // Optional, so that the stream can be destroyed before the io_context.
    std::optional<AnyStream> s(std::in_place, std::move(near));
    auto strand = asio::make_strand(io);
    // Moving `got` leaves the coroutine as the sole owner, so `watch` expires exactly when its
    // frame is freed.
    asio::co_spawn(strand, read_once(*s, std::move(got), strand), asio::detached);
    io.poll();
    EXPECT_FALSE(watch.expired());  // held by the parked read
    s.reset();                      // the socket closes; its read is aborted but not yet run
    // The io_context goes last, with the aborted read never run.
  }
  // Destroying the io_context destroys its unrun handlers, and with them the parked coroutine and
  // its Read.
  EXPECT_TRUE(watch.expired());
}
