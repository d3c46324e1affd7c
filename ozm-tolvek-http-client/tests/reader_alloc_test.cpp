// The HTTP/1.1 reader's pieces of a body: a plain body's come from one block
// of the reader's own, filled again once no share of the last piece is left
// and never wiped; any other body's from a block of each piece's own, wiped
// when its last share goes. A body read a byte a read takes about its
// length, held whole or as the pieces that came.
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <sstream>
#include <string_view>
#include <vector>

#include "ozm_tolvek_types/body.h"

#include "client/http1_reader.h"
#include "support/counting_new.h"

namespace {

namespace http1 = ozm_tolvek_http_client::client::http1;
using ozm_tolvek_types::Bytes;
using testsupport::Freed;

constexpr std::size_t kBody = 8 * http1::kDirectPiece;

// The reader past the head of an answer of kBody bytes, none of them read.
void start(http1::Reader& reader, bool plain) {
  reader.new_exchange(plain);
  reader.start(false);
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
  auto room = reader.head_room();
  ASSERT_TRUE(room);
  std::memcpy(room->data(), head.data(), head.size());
  ASSERT_FALSE(reader.took_head_bytes(head.size()));
  ASSERT_TRUE(reader.parser().is_header_done());
}

// The next piece, filled with `fill` as a read straight into it fills it.
Bytes next_piece(http1::Reader& reader, char fill) {
  std::string& piece = reader.begin_piece();
  EXPECT_TRUE(reader.reads_into_piece());
  std::memset(piece.data(), fill, piece.size());
  EXPECT_FALSE(reader.took_into_piece(piece.size()));
  reader.end_piece();
  return reader.take_piece();
}

TEST(ReaderPieces, APlainBodyFillsOneBlockAgainAndNeverWipesIt) {
  struct Case {
    const char* name;
    bool plain;
    bool kept;     // the second piece is still held while the third is read
    Freed second;  // the second piece's block, once its last share went
  };
  for (const Case& c : {
           Case{"secret, dropped", false, false, Freed::Zeroed},
           Case{"secret, kept", false, true, Freed::Zeroed},
           Case{"plain, dropped", true, false, Freed::Not},
           Case{"plain, kept", true, true, Freed::NotZeroed},
       }) {
    SCOPED_TRACE(c.name);
    http1::Reader reader;
    start(reader, c.plain);
    // The first piece is a whole buffer's; the next are read straight and larger.
    (void)next_piece(reader, 'a');
    Bytes second = next_piece(reader, 'b');
    ASSERT_EQ(second.size(), http1::kDirectPiece);
    const char* block = second.data();
    testsupport::watch_free(block, second.size());
    if (!c.kept) second = Bytes();
    const long before = testsupport::allocations();
    Bytes third = next_piece(reader, 'c');
    const long made = testsupport::allocations() - before;
    EXPECT_EQ(third.view(), std::string(http1::kDirectPiece, 'c'));
    EXPECT_EQ(third.data() == block, c.plain && !c.kept);
    EXPECT_EQ(made == 0, c.plain && !c.kept);
    if (c.kept) {
      // Never written over while it is shared.
      EXPECT_EQ(testsupport::watched_free(), Freed::Not);
      EXPECT_EQ(second.view(), std::string(http1::kDirectPiece, 'b'));
      second = Bytes();
    }
    EXPECT_EQ(testsupport::watched_free(), c.second);
  }
}

TEST(ReaderPieces, ThePlainBlockGoesWithTheFirstExchangeThatIsNotPlain) {
  http1::Reader reader;
  start(reader, true);
  (void)next_piece(reader, 'a');
  Bytes piece = next_piece(reader, 'b');
  const char* block = piece.data();
  testsupport::watch_free(block, piece.size());
  piece = Bytes();
  start(reader, true);
  EXPECT_EQ(next_piece(reader, 'c').data(), block) << "a plain exchange after it keeps it";
  EXPECT_EQ(testsupport::watched_free(), Freed::Not);
  start(reader, false);
  EXPECT_EQ(testsupport::watched_free(), Freed::NotZeroed);
}

// A peer that sends its bytes one a read.
class Dripping {
 public:
  explicit Dripping(std::string_view bytes) : left_(bytes) {}
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    if (left_.empty()) {
      ec = boost::asio::error::eof;
      return 0;
    }
    ec = {};
    const std::size_t n = boost::asio::buffer_copy(buffers, boost::asio::buffer(left_.data(), 1));
    left_.remove_prefix(n);
    return n;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  bool empty() const { return left_.empty(); }

 private:
  std::string_view left_;
};

// Each read brings one byte of the body, straight into the piece or through
// the buffer, and the SDK holds every piece until the body ends, as a
// request's answer is read to its end: all of it takes its length and a few
// blocks, not a block a read. That holds for a caller that keeps the pieces
// as they come, too, with nothing behind it that copies them: each piece
// takes about its bytes and a share count, however few the bytes.
TEST(ReaderPieces, ABodyReadAByteAReadTakesAboutItsLength) {
  constexpr std::size_t kLength = 4000;
  // A piece of a byte or two: its share count with its text, and its place
  // in the caller's list, twice over while the list grows.
  constexpr long kPerPiece = 160;
  constexpr long kSlack = 8 * 1024;
  const std::string body = [] {
    std::string b(kLength, '\0');
    for (std::size_t i = 0; i < kLength; ++i) b[i] = static_cast<char>('a' + i % 26);
    return b;
  }();
  struct Case {
    const char* name;
    bool plain;
    bool chunked;
    bool direct;  // read straight into the piece while the buffer is empty
  };
  for (const Case& c : {
           Case{"secret, known length, straight", false, false, true},
           Case{"secret, known length, buffered", false, false, false},
           Case{"secret, chunked", false, true, false},
           Case{"plain, known length, straight", true, false, true},
           Case{"plain, chunked", true, true, false},
       }) {
    // The whole, in the SDK's aggregate, or the pieces as they came.
    for (const bool whole : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (whole ? ", held whole" : ", held as pieces"));
      const std::string wire =
          c.chunked
              ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                    (std::stringstream() << std::hex << kLength).str() + "\r\n" + body +
                    "\r\n0\r\n\r\n"
              : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kLength) + "\r\n\r\n" + body;
      const std::size_t head = wire.find("\r\n\r\n") + 4;
      http1::Reader reader;
      reader.new_exchange(c.plain);
      reader.start(false);
      auto room = reader.head_room();
      ASSERT_TRUE(room);
      std::memcpy(room->data(), wire.data(), head);
      ASSERT_FALSE(reader.took_head_bytes(head));
      ASSERT_TRUE(reader.parser().is_header_done());
      Dripping peer(std::string_view(wire).substr(head));
      testsupport::HeldBytes held;
      ozm_tolvek_types::AggregatedBytes all;
      std::vector<Bytes> pieces;
      // No larger than what is left of a body of known length.
      const long block = static_cast<long>(c.chunked ? http1::kBodyChunk : kLength);
      std::size_t came = 0;
      long least = std::numeric_limits<long>::max();  // the room left under the bound
      std::size_t reads = 0;
      bool over = false;
      while (!reader.parser().is_done()) {
        ASSERT_FALSE(peer.empty()) << "the body ended early";
        std::string& piece = reader.begin_piece();
        boost::system::error_code ec;
        if (c.direct && reader.reads_into_piece()) {
          const std::size_t n = peer.read_some(boost::asio::buffer(piece), ec);
          if (!ec) ec = reader.took_into_piece(n);
        } else {
          boost::beast::http::read_some(peer, reader.buffer(), reader.parser(), ec);
          if (ec == boost::beast::http::error::need_buffer) ec = {};
        }
        ASSERT_FALSE(ec) << ec.message();
        reader.end_piece();
        Bytes taken = reader.take_piece();
        came += taken.size();
        ++reads;
        if (whole) {
          all.push(std::move(taken));
          continue;
        }
        if (!taken.empty()) pieces.push_back(std::move(taken));
        // Beside the reader's one block, a piece's room; checked as it goes,
        // for a block a piece would come to far more by the end.
        const long bound = static_cast<long>(2 * came) +
                           kPerPiece * static_cast<long>(pieces.size()) + block + kSlack;
        least = std::min(least, bound - held.peak());
        if (held.peak() > bound) {
          ADD_FAILURE() << "held " << held.peak() << " bytes for " << came << " bytes in "
                        << pieces.size() << " pieces, more than " << bound;
          over = true;
          break;
        }
      }
      if (over) continue;
      const long reading = held.peak();
      EXPECT_GE(reads, kLength);
      if (whole) {
        EXPECT_EQ(std::move(all).into_bytes().view(), body);
        EXPECT_LT(reading, static_cast<long>(kLength + 3 * http1::kBodyChunk))
            << "held while the body came, for " << kLength << " bytes in " << reads << " reads";
      } else {
        std::string joined;
        for (const Bytes& b : pieces) joined += b.view();
        EXPECT_EQ(joined, body);
        std::printf(
            "[ measured ] %s: %ld bytes held for %zu bytes in %zu pieces, %ld least under "
            "the bound\n",
            c.name, reading, came, pieces.size(), least);
      }
    }
  }
}

}  // namespace
