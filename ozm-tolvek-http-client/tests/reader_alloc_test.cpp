// The HTTP/1.1 reader's pieces of a body: a plain body's come from one block
// of the reader's own, filled again once no share of the last piece is left
// and never wiped; any other body's from a block of each piece's own, wiped
// when its last share goes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

}  // namespace
