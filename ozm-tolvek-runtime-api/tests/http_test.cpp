/*
 * Pins what callers can see of the HTTP message types: status codes, the header map, header value
 * and UTF-8 checks, endpoint joining, and request cloning and debug text. Most tests walk a table
 * whose rows hold an input and the wanted result, with an unset optional or null pointer meaning
 * "no error" or "no warning". Header rules are tested from both sides, through single edits and
 * through whole field lists taken from the wire. Error texts are compared word for word, so
 * rewording a message breaks tests here.
 */
#include <gtest/gtest.h>

#include "ozm_tolvek_runtime_api/http/message.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

using namespace ozm_tolvek_runtime_api;
using ozm_tolvek_types::to_debug;

TEST(TolvekHttp, StatusCodes) {
  // 99 and 1000 lie just outside the accepted range, 100 to 999; 0 and 65535 are the ends of the
  // integer type.
  for (std::uint16_t bad : {0, 99, 1000, 65535}) {
    auto r = status_code_try_from(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), "invalid HTTP status code");
  }
  // The rows stand on both sides of each class edge, such as 299 and 300. Codes from 600 to 999
  // are accepted although they are neither success nor server error.
  struct Case {
    std::uint16_t n;
    bool success, server;
  } cases[] = {{100, false, false}, {199, false, false}, {200, true, false},
               {299, true, false},  {300, false, false}, {500, false, true},
               {599, false, true},  {600, false, false}, {999, false, false}};
  for (const auto& c : cases) {
    auto s = status_code_try_from(c.n);
    ASSERT_TRUE(s) << c.n;
    EXPECT_EQ(s->is_success(), c.success) << c.n;
    EXPECT_EQ(s->is_server_error(), c.server) << c.n;
  }
}

TEST(TolvekHttp, HeaderOrderCaseAndReplace) {
  Headers h;
  // The result of `append` tells whether the name was already present, in any case: false for the
  // first "x-a", true for "X-A". The value is added either way.
  EXPECT_FALSE(h.append("x-a", "1"));
  EXPECT_TRUE(h.append("X-A", "2"));
  EXPECT_FALSE(h.append("Content-Type", "text/plain"));
  EXPECT_EQ(h.get("CONTENT-TYPE"), "text/plain");
  using P = std::pair<std::string_view, std::string_view>;
  EXPECT_EQ(h.iter(), (std::vector<P>{{"x-a", "1"}, {"x-a", "2"}, {"content-type", "text/plain"}}));
  // `insert` drops both values held under the name and returns only the first, "1"; `get_all` then
  // finds "3" alone.
  EXPECT_EQ(h.insert("x-a", "3"), "1");
  EXPECT_EQ(h.get_all("x-a"), (std::vector<std::string_view>{"3"}));
  EXPECT_EQ(h.insert("x-new", "n"), std::nullopt);
  EXPECT_EQ(h.remove("X-NEW"), "n");
  EXPECT_EQ(h.remove("x-new"), std::nullopt);
  // The first insertion keeps its place after a replace.
  EXPECT_EQ(h.iter().front().first, "x-a");
}

TEST(TolvekHttp, HeaderCopiesAreIndependent) {
  Headers a;
  a.append("x-a", "1");
  a.append("x-b", "2");
  a.append("x-a", "3");
  using P = std::pair<std::string_view, std::string_view>;
  // A name's values stand together, in the place of its first insertion.
  const std::vector<P> original{{"x-a", "1"}, {"x-a", "3"}, {"x-b", "2"}};
  EXPECT_EQ(a.iter(), original);

  // Changes to the copy must not reach the source; the block after this one tests the other
  // direction, where the source changes and the copy must keep its values.
  Headers b = a;
  EXPECT_EQ(b.insert("x-a", "changed"), "1");
  b.append("x-c", "4");
  EXPECT_EQ(a.iter(), original);
  EXPECT_EQ(b.iter(), (std::vector<P>{{"x-a", "changed"}, {"x-b", "2"}, {"x-c", "4"}}));

  Headers c = a;
  EXPECT_EQ(a.remove("x-a"), "1");
  EXPECT_EQ(a.iter(), (std::vector<P>{{"x-b", "2"}}));
  EXPECT_EQ(c.iter(), original);

  Headers d;
  // Copy assignment, then a move, then a change: `c` must stay as it was even though `e` holds
  // what was copied from it.
  d = c;
  Headers e = std::move(d);
  e.append("x-b", "5");
  EXPECT_EQ(c.iter(), original);
  EXPECT_EQ(e.get_all("x-b"), (std::vector<std::string_view>{"2", "5"}));
  // `size` counts values, not names: "1" and "3" under x-a plus "2" and "5" under x-b make 4.
  EXPECT_EQ(e.size(), 4u);
  EXPECT_TRUE(Headers().empty());
  EXPECT_EQ(Headers().iter(), std::vector<P>{});
  EXPECT_EQ(Headers().get("x-a"), std::nullopt);
}

// The two constructors differ on text beyond ASCII: `from_text` takes the UTF-8 "café",
// `from_literal` refuses it. Both take a tab and refuse other control characters and DEL.
TEST(TolvekHttp, HeaderValueAcceptance) {
  struct Case {
    std::string text;
    bool runtime_ok, literal_ok;
  } cases[] = {
      {"plain", true, true},        {"caf\xC3\xA9", true, false}, {"a\tb", true, true},
      {"line\nfeed", false, false}, {"nul\x01", false, false},    {"del\x7f", false, false},
  };
  for (const auto& c : cases) {
    auto r = HeaderValue::from_text(c.text);
    EXPECT_EQ(r.has_value(), c.runtime_ok) << c.text;
    if (r) {
      EXPECT_EQ(r->as_str(), c.text);
    } else {
      EXPECT_EQ(r.error().to_string(), "invalid header value");
    }
    EXPECT_EQ(HeaderValue::from_literal(c.text).has_value(), c.literal_ok) << c.text;
  }
  auto bad = Headers{}.try_append("bad name", "v");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid header name");
}

// Long values are checked eight bytes at a time: a refused byte is found at
// every position, in the word-sized part and in the tail alike.
TEST(TolvekHttp, HeaderValueAcceptanceAtEveryPosition) {
  // The NUL piece is built by count because the literal "\0" would turn into an empty string.
  // 0x80, 0xC3 and 0xFF are refused as broken UTF-8, while 0xC3 followed by 0xA9 is a whole
  // character and passes.
  struct Case {
    std::string piece;
    bool ok;
  } cases[] = {{std::string(1, '\0'), false},
               {"\x01", false},
               {"\n", false},
               {"\x1f", false},
               {"\x7f", false},
               {"\xff", false},
               {"\x80", false},
               {"\xc3", false},
               {" ", true},
               {"~", true},
               {"\t", true},
               {"\xc3\xa9", true}};
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= 23; ++at) {
      // A one-byte piece makes 24 bytes, three words of eight. The two-byte piece makes 25, and at
      // position 7 it fills bytes 7 and 8, so it straddles a word boundary. Position 23 puts the
      // piece after the last letter.
      std::string text(23, 'T');
      text.insert(at, c.piece);
      auto r = HeaderValue::from_text(text);
      EXPECT_EQ(r.has_value(), c.ok) << at << " " << int(static_cast<unsigned char>(c.piece[0]));
      if (r) {
        EXPECT_EQ(r->as_str(), text);
      }
    }
  }
}

TEST(TolvekHttp, NonUtf8FromWire) {
  auto r = Headers::from_wire({{"x-ok", "fine"}, {"x-a", std::string("a\xFF", 2)}});
  ASSERT_FALSE(r);
  // The error carries the field's name and its raw bytes, so the caller can still report what came
  // in. `valid_up_to` is 1 because one good byte, "a", stands before 0xFF.
  const NonUtf8Header* n = r.error().non_utf8();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->name, "x-a");
  EXPECT_EQ(n->error.valid_up_to, 1u);
  EXPECT_EQ(n->value, std::string("a\xFF", 2));

  // A value checked on its own has no name to report, so the text says `<unknown>`; through
  // `from_wire` the same bytes are reported under x-a. The bad byte is shown as U+FFFD, and index
  // 2 counts the good bytes "ab" before it.
  auto three = HeaderValue::from_bytes(std::string("ab\xFF", 3));
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().to_string(),
            "header `<unknown>=ab\xEF\xBF\xBD` contains non-UTF8 octet at index 2");
  auto named = Headers::from_wire({{"x-a", std::string("ab\xFF", 3)}});
  EXPECT_EQ(named.error().to_string(),
            "header `x-a=ab\xEF\xBF\xBD` contains non-UTF8 octet at index 2");

  auto ok = Headers::from_wire({{"X-Up", "v"}, {"x-up", "w"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->get_all("x-up").size(), 2u);
}

TEST(TolvekHttp, FromWireKeepsEachValueAndItsChecks) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  using Kind = ozm_tolvek_runtime_api::HttpError::Kind;
  // `want` is read only when `error` is unset. It lists names folded to lower case and grouped at
  // their first place, so Server, x-b, SERVER gives server, server, x-b. When fields fail in
  // different ways, a value that is not UTF-8 wins even over an earlier bad name, as in the row
  // with "bad name" and then 0xFF.
  struct Case {
    Fields fields;
    std::optional<Kind> error;
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {{{"Server", "nginx"}, {"x-b", "1"}, {"SERVER", "two"}},
       std::nullopt,
       {{"server", "nginx"}, {"server", "two"}, {"x-b", "1"}}},
      {{{"x-t", "a\tb"}, {"x-u", "\xC3\xA9t\xC3\xA9"}, {"x-a", "plain"}},
       std::nullopt,
       {{"x-t", "a\tb"}, {"x-u", "\xC3\xA9t\xC3\xA9"}, {"x-a", "plain"}}},
      {{{"x-a", "plain"}, {"x-c", std::string("a\x01", 2)}}, Kind::InvalidHeaderValue, {}},
      {{{"x-a", "\xC3\xA9"}, {"x-c", "a\x7F"}}, Kind::InvalidHeaderValue, {}},
      {{{"bad name", "v"}}, Kind::InvalidHeaderName, {}},
      {{{"bad name", "v"}, {"x-a", "\xFF"}}, Kind::NonUtf8Header, {}},
      {{}, std::nullopt, {}},
      // Names in any case, one folding to a name seen two fields before,
      // empty values, and a name repeated after a different one.
      {{{"Content-Type", "a"}, {"X-A", ""}, {"content-TYPE", "b"}, {"x-a", "c"}, {"DATE", ""}},
       std::nullopt,
       {{"content-type", "a"}, {"content-type", "b"}, {"x-a", ""}, {"x-a", "c"}, {"date", ""}}},
      // Obs-text that is UTF-8 is kept; the names around it are still folded
      // and checked.
      {{{"X-O", "caf\xC3\xA9"}, {"x-p", ""}, {"x-O", "\xE2\x82\xAC 1"}},
       std::nullopt,
       {{"x-o", "caf\xC3\xA9"}, {"x-o", "\xE2\x82\xAC 1"}, {"x-p", ""}}},
      {{{"x-a", "\xC3\xA9"}, {"Bad Name", "v"}}, Kind::InvalidHeaderName, {}},
      {{{"x-a", "\xC3\xA9"}, {"x-b", std::string("\xC3\xA9\x00", 3)}},
       Kind::InvalidHeaderValue,
       {}},
      {{{"x-a", "v"}, {"", "w"}}, Kind::InvalidHeaderName, {}},
      {{{"x-\xC3\xA9", "v"}}, Kind::InvalidHeaderName, {}},
      {{{"x-a", "v"}, {"X-B", "w"}, {"x-c", "\xE9"}}, Kind::NonUtf8Header, {}},
  };
  // `fields` serves only the failure message. The ASSERT leaves just this lambda, so the remaining
  // rows still run after a mismatch.
  auto check = [](const Fields& fields, const auto& r, std::optional<Kind> error,
                  const Fields& want) {
    ASSERT_EQ(r.has_value(), !error) << fields.size();
    if (!r) {
      EXPECT_EQ(r.error().kind(), *error);
      return;
    }
    Fields got;
    for (auto [n, v] : r->iter()) got.emplace_back(n, v);
    EXPECT_EQ(got, want);
  };
  for (const auto& c : cases) {
    check(c.fields, Headers::from_wire(c.fields), c.error, c.want);
    // Given away, the same map, and the vector keeps its places.
    Fields given = c.fields;
    // Here the vector is handed over as an rvalue, and the outcome must match the call that only
    // reads it. Afterwards only the number of fields is checked, not what their strings still
    // hold.
    check(c.fields, Headers::from_wire(std::move(given)), c.error, c.want);
    EXPECT_EQ(given.size(), c.fields.size());
  }
}

// More names than the map can tell apart without a look: a new name is never
// taken for one seen, and each repeated one joins its first place.
TEST(TolvekHttp, FromWireGroupsRepeatsAmongManyNames) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  Fields fields, want;
  // 150 mixed-case names come first, then 22 lower-case repeats for 0, 7, 14 up to 147, so each
  // repeat arrives long after its first field.
  for (int i = 0; i < 150; ++i) fields.emplace_back("X-N" + std::to_string(i), "a");
  for (int i = 0; i < 150; i += 7) fields.emplace_back("x-n" + std::to_string(i), "b");
  // The wanted order puts each "b" straight after the "a" of its name: x-n0 a, x-n0 b, x-n1 a, and
  // so on.
  for (int i = 0; i < 150; ++i) {
    want.emplace_back("x-n" + std::to_string(i), "a");
    if (i % 7 == 0) want.emplace_back("x-n" + std::to_string(i), "b");
  }
  for (bool given : {false, true}) {
    Fields copy = fields;
    auto r = given ? Headers::from_wire(std::move(copy)) : Headers::from_wire(fields);
    ASSERT_TRUE(r);
    Fields got;
    for (auto [n, v] : r->iter()) got.emplace_back(n, v);
    EXPECT_EQ(got, want) << given;
    // 140 is a multiple of 7 and so has both values; its neighbour 141 must not pick up a second
    // one.
    EXPECT_EQ(r->get_all("X-N140"), (std::vector<std::string_view>{"a", "b"}));
    EXPECT_EQ(r->get_all("x-n141"), (std::vector<std::string_view>{"a"}));
  }
}

TEST(TolvekHttp, Utf8Checks) {
  // `valid_up_to` unset means the bytes are valid. When it is set, an unset `error_len` means the
  // input stopped inside a sequence that more bytes could complete; otherwise it is the number of
  // bytes refused. E2 82 followed by "x" gives 2, since both bytes were a good start that "x"
  // broke off.
  struct Case {
    std::string bytes;
    std::optional<std::size_t> valid_up_to, error_len;
  } cases[] = {
      {"abc", std::nullopt, std::nullopt},
      {"\xC3\xA9", std::nullopt, std::nullopt},
      {"a\x80", 1, 1},
      {"a\xC3", 1, std::nullopt},  // input ends inside a sequence
      {"\xE2\x82", 0, std::nullopt},
      {"\xE2\x82x", 0, 2},
      {"\xED\xA0\x80", 0, 1},  // a surrogate
      {"\xF0\x9F\x98\x80!", std::nullopt, std::nullopt},
      {"\xF4\x90\x80\x80", 0, 1},  // above U+10FFFF
      {"\xC0\xAF", 0, 1},          // overlong
  };
  for (const auto& c : cases) {
    auto e = check_utf8(c.bytes);
    EXPECT_EQ(e.has_value(), c.valid_up_to.has_value()) << to_debug(c.bytes);
    if (e && c.valid_up_to) {
      EXPECT_EQ(e->valid_up_to, *c.valid_up_to) << to_debug(c.bytes);
      EXPECT_EQ(e->error_len, c.error_len) << to_debug(c.bytes);
    }
  }
  // Each broken sequence gives one U+FFFD, not each byte: E2 82 becomes one mark, "x" is kept, and
  // FF becomes another.
  EXPECT_EQ(utf8_lossy("a\xE2\x82x\xFF"), "a\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST(TolvekHttp, SetEndpoint) {
  struct Case {
    const char* endpoint;
    const char* request;
    const char* want;  // the URI after, or the error text
    const char* warned_query;
  } cases[] = {
      {"https://h/base/", "/op?x=1", "https://h/base/op?x=1", nullptr},
      {"https://h", "/", "https://h/", nullptr},
      {"https://h:8443", "/op?x=1", "https://h:8443/op?x=1", nullptr},
      {"https://h/base?a=b", "/", "https://h/base/", "\"a=b\""},
      {"http://127.0.0.1:9/base", "https://old.example/p/q", "http://127.0.0.1:9/base/p/q",
       nullptr},
      {"https://h/base", "/?a=1", "https://h/base/?a=1", nullptr},
      {"https://h//", "/op", "https://h//op", nullptr},
      {"https://h/base", "old.example:443", "https://h/base/", nullptr},
      {"https://h/base/", "*", "https://h/base/*", nullptr},
      {"localhost:8080", "/", "endpoint must contain scheme", nullptr},
      {"/only/path", "/", "endpoint must contain authority", nullptr},
      {"https://[::1", "/", "endpoint is not a valid URI", nullptr},
      {"https://h/a b", "/", "endpoint is not a valid URI", nullptr},
  };
  // Twice each: the second from the endpoint the thread kept.
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& c : cases) {
      // A new sink for each row, set up before the call, keeps one row's warning from being found
      // in the next. The warning is expected on the second pass too, when the endpoint is a kept
      // one.
      ozm_tolvek_types::test_support::RecordingSink sink;
      Uri u = *Uri::parse(c.request);
      auto r = uri_set_endpoint(u, c.endpoint);
      if (r) {
        EXPECT_EQ(u.as_string(), c.want) << c.endpoint;
      } else {
        EXPECT_EQ(r.error().to_string(), c.want) << c.endpoint;
        const std::string chain = ozm_tolvek_types::error_with_sources(r.error());
        // The search starts at index 1 to pass over the message's own place at the front; a hit
        // further on would mean a source repeats it.
        EXPECT_EQ(chain.find(c.want, 1), std::string::npos) << "said twice: " << chain;
        EXPECT_EQ(u.as_string(), c.request) << "unchanged after a failure";
      }
      auto warn =
          sink.find("query specified in endpoint will be ignored during endpoint resolution");
      EXPECT_EQ(warn.has_value(), c.warned_query != nullptr) << c.endpoint;
      if (warn && c.warned_query) {
        EXPECT_EQ(warn->target, "ozm_tolvek_runtime_api::http::request");
        EXPECT_EQ(warn->level, ozm_tolvek_types::Level::Warn);
        EXPECT_EQ(warn->field("query"), c.warned_query);
      }
    }
}

TEST(TolvekHttp, RequestCloneAndDebug) {
  Request r = Request::make("POST", *Uri::parse("https://h/token"),
                            ozm_tolvek_types::SdkBody::from_str("client_secret=s3cr3t"));
  auto auth = *HeaderValue::from_text("Bearer tok");
  // The sensitive mark is what makes the debug text below print `Sensitive` in place of the token.
  r.headers.append("authorization", std::move(auth.set_sensitive()));
  r.headers.append("x-a", "1");
  r.extensions.insert(std::string("carried"));
  auto copy = request_try_clone(r);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->uri.as_string(), "https://h/token");
  EXPECT_EQ(copy->method, "POST");
  EXPECT_EQ(copy->headers.get("x-a"), "1");
  // Extensions are not cloned: the source holds one, the copy none. Method, URI, headers and body
  // do carry over.
  EXPECT_EQ(copy->extensions.size(), 0u);
  EXPECT_EQ(copy->body.bytes(), "client_secret=s3cr3t");
  std::string d = to_debug(r);
  // The body appears only by its length, 20 bytes for "client_secret=s3cr3t".
  EXPECT_EQ(
      d,
      "Request { body: SdkBody { inner: Once(Some(Bytes { len: 20 })), retryable: true }, uri: "
      "Uri { as_string: \"https://h/token\" }, method: POST, extensions: Extensions { len: 1 }, "
      "headers: Headers { headers: {\"authorization\": Sensitive, \"x-a\": \"1\"} } }");
  // Kept apart from the exact comparison, so that an edit to the expected text cannot let a secret
  // through unnoticed.
  EXPECT_EQ(d.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(d.find("Bearer"), std::string::npos);

  // A stream that ends at once. Its content does not matter: a streaming body cannot be cloned, so
  // the whole request clone comes back empty.
  class Stream final : public ozm_tolvek_types::StreamingBody {
    ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData> poll_data(
        const ozm_tolvek_types::Waker&) override {
      return ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData>::ready(std::nullopt);
    }
    ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers> poll_trailers(
        const ozm_tolvek_types::Waker&) override {
      return ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers>::ready(std::nullopt);
    }
  };
  Request s = Request::make("PUT", *Uri::parse("/"),
                            ozm_tolvek_types::SdkBody::from_streaming(std::make_unique<Stream>()));
  EXPECT_FALSE(request_try_clone(s));
}
