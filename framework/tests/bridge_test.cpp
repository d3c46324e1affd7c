// The invoke bridge and the application core over the headless backend:
// who may invoke, what comes back, events, close interception, the address
// cache and scripted dialogs.
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "framework/headless.h"
#include "framework/json_wipe.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// The tests lean on these limits: echo takes exactly one argument of lowercase letters, only https
// targets match the open pattern, and the about window is declared here while main is created
// later by the harness.
framework::Context test_context() {
  framework::Context ctx;
  ctx.product_name = "Test";
  ctx.asset_scheme = "morvane-app";
  ctx.asset_host = "localhost";
  ctx.windows = {{.label = "about", .url = "/about", .title = "About", .visible = false}};
  ctx.shell_allow_list = {{"echo", "/bin/echo", {framework::ShellArg::value("[a-z]+")}}};
  ctx.open_pattern = "^https://\\w+";
  return ctx;
}

// Stands in for a page talking to a running program. It builds an App over the headless backend,
// records each command that reaches the handler in calls, and reads the invoke key out of the
// bridge script as a page would hold it.
struct Harness {
  // Borrowed: taken from the backend before its ownership moves into build(), and not to be
  // deleted here.
  framework::HeadlessBackend* page = nullptr;
  std::unique_ptr<framework::App> app;
  std::string key;
  std::vector<std::string> calls;

  // A test can pass a builder with callbacks of its own; the invoke handler and setup are then
  // added to it. The handler captures this, so a Harness must stay where it was constructed.
  explicit Harness(framework::Builder builder = framework::Builder()) {
    auto backend = framework::make_headless_backend();
    page = backend.get();
    builder.invoke_handler(
        [this](framework::App&, framework::InvokeRequest req, framework::Responder r) {
          calls.push_back(req.command);
          if (req.command == "echo") return r.resolve(req.args);
          if (req.command == "ordered")
            return r.resolve(nlohmann::ordered_json{{"zeta", 1}, {"alpha", {{"y", 2}, {"x", 3}}}});
          // The responder moves into a detached thread, so the answer comes after the handler has
          // returned and from outside the main thread.
          if (req.command == "later")
            return std::thread([r = std::move(r)] { r.resolve("from a thread"); }).detach();
          r.reject("command " + req.command + " not found");
        });
    builder.setup([](framework::App& app) -> std::expected<void, std::string> {
      auto w = app.create_window({.config = {.label = "main", .url = "/?lng=en"}});
      if (!w) return std::unexpected(w.error());
      return {};
    });
    auto built = builder.build(test_context(), std::move(backend));
    // Fatal gtest assertions cannot be used in a constructor, so a failed build is raised as an
    // exception, which gtest reports as a failure of the test.
    if (!built) throw std::runtime_error(built.error());
    app = std::move(*built);
    std::smatch m;
    std::string script = page->bridge_script();
    // If the script has no such line the key stays empty, which the length check in the first test
    // would catch.
    if (std::regex_search(script, m, std::regex("var key = \"([0-9a-f]+)\""))) key = m[1];
  }

  // What the page's invoke gets: the answer's envelope.
  json call(const std::string& label, const std::string& cmd, json args = json::object(),
            std::optional<std::string> with_key = std::nullopt) {
    json msg = {{"key", with_key.value_or(key)}, {"cmd", cmd}, {"args", args}};
    auto answer = page->send_script_message(label, msg.dump());
    // Waiting alternates with draining because an answer may depend on work queued for the main
    // thread, and the test itself plays that thread. It gives up draining after 500 rounds of 10
    // ms, about 5 seconds; get() then simply blocks.
    for (int i = 0;
         i < 500 && answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
         ++i)
      page->drain();
    return json::parse(answer.get());
  }
  // A failed ASSERT in here leaves only this helper, not the calling test, though the test is
  // still marked as failed.
  void go(const std::string& label, const std::string& url) {
    ASSERT_TRUE(app->window(label)->navigate(url));
  }
};

// Covers the three ways a call can end: resolved at once, rejected with a message, and resolved
// later from another thread.
TEST(FrameworkBridge, LocalPageGetsAnswersAndErrorsAsStrings) {
  Harness h;
  ASSERT_EQ(h.key.size(), 32u);
  EXPECT_EQ(h.call("main", "echo", {{"a", 1}}), json({{"ok", true}, {"value", {{"a", 1}}}}));
  EXPECT_EQ(h.call("main", "nope"), json({{"ok", false}, {"error", "command nope not found"}}));
  EXPECT_EQ(h.call("main", "later"), json({{"ok", true}, {"value", "from a thread"}}));
}

// Compares raw text, because the json type used by call() sorts its keys when parsing and would
// hide a change of order. That is why the message is sent by hand here.
TEST(FrameworkBridge, AnswersAndEventsKeepTheirKeyOrder) {
  Harness h;
  json msg = {{"key", h.key}, {"cmd", "ordered"}, {"args", json::object()}};
  auto answer = h.page->send_script_message("main", msg.dump());
  h.page->drain();
  EXPECT_EQ(answer.get(), R"({"ok":true,"value":{"zeta":1,"alpha":{"y":2,"x":3}}})");

  std::vector<std::string> native;
  // The native listener receives the payload as serialized text, so its key order can be compared
  // directly as well.
  h.app->listen_global("e",
                       [&](std::optional<std::string> p) { native.push_back(p.value_or("")); });
  ASSERT_TRUE(h.app->emit("e", nlohmann::ordered_json{{"latest", "2"}, {"current", "1"}}));
  EXPECT_EQ(native, std::vector<std::string>{R"({"latest":"2","current":"1"})"});
  auto scripts = h.page->evaluated("main");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_THAT(scripts[0], HasSubstr(R"(__dispatch("e", {"latest":"2","current":"1"}))"));
}

// A wrong key and unparsable text both still get an answer with ok false, so the page's promise
// settles, while the handler's record stays empty.
TEST(FrameworkBridge, CallsWithoutTheKeyOrMalformedNeverReachTheHandler) {
  Harness h;
  EXPECT_EQ(h.call("main", "echo", json::object(), "0000")["ok"], false);
  auto raw = h.page->send_script_message("main", "not json");
  h.page->drain();
  EXPECT_EQ(json::parse(raw.get())["ok"], false);
  EXPECT_TRUE(h.calls.empty());
}

TEST(FrameworkBridge, RemotePagesInvokeOnlyWithinTheirGrant) {
  Harness h;
  const std::string host = "studio.us-west-2.morvanecloud.ozm.com";
  h.go("main", "https://" + host + "/jobs");
  auto denied = h.call("main", "echo");
  EXPECT_EQ(denied["ok"], false);
  // The refusal names the origin only; the /jobs path is left out.
  EXPECT_EQ(denied["error"], "command access is not allowed for https://" + host);

  // Each of these three grants misses the page in one respect: host, window label, then scheme.
  // None of them may open access, alone or together.
  h.app->add_remote_access({"other.example", std::nullopt, {"main"}, true});
  h.app->add_remote_access({host, std::nullopt, {"about"}, true});        // another window
  h.app->add_remote_access({host, std::string("http"), {"main"}, true});  // another scheme
  EXPECT_EQ(h.call("main", "echo")["ok"], false);

  // The host is written in mixed case to show that its comparison ignores case, and the missing
  // scheme accepts https. The final false limits the grant to the program's own commands.
  h.app->add_remote_access(
      {"STUDIO.us-west-2.morvanecloud.ozm.com", std::nullopt, {"main"}, false});
  EXPECT_EQ(h.call("main", "echo")["ok"], true);
  // Commands only: the framework's interface stays closed to this grant.
  auto shell = h.call("main", "framework:shell.execute", {{"program", "echo"}, {"args", {"hi"}}});
  EXPECT_EQ(shell["ok"], false);
  EXPECT_THAT(shell["error"].get<std::string>(), HasSubstr("not enabled"));

  // A look-alike scheme host on another scheme is not the asset origin.
  h.go("main", "https://localhost/");
  EXPECT_EQ(h.call("main", "echo")["ok"], false);
  // Of all the echo calls above, only the one made under the matching grant reached the handler.
  EXPECT_EQ(h.calls.size(), 1u);
}

TEST(FrameworkBridge, WipingAValueEmptiesEveryTextAndKeepsItsShape) {
  json args = {{"input", {{"secretKey", "S3CR3T"}, {"list", {"a", 1, {{"t", "tok"}}}}}},
               {"flag", true}};
  // Refers into args itself, so the pointer taken from it shows what happens to the original
  // storage and not to a copy.
  std::string& held = args["input"]["secretKey"].get_ref<std::string&>();
  const char* bytes = held.data();
  const std::size_t size = held.size();
  framework::wipe_strings(args);
  EXPECT_EQ(args,
            json({{"input", {{"secretKey", ""}, {"list", {"", 1, {{"t", ""}}}}}}, {"flag", true}}));
  // An empty string alone would not prove the wipe, since clearing only sets the length. The six
  // old bytes are read through the earlier pointer and must all be zero, which also requires that
  // the wipe does not swap the buffer for another.
  EXPECT_EQ(std::string(bytes, size), std::string(size, '\0'));

  // The same function has to work for the order-keeping type, with the keys left in place.
  nlohmann::ordered_json ordered = {{"b", "x"}, {"a", {"y"}}};
  framework::wipe_strings(ordered);
  EXPECT_EQ(ordered.dump(), R"({"b":"","a":[""]})");
}

// Calls page_access directly, without an App, so each rule shows in one row. The grant without a
// scheme accepts http and port 8080 too; the https grant refuses http. Subdomains and names that
// merely begin with a granted host get nothing, and neither does an unknown host under the asset
// scheme.
TEST(FrameworkBridge, PageAccessTable) {
  auto ctx = test_context();
  std::vector<framework::RemoteAccess> scope = {
      {"granted.example", std::nullopt, {"main"}, true},
      {"cmds.example", std::string("https"), {"main"}, false}};
  using framework::PageAccess;
  struct Case {
    const char* label;
    const char* url;
    PageAccess want;
  } cases[] = {
      {"main", "morvane-app://localhost/?lng=en", PageAccess::CommandsAndFramework},
      {"about", "morvane-app://localhost/about", PageAccess::CommandsAndFramework},
      {"main", "morvane-app://elsewhere/", PageAccess::None},
      {"main", "https://granted.example/x", PageAccess::CommandsAndFramework},
      {"main", "http://granted.example:8080/x", PageAccess::CommandsAndFramework},
      {"about", "https://granted.example/x", PageAccess::None},
      {"main", "https://cmds.example/", PageAccess::Commands},
      {"main", "http://cmds.example/", PageAccess::None},
      {"main", "https://sub.granted.example/", PageAccess::None},
      {"main", "https://granted.example.evil/", PageAccess::None},
      {"main", "about:blank", PageAccess::None},
      {"main", "", PageAccess::None},
  };
  for (auto& c : cases)
    EXPECT_EQ(framework::page_access(ctx, scope, c.label, c.url), c.want) << c.url;
}

// Follows the limits set in test_context: "hello" fits the validator and runs, while "hello world"
// fails on its space. The file target does not match the https pattern, and a page may not emit
// set-credentials-event, although app_version is open to it.
TEST(FrameworkBridge, ShellThroughTheBridgeRunsTheProgramWithoutAShell) {
  Harness h;
  auto ok = h.call("main", "framework:shell.execute", {{"program", "echo"}, {"args", {"hello"}}});
  ASSERT_EQ(ok["ok"], true) << ok;
  EXPECT_EQ(ok["value"]["stdout"], "hello\n");
  EXPECT_EQ(ok["value"]["code"], 0);
  EXPECT_EQ(h.call("main", "framework:shell.execute",
                   {{"program", "echo"}, {"args", {"hello world"}}})["ok"],
            false);
  EXPECT_EQ(h.call("main", "framework:open", {{"target", "file:///etc/passwd"}})["ok"], false);
  EXPECT_EQ(h.call("main", "framework:emit", {{"event", "set-credentials-event"}})["ok"], false);
  EXPECT_EQ(h.call("main", "framework:app_version")["ok"], true);
}

TEST(FrameworkBridge, EventsGoToPagesThatMaySpeakToTheProgram) {
  Harness h;
  std::vector<std::optional<std::string>> native;
  h.app->listen_global("set-credentials-event",
                       [&](std::optional<std::string> p) { native.push_back(p); });
  // One emit serves both sides: the native listener gets the payload as text, and the page gets a
  // script that dispatches it.
  ASSERT_TRUE(h.app->emit("set-credentials-event", {{"profile_name", "p"}}));
  ASSERT_EQ(native.size(), 1u);
  EXPECT_EQ(json::parse(*native[0])["profile_name"], "p");
  auto scripts = h.page->evaluated("main");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_THAT(scripts[0],
              HasSubstr("__dispatch(\"set-credentials-event\", {\"profile_name\":\"p\"})"));

  h.go("main", "https://untrusted.example/");
  ASSERT_TRUE(h.app->emit_to("main", "locale-changed", {{"locale", "fr"}}));
  // The count is still 1 from the earlier event. Emitting to a window whose page has no access
  // succeeds without running a script there, whereas an unknown label in the next check is an
  // error.
  EXPECT_EQ(h.page->evaluated("main").size(), 1u);
  EXPECT_FALSE(h.app->emit_to("nowhere", "x", nullptr));
}

TEST(FrameworkBridge, CloseCanBePreventedAndTheAddressIsCached) {
  framework::Builder b;
  // Only main is kept open, by refusing the close and hiding the window; about has no such rule
  // and closes normally further down.
  b.on_window_event([](framework::App& app, framework::WindowEvent& e) {
    if (e.kind == framework::WindowEventKind::CloseRequested && e.label == "main") {
      e.prevent_close();
      (void)app.window(e.label)->hide();
    }
  });
  Harness h(std::move(b));
  auto main = h.app->window("main");
  EXPECT_EQ(main->url(), "morvane-app://localhost/?lng=en");
  EXPECT_TRUE(main->is_visible());
  // The request gives a future that is settled while the queue is drained, so drain() must come
  // before get() or this thread would wait for itself. False means the window was kept.
  auto kept = h.page->request_close("main");
  h.page->drain();
  EXPECT_FALSE(kept.get());
  ASSERT_TRUE(h.app->window("main"));
  EXPECT_FALSE(h.app->window("main")->is_visible());

  // A path without a scheme is resolved against the asset origin.
  h.go("main", "/about");
  EXPECT_EQ(h.app->window("main")->url(), "morvane-app://localhost/about");
  // Read from another thread without the main thread's help.
  std::string seen;
  // Nothing drains the queue while this thread runs, so a url() that needed the main thread would
  // hang in join(). The join also makes reading seen afterwards free of a race.
  std::thread([&] { seen = h.app->window("main")->url(); }).join();
  EXPECT_EQ(seen, "morvane-app://localhost/about");

  auto closed = h.page->request_close("about");
  h.page->drain();
  EXPECT_TRUE(closed.get());
  EXPECT_FALSE(h.app->window("about"));
}

TEST(FrameworkBridge, ScriptedDialogsAnswerInOrderAndAreRecorded) {
  testsupport::TempDir dir;
  // Both variables must be set before the harness exists, because script_backend reads them once,
  // when it wraps the backend. They take effect only in a build with MORVANE_TEST_HOOKS on.
  testsupport::ScopedEnv answers("MORVANE_TEST_DIALOG_ANSWERS", "yes,no");
  testsupport::ScopedEnv state("MORVANE_TEST_STATE_FILE", (dir / "state.json").string());
  Harness h;
  EXPECT_TRUE(h.app->ask_dialog("main", "Quit", "Really quit?").get());
  EXPECT_FALSE(h.app->ask_dialog("main", "Quit", "Really quit?").get());
  // The two scripted answers are used up by now, which does not matter to a message. Its empty
  // owner label is recorded as null, as the last check shows.
  h.app->message_dialog("", "Update", "Restarting").get();
  h.page->drain();
  auto shown = json::parse(testsupport::read_file(dir / "state.json"))["dialogs"];
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], json({{"kind", "yes-no"},
                            {"icon", "question"},
                            {"title", "Quit"},
                            {"text", "Really quit?"},
                            {"owner", "main"},
                            {"answer", "yes"}}));
  EXPECT_EQ(shown[1]["answer"], "no");
  EXPECT_EQ(shown[2]["kind"], "message");
  EXPECT_EQ(shown[2]["icon"], "information");
  EXPECT_EQ(shown[2]["owner"], nullptr);
}

TEST(FrameworkBridge, ScriptedDialogsNeedNoMainThreadAndNotificationsAreRecorded) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv answers("MORVANE_TEST_DIALOG_ANSWERS", "ok");
  testsupport::ScopedEnv state("MORVANE_TEST_STATE_FILE", (dir / "state.json").string());
  Harness h;
  // A worker's question is answered while nothing drains the main thread;
  // past the script every answer is "no".
  std::vector<bool> got;
  // Joining before the main thread drains anything proves that scripted answers do not pass
  // through its queue. It also makes the plain vector fine to read afterwards.
  std::thread([&] {
    got.push_back(
        h.app->choice_dialog("main", "Install", "Install it?", "Install", "Cancel").get());
    got.push_back(h.app->ask_dialog("main", "Again", "Once more?").get());
  }).join();
  // The scripted "ok" counts as agreement just as "yes" does; the second question finds the script
  // exhausted and gets false.
  EXPECT_EQ(got, (std::vector<bool>{true, false}));
  ASSERT_TRUE(h.app->notify("Done", "Installed"));
  auto written = json::parse(testsupport::read_file(dir / "state.json"));
  // A choice dialog is recorded as kind yes-no like an ordinary question, with its own button
  // texts in an extra field.
  EXPECT_EQ(written["dialogs"][0], json({{"kind", "yes-no"},
                                         {"icon", "question"},
                                         {"title", "Install"},
                                         {"text", "Install it?"},
                                         {"owner", "main"},
                                         {"buttons", {"Install", "Cancel"}},
                                         {"answer", "ok"}}));
  EXPECT_EQ(written["dialogs"][1]["answer"], "no");
  EXPECT_EQ(written["notifications"], json::array({{{"title", "Done"}, {"body", "Installed"}}}));
  // The snapshot taken from the running program must agree with what was written to the state
  // file.
  EXPECT_EQ(h.app->snapshot()["notifications"], written["notifications"]);
}

}  // namespace
