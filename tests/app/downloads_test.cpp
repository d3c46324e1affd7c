// The download and log-saving commands against an HTTPS server on loopback
// (reached through the test host map), in a temporary home whose download
// folder comes from user-dirs.dirs.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <mutex>

#include "commands/downloads.h"
#include "support/endless_body_server.h"
#include "support/fake_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testsupport::ScopedEnv;

// The events of one call, in order; the task may still hold the emitter.
struct Recorder {
  // The part shared with the running task. The emitter is called from the runtime while the test's
  // thread reads, so events is touched under the mutex alone.
  struct Shared {
    std::mutex mutex;
    std::vector<std::pair<std::string, ordered_json>> events;
  };
  // Shared ownership keeps the mutex and the list alive when a task outlasts the wait and emits
  // after its Recorder is gone.
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  // A private copy for the test to read without the lock; it stays empty until take() is called.
  std::vector<std::pair<std::string, ordered_json>> events;

  // Captures the shared pointer and not this, since the Recorder is returned from the helpers by
  // value and may change its address.
  vorn::commands::DownloadEmitter emitter() {
    return [s = shared](const std::string& e, const ordered_json& p) {
      std::lock_guard lock(s->mutex);
      s->events.emplace_back(e, p);
    };
  }
  // Copies rather than moves, so the shared list stays whole. Events that arrive after this call
  // are not seen by the test.
  void take() {
    std::lock_guard lock(shared->mutex);
    events = shared->events;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e.first);
    return out;
  }
  // Needs at least one event and a take() before it, as back() of an empty vector is undefined.
  const ordered_json& last() { return events.back().second; }
};

// Gives each test a home, a download folder and a certificate authority of its own. The order of
// the members matters: the paths and the authority are made from dir_, and the environment from
// both. They are destroyed in reverse, so the variables are put aside before the folder they point
// into.
class Downloads : public ::testing::Test {
 protected:
  // The config file names the folder through $HOME, which home_env_ has set to home_, so the code
  // under test should arrive at the same path as downloads_.
  void SetUp() override {
    ASSERT_TRUE(ca_.ok());
    testsupport::write_file(home_ / ".config/user-dirs.dirs",
                            "# written by xdg-user-dirs-update\n"
                            "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    // Made beforehand because files() walks through it, and a directory_iterator on a missing
    // folder throws.
    fs::create_directories(downloads_);
  }

  // The server comes first because the map needs its port. emplace replaces a mapping made
  // earlier, so a test may call this again.
  std::unique_ptr<testsupport::FakeFiles> serve(const nlohmann::json& routes) {
    auto s = std::make_unique<testsupport::FakeFiles>(ca_, dir_ / "routes.json", routes);
    map_.emplace("MORVANE_TEST_HOST_MAP", "files.test=127.0.0.1:" + std::to_string(s->port()));
    return s;
  }

  // Runs the command on the runtime and blocks until it ends, so the tests read as plain
  // sequences. The 20 seconds guard against a hang and are far above the limits that the tests
  // set.
  Recorder run_download(const std::string& url, net::TransferLimits limits = {}) {
    Recorder r;
    auto task = platform::runtime().spawn(vorn::commands::download(r.emitter(), {url}, limits));
    // ASSERT cannot be used in a function that returns a value; after a timeout the events so far
    // are still taken, which shows how far the task came.
    EXPECT_TRUE(task.wait_for(std::chrono::seconds(20)).has_value());
    r.take();
    return r;
  }
  Recorder run_save_log(const std::string& name, const std::string& content) {
    Recorder r;
    // The command takes the content first and the name second, the reverse of this helper.
    auto task = platform::runtime().spawn(vorn::commands::save_log(r.emitter(), {content, name}));
    EXPECT_TRUE(task.wait_for(std::chrono::seconds(20)).has_value());
    r.take();
    return r;
  }
  // Sorted, because a directory is walked in no fixed order and the tests compare whole lists.
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(downloads_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testsupport::TempDir dir_;
  fs::path home_ = dir_ / "home";
  fs::path downloads_ = home_ / "Fetched";
  testsupport::TestCa ca_{dir_.path(), {"files.test"}};
  ScopedEnv home_env_{"HOME", home_.string()};
  // Without these two, values from the session that runs the tests could lead to another config
  // file or straight to another folder.
  ScopedEnv xdg_config_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv xdg_download_{"XDG_DOWNLOAD_DIR", std::nullopt};
  // Makes the client accept the certificate that the test authority issued for files.test.
  ScopedEnv cert_{"SSL_CERT_FILE", ca_.ca_file().string()};
  // Empty until a server runs, since the port is not known before that.
  std::optional<ScopedEnv> map_;
};

const std::vector<std::string> kCompleted = {"download-started", "download-saving",
                                             "download-complete"};

TEST_F(Downloads, SavesIntoTheUserDirsFolderWithAndWithoutLength) {
  std::string big(300000, 'x');
  // Marks each seventh byte with a letter that depends on its position: a at 0, h at 7, o at 14, v
  // at 21, c at 28. In a body of nothing but x, chunks lost and replaced or written in the wrong
  // order could go unseen.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  testsupport::write_file(dir_ / "big.bin", big);
  auto server =
      serve({{"/r/report.pdf", {{"body", "%PDF-1.7 report"}}},
             {"/r/big.bin", {{"body_file", (dir_ / "big.bin").string()}, {"length", false}}}});

  // The query and the fragment do not become part of the file name, but the events report the URL
  // whole, as it was given.
  auto a = run_download("https://files.test/r/report.pdf?token=1#x");
  EXPECT_EQ(a.names(), kCompleted);
  EXPECT_EQ(testsupport::read_file(downloads_ / "report.pdf"), "%PDF-1.7 report");
  // A listener tells parallel downloads apart by the id, so it has to be the same from the first
  // event to the last.
  for (auto& [name, payload] : a.events) {
    EXPECT_EQ(payload["downloadId"], a.events[0].second["downloadId"]);
    EXPECT_EQ(payload["url"], "https://files.test/r/report.pdf?token=1#x");
  }
  // The name is not chosen yet when the download starts, so the place is an empty string and not a
  // guess.
  EXPECT_EQ(a.events[0].second["downloadLocation"], "");
  EXPECT_EQ(a.last()["downloadLocation"], (downloads_ / "report.pdf").string());
  // The number of bytes in "%PDF-1.7 report": 8, a blank and 6.
  EXPECT_EQ(a.last()["sizeInBytes"], 15);
  EXPECT_EQ(a.last()["error"], "");
  EXPECT_EQ(a.last()["downloadId"].get<std::string>().size(), 20u);

  auto b = run_download("https://files.test/r/big.bin");
  // Without a length the same events come in the same order; just the size is missing, as the next
  // check shows.
  EXPECT_EQ(b.names(), kCompleted);
  EXPECT_EQ(b.last()["sizeInBytes"], 0);  // never counted from the bytes
  EXPECT_EQ(testsupport::read_file(downloads_ / "big.bin"), big);
  EXPECT_EQ(files(),
            (std::vector<std::string>{"big.bin", "report.pdf"}));  // no temporary file left
}

// Names are taken from two sides: files already in the folder, and names given out earlier in this
// run even if no file came of them.
TEST_F(Downloads, NameClashesAreNumberedAndAFailedNameStaysTaken) {
  testsupport::write_file(downloads_ / "report.pdf", "mine");
  auto server = serve({{"/report.pdf", {{"body", "new"}}},
                       {"/gone/notes.txt", {{"body", std::string(5000, 'n')}, {"drop_after", 100}}},
                       {"/ok/notes.txt", {{"body", "fine"}}},
                       {"/dir/", {{"body", "folder"}}}});
  EXPECT_EQ(run_download("https://files.test/report.pdf").names(), kCompleted);
  // The same URL again: each download gets the next free number, and the number goes before the
  // extension.
  EXPECT_EQ(run_download("https://files.test/report.pdf").names(), kCompleted);
  EXPECT_EQ(testsupport::read_file(downloads_ / "report.pdf"), "mine");
  EXPECT_EQ(testsupport::read_file(downloads_ / "report(1).pdf"), "new");
  EXPECT_EQ(testsupport::read_file(downloads_ / "report(2).pdf"), "new");

  // A dropped connection: nothing under any name, and the run goes on.
  auto dropped = run_download("https://files.test/gone/notes.txt");
  EXPECT_EQ(dropped.names(),
            (std::vector<std::string>{"download-started", "download-saving", "download-failed"}));
  EXPECT_EQ(dropped.last()["error"], "Failed to download https://files.test/gone/notes.txt");
  // The failed event still says where the file would have been, though nothing is left there.
  EXPECT_EQ(dropped.last()["downloadLocation"], (downloads_ / "notes.txt").string());
  EXPECT_FALSE(fs::exists(downloads_ / "notes.txt"));
  // The failed download's name stays taken for this run.
  EXPECT_EQ(run_download("https://files.test/ok/notes.txt").names(), kCompleted);
  // notes.txt is not on disk, so the (1) can come only from the name remembered for the failed
  // download.
  EXPECT_EQ(testsupport::read_file(downloads_ / "notes(1).txt"), "fine");

  // A folder-like URL saves under "(1)".
  auto folder = run_download("https://files.test/dir/");
  // The URL ends in a slash and leaves an empty name, so what remains is the number alone.
  EXPECT_EQ(folder.last()["downloadLocation"], (downloads_ / "(1)").string());
  // The order is by byte value: "(" comes before ".", so the numbered reports stand ahead of
  // report.pdf.
  EXPECT_EQ(files(), (std::vector<std::string>{"(1)", "notes(1).txt", "report(1).pdf",
                                               "report(2).pdf", "report.pdf"}));
}

TEST_F(Downloads, RefusedUrlsAndErrorAnswersCreateNothing) {
  auto server = serve({{"/slow.bin", {{"body", "late"}, {"stall", 5}}}});
  // Plain http, no host, no usable path, no URL at all, and a host without a path: all are turned
  // down for the URL itself.
  for (std::string url : {"http://files.test/a.txt", "https:///a.txt", "https://files.test//",
                          "not a url", "https://files.test"}) {
    auto r = run_download(url);
    // Not even download-started: the check comes before anything is announced or sent.
    EXPECT_EQ(r.names(), std::vector<std::string>{"download-failed"}) << url;
    EXPECT_EQ(r.last()["error"], "Invalid download URL " + url);
  }
  auto missing = run_download("https://files.test/missing.zip");
  // No download-saving here, because an error status ends the download before a place is chosen.
  EXPECT_EQ(missing.names(), (std::vector<std::string>{"download-started", "download-failed"}));
  EXPECT_EQ(missing.last()["error"],
            "Failed to download https://files.test/missing.zip Received 404 status response.");
  EXPECT_EQ(missing.last()["downloadLocation"], "");

  auto unmapped = run_download("https://elsewhere.test/a.txt");
  // This host is not in the map, so the request never gets an answer and the message has no status
  // to add.
  EXPECT_EQ(unmapped.last()["error"], "Failed to download https://elsewhere.test/a.txt");

  // Headers, then silence: the idle limit ends it.
  auto stalled =
      run_download("https://files.test/slow.bin",
                   {.connect = std::chrono::seconds(5), .idle = std::chrono::milliseconds(800)});
  // The headers had arrived, so the download was already at saving when the silence ended it,
  // unlike the 404 above.
  EXPECT_EQ(stalled.names(),
            (std::vector<std::string>{"download-started", "download-saving", "download-failed"}));
  EXPECT_TRUE(files().empty());
  // The 404 reserved nothing: the next good download of that name takes it.
}

// Each outcome's events, in order, and what the last one says.
TEST_F(Downloads, EventsComeInTheirOrderForEveryOutcome) {
  // 512 KiB, eight times the file size limit set below, so the write fails part of the way
  // through.
  std::string big(512 * 1024, 'b');
  testsupport::write_file(dir_ / "big.bin", big);
  auto server = serve({{"/ok/a.txt", {{"body", "fine"}}},
                       {"/big/b.bin", {{"body_file", (dir_ / "big.bin").string()}}},
                       {"/cut/c.txt", {{"body", std::string(5000, 'c')}, {"drop_after", 10}}},
                       {"/later/d.txt", {{"body", "late"}, {"stall", 5}}},
                       {"/forbidden/e.txt", {{"status", 403}, {"body", "no"}}}});
  const std::vector<std::string> failed_after_saving = {"download-started", "download-saving",
                                                        "download-failed"};
  const std::vector<std::string> failed_at_once = {"download-started", "download-failed"};
  struct Case {
    std::string url;
    std::vector<std::string> events;
    std::string error;     // of the last event
    std::string location;  // of the last event, relative to the folder
    bool capped = false;   // files may not grow past 64 KiB
  } cases[] = {
      {"https://files.test/ok/a.txt", kCompleted, "", "a.txt"},
      {"https://files.test/cut/c.txt", failed_after_saving,
       "Failed to download https://files.test/cut/c.txt", "c.txt"},
      {"https://files.test/later/d.txt", failed_after_saving,
       "Failed to download https://files.test/later/d.txt", "d.txt"},
      {"https://files.test/forbidden/e.txt", failed_at_once,
       "Failed to download https://files.test/forbidden/e.txt Received 403 status response.", ""},
      {"https://files.test/big/b.bin", failed_after_saving,
       "Failed to write downloaded content to " + (downloads_ / "b.bin").string() + " " +
           std::strerror(EFBIG),
       "b.bin", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // A write past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with EFBIG, the error this case is about.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    if (c.capped) {
      struct rlimit small = old;
      // Lowers the soft limit alone. The hard one stays, so the old value can be set again without
      // special rights.
      small.rlim_cur = 64 * 1024;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    // The limit holds for the whole process, so it reaches the runtime's threads, where the file
    // is written.
    auto r = run_download(
        c.url, {.connect = std::chrono::seconds(5), .idle = std::chrono::milliseconds(800)});
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The signal's old handling returns after the limit is lifted, so at no moment can a large
    // write end the process. Both are undone before the checks, so a failing case does not affect
    // the next.
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(r.names(), c.events);
    EXPECT_EQ(r.last()["error"], c.error);
    // The empty case is kept apart because joining an empty path would add a slash to the folder
    // and not give an empty string.
    EXPECT_EQ(r.last()["downloadLocation"],
              c.location.empty() ? std::string() : (downloads_ / c.location).string());
  }
  // Only the completed download left a file; no partial one stayed.
  EXPECT_EQ(files(), std::vector<std::string>{"a.txt"});
}

TEST_F(Downloads, SaveLogKeepsToTheFolderAndNumbers) {
  auto a = run_save_log("monitor.log", "line 1\n");
  EXPECT_EQ(a.names(), kCompleted);
  EXPECT_EQ(a.last()["url"], "monitor.log");
  EXPECT_EQ(a.last()["sizeInBytes"], 7);
  EXPECT_EQ(run_save_log("monitor.log", "second").last()["downloadLocation"],
            (downloads_ / "monitor(1).log").string());
  EXPECT_EQ(testsupport::read_file(downloads_ / "monitor(1).log"), "second");

  struct Case {
    std::string given, saved;
  };
  // What is left is the last part of the given name, whether it is split by slashes, backslashes
  // or a drive letter. ".." leaves nothing, so it becomes "(1)" like a URL without a name.
  for (auto c : std::vector<Case>{{"../../etc/evil.log", "evil.log"},
                                  {"/tmp/abs.log", "abs.log"},
                                  {"C:\\Users\\x\\win.log", "win.log"},
                                  {"D:drive.log", "drive.log"},
                                  {"..", "(1)"},
                                  {"archive.tar.gz", "archive.tar.gz"}}) {
    auto r = run_save_log(c.given, "x");
    EXPECT_EQ(r.names(), kCompleted) << c.given;
    EXPECT_EQ(r.last()["downloadLocation"], (downloads_ / c.saved).string()) << c.given;
    // The name is reported as it was given, even where another one was used for the file.
    EXPECT_EQ(r.last()["url"], c.given);
  }
  // The number goes before the last extension, so the result is archive.tar(1).gz and not
  // archive(1).tar.gz.
  EXPECT_EQ(run_save_log("archive.tar.gz", "y").last()["downloadLocation"],
            (downloads_ / "archive.tar(1).gz").string());
  EXPECT_FALSE(fs::exists(home_ / "etc"));
}

TEST_F(Downloads, ADownloadFolderThatIsAFileFailsTheWrite) {
  // The path stays the configured one, but a plain file now stands there, so no folder can be used
  // or made under that name.
  fs::remove_all(downloads_);
  testsupport::write_file(downloads_, "not a folder");
  auto r = run_save_log("monitor.log", "x");
  EXPECT_EQ(r.events.front().first, "download-started");
  EXPECT_EQ(r.events.back().first, "download-failed");
  // Looks for a part of the message, since the rest depends on the path and the system's error
  // text.
  EXPECT_NE(r.last()["error"].get<std::string>().find("download folder"), std::string::npos);
  EXPECT_EQ(testsupport::read_file(downloads_), "not a folder");
}

}  // namespace

// A body that drips ends the download with what the server did, in the
// event and its log line, and leaves no file; an error answer is told by
// its status, whatever becomes of its page.
TEST_F(Downloads, AnEndlessErrorPageOrADrippingBodyFailsSayingWhy) {
  testsupport::EndlessBodyServer server(ca_);
  ASSERT_NE(server.h2_port(), 0);
  // Set by hand, because serve() starts the other kind of server; the certificate is still for
  // files.test.
  map_.emplace("MORVANE_TEST_HOST_MAP", "files.test=127.0.0.1:" + std::to_string(server.h2_port()));
  // Less than 2048 bytes within two seconds counts as too slow. An idle limit would not catch
  // this, as each byte that drips in ends the silence.
  const net::TransferLimits dripping{
      .min_rate = {.bytes_per_second = 1024, .window = std::chrono::seconds(2)}};
  struct Row {
    const char* path;
    net::TransferLimits limits;
    std::string error;  // after the URL
    // The message about the slow transfer goes on after the part given here, so for that row just
    // its beginning is compared.
    bool whole;         // the whole text, or how it begins
  };
  const Row rows[] = {
      {"/endless/404", {}, " Received 404 status response.", true},
      {"/drip/400", dripping, ": the transfer was slower than 1024 B/s over 2 s", false},
  };
  for (const auto& row : rows) {
    const std::string url = std::string("https://files.test") + row.path;
    auto r = run_download(url, row.limits);
    EXPECT_EQ(r.names().back(), "download-failed") << url;
    const std::string error = r.last()["error"].get<std::string>();
    const std::string expected = "Failed to download " + url + row.error;
    if (row.whole)
      EXPECT_EQ(error, expected);
    else
      EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
  }
  EXPECT_TRUE(files().empty());
}

// The 64 KiB that an error page may take bound what is read of it, not what
// the user is told: a page too long, cut short or stalled still gives the
// status, and no name is taken.
TEST_F(Downloads, AnErrorAnswerIsToldByItsStatusWhateverBecomesOfItsPage) {
  // 1 MiB, sixteen times the 64 KiB read of an error page, so the reading has to stop well before
  // its end.
  testsupport::write_file(dir_ / "page.html", std::string(1024 * 1024, 'p'));
  // /ok/a.zip ends in the same name as /long/a.zip. Had the 404 taken that name, the last download
  // of the test would be saved as a(1).zip.
  auto server = serve(
      {{"/long/a.zip", {{"status", 404}, {"body_file", (dir_ / "page.html").string()}}},
       {"/unsized/b.zip",
        {{"status", 503}, {"body_file", (dir_ / "page.html").string()}, {"length", false}}},
       {"/cut/c.zip", {{"status", 404}, {"body", std::string(5000, 'c')}, {"drop_after", 10}}},
       {"/stalled/d.zip", {{"status", 500}, {"body", "late"}, {"stall", 5}}},
       {"/ok/a.zip", {{"body", "fine"}}}});
  struct Row {
    std::string path;
    int status;
  } rows[] = {
      {"/long/a.zip", 404}, {"/unsized/b.zip", 503}, {"/cut/c.zip", 404}, {"/stalled/d.zip", 500}};
  for (const auto& row : rows) {
    const std::string url = "https://files.test" + row.path;
    auto r = run_download(
        url, {.connect = std::chrono::seconds(5), .idle = std::chrono::milliseconds(800)});
    // No download-saving in any of the rows: the page of an error answer is not treated as the
    // file, however it ends.
    EXPECT_EQ(r.names(), (std::vector<std::string>{"download-started", "download-failed"})) << url;
    // The same wording for all four, so neither the length, the dropped connection nor the idle
    // limit of 800 ms finds its way into the message.
    EXPECT_EQ(r.last()["error"], "Failed to download " + url + " Received " +
                                     std::to_string(row.status) + " status response.");
    EXPECT_EQ(r.last()["downloadLocation"], "");
  }
  EXPECT_TRUE(files().empty());
  // None of them reserved a.zip.
  EXPECT_EQ(run_download("https://files.test/ok/a.zip").last()["downloadLocation"],
            (downloads_ / "a.zip").string());
}
