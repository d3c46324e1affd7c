/*
 * Drives SdkBody through its in-memory, streaming and frame-based forms, then checks
 * AggregatedBytes and the texts of ByteStreamError. Two scripted sources play the transport: a
 * poll pops one queued result, and an exhausted script reads as the end of the data. A test hands
 * its source to the body, so later checks see it only through the body's polls or a raw pointer
 * kept beforehand. Most data polls go through one helper that turns pending, end, error and
 * payload into distinct strings, so one comparison covers all four outcomes.
 */
#include <gtest/gtest.h>

#include <deque>

#include "ozm_tolvek_types/body.h"
#include "platform/ascii.h"

using namespace ozm_tolvek_types;

namespace {

// The order of the tests matters: a pending poll has no value to take, an empty optional means the
// end, and only then may the inner result be asked for its error or its bytes.
std::string data_text(Poll<BodyData> p) {
  if (p.is_pending()) return "<pending>";
  BodyData d = p.take();
  if (!d) return "<end>";
  if (!*d) return "<error " + d->error().to_string() + ">";
  return std::string((*d)->view());
}

// A stream that hands out a script of results, one per poll.
class Scripted final : public StreamingBody {
 public:
  std::deque<std::optional<std::string>> script;  // nullopt = pending
  SizeHint hint;
  // Counts data polls only, including those made after the script has run out; trailer polls leave
  // it alone.
  int polls = 0;
  Poll<BodyData> poll_data(const Waker&) override {
    ++polls;
    if (script.empty()) return Poll<BodyData>::ready(std::nullopt);
    auto next = script.front();
    script.pop_front();
    if (!next) return Poll<BodyData>::pending();
    return Poll<BodyData>::ready(BodyData(Bytes::copy_from(*next)));
  }
  // Ready at once, whatever is left in the script, so asking for trailers only after the data has
  // ended is up to the body that wraps this stream.
  Poll<BodyTrailers> poll_trailers(const Waker&) override {
    return Poll<BodyTrailers>::ready(Trailers{{"x-t", "1"}});
  }
  SizeHint size_hint() const override { return hint; }
};

class Frames final : public FrameBody {
 public:
  // The outer optional separates pending from ready. The end of the stream is not queued at all;
  // it is what an empty script returns.
  std::deque<std::optional<BodyFrame>> script;
  Poll<BodyFrame> poll_frame(const Waker&) override {
    if (script.empty()) return Poll<BodyFrame>::ready(std::nullopt);
    // The frame is moved out before pop_front destroys the slot it came from.
    auto next = std::move(script.front());
    script.pop_front();
    if (!next) return Poll<BodyFrame>::pending();
    return Poll<BodyFrame>::ready(std::move(*next));
  }
  // A range with unequal ends, so the adapter test can tell that the hint is passed through
  // unchanged.
  SizeHint size_hint() const override { return SizeHint{5, 9}; }
};

}  // namespace

TEST(TolvekBody, InMemory) {
  Waker w;
  SdkBody e = SdkBody::empty();
  EXPECT_TRUE(e.is_end_stream());
  EXPECT_EQ(e.content_length(), 0u);
  EXPECT_EQ(e.size_hint(), SizeHint::exact(0));
  EXPECT_TRUE(e.try_clone());
  EXPECT_EQ(data_text(e.poll_data(w)), "<end>");

  SdkBody b = SdkBody::from_str("abc");
  EXPECT_EQ(b.content_length(), 3u);
  EXPECT_FALSE(b.is_end_stream());
  EXPECT_EQ(data_text(b.poll_data(w)), "abc");
  // The whole string comes out as one chunk, so the second poll is already the end. From here the
  // length is 0, because it counts what is left and not what the body began with.
  EXPECT_EQ(data_text(b.poll_data(w)), "<end>");
  EXPECT_EQ(b.content_length(), 0u);
  EXPECT_TRUE(b.is_end_stream());
  auto tr = b.poll_trailers(w);
  ASSERT_TRUE(tr.is_ready());
  ASSERT_TRUE(tr.value());
  // Two levels are checked: the result holds no error, and the optional inside it is empty,
  // meaning there are no trailers.
  EXPECT_FALSE(*tr.value());
  auto again = b.try_clone();  // complete again after polling
  ASSERT_TRUE(again);
  EXPECT_EQ(again->content_length(), 3u);
  EXPECT_EQ(data_text(again->poll_data(w)), "abc");

  SdkBody z = SdkBody::from_bytes(Bytes());  // never an empty chunk
  EXPECT_TRUE(z.is_end_stream());
  EXPECT_EQ(data_text(z.poll_data(w)), "<end>");
}

TEST(TolvekBody, Taken) {
  Waker w;
  SdkBody b = SdkBody::from_str("x");
  // take() moves the contents out and leaves b in the Taken state. Such a body reports the end of
  // the stream and length 0, yet polling it for data or trailers gives an error instead of a quiet
  // end.
  SdkBody moved = b.take();
  EXPECT_EQ(data_text(moved.poll_data(w)), "x");
  EXPECT_EQ(data_text(b.poll_data(w)), "<error A `Taken` body should never be polled>");
  auto tr = b.poll_trailers(w);
  ASSERT_FALSE(tr.value());
  EXPECT_EQ(tr.value().error().to_string(), "A `Taken` body should never be polled for trailers");
  EXPECT_TRUE(b.is_end_stream());
  EXPECT_EQ(b.content_length(), 0u);
  EXPECT_FALSE(b.try_clone());
  EXPECT_EQ(to_debug(b), "SdkBody { inner: Taken, retryable: false }");
}

TEST(TolvekBody, StreamingHintsAndDebug) {
  // A length is known only when both bounds of the hint meet: 10 with no upper bound gives none,
  // 10 to 10 gives 10, and 10 to 12 gives none.
  struct Case {
    SizeHint hint;
    std::optional<std::uint64_t> length;
  } cases[] = {{{10, std::nullopt}, std::nullopt}, {{10, 10}, 10}, {{10, 12}, std::nullopt}};
  for (const auto& c : cases) {
    auto s = std::make_unique<Scripted>();
    s->hint = c.hint;
    SdkBody b = SdkBody::from_streaming(std::move(s));
    EXPECT_EQ(b.content_length(), c.length);
    EXPECT_FALSE(b.try_clone());
    EXPECT_EQ(to_debug(b), "SdkBody { inner: BoxBody, retryable: false }");
  }
  // The debug form shows the length, 12 for this text, and keeps the contents out of logs.
  EXPECT_EQ(to_debug(SdkBody::from_string("secret token")),
            "SdkBody { inner: Once(Some(Bytes { len: 12 })), retryable: true }");
}

TEST(TolvekBody, FramePollTellsPendingFromEnd) {
  Waker w;
  auto s = std::make_unique<Scripted>();
  // Moving the unique_ptr into the body does not move the stream itself, so this pointer stays
  // usable while b owns it.
  Scripted* raw = s.get();
  s->script = {std::string("ab"), std::nullopt, std::string("c")};
  SdkBody b = SdkBody::from_streaming(std::move(s));
  auto f1 = b.poll_frame(w);
  ASSERT_TRUE(f1.is_ready());
  EXPECT_EQ(std::get<Bytes>((*f1.value())->content).view(), "ab");
  EXPECT_TRUE(b.poll_frame(w).is_pending());
  auto f3 = b.poll_frame(w);
  EXPECT_EQ(std::get<Bytes>((*f3.value())->content).view(), "c");
  auto f4 = b.poll_frame(w);  // data ends, trailers come as a frame
  ASSERT_TRUE(f4.is_ready());
  EXPECT_EQ(std::get<Trailers>((*f4.value())->content), (Trailers{{"x-t", "1"}}));
  int polls = raw->polls;
  (void)b.poll_frame(w);
  EXPECT_EQ(raw->polls, polls);  // data is not polled again once it ended
}

TEST(TolvekBody, FrameBodyAdapter) {
  Waker w;
  auto f = std::make_unique<Frames>();
  f->script.push_back(BodyFrame(Frame{Bytes::copy_from("d1")}));
  f->script.push_back(std::nullopt);
  f->script.push_back(BodyFrame(Frame{Trailers{{"k", "v"}}}));
  // Queued behind the trailers to prove that data polling stops there: this text must not come out
  // of any later poll.
  f->script.push_back(BodyFrame(Frame{Bytes::copy_from("never")}));
  SdkBody b = SdkBody::from_frames(std::move(f));
  EXPECT_EQ(b.size_hint(), (SizeHint{5, 9}));
  EXPECT_EQ(data_text(b.poll_data(w)), "d1");
  EXPECT_EQ(data_text(b.poll_data(w)), "<pending>");
  EXPECT_EQ(data_text(b.poll_data(w)), "<end>");  // the trailers frame ends the data
  EXPECT_EQ(data_text(b.poll_data(w)), "<end>");
  // The trailers frame was met while polling for data, so the adapter has to keep it until it is
  // asked for here.
  auto t = b.poll_trailers(w);
  EXPECT_EQ(*t.value(), (Trailers{{"k", "v"}}));

  auto e = std::make_unique<Frames>();
  e->script.push_back(BodyFrame(std::unexpected(BoxError::text("reset"))));
  SdkBody eb = SdkBody::from_frames(std::move(e));
  // An error is delivered once. The script is then empty, so the next poll is a plain end and no
  // trailers follow.
  EXPECT_EQ(data_text(eb.poll_data(w)), "<error reset>");
  EXPECT_EQ(data_text(eb.poll_data(w)), "<end>");
  EXPECT_FALSE(*eb.poll_trailers(w).value());
}

TEST(TolvekBody, MapPreservingContents) {
  Waker w;
  int calls = 0;
  // Counts its runs, so the test can tell that the clone was mapped afresh: one run for m and one
  // for the clone make 2.
  auto upper = [&calls](SdkBody in) {
    ++calls;
    std::string s(in.bytes().value_or(""));
    platform::ascii_upper_in_place(s);
    return SdkBody::from_string(std::move(s));
  };
  SdkBody m = SdkBody::map_preserving_contents(SdkBody::from_str("abc"), upper);
  EXPECT_EQ(data_text(m.poll_data(w)), "ABC");
  auto again = m.try_clone();
  ASSERT_TRUE(again);
  EXPECT_EQ(data_text(again->poll_data(w)), "ABC");  // every rebuild is mapped too
  EXPECT_EQ(calls, 2);

  auto s = std::make_unique<Scripted>();
  s->script = {std::string("q")};
  // A streaming source cannot be replayed, so even an identity mapping leaves the body without a
  // clone while its data still passes through.
  SdkBody streamed = SdkBody::map_preserving_contents(SdkBody::from_streaming(std::move(s)),
                                                      [](SdkBody in) { return in; });
  EXPECT_FALSE(streamed.try_clone());
  EXPECT_EQ(data_text(streamed.poll_data(w)), "q");
}

TEST(TolvekBody, AggregatedBytes) {
  AggregatedBytes two;
  two.push(Bytes::copy_from("abc"));
  two.push(Bytes::copy_from("de"));
  EXPECT_EQ(two.remaining(), 5u);
  // Two chunks of 3 and 2 bytes are joined in push order into one run of 5.
  EXPECT_EQ(std::move(two).into_bytes().view(), "abcde");

  Bytes chunk = Bytes::copy_from("only");
  AggregatedBytes one;
  one.push(chunk);
  one.push(Bytes());  // an empty chunk after it changes nothing
  Bytes out = std::move(one).into_bytes();
  EXPECT_EQ(out.view(), "only");
  // With a single non-empty chunk there is nothing to join, so the result refers to the caller's
  // storage instead of a copy.
  EXPECT_TRUE(out.shares_storage_with(chunk));

  EXPECT_TRUE(AggregatedBytes().into_bytes().empty());
}

TEST(TolvekBody, ByteStreamErrorTexts) {
  // The display text names only the kind, while the debug text also quotes the cause. The chained
  // form adds the cause once, as in "IO error: connection reset".
  struct Row {
    ByteStreamError err;
    ByteStreamError::Kind kind;
    std::string display;
    std::string debug;
  };
  Row rows[] = {
      {ByteStreamError::io(BoxError::text("connection reset")), ByteStreamError::Kind::Io,
       "IO error", R"(Error { kind: IoError("connection reset") })"},
      {ByteStreamError::streaming(BoxError::text("frame too large")),
       ByteStreamError::Kind::Streaming, "streaming error",
       R"(Error { kind: StreamingError("frame too large") })"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.err.kind(), r.kind);
    EXPECT_EQ(r.err.to_string(), r.display);
    EXPECT_EQ(to_debug(r.err), r.debug);
    // The cause is the source, so a chain names it once after the kind.
    ASSERT_NE(r.err.source(), nullptr);
    EXPECT_EQ(error_with_sources(r.err), r.display + ": " + r.err.source()->to_string());
  }
}
