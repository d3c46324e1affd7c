// Content-Length checks on GET response bodies: the hooks as the
// orchestrator calls them, over in-memory and fed bodies.
#include <gtest/gtest.h>

#include "min_components.h"
#include "ozm_tolvek_runtime/client/http/body/content_length_enforcement.h"
#include "ozm_tolvek_types/testing/recording_sink.h"
#include "scripted_body.h"

namespace content_length_probe {

namespace api = ozm_tolvek_runtime_api;
namespace body = ozm_tolvek_runtime::client::http::body;
using ozm_tolvek_types::ConfigBag;
using ozm_tolvek_types::SdkBody;
using ozm_tolvek_types::test_support::RecordingSink;

// Looked up in the sink word for word, so it has to follow the wording used by the interceptor.
constexpr std::string_view kWarn =
    "could not parse content length from content-length header. This header will be ignored";

// What a reader got from a body: the bytes received up to the end or the first error, and that
// error's text with its sources if there was one.
struct Read {
  std::string data;
  std::optional<std::string> error;
};

// Every item of a body whose items are all at hand.
Read drain(SdkBody& b) {
  Read out;
  for (;;) {
    // An empty waker will do, since these bodies have everything at hand and nobody has to be
    // woken.
    auto p = b.poll_data(ozm_tolvek_types::Waker{});
    EXPECT_TRUE(p.is_ready());
    // A pending body has already failed the expectation above; returning keeps the loop from
    // polling it forever.
    if (p.is_pending()) return out;
    auto d = p.take();
    // No item means the body has ended normally, while an item may still hold an error. The two
    // are unwrapped in that order.
    if (!d) return out;
    if (!*d) {
      // Stops at the first error and keeps the data read before it, so that a test can check both.
      out.error = ozm_tolvek_types::error_with_sources(d->error());
      return out;
    }
    out.data += (*d)->view();
  }
}

// All chunks are pushed and the feed is finished before the body is read, which is what lets
// drain() expect every poll to be ready. An empty list gives a body that ends at once.
SdkBody fed(std::vector<std::string> chunks) {
  auto feed = std::make_shared<body_kit::BodyFeed>();
  for (auto& c : chunks) feed->push(std::move(c));
  feed->finish();
  return feed->body();
}

// Runs both hooks for one exchange and hands back the response.
api::Response exchange(std::string method, std::vector<std::string> length_headers, SdkBody b,
                       ConfigBag* bag_out = nullptr) {
  body::EnforceContentLengthInterceptor hooks;
  auto rc = min_kit::components({});
  ConfigBag bag;
  api::InterceptorContext ctx(ozm_tolvek_types::TypeErasedBox::make(min_kit::Dummy{}));
  ctx.set_request(api::Request::make(std::move(method), *api::Uri::parse("/object")));
  // Needs the request to be set already. What this hook decides from the method reaches the second
  // hook through `bag`, so both calls get the same one.
  EXPECT_TRUE(hooks.read_before_transmit(api::BeforeTransmitRef(ctx), rc, bag));
  api::Response r;
  // Appends instead of setting, so {"10", "10"} stays two separate headers and the check for
  // duplicates has something to find.
  for (const auto& h : length_headers) r.headers.append("Content-Length", h);
  r.body = std::move(b);
  ctx.set_response(std::move(r));
  EXPECT_TRUE(hooks.modify_before_deserialization(api::BeforeDeserializationMut(ctx), rc, bag));
  // Handed out only once both hooks are done with it, so a test can look for the marker that turns
  // enforcement on.
  if (bag_out) *bag_out = std::move(bag);
  return std::move(*ctx.take_response());
}

}  // namespace content_length_probe

using namespace content_length_probe;

// The count is compared when the body ends, not while it runs: 123456, an empty chunk and 789012
// make 6 + 0 + 6 = 12 bytes, and all 12 are delivered before the error about the expected 10. The
// empty chunk does not end the body. A single leading plus is accepted, so "+5" means 5.
TEST(ContentLength, GetBodiesAreCheckedAtTheirEnd) {
  struct Case {
    const char* header;
    std::vector<std::string> chunks;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"10", {"12345", "67890"}, std::nullopt},
      {"10",
       {"1234", "567"},
       "Invalid Content-Length: Expected 10 bytes but 7 bytes were received"},
      {"10",
       {"123456", "", "789012"},
       "Invalid Content-Length: Expected 10 bytes but 12 bytes were received"},
      {"+5", {"12345"}, std::nullopt},
      {"+5", {"1234"}, "Invalid Content-Length: Expected 5 bytes but 4 bytes were received"},
      {"0", {}, std::nullopt},
      {"0", {"x"}, "Invalid Content-Length: Expected 0 bytes but 1 bytes were received"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " over " + std::to_string(c.chunks.size()) + " chunks");
    auto r = exchange("GET", {c.header}, fed(c.chunks));
    auto read = drain(r.body);
    std::string all;
    for (const auto& s : c.chunks) all += s;
    EXPECT_EQ(read.data, all);  // every byte reaches the reader before the error
    EXPECT_EQ(read.error, c.error);
  }
}

// Seven bytes under a header of 10 would fail for GET, so a clean read shows that no check was
// installed. The lower-case "get" is among them because methods are compared by case.
TEST(ContentLength, OtherMethodsAreLeftAlone) {
  for (const char* method : {"HEAD", "PUT", "POST", "get"}) {
    SCOPED_TRACE(method);
    RecordingSink sink;
    ConfigBag bag;
    auto r = exchange(method, {"10"}, fed({"1234567"}), &bag);
    // The first hook leaves this marker out for other methods, which keeps the second from
    // wrapping the body.
    EXPECT_EQ(bag.load<body::EnableContentLengthEnforcement>(), nullptr);
    auto read = drain(r.body);
    EXPECT_EQ(read.data, "1234567");
    EXPECT_FALSE(read.error);
    EXPECT_TRUE(sink.events().empty());
  }
}

// A header that cannot be read must not break the response: the body passes unwrapped and one can
// only tell from the warning. Repeated headers are refused even when they agree.
TEST(ContentLength, ABadHeaderOnlyWarns) {
  struct Case {
    std::vector<std::string> headers;
    std::string err;
  };
  // The body below has seven bytes, so a lenient parser that took " 7" or "7 " as 7 would still
  // give a clean read; only the warning shows the refusal. "+" counts as empty because nothing
  // follows the sign, and "++7" fails because just one sign is allowed. The last value is 2^64,
  // one more than 64 bits can hold.
  const Case cases[] = {
      {{"abc"}, "\"content-length value is not a decimal number\""},
      {{"10", "10"}, "\"Found multiple content length headers. This is invalid\""},
      {{""}, "\"content-length value is empty\""},
      {{"+"}, "\"content-length value is empty\""},
      {{" 7"}, "\"content-length value is not a decimal number\""},
      {{"7 "}, "\"content-length value is not a decimal number\""},
      {{"-7"}, "\"content-length value is not a decimal number\""},
      {{"++7"}, "\"content-length value is not a decimal number\""},
      {{"18446744073709551616"}, "\"content-length value is too large\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.front());
    RecordingSink sink;
    auto r = exchange("GET", c.headers, fed({"1234567"}));
    auto warn = sink.find(kWarn);
    ASSERT_TRUE(warn);
    EXPECT_EQ(warn->level, ozm_tolvek_types::Level::Warn);
    EXPECT_EQ(warn->target, "ozm_tolvek_runtime::client::http::body::content_length_enforcement");
    // The field holds the debug form of the error text, hence the quotes inside the expected
    // strings.
    EXPECT_EQ(warn->field("err"), c.err);
    EXPECT_EQ(sink.count("Wrapping response body in content-length enforcement."), 0u);
    auto read = drain(r.body);
    EXPECT_EQ(read.data, "1234567");
    EXPECT_FALSE(read.error);
  }
  // The largest value still reads.
  RecordingSink sink;
  // 2^64 - 1 still fits, so the body is wrapped, and the single byte that arrives then falls short
  // of it.
  auto r = exchange("GET", {"18446744073709551615"}, fed({"1"}));
  auto wrapping = sink.find("Wrapping response body in content-length enforcement.");
  ASSERT_TRUE(wrapping);
  EXPECT_EQ(wrapping->field("expected_length"), "18446744073709551615");
  EXPECT_TRUE(drain(r.body).error);
}

// A missing header is ordinary, so it is noted at trace level, unlike the warning for an
// unreadable one.
TEST(ContentLength, WithoutAHeaderNothingIsChecked) {
  RecordingSink sink;
  auto r = exchange("GET", {}, fed({"123"}));
  auto e = sink.find("No content length header was set. Will not validate content length");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->level, ozm_tolvek_types::Level::Trace);
  auto read = drain(r.body);
  EXPECT_EQ(read.data, "123");
  EXPECT_FALSE(read.error);
}

TEST(ContentLength, ARebuiltBodyIsCheckedTheSameWay) {
  auto r = exchange("GET", {"10"}, SdkBody::from_string("1234567"));
  ASSERT_TRUE(r.body.retryable());
  // Cloned before either body is read. Each copy must count from zero: with a shared counter the
  // second one read would report 14 bytes instead of 7.
  auto copy = r.body.try_clone();
  ASSERT_TRUE(copy);
  for (SdkBody* b : {&r.body, &*copy}) {
    auto read = drain(*b);
    EXPECT_EQ(read.data, "1234567");
    EXPECT_EQ(read.error, "Invalid Content-Length: Expected 10 bytes but 7 bytes were received");
  }
}

TEST(ContentLength, PluginAndDebugForms) {
  body::EnforceContentLengthRuntimePlugin plugin;
  EXPECT_EQ(plugin.order(), api::Order::Overrides);
  EXPECT_FALSE(plugin.config());
  auto components = plugin.runtime_components(api::empty_runtime_components());
  // Fatal on purpose, since the next line indexes the first interceptor.
  ASSERT_EQ(components.get().interceptors().size(), 1u);
  EXPECT_EQ(components.get().interceptors()[0].value->name(), "EnforceContentLength");
  EXPECT_EQ(ozm_tolvek_types::to_debug(plugin), "EnforceContentLengthRuntimePlugin");
  EXPECT_EQ(ozm_tolvek_types::to_debug(body::ContentLengthError(10, 7)),
            "ContentLengthError { expected: 10, received: 7 }");
}
