/*
 * Checks debug texts, error chains, events and spans, invariants and UTF-8 validation. Small types
 * defined here supply the debug_fmt overloads, error classes and sinks that the library calls back
 * into, and the tests compare the resulting text or records with literals. Events go to one
 * installed sink at a time, so a test that installs a local sink puts the former one back at its
 * end. Checks that end the process run as death tests, where a child process does the dying.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ozm_tolvek_types/debug.h"
#include "ozm_tolvek_types/error.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/invariant.h"
#include "ozm_tolvek_types/testing/recording_sink.h"
#include "ozm_tolvek_types/utf8.h"

using namespace ozm_tolvek_types;
using namespace std::chrono_literals;

namespace {

struct Point {
  int x;
  std::optional<std::string> label;
};
// to_debug ends up here for a Point. A record with fields prints braces, and one without, as for
// Unit below, its bare name.
void debug_fmt(DebugWriter& w, const Point& p) {
  w.record("Point").field("x", p.x).field("label", p.label).finish();
}

struct Unit {};
void debug_fmt(DebugWriter& w, const Unit&) {
  w.record("Unit").finish();
}

// Has no source() of its own, so an error chain ends here.
class IoError final : public Error {
 public:
  void display(std::string& out) const override { out += "connection refused"; }
  void debug(DebugWriter& w) const override { w.record("IoError").field("code", 111).finish(); }
};

class Wrapping final : public Error {
 public:
  Wrapping(std::string text, BoxError source)
      : text_(std::move(text)), source_(std::move(source)) {}
  void display(std::string& out) const override { out += text_; }
  void debug(DebugWriter& w) const override {
    w.record("Wrapping").field("source", source_).finish();
  }
  // Points into this object, so the result is good only while the Wrapping lives and stays in
  // place.
  const Error* source() const override { return &source_; }

 private:
  std::string text_;
  BoxError source_;
};

}  // namespace

TEST(TolvekDebug, Forms) {
  std::map<std::string, int> m{{"a", 1}, {"b", 2}};
  struct Case {
    std::string got, want;
  } cases[] = {
      {to_debug(Point{3, std::nullopt}), "Point { x: 3, label: None }"},
      {to_debug(Point{-1, "hi"}), "Point { x: -1, label: Some(\"hi\") }"},
      {to_debug(Unit{}), "Unit"},
      {to_debug(std::vector<int>{1, 2}), "[1, 2]"},
      {to_debug(std::vector<int>{}), "[]"},
      {to_debug(m), "{\"a\": 1, \"b\": 2}"},
      {to_debug(true), "true"},
      {to_debug(2.5), "2.5"},
      {to_debug(3.0), "3.0"},
      {to_debug(std::optional<std::chrono::milliseconds>(1500ms)), "Some(1.5s)"},
      {to_debug(std::string("a\"b\\c\nd\te\x01")), "\"a\\\"b\\\\c\\nd\\te\\u{1}\""},
      {to_debug(std::string_view("café")), "\"café\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(TolvekDebug, TupleForm) {
  std::string out;
  DebugWriter w(out);
  w.tuple("Set").field(std::string("x")).finish();
  EXPECT_EQ(out, "Set(\"x\")");
}

// The unit is the largest that leaves at least 1 before the point, and the fraction drops its
// trailing zeros: 12500 ns gives 12.5µs. Seconds are the top unit, so 900 s is not turned into
// minutes. Zero is 0ns.
TEST(TolvekDebug, DurationText) {
  using std::chrono::nanoseconds;
  struct Case {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {2s, "2s"},
      {1500ms, "1.5s"},
      {900s, "900s"},
      {nanoseconds(1'000'000'001), "1.000000001s"},
      {250ms, "250ms"},
      {nanoseconds(1'500'000), "1.5ms"},
      {nanoseconds(12'500), "12.5µs"},
      {1us, "1µs"},
      {800ns, "800ns"},
      {0ns, "0ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.d), c.want) << c.d.count();
}

TEST(TolvekErrors, ChainAndContext) {
  Wrapping outer("dispatch failure", Wrapping("timeout", IoError{}));
  EXPECT_EQ(outer.to_string(), "dispatch failure");
  EXPECT_EQ(error_with_sources(outer), "dispatch failure: timeout: connection refused");
  // ErrorContext puts the joined chain first and the outer error's debug form after it in
  // parentheses.
  EXPECT_EQ(to_debug(ErrorContext{outer}),
            "dispatch failure: timeout: connection refused (Wrapping { source: Wrapping { source: "
            "IoError { code: 111 } } })");
}

TEST(TolvekErrors, BoxKnowsItsType) {
  BoxError b = IoError{};
  EXPECT_TRUE(b.is<IoError>());
  EXPECT_EQ(b.downcast_ref<TextError>(), nullptr);
  EXPECT_EQ(b.to_string(), "connection refused");

  // downcast is called on an rvalue box, so on a wrong type the result must carry the box back or
  // the error would be lost.
  auto wrong = std::move(b).downcast<TextError>();
  ASSERT_FALSE(wrong);
  BoxError back = std::move(wrong.error());  // handed back unchanged
  EXPECT_EQ(back.to_string(), "connection refused");
  auto right = std::move(back).downcast<IoError>();
  ASSERT_TRUE(right);

  BoxError t = BoxError::text("A `Taken` body should never be polled");
  EXPECT_EQ(t.to_string(), "A `Taken` body should never be polled");
  EXPECT_EQ(to_debug(t), "\"A `Taken` body should never be polled\"");
  // A box inside a box reports the inner error's source chain.
  BoxError nested = Wrapping("outer", BoxError::text("inner"));
  EXPECT_EQ(error_with_sources(nested), "outer: inner");
}

namespace {
// Counts its own formatting through a pointer, so that copies of it add to the same int.
struct Counted {
  int* calls;
};
void debug_fmt(DebugWriter& w, const Counted& c) {
  ++*c.calls;
  w.raw("Counted");
}

class OnlyTarget final : public EventSink {
 public:
  bool enabled(Level l, std::string_view target) const override {
    return l >= Level::Debug && target == "wanted";
  }
  void record(const EventRecord& e) override { messages.push_back(e.message); }
  std::vector<std::string> messages;
};
}  // namespace

TEST(TolvekEvents, NothingFormattedUnlessEnabled) {
  int calls = 0;
  int built = 0;
  // Passed as a callable, so the text is built only if a sink accepts the event.
  auto message = [&] {
    ++built;
    return std::string("built");
  };
  event(Level::Error, "wanted", message, field("v", Counted{&calls}));  // no sink at all
  {
    OnlyTarget sink;
    EventSink* before = install_event_sink(&sink);
    event(Level::Trace, "wanted", message, field("v", Counted{&calls}));
    event(Level::Error, "other", message, field("v", Counted{&calls}));
    Span quiet(Level::Debug, "other", "s", field("v", Counted{&calls}));
    auto q = quiet.entered();
    // Fields and message wait on enabled: Trace fails by level and "other" by target, so both
    // counters must still be 0 before the first accepted event.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(built, 0);
    event(Level::Debug, "wanted", message, field("v", Counted{&calls}));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sink.messages, std::vector<std::string>{"built"});
    // sink is local to this block, so the former sink must be back before it is destroyed.
    install_event_sink(before);
  }
}

namespace {
// Takes WARN and up, says so at install, and counts the checks it is asked.
class WarnAndUp final : public EventSink {
 public:
  bool enabled(Level l, std::string_view) const override {
    ++checks;
    return l >= Level::Warn;
  }
  void record(const EventRecord& e) override { messages.push_back(e.message); }
  Level least_level() const override { return Level::Warn; }
  mutable int checks = 0;
  std::vector<std::string> messages;
};
}  // namespace

// Below the installed sink's least level an event or span is passed by
// without asking the sink; at and above it the sink decides as before, and
// a sink that names no least level is asked about every event.
TEST(TolvekEvents, BelowTheSinksLeastLevelTheSinkIsNotAsked) {
  WarnAndUp warn;
  EventSink* before = install_event_sink(&warn);
  event(Level::Trace, "t", "trace");
  event(Level::Info, "t", "info");
  {
    Span quiet(Level::Debug, "t", "span");
    auto in = quiet.entered();
  }
  EXPECT_EQ(warn.checks, 0);
  event(Level::Warn, "t", "warn");
  event(Level::Error, "t", "error");
  EXPECT_EQ(warn.checks, 2);
  EXPECT_EQ(warn.messages, (std::vector<std::string>{"warn", "error"}));

  OnlyTarget any;
  EXPECT_EQ(install_event_sink(&any), &warn);
  event(Level::Debug, "wanted", "debug");
  EXPECT_EQ(any.messages, std::vector<std::string>{"debug"});

  install_event_sink(nullptr);
  event(Level::Error, "wanted", "dropped");
  EXPECT_EQ(any.messages, std::vector<std::string>{"debug"});
  // Installed again, the sink's own level counts again.
  install_event_sink(&warn);
  event(Level::Info, "t", "info");
  EXPECT_EQ(warn.checks, 2);
  install_event_sink(before);
}

TEST(TolvekEvents, RecordedFieldsAndSpans) {
  // No install call is needed with this sink: the events below reach it once it exists.
  test_support::RecordingSink sink;
  {
    Span span(Level::Debug, "ozm_tolvek_runtime::client::orchestrator", "try_attempt",
              field("attempt", 2));
    // Leaving the span is tied to the lifetime of this guard, so the inner block must close before
    // the events are read.
    auto in = span.entered();
    // A span is entered from another thread as a coroutine would resume there.
    std::thread([&] {
      event(Level::Warn, "t", "query specified", field("query", std::string("a=b")),
            field("raw", Verbatim{"x y"}));
    }).join();
  }
  auto evs = sink.events();
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].kind, EventKind::SpanEnter);
  EXPECT_EQ(evs[0].message, "try_attempt");
  // Fields are kept as debug text: a number is bare, a string is quoted, and Verbatim goes in as
  // it is.
  EXPECT_EQ(evs[0].field("attempt"), "2");
  EXPECT_NE(evs[0].span_id, 0u);
  EXPECT_EQ(evs[1].kind, EventKind::Event);
  EXPECT_EQ(evs[1].level, Level::Warn);
  EXPECT_EQ(evs[1].field("query"), "\"a=b\"");
  EXPECT_EQ(evs[1].field("raw"), "x y");
  EXPECT_EQ(evs[2].kind, EventKind::SpanExit);
  EXPECT_EQ(evs[2].span_id, evs[0].span_id);
}

TEST(TolvekEvents, AHeldSpanIsEnteredAndLeftOnceHoweverItMoves) {
  test_support::RecordingSink sink;
  {
    HeldSpan held(Level::Debug, "t", "load", field("n", 1));
    // held and then moved give up the span, so their destructors must not leave it a second time,
    // nor must again's after end(). One enter, two events and one exit come from this block, and
    // the scoped span adds two records to make six.
    HeldSpan moved(std::move(held));
    HeldSpan again(std::move(moved));
    event(Level::Info, "t", "inside");
    again.end();
    event(Level::Info, "t", "after");
  }
  { HeldSpan to_end(Level::Debug, "t", "scoped"); }
  auto evs = sink.events();
  ASSERT_EQ(evs.size(), 6u);
  EXPECT_EQ(evs[0].kind, EventKind::SpanEnter);
  EXPECT_EQ(evs[0].message, "load");
  EXPECT_EQ(evs[0].field("n"), "1");
  EXPECT_EQ(evs[1].message, "inside");
  EXPECT_EQ(evs[2].kind, EventKind::SpanExit);
  EXPECT_EQ(evs[2].span_id, evs[0].span_id);
  EXPECT_EQ(evs[2].field("n"), "1");
  EXPECT_EQ(evs[3].message, "after");
  EXPECT_EQ(evs[4].kind, EventKind::SpanEnter);
  EXPECT_EQ(evs[5].kind, EventKind::SpanExit);
  EXPECT_EQ(evs[5].message, "scoped");
}

namespace {
// A string_view need not end in a null, hence the length given to the format. Exit code 3 shows
// the test that this handler ended the process, not an abort.
void exit_with_marker(std::string_view text) {
  std::fprintf(stderr, "handler saw [%.*s]\n", static_cast<int>(text.size()), text.data());
  std::_Exit(3);
}
void returning_handler(std::string_view) {}
}  // namespace

TEST(TolvekInvariantDeathTest, TextOnStderrThenAbort) {
  EXPECT_DEATH(invariant("set during serialization"), "set during serialization");
  EXPECT_DEATH(invariant_if(true, "typechecked"), "typechecked");
  // invariant_if fires on a true condition, so this call must return; it runs in the test process
  // itself.
  invariant_if(false, "never");
}

TEST(TolvekInvariantDeathTest, InstalledHandlerGetsTheText) {
  // The handler is set inside the statement, so it is set in the child process alone and later
  // tests keep theirs.
  EXPECT_EXIT(
      {
        set_panic_handler(&exit_with_marker);
        invariant("URL was unset");
      },
      ::testing::ExitedWithCode(3), "handler saw \\[URL was unset\\]");
  // A handler that returns does not let the program go on.
  EXPECT_DEATH(
      {
        set_panic_handler(&returning_handler);
        invariant("x");
      },
      "");
}

TEST(TolvekUtf8, TheFirstBadByteAtAnyOffsetOfAnAsciiRun) {
  EXPECT_EQ(first_invalid_utf8(""), std::nullopt);
  EXPECT_EQ(first_invalid_utf8(std::string(40, 'a')), std::nullopt);
  // Offsets on both sides of every eight-byte step and of the 64-byte
  // blocks taken before them.
  for (std::size_t k = 0; k < 140; ++k) {
    const std::string run(k, 'x');
    EXPECT_EQ(first_invalid_utf8(run + "\xFF" + std::string(9, 'y')), k) << k;
    EXPECT_EQ(first_invalid_utf8(run + "\xC3\xA9" + std::string(9, 'y')), std::nullopt) << k;
    // A sequence that is cut short is reported at its lead byte, not at the end of the text.
    EXPECT_EQ(first_invalid_utf8(run + "\xC3"), k) << k;  // cut short
    EXPECT_EQ(first_invalid_utf8(run + "\xF0\x9F\x98\x80" + run), std::nullopt) << k;
    EXPECT_EQ(first_invalid_utf8(run + "\xE0\x80\x80" + run), k) << k;      // overlong
    EXPECT_EQ(first_invalid_utf8(run + "\xED\xA0\x80" + run), k) << k;      // surrogate
    EXPECT_EQ(first_invalid_utf8(run + "\xF4\x90\x80\x80" + run), k) << k;  // past U+10FFFF
    // The good two-byte character must not end the scan: with k = 3, three x, two bytes and three
    // x fill offsets 0 to 7, and the stray continuation byte is at 8.
    EXPECT_EQ(first_invalid_utf8(run + "\xC3\xA9" + run + "\x80"), 2 * k + 2) << k;
  }
}
