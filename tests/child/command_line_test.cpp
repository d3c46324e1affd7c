// The real program, started as a child process, for every command-line form.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_env.h"
#include "support/loopback_http_server.h"
#include "support/run_capture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

using testsupport::kAppId;
// Compared with the whole of standard output, newline included, so a new program version needs
// this line changed with it.
constexpr const char* kVersionLine = "MorvaneCloudMonitor version 1.1.7\n";

// What one run left behind. The status stays -1 when the program could not be started, is
// kStillRunning for a run stopped at the window, and is otherwise the exit code.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// GoogleTest builds a new fixture for each test, so each has its own folders and telemetry server.
// The paths are initialised from tmp, which therefore has to stay declared before them. They must
// also agree with the XDG variables set in environment(), or the tests would look where the
// program does not write.
class Program : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path data_dir = tmp / "home/.local/share" / kAppId;
  fs::path config_dir = tmp / "home/.config" / kAppId;
  fs::path logs_dir = tmp / "home/.config" / kAppId / "logs";
  // Kept for the rest of the test once set: every later run in the same test gets these variables
  // too.
  std::map<std::string, std::string> extra_env;
  // Telemetry posts land here, so tests can read what a run sent.
  testsupport::LoopbackHttpServer telemetry;

  // Only the home folder is made. The config, data and log folders start out absent, so a test
  // that stores nothing sees a first start.
  void SetUp() override { fs::create_directories(home); }

  std::vector<std::string> environment() const {
    std::map<std::string, std::string> set = {
        {"HOME", home.string()},
        {"MORVANE_TEST_TELEMETRY_ENDPOINT", telemetry.url("/2023-10-12/telemetry")},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
    };
    // Assigned with the index operator, so an extra variable replaces a default of the same name.
    // The hanging-endpoint test relies on this to point the program away from the fixture's own
    // server.
    for (const auto& [k, v] : extra_env) set[k] = v;
    return testsupport::child_environment(set);
  }

  // Runs to the end; with `ready`, a start that goes on to the window is
  // stopped once `ready` holds, and its status is kStillRunning.
  static constexpr int kStillRunning = -2;
  // Failures here are recorded but do not stop the test: a program that cannot start gives a
  // Result with status -1 and empty texts, and one that times out still gets its output filled in.
  // Callers therefore go on to their own checks in both cases.
  Result run_argv(const std::vector<std::string>& argv,
                  const std::function<bool()>& ready = nullptr) const {
    auto ran = testsupport::run(
        {.argv = argv, .env = environment(), .timeout = std::chrono::seconds(30), .until = ready});
    Result r;
    if (!ran.status) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return r;
    }
    if (ran.timed_out) ADD_FAILURE() << "the program did not end";
    // A stopped run has no exit code of its own worth checking. -2 lies outside 0 to 255 and
    // differs from the -1 of a failed start, so the three cases cannot be mixed up.
    r.status = ran.stopped ? kStillRunning : testsupport::exit_code(*ran.status);
    r.out = std::move(ran.out);
    r.err = std::move(ran.err);
    return r;
  }

  // Takes its arguments by value because the program's path is put in front of them. Use run_argv
  // directly to start anything else, such as a copy of the program or a shell.
  Result run(std::vector<std::string> args, const std::function<bool()>& ready = nullptr) const {
    args.insert(args.begin(), MORVANE_PROGRAM);
    return run_argv(args, ready);
  }
  // A start that goes on to the window, stopped as soon as its log file shows
  // the window part has begun.
  Result run_to_window(std::vector<std::string> args) {
    // Stays set after this call, which is why this method is not const. The condition below
    // searches every log file in the folder, so a log from an earlier window start in the same
    // test would satisfy it at once.
    extra_env["MORVANE_TEST_GUI"] = "headless";
    return run(std::move(args),
               [this] { return all_logs().find("Config Path:") != std::string::npos; });
  }

  // The error code overload turns a missing log folder into an empty list instead of an exception,
  // and tests use that to show that nothing was logged. The order of the files is unspecified.
  std::vector<fs::path> log_files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(logs_dir, ec)) out.push_back(e.path());
    return out;
  }
  // Joins the files in directory order, which need not be the order they were written in. Good for
  // searching for a text, not for comparing the order of lines across files.
  std::string all_logs() const {
    std::string s;
    for (const auto& p : log_files()) s += read_file(p);
    return s;
  }

  // The values are pasted into the JSON without escaping, so they must not hold quotes or
  // backslashes. The secret and token are distinctive words that the tests later search for in
  // logs and messages.
  void store_credentials(const std::string& profile, const std::string& expiration,
                         const std::string& secret = "SECRETsecret") {
    write_file(data_dir / ("credentials_" + profile + ".json"),
               R"({"Version":1,"AccessKeyId":"AKIDEXAMPLE","SecretAccessKey":")" + secret +
                   R"(","SessionToken":"TOKENtoken","Expiration":")" + expiration + "\"}");
  }
  // Writes settings that know exactly one profile. Tests that need a profile to be known, or
  // settings that can be read, call this before the first run.
  void store_settings_with(const std::string& profile) {
    write_file(
        config_dir / "settings.json",
        R"({"profiles":{")" + profile +
            R"(":{"id":"m-1","url":"https://s.us-west-2.morvanecloud.ozm.com/","name":"s"}},)"
            R"("autoLoginToRecentProfile":false,"appInstanceId":"x"})");
  }
};

// The third form puts a login for an unknown profile after the flag: the version must still be
// printed and the login never tried.
TEST_F(Program, VersionWinsAndLeavesNoLogFile) {
  // Broken on purpose. It gives each run something to warn about, and the same bytes must still be
  // there at the end, so printing the version may not repair or replace the file.
  write_file(config_dir / "settings.json", "{ not json");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--version"}, {"-v"}, {"-v", "login", "-p", "x"}}) {
    Result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kVersionLine);
    EXPECT_EQ(r.err, "");
  }
  // Each run did raise a warning about the settings, yet a warning alone must not create a log
  // file here.
  EXPECT_TRUE(log_files().empty()) << all_logs();
  EXPECT_EQ(read_file(config_dir / "settings.json"), "{ not json");
  // The refused file's warning still went out before each process ended.
  auto posts = telemetry.requests();
  // One post for each of the three runs. This has to be an ASSERT, since the next line indexes the
  // first post.
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_NE(posts[0].body.find("Error reading settings.json"), std::string::npos) << posts[0].body;
}

TEST_F(Program, HelpAndUsageErrors) {
  // The long and the short flag open with different sentences, so each is checked against its own
  // text.
  Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with(
      "Application for interacting with Morvane Cloud monitor from your desktop\n"))
      << help.out;
  EXPECT_NE(help.out.find("get-credentials"), std::string::npos);
  Result short_help = run({"-h"});
  EXPECT_EQ(short_help.status, 0);
  EXPECT_TRUE(short_help.out.starts_with("Interact with Morvane Cloud monitor from your desktop\n"))
      << short_help.out;
  EXPECT_EQ(run({"help", "create-profile"}).status, 0);

  // In order: a missing profile, an option without its value, an unknown command, required options
  // left out, and an unknown flag. Each must end with 1 and keep standard output empty, so that a
  // caller reading the output never takes an error for an answer.
  for (std::vector<std::string> args : {std::vector<std::string>{"login"},
                                        {"get-credentials", "-p"},
                                        {"frobnicate"},
                                        {"create-profile", "--profile", "p"},
                                        {"logout", "-x"}}) {
    Result r = run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("failed to parse CLI arguments: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n"));
  }
}

// The cloud's tools wait for `get-credentials` to end before each of their
// requests: an endpoint that takes a command-line run's warning and never
// answers holds the process 1 s at most (the room above that is for a busy
// machine; a 5 s bound per POST would not fit in it).
TEST_F(Program, AHangingTelemetryEndpointHoldsACommandLineRunOneSecondAtMost) {
  // A second server whose handler never answers. It is declared outside the loop so that its
  // request count runs on over all the cases.
  testsupport::LoopbackHttpServer hanging([](const auto&) { return testsupport::Reply::hang(); });
  extra_env["MORVANE_TEST_TELEMETRY_ENDPOINT"] = hanging.url("/2023-10-12/telemetry");
  store_credentials("valid", "2999-01-02T05:04:05Z");
  // Refused settings: a warning event to post, then two more from the cases.
  write_file(config_dir / "settings.json", "{ not json");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Raised before each wait, so the cases wait for 1, 2 and 3 requests in turn. A run that skipped
  // its post would leave the count short and fail here, even though it ended quickly.
  size_t posted = 0;
  for (const Case& c : {Case{{"get-credentials", "--profile", "valid"}, 0},
                        Case{{"get-credentials", "--profile", "missing"}, 1}, Case{{"-v"}, 0}}) {
    // The steady clock is not moved by changes to the system time, which could otherwise spoil the
    // measured duration.
    auto start = std::chrono::steady_clock::now();
    Result r = run(c.args);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    EXPECT_LT(took, std::chrono::milliseconds(2500))
        << c.args.back() << " took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // The warning was posted, so the run did wait for the endpoint.
    EXPECT_TRUE(hanging.wait_for_requests(++posted, std::chrono::seconds(5))) << c.args.back();
  }
}

TEST_F(Program, GetCredentialsForEveryKindOfRecord) {
  // A signed-in user has settings: the answer the cloud's tools get.
  store_settings_with("valid");
  // Stored with an offset and a fraction to show the conversion: 05:04:05.120 at +02:00 is
  // 03:04:05.120 in UTC, which is what the output below must show, milliseconds kept.
  store_credentials("valid", "2999-01-02T05:04:05.120+02:00");
  // Has its own secret, so a leak found in the logs can be told apart from one of the valid
  // record.
  store_credentials("expired", "2001-01-02T03:04:05Z", "EXPIREDsecret");
  // Cut off before the closing brace, so it cannot be parsed; the next file has no content at all.
  // Both must be answered exactly like a profile with no file.
  write_file(data_dir / "credentials_damaged.json", R"({"Version":1,"AccessKeyId":"A")");
  write_file(data_dir / "credentials_empty.json", "");

  Result ok = run({"get-credentials", "--profile", "valid"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(
      ok.out,
      R"({"Version":1,"AccessKeyId":"AKIDEXAMPLE","SecretAccessKey":"SECRETsecret","SessionToken":"TOKENtoken",)"
      R"("Expiration":"2999-01-02T03:04:05.120Z"})"
      "\n");
  EXPECT_EQ(ok.err, "");
  EXPECT_TRUE(log_files().empty()) << all_logs();  // nothing at error level

  Result expired = run({"get-credentials", "-p", "expired"});
  EXPECT_EQ(expired.status, 1);
  EXPECT_EQ(expired.out, "");
  // An expired record gets its own message, because logging in again helps there, while an
  // unreadable one is reported as an unknown profile.
  EXPECT_EQ(expired.err,
            "Profile expired credentials are expired. Please log in to this OZM Profile using "
            "Morvane Cloud "
            "monitor to refresh them and try again.\n");

  for (const char* name : {"missing", "damaged", "empty"}) {
    Result r = run({"get-credentials", "-p", name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, std::string("Profile ") + name +
                         " is unknown to Morvane Cloud monitor. Please log in to this Profile "
                         "using Morvane Cloud "
                         "monitor\n");
  }

  // No shell is involved, so the quotes reach the program as part of the name. The name check must
  // refuse them before any lookup, which is why the message differs from the one for an unknown
  // profile.
  Result quoted = run({"get-credentials", "-p", "\"valid\""});
  EXPECT_EQ(quoted.status, 1);
  EXPECT_EQ(quoted.out, "");
  EXPECT_NE(quoted.err.find("Invalid profile name"), std::string::npos) << quoted.err;

  // The failures were logged (which makes a log file); no secret was.
  std::string logs = all_logs();
  // The leading part pins the level and the logger's name as well as the message, so a refusal
  // logged as a mere warning would fail here.
  EXPECT_NE(logs.find(" ERROR:vorn -- Profile expired credentials are expired"), std::string::npos)
      << logs;
  for (const char* name : {"missing", "damaged", "empty"})
    EXPECT_NE(logs.find(std::string(" ERROR:vorn -- Profile ") + name + " is unknown to"),
              std::string::npos)
        << name << "\n"
        << logs;
  // The valid record was read and printed by the first run, and the expired one was read before it
  // was refused, so both had a chance to end up in a log.
  EXPECT_EQ(logs.find("SECRETsecret"), std::string::npos);
  EXPECT_EQ(logs.find("EXPIREDsecret"), std::string::npos);
  EXPECT_EQ(logs.find("TOKENtoken"), std::string::npos);
}

// The plain form the written credential_process line uses is answered by the
// executable alone; "--profile=x" goes through the whole start. Both leave
// the same log file when they refuse.
TEST_F(Program, ARefusedGetCredentialsLogsAsTheWholeStartDoes) {
  // Settings that can be read, but know neither of the two profiles tried below. One of those has
  // an expired record, the other has none, so both kinds of refusal are compared.
  store_settings_with("valid");
  store_credentials("expired", "2001-01-02T03:04:05Z");
  // Each line without its time, and the names of the files they were in.
  auto lines_of_one_run = [this](const std::vector<std::string>& args) {
    std::error_code ec;
    // Cleared before each run so that the single file expected below is the one this run made, not
    // one left by the run before it.
    fs::remove_all(logs_dir, ec);
    Result r = run(args);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines;
    auto files = log_files();
    EXPECT_EQ(files.size(), 1u) << all_logs();
    for (const auto& file : files) {
      std::string name = file.filename().string();
      // The 23 characters are a date of 10, the T at index 10, a time of 8 and the 4 of the
      // ending: 10 + 1 + 8 + 4.
      EXPECT_TRUE(name.size() == 23 && name.ends_with(".log") && name[10] == 'T') << name;
      std::istringstream in(read_file(file));
      for (std::string line; std::getline(in, line);) {
        // Everything before the arrow is the time, which differs between runs, so it is cut off. A
        // line without the arrow is kept whole, to show in the failure message.
        auto arrow = line.find(" UTC -> ");
        EXPECT_NE(arrow, std::string::npos) << line;
        lines.push_back(arrow == std::string::npos ? line : line.substr(arrow));
      }
      EXPECT_NE(lines.size(), 0u);
      if (!lines.empty()) {
        // The first line must name the very file it stands in. This is checked before the name is
        // replaced below, since afterwards it can no longer be seen.
        EXPECT_EQ(lines.front(),
                  " UTC -> ThreadId(1) INFO:vorn::logging -- Logging Initialized - " + name);
        // Named by the second it began in, which two runs need not share.
        if (lines.front().ends_with(name))
          lines.front().replace(lines.front().size() - name.size(), name.size(), "<file>");
      }
    }
    return lines;
  };
  for (const char* profile : {"expired", "nobody"}) {
    auto plain = lines_of_one_run({"get-credentials", "-p", profile});
    auto whole = lines_of_one_run({"get-credentials", std::string("--profile=") + profile});
    // Keeps the comparison from passing on next to nothing: the opening line and the refusal alone
    // would be only two.
    ASSERT_GE(plain.size(), 3u) << profile;
    // Must stop the test, because the next line takes that many elements from the longer list and
    // would run past its end.
    ASSERT_GE(whole.size(), plain.size()) << profile;
    // Only the beginning is compared: the whole start may log more after the refusal, but up to
    // there its lines must be the same and in the same order.
    EXPECT_EQ(plain, std::vector<std::string>(whole.begin(), whole.begin() + plain.size()));
    EXPECT_TRUE(plain.back().starts_with(" UTC -> ThreadId(1) ERROR:vorn -- Profile "))
        << plain.back();
  }
}

// Where the record is printed to. A caller running the command as its
// credential process reads the status: a record that did not go out must
// not end as a success.
enum class Out { Pipe, File, DevFull, PipeClosedSigpipeIgnored, Closed };

// The program with its standard output set up as `how`; `out` is what
// reached the pipe or the file.
Result run_with_stdout(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       Out how, const fs::path& file) {
  Result r;
  int out = -1, reader = -1;
  // Both ends are close-on-exec, so neither descriptor survives into the child by its own number.
  if (how == Out::Pipe || how == Out::PipeClosedSigpipeIgnored) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return r;
    reader = p[0];
    out = p[1];
    // With the read end closed before the child starts, its first write fails with a broken pipe.
    // Setting the reader to -1 also skips the reading and the second close further down.
    if (how == Out::PipeClosedSigpipeIgnored) reader = (::close(reader), -1);
  } else if (how == Out::File) {
    // The caller passes the same path for every row, so the file is truncated to keep an earlier
    // run's output from passing for this one's.
    out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } else if (how == Out::DevFull) {
    // This Linux device accepts being opened but fails every write with "no space left", so the
    // error appears only when the record is written.
    out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  }
  // For Out::Closed the -1 is intended and is handed on as it is. For the other kinds it means
  // that the setup failed, and there is nothing to run.
  if (how != Out::Closed && out < 0) {
    ADD_FAILURE() << "cannot set up the child's output: " << std::strerror(errno);
    return r;
  }
  std::vector<std::string> argv = {MORVANE_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  // An ignored signal stays ignored across exec, as a caller's would.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  // A signal's handling belongs to the whole process, so it is changed only around this one run
  // and put back right after. With the default action the child would be ended by the signal
  // instead of seeing the write fail.
  if (how == Out::PipeClosedSigpipeIgnored) ::sigaction(SIGPIPE, &ignore, &before);
  auto ran = testsupport::run(
      {.argv = argv, .env = env, .out_fd = out, .timeout = std::chrono::seconds(30)});
  if (how == Out::PipeClosedSigpipeIgnored) ::sigaction(SIGPIPE, &before, nullptr);
  // Has to come before the reading below: while this process holds the write end open, the pipe
  // never reports its end and the loop would wait forever.
  if (out >= 0) ::close(out);
  if (!ran.status || ran.timed_out) ADD_FAILURE() << "the program " << ran.describe();
  r.status = ran.status ? testsupport::exit_code(*ran.status) : -1;
  r.err = std::move(ran.err);
  // The pipe is read only after the child has ended, so what it prints must fit in the pipe's
  // buffer, 64 KiB by default on Linux. A record of a few hundred bytes does; much longer output
  // would block the child until the timeout.
  if (reader >= 0) {
    char buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) r.out.append(buf, n);
    ::close(reader);
  }
  if (how == Out::File) r.out = read_file(file);
  return r;
}

TEST_F(Program, ARecordThatCannotBePrintedEndsAsAFailureSayingWhy) {
  store_settings_with("alpha");
  store_credentials("alpha", "2999-01-02T05:04:05.120+02:00");
  const std::string record =
      R"({"Version":1,"AccessKeyId":"AKIDEXAMPLE","SecretAccessKey":"SECRETsecret","SessionToken":"TOKENtoken",)"
      R"("Expiration":"2999-01-02T03:04:05.120Z"})"
      "\n";
  // One kind of standard output with what the run must give: exit status, what arrived, and the
  // message on standard error.
  struct Row {
    Out how;
    const char* name;
    int status;
    std::string out;
    std::string err;
  };
  // The numbers in the messages are the Linux errno values: 28 for a full device, 32 for a broken
  // pipe, 9 for a bad descriptor. The failing rows expect empty output because run_with_stdout has
  // nothing to read back for them.
  const std::vector<Row> rows = {
      {Out::Pipe, "a pipe", 0, record, ""},
      {Out::File, "a file", 0, record, ""},
      {Out::DevFull, "a full device", 1, "",
       "Could not print the credentials: No space left on device (os error 28)\n"},
      {Out::PipeClosedSigpipeIgnored, "a pipe nobody reads, the signal ignored", 1, "",
       "Could not print the credentials: Broken pipe (os error 32)\n"},
      {Out::Closed, "a closed standard output", 1, "",
       "Could not print the credentials: Bad file descriptor (os error 9)\n"},
  };
  // The executable's own path, and the same through the whole start.
  for (std::vector<std::string> args : {std::vector<std::string>{"get-credentials", "-p", "alpha"},
                                        {"get-credentials", "--profile=alpha"}}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(args[1] + " to " + row.name);
      Result r = run_with_stdout(args, environment(), row.how, tmp / "printed");
      EXPECT_EQ(r.status, row.status);
      EXPECT_EQ(r.out, row.out);
      EXPECT_EQ(r.err, row.err);
      // The secret is in no message and no log.
      EXPECT_EQ(r.err.find("SECRETsecret"), std::string::npos);
      // The log folder is not cleared between rows, so each check also covers the logs of the rows
      // before it.
      EXPECT_EQ(all_logs().find("SECRETsecret"), std::string::npos);
    }
  }
}

// A profile name is outside text: a line break in it cannot start a line of
// its own in the log, on the executable's own path or through the whole start.
TEST_F(Program, AProfileNameWithALineBreakForgesNoLogLine) {
  store_settings_with("valid");
  // Holds a line feed, a carriage return and an escape sequence. Written out raw, the part after
  // the line feed would stand as a log line of its own.
  const std::string name = "evil\n2026-12-24 ERROR forged line\r\x1b[0m";
  for (std::vector<std::string> args :
       {std::vector<std::string>{"get-credentials", "--profile", name},
        {"get-credentials", "-p", name},
        {"get-credentials", "--profile=" + name}}) {
    SCOPED_TRACE(args[1]);
    std::error_code ec;
    // Cleared so that the checks below judge this form alone and cannot be met by the log of the
    // form before it.
    fs::remove_all(logs_dir, ec);
    Result r = run(args);
    EXPECT_EQ(r.status, 1);
    std::string logs = all_logs();
    ASSERT_FALSE(logs.empty());
    // The doubled backslashes mean that the log must hold the escapes as visible text, a backslash
    // followed by n, instead of the control characters themselves.
    EXPECT_NE(logs.find("ERROR:vorn -- Invalid profile name \"evil\\n2026-12-24 ERROR forged "
                        "line\\r\\x1b[0m\""),
              std::string::npos)
        << logs;
    std::istringstream in(logs);
    for (std::string line; std::getline(in, line);) {
      // Each real log line carries this marker after its time, so a line without it could only
      // come from text that broke out of a message.
      EXPECT_NE(line.find(" UTC -> ThreadId("), std::string::npos) << line;
      EXPECT_FALSE(line.starts_with("2026-12-24 ERROR")) << line;
      // getline removes only the line feed, so a raw carriage return or escape character would
      // still be in the line.
      EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
    }
  }
}

// The address is given in an untidy form on purpose. Scheme and host must come out in lower case,
// the default port 443 must go and a final slash must be added; the first host label then gives
// the name, studio, and the second the region, us-west-2.
TEST_F(Program, CreateProfileWritesTheThreeFiles) {
  Result r = run({"create-profile", "--profile", "alpha", "--monitor-id", "m-1", "--monitor-url",
                  "HTTPS://Studio.us-west-2.morvanecloud.ozm.com:443", "--enable-auto-login",
                  "--set-as-morvane-default"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "Created profile alpha for monitor URL: https://studio.us-west-2.morvanecloud.ozm.com/\n");
  std::string settings = read_file(config_dir / "settings.json");
  EXPECT_NE(settings.find(R"("alpha": {
      "id": "m-1",
      "url": "https://studio.us-west-2.morvanecloud.ozm.com/",
      "name": "studio"
    })"),
            std::string::npos)
      << settings;
  EXPECT_NE(settings.find(R"("autoLoginToRecentProfile": true)"), std::string::npos);
  // Compared as a whole, so the order of the keys and the two empty ones count too. The program's
  // path is in quotes so that a path with blanks remains one word in the shell.
  EXPECT_EQ(
      read_file(home / ".ozm/config"),
      std::string("[profile alpha]\nregion=us-west-2\ncredential_process=\"") + MORVANE_PROGRAM +
          "\" get-credentials --profile alpha\nuser_id=\nidentity_store_id=\nmonitor_id=m-1\n");
  EXPECT_EQ(read_file(home / ".morvane/config"), std::string("[morvane-cloud-monitor]\npath=") +
                                                     MORVANE_PROGRAM +
                                                     "\n\n[defaults]\nozm_profile_name=alpha\n");
}

// Each run reads the three files, adds its profile and writes them back:
// none may write over another's addition.
TEST_F(Program, ConcurrentCreateProfileRunsKeepEveryProfile) {
  // All runs are started before the first is waited for, so that they overlap. Waiting inside the
  // first loop would run them one by one and prove nothing about lost additions.
  constexpr int kRuns = 50;
  std::vector<testsupport::Child> children;
  for (int i = 0; i < kRuns; ++i) {
    children.emplace_back(testsupport::Command{
        .argv = {MORVANE_PROGRAM, "create-profile", "--profile", "p" + std::to_string(i),
                 "--monitor-id", "m-" + std::to_string(i), "--monitor-url",
                 "https://s" + std::to_string(i) + ".us-west-2.morvanecloud.ozm.com/"},
        .env = environment()});
    ASSERT_TRUE(children.back().started()) << children.back().error();
    children.back().close_input();
  }
  for (auto& child : children) {
    auto status = child.wait(std::chrono::seconds(120));
    ASSERT_TRUE(status) << "a run did not end";
    // The exit code is only meaningful for a child that ended normally, so that is asked first;
    // one killed by a signal fails here.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }
  std::string settings = read_file(config_dir / "settings.json");
  std::string ozm = read_file(home / ".ozm/config");
  for (int i = 0; i < kRuns; ++i) {
    std::string name = "p" + std::to_string(i);
    // The closing quote is part of the search, as is the bracket on the next line: without them p1
    // would be found inside p10 even if its own entry were lost.
    EXPECT_NE(settings.find("\"" + name + "\": {"), std::string::npos) << name;
    EXPECT_NE(ozm.find("[profile " + name + "]\n"), std::string::npos) << name;
  }
  // A name with this part in it would be a temporary file left behind by one of the runs.
  for (const auto& e : fs::directory_iterator(home / ".ozm"))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(Program, WarningsReachTelemetryOnlyWhenItIsOn) {
  // Neither settings.json nor the profiles file exists yet, so this run has both warnings to send.
  Result on = run({"create-profile", "--profile", "alpha", "--monitor-id", "m-1", "--monitor-url",
                   "https://studio.us-west-2.morvanecloud.ozm.com"});
  ASSERT_EQ(on.status, 0) << on.err;
  std::string bodies;
  for (const auto& p : telemetry.requests()) bodies += p.body;
  EXPECT_NE(bodies.find("Error reading settings.json"), std::string::npos) << bodies;
  EXPECT_NE(bodies.find("Error parsing OZM Profiles in ~/.ozm/config"), std::string::npos)
      << bodies;

  // Now settings.json exists; switch telemetry off in it.
  std::string settings = read_file(config_dir / "settings.json");
  auto at = settings.find("\"enableTelemetry\": true");
  ASSERT_NE(at, std::string::npos);
  // 23 is the length of the text searched for above: 17 for the quoted key, 2 for the colon and
  // blank, 4 for true. Change both together.
  settings.replace(at, 23, "\"enableTelemetry\": false");
  write_file(config_dir / "settings.json", settings);
  // Without the profiles file the second run meets the same problem as the first and has a warning
  // it could send. Otherwise an unchanged count would say nothing about the switch.
  fs::remove_all(home / ".ozm");
  std::size_t before = telemetry.requests().size();
  Result off = run({"create-profile", "--profile", "beta", "--monitor-id", "m-2", "--monitor-url",
                    "https://studio.us-west-2.morvanecloud.ozm.com"});
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(telemetry.requests().size(), before);
}

TEST_F(Program, CreateProfileRefusalsEndWithStatusOneAndWriteNothing) {
  const std::string format =
      "Monitor URL must be in the format 'https://{monitorName}.{region}.morvanecloud.ozm.com'\n";
  // The first four rows fail on the address: wrong domain, plain http, no URL at all, and another
  // scheme. The last has a good address, so its refusal comes from the name, which holds a slash.
  struct Case {
    std::string profile, url, err;
  } cases[] = {
      {"alpha", "https://studio.us-west-2.example.com", format},
      {"alpha", "http://studio.us-west-2.morvanecloud.ozm.com", format},
      {"alpha", "not a url", format},
      {"alpha", "morvane-app://localhost/", format},
      {"al/pha", "https://studio.us-west-2.morvanecloud.ozm.com",
       "Could not create profile: Invalid profile name \"al/pha\": use 1 to 100 letters, digits, "
       "'-' or '_'\n"},
  };
  for (const auto& c : cases) {
    Result r = run(
        {"create-profile", "--profile", c.profile, "--monitor-id", "m", "--monitor-url", c.url});
    EXPECT_EQ(r.status, 1) << c.url;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // A profile without a monitor id could not be shown in the interface.
  Result no_id = run({"create-profile", "--profile", "alpha", "--monitor-id", "", "--monitor-url",
                      "https://studio.us-west-2.morvanecloud.ozm.com"});
  // An empty id counts as a usage error, so it carries the parser's prefix and not the one for a
  // failed creation.
  EXPECT_EQ(no_id.status, 1);
  EXPECT_EQ(no_id.out, "");
  EXPECT_EQ(no_id.err, "failed to parse CLI arguments: --monitor-id: must not be empty\n");
  // Checked once after all six refusals, which share one home folder: if any of them had written
  // something, it would still be there.
  EXPECT_FALSE(fs::exists(config_dir / "settings.json"));
  EXPECT_FALSE(fs::exists(home / ".ozm"));
  EXPECT_FALSE(fs::exists(home / ".morvane"));
}

TEST_F(Program, ASettingsFileThatCannotBeWrittenNamesTheFailureOnce) {
  // A folder where settings.json belongs: the file cannot replace it.
  fs::create_directories(config_dir / "settings.json");
  Result r = run({"create-profile", "--profile", "alpha", "--monitor-id", "m", "--monitor-url",
                  "https://studio.us-west-2.morvanecloud.ozm.com"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Could not create profile: ")) << r.err;
  // The search starts at index 1 to pass over the prefix just found at 0. A second hit would mean
  // that the message was wrapped twice on its way out.
  EXPECT_EQ(r.err.find("Could not create profile", 1), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_directory(config_dir / "settings.json"));
}

TEST_F(Program, LoginNeedsAKnownProfile) {
  store_settings_with("alpha");
  Result known = run_to_window({"login", "-p", "alpha"});
  EXPECT_EQ(known.status, kStillRunning);
  EXPECT_TRUE(known.out.starts_with("Logging into alpha\n")) << known.out;

  // Names are compared with regard to case, so Alpha is as unknown as beta although alpha is
  // stored. This message goes to standard output, unlike the one for an invalid name below.
  for (const char* name : {"Alpha", "beta"}) {
    Result r = run({"login", "--profile", name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(name) +
                         " is not known to Morvane Cloud monitor. Please login to Morvane Cloud "
                         "monitor and create this "
                         "profile\n");
  }
  Result bad = run({"login", "-p", "a b"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Invalid profile name"), std::string::npos);
}

TEST_F(Program, LogoutDeletesOnlyTheCredentialsFile) {
  store_settings_with("alpha");
  store_credentials("alpha", "2999-01-01T00:00:00Z");
  // The neighbour that must survive, both the logout of alpha and the name with a path in it
  // further down.
  store_credentials("beta", "2999-01-01T00:00:00Z");
  write_file(home / ".ozm/config", "[profile alpha]\nregion=r\n");
  std::string settings = read_file(config_dir / "settings.json");

  Result r = run({"logout", "-p", "alpha"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Logging out of profile alpha\n");
  EXPECT_FALSE(fs::exists(data_dir / "credentials_alpha.json"));
  EXPECT_TRUE(fs::exists(data_dir / "credentials_beta.json"));
  EXPECT_EQ(read_file(config_dir / "settings.json"), settings);
  EXPECT_EQ(read_file(home / ".ozm/config"), "[profile alpha]\nregion=r\n");

  Result again = run({"logout", "-p", "alpha"});  // nothing to delete: still fine
  EXPECT_EQ(again.status, 0);
  // The name becomes part of a file name, so one with a path in it must be refused with 1. A valid
  // name without a record ends with 0, as the run before shows.
  Result escape = run({"logout", "-p", "../beta"});
  EXPECT_EQ(escape.status, 1);
  EXPECT_TRUE(fs::exists(data_dir / "credentials_beta.json"));
}

TEST_F(Program, UnknownLinkIsRefused) {
  Result r = run({"handle-url", "--url", "https://example.com/x?y=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // On standard error the link appears as it was given; the next test shows that the log masks the
  // values in a link's query.
  EXPECT_EQ(r.err, "Unknown URL command: https://example.com/x?y=1\n");
}

// A refused link's sign-in code stays out of the log and of telemetry, a
// line break in it cannot start a forged line, and the log is the user's alone.
TEST_F(Program, ARefusedLinkIsLoggedMaskedInAPrivateFile) {
  // The folder is made beforehand and opened to others, so the test shows that the program
  // tightens an existing folder and not only one it creates itself.
  fs::create_directories(logs_dir);
  ::chmod(logs_dir.c_str(), 0755);
  // The text after the line feed imitates a complete log line, marker included, so looking for
  // lines without the marker would not reveal it. The test searches for its date at the start of a
  // line instead.
  const std::string link =
      "morvane-cloud-monitor://other?code=SIGNINcode42&state=s\n2025-01-01 00:00:00 UTC -> "
      "ThreadId(1) INFO:vorn -- forged";
  Result r = run({"handle-url", "--url", link});
  EXPECT_EQ(r.status, 1);
  std::string logs = all_logs();
  EXPECT_NE(logs.find("Unknown URL command: morvane-cloud-monitor://other?code=xxxx&state=xxxx"),
            std::string::npos)
      << logs;
  EXPECT_EQ(logs.find("SIGNINcode42"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("\n2025-01-01"), std::string::npos) << logs;
  std::string bodies;
  for (const auto& p : telemetry.requests()) bodies += p.body;
  EXPECT_EQ(bodies.find("SIGNINcode42"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(logs_dir.c_str(), &st), 0);
  // The mask drops the file type bits and keeps all permission bits, so the comparison is exact:
  // access for the owner and for nobody else.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(log_files().size(), 1u);
  ASSERT_EQ(::stat(log_files()[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Program, ALinkTooLongToHandOverFails) {
  // The repeated letter alone makes 100000 bytes, well over the 65536 allowed. It must also stay
  // below the 128 KiB that Linux usually allows for one argument, or the program could not be
  // started at all.
  std::string monitor =
      "https://studio.us-west-2.morvanecloud.ozm.com/?q=" + std::string(100000, 'a');
  std::string encoded;
  // Escapes just the reserved characters that occur in this address, so that its own question mark
  // and equals sign are not read as part of the outer link.
  for (char c : monitor)
    encoded += (c == ':'   ? "%3A"
                : c == '/' ? "%2F"
                : c == '?' ? "%3F"
                : c == '=' ? "%3D"
                           : std::string(1, c));
  Result r =
      run({"handle-url", "--url", "morvane-cloud-monitor://launch?profile=alpha&url=" + encoded});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "The link is too long: at most 65536 bytes can be handed over\n");
}

TEST_F(Program, PlainStartGoesOnAndLogs) {
  Result r = run_to_window({});
  EXPECT_EQ(r.status, kStillRunning);
  std::string logs = all_logs();
  EXPECT_NE(logs.find("Config Path: \"" + (config_dir / "settings.json").string() + "\""),
            std::string::npos)
      << logs;
  // A missing settings file is logged but does not stop the start.
  EXPECT_NE(logs.find("Error reading settings.json - No such file or directory"), std::string::npos)
      << logs;
  EXPECT_FALSE(fs::exists(config_dir / "settings.json"));  // nothing written without a change
}

// The road the cloud's tools take: the credential_process line written into
// ~/.ozm/config, run by a shell, prints the record.
TEST_F(Program, CredentialProcessLineRunsThroughAShell) {
  // The blank in the folder name is the point: unquoted, the shell would split the path in two and
  // try to run the first half.
  fs::path installed = tmp / "My Apps/morvane-cloud-monitor";
  fs::create_directories(installed.parent_path());
  fs::copy_file(MORVANE_PROGRAM, installed);
  fs::permissions(installed, fs::perms(0755));
  // Installed as a release installs it, with the program module beside it.
  fs::copy_file(fs::path(MORVANE_PROGRAM).parent_path() / "libmorvane-app.so",
                installed.parent_path() / "libmorvane-app.so");

  // Started through run_argv because run would put MORVANE_PROGRAM in front. The line written must
  // name the copy that is running.
  Result created =
      run_argv({installed.string(), "create-profile", "--profile", "alpha", "--monitor-id", "m-1",
                "--monitor-url", "https://studio.us-west-2.morvanecloud.ozm.com"});
  ASSERT_EQ(created.status, 0) << created.err;
  store_credentials("alpha", "2999-01-02T03:04:05Z");

  std::string config = read_file(home / ".ozm/config");
  const std::string key = "credential_process=";
  auto at = config.find(key);
  ASSERT_NE(at, std::string::npos) << config;
  // Takes the text between the key and the end of its line. With the key at 33 and 19 characters
  // long, the value starts at 52 and its length is the newline's position minus 52.
  std::string line = config.substr(at + key.size(), config.find('\n', at) - at - key.size());
  EXPECT_EQ(line, "\"" + installed.string() + "\" get-credentials --profile alpha");

  // The shell gets the same home folder through the environment, so the copy it starts finds the
  // record stored above.
  Result r = run_argv({"/bin/sh", "-c", line});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      R"({"Version":1,"AccessKeyId":"AKIDEXAMPLE","SecretAccessKey":"SECRETsecret","SessionToken":"TOKENtoken",)"
      R"("Expiration":"2999-01-02T03:04:05Z"})"
      "\n");
}

}  // namespace
