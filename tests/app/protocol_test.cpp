// The single-instance channel: messages, the listener over real sockets with
// a recording application, launch links and the URL scheme's registration.
#include "protocol.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_context.h"
#include "credentials.h"
#include "framework/app.h"
#include "framework/headless.h"
#include "logging.h"
#include "managed_state.h"
#include "platform/local_ipc.h"
#include "support/run_capture.h"
#include "support/temp_dir.h"
#include "utils/webview_utilities.h"
#include "support/recording_app.h"

namespace {

namespace fs = std::filesystem;
using namespace vorn::protocol;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

// An address on a host the trust rule accepts, so the tests can use it as a start page, as a
// hand-over target and inside a launch link. It has no query and no fragment, which lets a test
// append its own.
constexpr const char* kMonitor = "https://studio.us-west-2.morvanecloud.ozm.com/";

vorn::Url url(const std::string& text) {
  auto u = vorn::Url::parse(text);
  if (!u) ADD_FAILURE() << text << ": " << u.error();
  return *u;
}

// Profile names unique to this process: parallel test processes share the
// channel folder.
std::string profile(const std::string& what) {
  // The process id keeps parallel test processes apart and the counter keeps calls within one
  // process apart, even for the same word. With pid 4711, a first call profile("wire") gives
  // "t4711-0-wire" and the next call gets the number 1.
  static std::atomic<int> n{0};
  return "t" + std::to_string(::getpid()) + "-" + std::to_string(n++) + "-" + what;
}

// A log file the test can read back.
class CapturedLog {
 public:
  // From here on the program logs into this object's own file. A test creates it before the action
  // whose log lines it checks, because earlier lines go elsewhere.
  CapturedLog() {
    logger_ = std::make_shared<vorn::QueueLogger>(dir_ / "test.log");
    vorn::flush_queue_logger(*logger_);
    vorn::install_logger(logger_);
  }
  // Runs before the members are destroyed, so the logger is uninstalled while its file and folder
  // still exist.
  ~CapturedLog() { vorn::install_logger(nullptr); }
  // Reads the file afresh on each call, so a test can call it in a loop to wait for a line written
  // by the listener's thread.
  std::string text() const { return read_file(dir_ / "test.log"); }

 private:
  // Declared before the logger because members are destroyed in reverse order: the logger
  // reference held here is dropped first and the folder is removed after it.
  TempDir dir_;
  std::shared_ptr<vorn::QueueLogger> logger_;
};

// --- Messages -------------------------------------------------------------

TEST(IPCCommandWire, WriterForms) {
  // A command without data is a bare JSON string, one with data an object whose single key names
  // the command. A missing URL is written out as null, not left away, and an escape such as %22 in
  // a URL passes through as it stands.
  EXPECT_EQ(write_ipc_command(Logout{}), "\"Logout\"");
  EXPECT_EQ(write_ipc_command(BringToForeground{std::nullopt, true}),
            R"({"BringToForeground":{"url":null,"minimize_after_login":true}})");
  EXPECT_EQ(
      write_ipc_command(BringToForeground{url("https://a.example.com/p?x=1&y=%22#frag"), false}),
      R"({"BringToForeground":{"url":"https://a.example.com/p?x=1&y=%22#frag","minimize_after_login":false}})");
}

TEST(IPCCommandWire, ReaderTakesWhatTheWriterWritesBack) {
  // Covers each command with and without its optional part. The URL has a query and a fragment
  // because both must survive the trip through the message, although the debug form drops or masks
  // them.
  std::vector<IPCCommand> commands = {
      Logout{}, BringToForeground{std::nullopt, true},
      BringToForeground{url("https://a.example.com/p?q=1&r=two#frag"), false}};
  for (const auto& c : commands) {
    auto back = read_ipc_command(write_ipc_command(c));
    ASSERT_TRUE(back) << write_ipc_command(c) << ": " << back.error();
    EXPECT_EQ(*back, c) << write_ipc_command(c);
  }
}

TEST(IPCCommandWire, ReaderIsLenientWhereTheFormAllows) {
  // The freedoms the reader grants: fields in either order, unknown fields skipped, a missing
  // `url` read as none, white space around tokens, Logout as a key with null, and the fields as an
  // array in the order url, minimize_after_login. So [null,false] means the same as naming both
  // fields.
  struct Case {
    std::string text;
    IPCCommand want;
  } cases[] = {
      {R"({"Logout":null})", Logout{}},
      {" \"Logout\" \n\t", Logout{}},
      {R"({"BringToForeground":{"minimize_after_login":true,"url":"https://a.example.com/"}})",
       BringToForeground{url("https://a.example.com/"), true}},
      {R"({"BringToForeground":{"minimize_after_login":false}})",
       BringToForeground{std::nullopt, false}},
      {R"({"BringToForeground":{"url":null,"other":[1,2],"minimize_after_login":true}})",
       BringToForeground{std::nullopt, true}},
      {R"({"BringToForeground":["https://a.example.com/x",true]})",
       BringToForeground{url("https://a.example.com/x"), true}},
      {R"({"BringToForeground":[null,false]})", BringToForeground{std::nullopt, false}},
      {" { \"BringToForeground\" : { \"url\" : null , \"minimize_after_login\" : true } } ",
       BringToForeground{std::nullopt, true}},
  };
  for (const auto& c : cases) {
    auto got = read_ipc_command(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(IPCCommandWire, ReaderRefuses) {
  // The limits of that leniency. `minimize_after_login` has no default although `url` may be
  // missing, a known field may not come twice, one message holds one command, and the array form
  // needs exactly two elements. Text after the command is refused too, so two commands cannot
  // share a line.
  struct Case {
    std::string text, error_part;
  } cases[] = {
      {R"("Shutdown")", "unknown variant `Shutdown`"},
      {R"({"Shutdown":null})", "unknown variant `Shutdown`"},
      {R"("BringToForeground")", "expected struct variant"},
      {R"({"BringToForeground":{"url":null}})", "missing field `minimize_after_login`"},
      {R"({"BringToForeground":{"url":null,"minimize_after_login":"yes"}})", "expected a boolean"},
      {R"({"BringToForeground":{"url":null,"url":null,"minimize_after_login":true}})",
       "duplicate field `url`"},
      {R"({"Logout":null,"Logout":null})", "duplicate field `Logout`"},
      {R"({"Logout":null,"BringToForeground":[null,true]})", "single key"},
      {R"({"Logout":{}})", "expected unit"},
      {R"({"BringToForeground":{"url":"/relative","minimize_after_login":true}})", "at `url`"},
      {R"({"BringToForeground":{"url":7,"minimize_after_login":true}})", "expected a URL string"},
      {R"({"BringToForeground":[null]})", "invalid length 1"},
      {R"({"BringToForeground":[null,true,1]})", "invalid length 3"},
      {R"("Logout" x)", "trailing"},
      {R"("Logout)", ""},
      {"", ""},
      {"42", "expected enum IPCCommand"},
  };
  for (const auto& c : cases) {
    auto got = read_ipc_command(c.text);
    ASSERT_FALSE(got) << c.text;
    // Compares a part of the message, so the parser may add a position or other detail without
    // breaking the test.
    EXPECT_THAT(got.error(), HasSubstr(c.error_part)) << c.text;
  }
}

TEST(IPCCommandWire, DebugFormShowsNoQueryValues) {
  // Query names stay readable, but each value becomes the same four letters: the six characters of
  // "s3cret" and the single "2" both print as xxxx, so not even the length shows. The fragment is
  // dropped altogether.
  std::string d =
      debug_string(BringToForeground{url("https://a.example.com/p?token=s3cret&b=2#f"), true});
  EXPECT_EQ(
      d,
      R"(BringToForeground { url: Some("https://a.example.com/p?token=xxxx&b=xxxx"), minimize_after_login: true })");
  EXPECT_EQ(debug_string(BringToForeground{std::nullopt, false}),
            "BringToForeground { url: None, minimize_after_login: false }");
  EXPECT_EQ(debug_string(Logout{}), "Logout");
}

TEST(ChannelName, IsTheProfileUnchanged) {
  // The profile is appended byte for byte, blanks and non-ASCII letters included, so two different
  // profiles can never end up with the same channel name.
  EXPECT_EQ(channel_name("render-west"), "@qvlt.profilerender-west");
  EXPECT_EQ(channel_name("a b ü"), "@qvlt.profilea b ü");
}

TEST(IPCClient, NobodyServesTheProfile) {
  CapturedLog log;
  // An unserved profile is a normal answer, not a failure: the caller gets false and the log must
  // hold no ERROR line.
  EXPECT_FALSE(IPCProtocolHandler::send_logout(profile("nobody")));
  EXPECT_FALSE(
      IPCProtocolHandler::send_bring_to_foreground(profile("nobody"), url(kMonitor), false));
  EXPECT_THAT(log.text(), Not(HasSubstr("ERROR")));
}

TEST(IPCClient, WritesOneLineAndCloses) {
  std::string p = profile("wire");
  // Bound before the client thread starts, so its connect is sure to find a listener. The test
  // plays the listener itself here to see the raw bytes.
  auto listener = platform::local_ipc::Listener::bind(channel_name(p));
  ASSERT_TRUE(listener);
  std::thread client(
      [&] { EXPECT_TRUE(IPCProtocolHandler::send_bring_to_foreground(p, std::nullopt, true)); });
  auto in = listener->next_line(8192, std::chrono::seconds(10));
  ASSERT_TRUE(in);
  EXPECT_FALSE(in->error);
  // next_line() hands over the line feed as well, so the expected text ends in one. This shows
  // that the client ended its message properly and did not merely stop writing.
  EXPECT_EQ(in->line, "{\"BringToForeground\":{\"url\":null,\"minimize_after_login\":true}}\n");
  // The accepted end does not block: wait until the client is done before
  // looking for its close.
  client.join();
  std::string more;
  ASSERT_TRUE(in->connection.read_line(more, 8192));
  EXPECT_EQ(more, "");  // closed after the line
}

TEST(IPCClient, RefusesWhatTheListenerWouldRefuse) {
  CapturedLog log;
  std::string p = profile("long");
  auto listener = platform::local_ipc::Listener::bind(channel_name(p));
  ASSERT_TRUE(listener);
  // The address comes to 46 + 3 + 131000 = 131049 characters, and the JSON around it adds about 60
  // more. That is over the size a message may have, while the plain kMonitor address is far below
  // it.
  std::string long_url = std::string(kMonitor) + "?q=" + std::string(131000, 'a');
  auto r = send_ipc_command(p, BringToForeground{url(long_url), false});
  ASSERT_FALSE(r);
  // The sender checks the size itself and reports its own error code, so a caller can tell an
  // oversized message from a profile nobody serves. send_bring_to_foreground() below folds both
  // into false.
  EXPECT_EQ(r.error(), std::make_error_code(std::errc::message_size));
  EXPECT_FALSE(fits_ipc_message(BringToForeground{url(long_url), false}));
  EXPECT_TRUE(fits_ipc_message(BringToForeground{url(kMonitor), false}));
  EXPECT_FALSE(IPCProtocolHandler::send_bring_to_foreground(p, url(long_url), true));
  // Nothing reached the listener: the first connection it sees is this one.
  std::thread poke([&] { (void)platform::local_ipc::connect(channel_name(p)); });
  // Connections are taken in the order they were made. Had one of the refused sends connected, it
  // would come out here ahead of the poke, which closes without writing anything.
  auto in = listener->next_line(8192, std::chrono::seconds(10));
  poke.join();
  ASSERT_TRUE(in);
  EXPECT_EQ(in->line, "");
}

TEST(IPCClient, TwoProfilesUseTwoChannels) {
  std::string a = profile("a"), b = profile("b");
  auto la = platform::local_ipc::Listener::bind(channel_name(a));
  ASSERT_TRUE(la);
  EXPECT_FALSE(IPCProtocolHandler::send_logout(b));
  // Nobody calls next_line() on this listener, yet the send succeeds: true means that the message
  // was delivered to the channel, not that a command was carried out.
  EXPECT_TRUE(IPCProtocolHandler::send_logout(a));
}

// --- The listener ------------------------------------------------------------

using testsupport::RecordingApp;

std::string replace_script(const std::string& u) {
  // Builds the record RecordingApp keeps for a navigation: "eval " and then the script. The URL is
  // put in without escaping, so this fits addresses free of quotes and backslashes; the test of
  // the script literal decodes the script instead.
  return "eval window.location.replace(\"" + u + "\");";
}

// Connects are retried: the listener thread may still be binding... it is
// bound before start_listener returns, so one try suffices.
bool send_raw(const std::string& p, const std::string& bytes) {
  // True means connected and every byte written. The connection closes on return, so bytes sent
  // without a line feed are followed directly by the end of the stream.
  auto c = platform::local_ipc::connect(channel_name(p));
  return c && c->write_all(bytes).has_value();
}

// Another process of this user at the listener's door. The children of this
// many-threaded process may not allocate (an allocator lock another thread
// held at the fork stays held in them), so the address is made here and the
// child only makes system calls.
class ChildKnock {
 public:
  static std::optional<ChildKnock> at(const std::string& profile) {
    auto folder = platform::local_ipc::channel_folder();
    if (!folder) return std::nullopt;
    std::string path =
        (*folder / platform::local_ipc::socket_name(channel_name(profile), folder->native().size()))
            .native();
    ChildKnock k;
    // The path needs a closing zero byte inside sun_path, hence >= and not >. On Linux the array
    // has 108 bytes, so 107 characters are the longest path that fits. The zero itself comes from
    // addr_ being zero-initialised.
    if (path.size() >= sizeof k.addr_.sun_path) return std::nullopt;
    k.addr_.sun_family = AF_UNIX;
    std::memcpy(k.addr_.sun_path, path.data(), path.size());
    return k;
  }

  // Connects `times` times, writing `bytes` each time; the child exits 0
  // when every connection took every byte.
  testsupport::Child knock_from_child(int times, std::string_view bytes = {}) const {
    // The child works on its copy of this process's memory, so `this` and the view of `bytes` stay
    // valid there even if the parent goes on and changes its own. Its exit status is its one
    // report: 0, 1 for a failed connect or write, 2 when no socket could be made.
    return testsupport::Child::fork([this, times, bytes] {
      bool all = true;
      for (int i = 0; i < times; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 2;
        timeval bound{5, 0};  // a full queue holds the connect no longer than this
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        // A failure is noted but the loop goes on, so the listener still gets the full number of
        // knocks. MSG_NOSIGNAL turns a write to a connection already closed into an error return;
        // otherwise SIGPIPE would kill the child before it could report.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) != 0)
          all = false;
        else if (!bytes.empty() && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
                                       static_cast<ssize_t>(bytes.size()))
          all = false;
        ::close(fd);
      }
      return all ? 0 : 1;
    });
  }

 private:
  sockaddr_un addr_{};
};

// Gives each test a fresh folder, recording application, handler and profile name. The handler's
// thread acts on `app` while the test body runs, so tests wait for records instead of assuming
// that a sent command is already done. A test that moves the listener must set `served` to the new
// profile, since effects_of() sends there.
class Listener : public ::testing::Test {
 protected:
  void SetUp() override { app = std::make_shared<RecordingApp>(tmp.path()); }
  void TearDown() override {
    // Asks the handler which profile it serves instead of using `served`, because a test may have
    // moved the listener, stopped it or never started it.
    if (handler.socket_name()) handler.stop_listener(*handler.socket_name());
  }

  // Sends `command`, then a sentinel; everything `command` caused is recorded
  // before the sentinel's navigation.
  std::vector<std::string> effects_of(const IPCCommand& command) {
    EXPECT_TRUE(send_ipc_command(served, command));
    EXPECT_TRUE(send_ipc_command(served, BringToForeground{url(kSentinel), false}));
    // For a command that brings the window up and minimises it, the records are "front",
    // "minimize", then "front" and the navigation of the sentinel. Cutting the last two leaves
    // what the command did. Even a command with no effect gives a definite answer this way,
    // without waiting for a timeout.
    auto r = app->until(replace_script(kSentinel));
    EXPECT_GE(r.size(), 2u);
    r.resize(r.size() - 2);  // the sentinel's "front" and navigation
    return r;
  }

  // Must be a trusted address, or it would cause no navigation and until() would wait in vain. It
  // differs from the addresses under test, so their navigations are not mistaken for the end mark.
  static constexpr const char* kSentinel = "https://sentinel.us-west-2.morvanecloud.ozm.com/";
  TempDir tmp;
  std::shared_ptr<RecordingApp> app;
  IPCProtocolHandler handler;
  // Made anew for each test object, so a listener thread still winding down from an earlier test
  // cannot collide with this one.
  std::string served = profile("served");
};

TEST_F(Listener, BringToForegroundByTheTable) {
  ASSERT_TRUE(handler.start_listener(served, app));
  const std::string trusted = "https://studio.us-west-2.morvanecloud.ozm.com/jobs?token=t0k&x=1";
  // The rules behind the rows: a trusted URL is opened and the window is then minimised if asked.
  // An untrusted one is not opened, nor replaced by the start URL, but front and minimise still
  // happen. Without a URL, a disconnected application that has a start URL goes there and puts off
  // the minimising until after login by setting the flag. Connected, or without a start URL, it
  // minimises at once; offline does not count as disconnected.
  struct Case {
    const char* what;
    std::optional<std::string> url;
    bool minimize;
    vorn::ConnectionState state;
    std::optional<std::string> start_url;
    std::vector<std::string> want;
    bool minimize_after_login_afterwards;
  } cases[] = {
      {"trusted", trusted, false, {}, std::nullopt, {"front", replace_script(trusted)}, false},
      {"trusted, minimise",
       trusted,
       true,
       vorn::ConnectionState::connected("s"),
       std::nullopt,
       {"front", replace_script(trusted), "minimize"},
       false},
      {"untrusted: no navigation",
       "https://evil.example.com/",
       true,
       {},
       std::nullopt,
       {"front", "minimize"},
       false},
      {"untrusted localhost", "http://localhost:8080/", false, {}, kMonitor, {"front"}, false},
      {"no url, disconnected with a start url",
       std::nullopt,
       true,
       {},
       kMonitor,
       {"front", replace_script(kMonitor)},
       true},
      {"no url, connected",
       std::nullopt,
       true,
       vorn::ConnectionState::connected("s"),
       kMonitor,
       {"front", "minimize"},
       false},
      {"no url, disconnected, no start url",
       std::nullopt,
       true,
       {},
       std::nullopt,
       {"front", "minimize"},
       false},
      {"no url, offline, no minimise",
       std::nullopt,
       false,
       {vorn::ConnectionState::Kind::Offline, ""},
       kMonitor,
       {"front"},
       false},
  };
  for (const auto& c : cases) {
    {
      // The listener thread is already running, so the state it shares is changed under the
      // exclusive lock. The block ends before effects_of(), because that waits for the listener
      // and must not do so with the lock held.
      std::unique_lock lock(app->config()->lock);
      app->runtime().connectionState = c.state;
      app->runtime().startUrl =
          c.start_url ? std::optional<vorn::Url>(url(*c.start_url)) : std::nullopt;
      // Reset in each round: the row that navigates to the start URL leaves the flag true, and the
      // rows after it expect false.
      app->runtime().shouldMinimizeAfterLogin = false;
    }
    std::optional<vorn::Url> u;
    if (c.url) u = url(*c.url);
    EXPECT_EQ(effects_of(BringToForeground{u, c.minimize}), c.want) << c.what;
    // Taken after effects_of() has returned, when the command is fully handled and the flag has
    // its final value.
    std::shared_lock lock(app->config()->lock);
    EXPECT_EQ(app->runtime().shouldMinimizeAfterLogin, c.minimize_after_login_afterwards) << c.what;
  }
}

TEST_F(Listener, TheRedirectLogLineHidesQueryValuesWhileTheScriptKeepsThem) {
  CapturedLog log;
  ASSERT_TRUE(handler.start_listener(served, app));
  // The secret has to reach the window unchanged or the link would not work, while the log line
  // built from the same URL must mask it. Masking does not depend on the name: the plain b=2 is
  // hidden as well.
  std::string u = "https://studio.us-west-2.morvanecloud.ozm.com/p?secret=s3cr3t&b=2";
  EXPECT_EQ(effects_of(BringToForeground{url(u), false}),
            (std::vector<std::string>{"front", replace_script(u)}));
  std::string text = log.text();
  EXPECT_THAT(text,
              HasSubstr("vorn::commands -- Received signal to redirect to: "
                        "https://studio.us-west-2.morvanecloud.ozm.com/p?secret=xxxx&b=xxxx"));
  EXPECT_THAT(text, Not(HasSubstr("s3cr3t")));
}

TEST_F(Listener, ScriptLiteralCannotBeEndedByTheUrl) {
  ASSERT_TRUE(handler.start_listener(served, app));
  // Whatever quotes or backslashes the URL type lets through must stay
  // inside the script's string literal.
  int tricky = 0;
  // The URL type may refuse one of these or escape its special characters, and either is fine.
  // `tricky` counts the texts that still hold a quote or backslash after parsing; the check after
  // the loop makes sure that at least one such text was really tried.
  for (std::string u : {"https://studio.us-west-2.morvanecloud.ozm.com/p?q='x'",
                        "https://studio.us-west-2.morvanecloud.ozm.com/p?q=\"x\"",
                        "https://studio.us-west-2.morvanecloud.ozm.com/p#a'b",
                        "https://studio.us-west-2.morvanecloud.ozm.com/p?q=a\\b"}) {
    auto parsed = vorn::Url::parse(u);
    if (!parsed) continue;
    std::string text = parsed->str();
    if (text.find_first_of("'\"\\") != std::string::npos) ++tricky;
    auto got = effects_of(BringToForeground{*parsed, false});
    ASSERT_EQ(got.size(), 2u) << u;
    // Drops the five characters of "eval ", which the recording application puts in front of the
    // script.
    std::string script = got[1].substr(5);
    ASSERT_TRUE(script.starts_with("window.location.replace(") && script.ends_with(");")) << script;
    // "window.location.replace(" has 24 characters and the closing ");" has 2, hence 26. What
    // remains is the string literal with its own quotes.
    std::string literal = script.substr(24, script.size() - 26);
    // The `false` makes a parse failure come back as a discarded value instead of an exception. A
    // quote in the URL that ended the literal early would leave extra text behind it, the parse
    // would fail and is_string() would be false.
    auto decoded = nlohmann::json::parse(literal, nullptr, false);
    ASSERT_TRUE(decoded.is_string()) << script;
    EXPECT_EQ(decoded.get<std::string>(), text);
  }
  EXPECT_GT(tricky, 0);
}

TEST_F(Listener, BadLinesAreReportedAndTheListenerGoesOn) {
  CapturedLog log;
  ASSERT_TRUE(handler.start_listener(served, app));
  // Three lines the reader cannot accept, sent before the good command. They are handled in order,
  // so the answer to that command shows the listener outlived all three.
  EXPECT_TRUE(send_raw(served, "not json\n"));
  EXPECT_TRUE(send_raw(served, "\n"));
  // Without the final line feed the last character is lost: "Logout → refused.
  EXPECT_TRUE(send_raw(served, "\"Logout\""));
  EXPECT_EQ(effects_of(BringToForeground{std::nullopt, false}), std::vector<std::string>{"front"});
  // A Logout that had been taken from the unterminated line would have left this record. A message
  // cut short in transit is therefore not obeyed.
  EXPECT_THAT(app->records(), Not(::testing::Contains("exit 0")));
  std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("ERROR:vorn::logging -- Error Deserializing IPCCommand - "));
}

TEST_F(Listener, LogoutDeletesTheCredentialsAndExits) {
  ASSERT_TRUE(handler.start_listener(served, app));
  // Both files are written before the logout is sent. The one for "other" is the control: a logout
  // may remove the credentials of its own profile and no others.
  fs::path creds = vorn::credentials_file_path(tmp.path(), served);
  write_file(creds, "{}");
  write_file(vorn::credentials_file_path(tmp.path(), "other"), "{}");
  EXPECT_TRUE(IPCProtocolHandler::send_logout(served));
  // The file is checked right after this record appears, so the listener has to delete the
  // credentials before it asks the application to exit. In the other order the process could end
  // with them still on disk.
  EXPECT_THAT(app->until("exit 0"), ElementsAre("exit 0"));
  EXPECT_FALSE(fs::exists(creds));
  EXPECT_TRUE(fs::exists(vorn::credentials_file_path(tmp.path(), "other")));
}

TEST_F(Listener, StartWhileListeningIsRefused) {
  ASSERT_TRUE(handler.start_listener(served, app));
  auto again = handler.start_listener("second", app);
  // The refusal must leave the running listener untouched, so socket_name() still gives the first
  // profile. The caller has to stop that one before starting another.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Cannot start listener for second, already listening to " + served);
  EXPECT_EQ(handler.socket_name(), served);
}

TEST_F(Listener, ANameHeldElsewhereCannotBeServed) {
  // A second listener on the same name stands in for a running instance. The failed start must
  // leave the handler without a profile, so it can be started again later and TearDown has nothing
  // to stop.
  auto other = platform::local_ipc::Listener::bind(channel_name(served));
  ASSERT_TRUE(other);
  auto r = handler.start_listener(served, app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cannot start listener for " + served + ". Address already in use");
  EXPECT_FALSE(handler.socket_name());
}

bool connects(const std::string& p) {
  return platform::local_ipc::connect(channel_name(p)).has_value();
}

bool eventually_refused(const std::string& p) {
  // Up to 500 tries 10 ms apart, about five seconds, since stop_listener() returns before the
  // listener's thread need have ended. Each successful try is itself a connection that sends
  // nothing, so the listener must take such connections quietly.
  for (int i = 0; i < 500; ++i) {
    if (!connects(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(Listener, StopThenStartAnotherProfile) {
  CapturedLog log;
  ASSERT_TRUE(handler.start_listener(served, app));
  handler.stop_listener(served);
  // The handler forgets the profile at once, while the socket may take a moment longer to go. That
  // is why the name is checked directly but the refusal is waited for.
  EXPECT_FALSE(handler.socket_name());
  EXPECT_TRUE(eventually_refused(served));  // the old thread ended and let the name go

  std::string next = profile("next");
  ASSERT_TRUE(handler.start_listener(next, app));
  EXPECT_EQ(handler.socket_name(), next);
  EXPECT_FALSE(IPCProtocolHandler::send_logout(served));
  // effects_of() sends to `served`, so it has to follow the listener to the new profile.
  served = next;
  EXPECT_EQ(effects_of(BringToForeground{std::nullopt, true}),
            (std::vector<std::string>{"front", "minimize"}));
  // Stopping is normal operation: neither the stop itself nor the empty probe connections may be
  // logged as errors.
  EXPECT_THAT(log.text(), Not(HasSubstr("ERROR")));
}

// Only this process may stop its listener: a stop marker from another
// process of the same user (a forked child here) is ignored, and the
// listener goes on serving.
TEST_F(Listener, AStopMarkerFromAnotherProcessIsIgnored) {
  CapturedLog log;
  ASSERT_TRUE(handler.start_listener(served, app));
  auto door = ChildKnock::at(served);
  ASSERT_TRUE(door);
  // With its line feed the marker is a complete line, equal to a genuine stop request in its text.
  // What sets it apart is the process that sent it.
  std::string marker = std::string(kStopMarker) + "\n";
  auto child = door->knock_from_child(1, marker);
  ASSERT_TRUE(child.started()) << child.error();
  auto status = child.wait(std::chrono::seconds(30));
  ASSERT_TRUE(status) << "the knocking child did not end";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);  // connected and wrote the whole marker
  // The child has already ended, so its marker lies ahead of this command in the queue. An answer
  // to the command means the marker was read and did not end the listener.
  EXPECT_EQ(effects_of(BringToForeground{std::nullopt, true}),
            (std::vector<std::string>{"front", "minimize"}));
  EXPECT_EQ(handler.socket_name(), served);
  EXPECT_THAT(log.text(), HasSubstr("WARN:vorn::protocol -- Ignored a stop request for profile " +
                                    served + " from another process (pid "));
  // The process named in the warning must be the child, not this one, which shows that the pid is
  // taken from the peer of the connection.
  EXPECT_THAT(log.text(), Not(HasSubstr("(pid " + std::to_string(::getpid()) + ")")));
}

TEST_F(Listener, StopWithoutAListener) {
  CapturedLog log;
  handler.stop_listener("x");
  EXPECT_THAT(log.text(),
              HasSubstr("WARN:vorn::protocol -- IPC Listener not running so could not be stopped"));
}

// The stopped listener of this process may still hold the name for a
// moment; it is never taken for another instance, and the same profile can
// be served again at once.
TEST_F(Listener, TheSameProfileAgainRightAfterAStop) {
  // Has its own application, so that a command served by the old listener would show up in the
  // wrong records.
  auto first = std::make_shared<RecordingApp>(tmp.path());
  ASSERT_TRUE(handler.start_listener(served, first));
  for (int round = 0; round < 20; ++round) {
    handler.stop_listener(served);
    // Sent in the gap between stop and start, when the old thread may still hold the socket. It
    // has to report false, or a starting program would believe another instance had taken its
    // request.
    EXPECT_FALSE(IPCProtocolHandler::send_bring_to_foreground(served, std::nullopt, false))
        << round;
    auto r = handler.start_listener(served, app);
    ASSERT_TRUE(r) << r.error();
  }
  // Exactly these two records also show that none of the 20 sends in the loop reached the new
  // listener; each of them would have added a "front".
  EXPECT_EQ(effects_of(BringToForeground{std::nullopt, true}),
            (std::vector<std::string>{"front", "minimize"}));
  EXPECT_TRUE(first->records().empty());
}

TEST_F(Listener, SwitchMovesTheListenerToTheLaunchedProfile) {
  vorn::AggregateConfig config;
  ASSERT_TRUE(handler.start_listener(served, app));
  std::string launched = profile("launched");
  // One call does the whole move: it stops the old listener and starts one for the launched
  // profile, so afterwards the handler names the new profile and the old channel refuses
  // connections.
  vorn::switch_ipc_listener(app, handler, config, launched);
  EXPECT_EQ(handler.socket_name(), launched);
  EXPECT_TRUE(eventually_refused(served));
  served = launched;
  EXPECT_EQ(effects_of(BringToForeground{std::nullopt, true}),
            (std::vector<std::string>{"front", "minimize"}));
}

// Peers of another user, as the other end sees them: the expected user is
// set to one this process is not.
class AnotherUser {
 public:
  AnotherUser() {
    // The setting is shared by the whole process and acts on both ends of a connection: clients
    // judge the listener by it and listeners judge their clients. The user id plus one is sure to
    // differ from the real one. Keep the object's scope tight, since any connect made inside it
    // sees a foreign peer.
    platform::local_ipc::set_expected_peer_uid_for_tests(platform::local_ipc::current_uid() + 1);
  }
  ~AnotherUser() { platform::local_ipc::set_expected_peer_uid_for_tests(std::nullopt); }
};

TEST_F(Listener, AListenerOfAnotherUserIsNoInstanceAndTheSwitchGoesOnWithoutAListener) {
  CapturedLog log;
  vorn::AggregateConfig config;
  std::string taken = profile("taken");
  auto squatter = platform::local_ipc::Listener::bind(channel_name(taken));
  ASSERT_TRUE(squatter);
  {
    AnotherUser other;  // from here the squatter's process counts as another user's
    vorn::switch_ipc_listener(app, handler, config, taken);
  }
  EXPECT_FALSE(handler.socket_name());
  // Finding an instance of the same user would let this process end itself. A name held by someone
  // else must not do that: the application goes on, just without a listener.
  EXPECT_THAT(app->records(), Not(::testing::Contains("exit-without-telemetry 0")));
  std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("is held by a process of another user"));
  EXPECT_THAT(text, HasSubstr("ERROR:vorn::commands -- Cannot start listener for " + taken +
                              ". Address already in use"));
  // Nothing reached the squatter.
  {
    // The poke is made last, so the three connections come out in a known order and the loop has a
    // definite end. An empty line from each of them proves that no command, and so no URL, went to
    // the foreign process.
    std::thread poke([&] { (void)platform::local_ipc::connect(channel_name(taken)); });
    for (int i = 0; i < 3; ++i) {  // the refused client, the bind's probe, the poke
      auto in = squatter->next_line(8192, std::chrono::seconds(2));
      ASSERT_TRUE(in);
      EXPECT_EQ(in->line, "");  // the switch sent nothing
    }
    poke.join();
  }
}

TEST_F(Listener, ServesOnlyPeersOfItsOwnUser) {
  CapturedLog log;
  {
    AnotherUser other;  // the listener expects another user's peers
    // The listener keeps the expected user it had when it was started. The setting is back to
    // normal after this block, so the connect below succeeds from the client's side while the
    // listener still refuses the peer.
    ASSERT_TRUE(handler.start_listener(served, app));
  }
  auto c = platform::local_ipc::connect(channel_name(served));
  ASSERT_TRUE(c);
  // The listener may refuse and close before this write lands: only what it
  // does with the line matters.
  (void)c->write_all("\"Logout\"\n");
  // The refusal happens on the listener's thread, so its log line is waited for, up to about five
  // seconds. Once it is there the Logout has been turned away and the empty records can be
  // trusted.
  for (int i = 0; i < 500 && log.text().find("Refused a connection") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_THAT(log.text(), HasSubstr("WARN:vorn::protocol -- Refused a connection for profile " +
                                    served + " from a process of another user (uid " +
                                    std::to_string(platform::local_ipc::current_uid())));
  EXPECT_TRUE(app->records().empty());
}

// Many processes of another user knocking many times: a few lines, each
// process named at most once.
TEST_F(Listener, AFloodOfRefusedPeersWritesABoundedLog) {
  CapturedLog log;
  {
    AnotherUser other;
    ASSERT_TRUE(handler.start_listener(served, app));
  }
  auto door = ChildKnock::at(served);
  ASSERT_TRUE(door);
  std::vector<testsupport::Child> children;
  for (int c = 0; c < 6; ++c) {
    // Six children with 40 connections each make 240 refusals. At 5 s per connect the slowest
    // child needs 200 s, which is within the 240 s it is given below.
    children.push_back(door->knock_from_child(40));
    ASSERT_TRUE(children.back().started()) << children.back().error();
  }
  // Each connect is bounded at 5 s; a refused one ends at once.
  for (auto& child : children) (void)child.wait(std::chrono::seconds(240));
  auto lines = [&] {
    std::string text = log.text();
    std::size_t n = 0;
    // Counts the matches by searching on from one character past the last hit; without the ++at
    // the same hit would be found for ever.
    for (std::size_t at = 0; (at = text.find("Refused a connection", at)) != std::string::npos;
         ++at)
      ++n;
    return n;
  };
  for (int i = 0; i < 1000 && lines() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(lines(), 1u);
  EXPECT_LE(lines(), 3u);
  EXPECT_TRUE(app->records().empty());
}

// A same-user process that sends a byte now and then holds one connection
// until its deadline, never the hand-over behind it.
TEST_F(Listener, ASlowSenderDoesNotHoldUpAHandOver) {
  ASSERT_TRUE(handler.start_listener(served, app));
  auto slow = platform::local_ipc::connect(channel_name(served));
  ASSERT_TRUE(slow);
  // An opening brace without a line feed: the start of a plausible message that keeps the listener
  // waiting for more while the connection stays open.
  ASSERT_TRUE(slow->write_all("{"));
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(send_ipc_command(served, BringToForeground{std::nullopt, true}));
  EXPECT_THAT(app->until("minimize"), ElementsAre("front", "minimize"));
  // Well below the time the slow sender is allowed, so the command cannot have waited for that
  // connection to run out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  // The slow one is cut off at its deadline.
  std::string rest;
  slow->set_read_timeout_ms(30000);
  // Depending on the moment, the cut-off shows as an error or as an end of stream with nothing
  // read. Both count as closed.
  auto r = slow->read_line(rest, 16);
  EXPECT_TRUE(!r || rest.empty());
}

// The real application: window work reaches the main window through the
// framework's main loop.
TEST(ListenerOverTheFramework, NavigatesTheMainWindow) {
  auto backend = framework::make_headless_backend();
  // Taken before the backend is moved into the application, which owns it from then on. The
  // pointer stays good as long as `app` lives.
  framework::HeadlessBackend* page = backend.get();
  auto config = std::make_shared<vorn::ConfigState>();
  auto app = framework::Builder()
                 .manage(config)
                 .setup([](framework::App& a) -> std::expected<void, std::string> {
                   // The label "main" is the one the navigation aims at and the one evaluated()
                   // asks for below; with another label the script would never be found.
                   auto w = a.create_window({.config = {.label = "main", .url = "/"}});
                   if (!w) return std::unexpected(w.error());
                   return {};
                 })
                 .build(vorn::build_app_context(), std::move(backend));
  ASSERT_TRUE(app) << app.error();
  IPCProtocolHandler handler;
  std::string p = profile("framework");
  ASSERT_TRUE(handler.start_listener(p, **app));
  std::string target = "https://studio.us-west-2.morvanecloud.ozm.com/x";
  ASSERT_TRUE(IPCProtocolHandler::send_bring_to_foreground(p, url(target), false));
  std::string want = "window.location.replace(\"" + target + "\");";
  bool seen = false;
  for (int i = 0; i < 500 && !seen; ++i) {
    // The listener's thread hands window work to the main loop, and no loop runs in this test.
    // drain() does that waiting work here, so the script cannot appear without it.
    page->drain();
    auto scripts = page->evaluated("main");
    seen = std::find(scripts.begin(), scripts.end(), want) != scripts.end();
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
  // There is no fixture to do this, so the listener is stopped by hand while the application it
  // works on still exists.
  handler.stop_listener(p);
}

// --- Launch links -------------------------------------------------------------

std::string link(const std::string& query, const std::string& authority = "launch") {
  return "morvane-cloud-monitor://" + authority + "?" + query;
}

TEST(LaunchLink, ParseTable) {
  // The escaped form of want_url. Escaping keeps the "?" and "=" of the inner address from being
  // read as part of the link's own query.
  const std::string enc = "https%3A%2F%2Fstudio.us-west-2.morvanecloud.ozm.com%2Fjobs%3Fa%3D1";
  const std::string want_url = "https://studio.us-west-2.morvanecloud.ozm.com/jobs?a=1";
  // A launch link needs `profile` and `url` and no other parameter. Their order is free, the last
  // of two equal names wins, values are unescaped before they are checked, and a path or fragment
  // is ignored. The authority must be exactly "launch": another case, a user name or a port makes
  // it some other link.
  struct Case {
    std::string text;
    std::optional<std::string> profile;  // none: not a launch link
  } cases[] = {
      {link("profile=alpha&url=" + enc), "alpha"},
      {link("url=" + enc + "&profile=alpha"), "alpha"},
      {link("profile=a&profile=b&url=" + enc), "b"},
      {link("profile=a%2Db&url=" + enc), "a-b"},
      {link("profile=alpha&url=" + enc) + "#fragment", "alpha"},
      {"morvane-cloud-monitor://launch/some/path?profile=alpha&url=" + enc, "alpha"},
      {link("profile=alpha&url=" + enc + "&x=1"), std::nullopt},
      {link("profile=alpha"), std::nullopt},
      {link("url=" + enc), std::nullopt},
      {"morvane-cloud-monitor://launch", std::nullopt},
      {link("profile=alpha&url=" + enc, "Launch"), std::nullopt},
      {link("profile=alpha&url=" + enc, "other"), std::nullopt},
      {link("profile=alpha&url=" + enc, "user@launch"), std::nullopt},
      {link("profile=alpha&url=" + enc, "user:pw@launch"), std::nullopt},
      {link("profile=alpha&url=" + enc, "launch:8080"), std::nullopt},
      {"morvane-cloud-monitor:launch?profile=alpha&url=" + enc, std::nullopt},
      {link("profile=alpha&url=%2Fjobs"), std::nullopt},  // not absolute
      // Outside input: a profile that fails the name rule, a URL that fails the trust rule.
      {link("profile=a+b&url=" + enc), std::nullopt},
      {link("profile=..%2Fx&url=" + enc), std::nullopt},
      {link("profile=alpha&url=https%3A%2F%2Fevil.example.com%2F"), std::nullopt},
      {link("profile=alpha&url=http%3A%2F%2Fstudio.us-west-2.morvanecloud.ozm.com%2F"),
       std::nullopt},
      // The scheme name alone is a prefix of this one.
      {"morvane-cloud-monitorx://launch?profile=alpha&url=" + enc, std::nullopt},
      {"morvane-cloud-monitor", std::nullopt},
  };
  for (const auto& c : cases) {
    ParsedLink got = parse_launch_uri(c.text);
    if (c.profile) {
      auto* r = std::get_if<LaunchRequest>(&got);
      ASSERT_NE(r, nullptr) << c.text;
      EXPECT_EQ(r->profile, *c.profile) << c.text;
      EXPECT_EQ(r->url.str(), want_url) << c.text;
    } else {
      // A refused link is not an error. It comes back with its text unchanged, so the caller can
      // still pass it on or report it.
      auto* o = std::get_if<OtherLink>(&got);
      ASSERT_NE(o, nullptr) << c.text;
      EXPECT_EQ(o->text, c.text);
    }
  }
}

TEST(LaunchLink, OtherSchemesAreUnknown) {
  CapturedLog log;
  IPCProtocolHandler handler;
  {
    ScopedEnv data("XDG_DATA_HOME",
                   "/proc/nonexistent");  // registration may fail; the scheme is recorded
    (void)handler.register_scheme("morvane-cloud-monitor");
  }
  // The scheme is remembered even when the files could not be written, so links given on the
  // command line can still be parsed in this run.
  EXPECT_EQ(handler.scheme(), "morvane-cloud-monitor");
  std::string text =
      "https://launch?profile=alpha&url=https%3A%2F%2Fstudio.us-west-2.morvanecloud.ozm.com%2F";
  // Its query would make a good launch request, so the scheme alone decides here: the handler
  // compares it with the registered one before it looks further.
  ParsedLink got = handler.parse_uri_string(text);
  ASSERT_TRUE(std::holds_alternative<OtherLink>(got));
  EXPECT_EQ(std::get<OtherLink>(got).text, text);
  EXPECT_THAT(log.text(), HasSubstr("WARN:vorn::protocol -- Unknown scheme"));
  // The address goes in unescaped. That works because kMonitor contains no "&" or "#", so the
  // query still splits into just two pairs.
  auto ok = handler.parse_uri_string("morvane-cloud-monitor://launch?profile=p&url=" +
                                     std::string(kMonitor));
  EXPECT_TRUE(std::holds_alternative<LaunchRequest>(ok));
}

TEST(LaunchLinkDeathTest, ParsingBeforeRegisterIsAProgrammingError) {
  // In this style the child runs the test program anew up to this point instead of going on from a
  // bare fork. A forked copy of a process with several threads could inherit a lock that nobody is
  // left to release.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  IPCProtocolHandler handler;
  // The panic path logs the message and ends with its status.
  EXPECT_EXIT((void)handler.parse_uri_string("morvane-cloud-monitor://launch"),
              ::testing::ExitedWithCode(70), "");
}

// --- Registration -------------------------------------------------------------

class Registration : public ::testing::Test {
 protected:
  // Declared first because the variables and paths below are built from it. Destruction runs the
  // other way round, so the environment is restored before the folder goes. With all five
  // variables pointing into it, neither the code under test nor a program it starts reads or
  // changes the user's real associations.
  TempDir tmp;
  ScopedEnv home{"HOME", (tmp / "home").string()};
  ScopedEnv data{"XDG_DATA_HOME", (tmp / "home/.local/share").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (tmp / "home/.config").string()};
  ScopedEnv dirs{"XDG_DATA_DIRS", (tmp / "system").string()};
  ScopedEnv cdirs{"XDG_CONFIG_DIRS", (tmp / "system-config").string()};
  fs::path entry =
      tmp / "home/.local/share/applications/com.zentariozm.morvane.monitor-handler.desktop";
  fs::path list = tmp / "home/.config/mimeapps.list";

  // /proc/self/exe links to the running binary, here the test program itself. The desktop entry
  // must name that same path.
  static std::string program() { return fs::read_symlink("/proc/self/exe").string(); }

  // What it printed, its errors after its output.
  static std::string run(std::vector<std::string> argv) {
    auto r = testsupport::run({.argv = std::move(argv)});
    // A program that is not installed gives this text instead of its output, so the comparison in
    // the test fails with the reason in view.
    if (!r.status) return "could not start: " + r.error;
    std::string out = r.out + r.err;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

TEST_F(Registration, WritesTheEntryAndMakesItTheDefaultHandler) {
  IPCProtocolHandler handler;
  auto r = handler.register_scheme("morvane-cloud-monitor");
  ASSERT_TRUE(r) << r.error();
  std::string text = read_file(entry);
  // The path is quoted so that blanks in it do not split the command. The desktop replaces %u with
  // the clicked link, which reaches the program as the value of --url.
  EXPECT_THAT(text, HasSubstr("\nExec=\"" + program() + "\" handle-url --url %u\n"));
  EXPECT_THAT(text, HasSubstr("\nMimeType=x-scheme-handler/morvane-cloud-monitor;\n"));
  EXPECT_THAT(text, HasSubstr("\nNoDisplay=true\n"));
  EXPECT_EQ(
      read_file(list),
      "[Default Applications]\n"
      "x-scheme-handler/morvane-cloud-monitor=com.zentariozm.morvane.monitor-handler.desktop\n");
  // Asks the desktop's own tool as an independent reader: the entry and the list must work
  // together, not just hold the expected text.
  EXPECT_EQ(run({"xdg-mime", "query", "default", "x-scheme-handler/morvane-cloud-monitor"}),
            "com.zentariozm.morvane.monitor-handler.desktop");
}

TEST_F(Registration, KeepsEveryOtherLineOfMimeappsList) {
  // Each line is a trap: CRLF line ends, a comment, a blank line, the same key in another section,
  // and blanks around the "=" of the entry to change. All but the one value must come through byte
  // for byte.
  const std::string before =
      "# my associations\r\n"
      "[Added Associations]\r\n"
      "x-scheme-handler/morvane-cloud-monitor=old.desktop;\r\n"
      "\r\n"
      "[Default Applications]\r\n"
      "text/html=firefox.desktop\r\n"
      "x-scheme-handler/morvane-cloud-monitor = old.desktop\r\n"
      "image/png=eog.desktop\r\n";
  write_file(list, before);
  IPCProtocolHandler handler;
  ASSERT_TRUE(handler.register_scheme("morvane-cloud-monitor"));
  std::string after = read_file(list);
  std::string want = before;
  // The search text begins with "= " and so passes over the entry under Added Associations, which
  // has no blank there. The replaced length leaves out the line end, so the CRLF stays.
  want.replace(want.find("= old.desktop\r\n"), std::string("= old.desktop").size(),
               "= com.zentariozm.morvane.monitor-handler.desktop");
  EXPECT_EQ(after, want);

  // Twice leaves the same files (not even rewritten).
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(list.c_str(), &a), 0);
  ASSERT_TRUE(handler.register_scheme("morvane-cloud-monitor"));
  ASSERT_EQ(::stat(list.c_str(), &b), 0);
  // Putting a newly written file in place of the old one would give it another inode number. The
  // same number means that a registration with nothing to change left the file where it was.
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(read_file(list), want);
}

TEST_F(Registration, AMimeappsListThatDoesNotParseIsLeftAlone) {
  // The second line has neither brackets nor "=". Rewriting a file that is not fully understood
  // could lose the user's settings, so registration reports an error and keeps its hands off.
  const std::string before = "[Default Applications]\nthis line is neither entry nor header\n";
  write_file(list, before);
  IPCProtocolHandler handler;
  auto r = handler.register_scheme("morvane-cloud-monitor");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("mimeapps.list left unchanged"));
  EXPECT_EQ(read_file(list), before);
  EXPECT_EQ(handler.scheme(), "morvane-cloud-monitor");
}

TEST_F(Registration, AFolderThatCannotBeMadeIsAnError) {
  // With a plain file at this path, the applications folder below it cannot be created.
  write_file(tmp / "home/.local/share", "a file where the folder should be");
  IPCProtocolHandler handler;
  auto r = handler.register_scheme("morvane-cloud-monitor");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("Cannot write the desktop entry"));
  // The entry is written before the list is touched. When the first step fails, no default is set
  // that would point to an entry that does not exist.
  EXPECT_FALSE(fs::exists(list));
}

}  // namespace
