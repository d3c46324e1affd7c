// The signed update check and install flow against a fake management
// endpoint (HTTPS on loopback, checking every signature with the reference
// signer), over the headless window backend with scripted dialog answers,
// a temporary program folder and a recording restart hook.
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_context.h"
#include "credentials.h"
#include "framework/app.h"
#include "framework/headless.h"
#include "localization.h"
#include "logging.h"
#include "managed_state.h"
#include "support/fake_files.h"
#include "support/minisign_keys.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"
#include "telemetry.h"
#include "updater.h"
#include "utils/queue_logger.h"
#include "utils/url_utilities.h"
#include "support/source_path.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// The monitor URL of the test profile. The host that may serve updates is derived from it by
// `management_host`, so changing it moves the whole suite to another host.
constexpr const char* kUpdateMonitor = "https://studio1.us-west-2.morvanecloud.ozm.com/";
// Given to the fake server on its command line and stored in the test credentials; the two must
// agree or no signature would check out.
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
// Holds `/`, `+` and `=`, so a token that was escaped on its way into the header would no longer
// compare equal.
constexpr const char* kToken = "session-token-value/with+chars=";

using ozm_credential_types::Secret;

// Credentials for the tests that build headers without sending them, so the secret and the token
// need not match what the server knows.
vorn::CredentialProcessOutput keys_of(std::string_view access_key_id) {
  vorn::CredentialProcessOutput rec;
  rec.AccessKeyId = Secret(access_key_id);
  rec.SecretAccessKey = Secret("secret");
  rec.SessionToken = Secret("token");
  return rec;
}
// A second name for the same fake server: it is in the certificate and in the host map, so a
// download from it works, yet the updater sees a host other than the one it checked.
constexpr const char* kDownloadHost = "downloads.example";

// fake_management_server.py as a child process; one JSON line per request.
class FakeManagementServer {
 public:
  // `folder` is passed on only as a path and need not exist yet. The fixture creates it later and
  // rewrites its files for each test, so the script has to read them at the time of a request.
  FakeManagementServer(const testsupport::TestCa& ca, const fs::path& folder)
      : server_({"python3",
                 (testsupport::source_dir(__FILE__).parent_path() / "support" /
                  "fake_management_server.py")
                     .string(),
                 ca.cert_file().string(), ca.key_file().string(), kSecret, folder.string()}) {}
  int port() const { return server_.port(); }

  // The requests recorded since the last `forget` (the flow has ended when this is read).
  std::vector<nlohmann::json> records() {
    // Reads until a wait of 100 ms brings no line. What was read stays in `records_`, so a second
    // call returns the earlier requests as well, until `forget` is called.
    for (;;) {
      auto line = server_.next_line(std::chrono::milliseconds(100));
      if (line.empty()) break;
      records_.push_back(nlohmann::json::parse(line));
    }
    return records_;
  }
  void forget() {
    // Reads before clearing: the server outlives a single test, and lines not yet read would
    // otherwise show up as requests of the next one.
    records();
    records_.clear();
  }

 private:
  testsupport::ServerProcess server_;
  std::vector<nlohmann::json> records_;
};

std::string management_host() {
  // Uses the program's own derivation, so the host is the one the flow will accept. Without an
  // endpoint the result is an empty string, which SetUp turns into a failure.
  auto ep = vorn::management_endpoint(*vorn::Url::parse(kUpdateMonitor));
  return ep ? ep->host() : "";
}

// One CA and one server for the whole suite: each costs a child process.
struct SharedServer {
  // The order of the members matters. The CA writes into `tmp`, and the server needs the CA's
  // files and the path in `files`; on destruction the server goes first and the folder last.
  TempDir tmp;
  testsupport::TestCa ca{tmp.path(), {management_host(), kDownloadHost}};
  fs::path files = tmp / "served";
  FakeManagementServer server{ca, files};
};

// Each test has its own temporary folder, signing key, program folder and credentials, while the
// CA and the server are shared. SetUp lays out the files, `run` starts the app's loop in `main_`
// and drives the check on the test's thread, and the helpers then read what came of it: dialogs,
// page notices, telemetry reports, the log and the installed program.
class UpdateFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared_ = new SharedServer; }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(management_host().empty());
    ASSERT_TRUE(ca_.ok());
    ASSERT_GT(server_.port(), 0);
    server_.forget();
    fs::create_directories(files_ / "files");
    fs::create_directories(program_);
    // `installed()` reads this file back; its change from "old program" to "new program" is how
    // the tests see that an update took place.
    testsupport::write_file(program_ / "morvane-cloud-monitor", "old program");
    archive_ = make_release();
    testsupport::write_file(files_ / "files" / "release.tar.gz", archive_);
    // Both manifests name the same archive and differ in version only. The running program is
    // 1.1.7, so 1.0.0 is not offered and 1.2.0 is. The signature covers the archive's bytes, so a
    // test that changes the archive has to write the manifest again.
    write_manifest("older", "1.0.0", key_.sign(archive_));
    write_manifest("newer", "1.2.0", key_.sign(archive_));

    vorn::CredentialProcessOutput rec;
    rec.AccessKeyId = Secret("AKIDEXAMPLE");
    rec.SecretAccessKey = Secret(kSecret);
    rec.SessionToken = Secret(kToken);
    rec.Expiration = *vorn::parse_rfc3339("2020-01-02T03:04:05Z");  // expired: still signs
    fs::create_directories(data_);
    // Stored for `p1`, the profile that `run` configures and hands to the check. The file it makes
    // is `credentials_p1.json`, which the credentials test removes or overwrites.
    ASSERT_TRUE(vorn::write_credentials_file(data_, "p1", rec));

    logger_ = std::make_shared<vorn::QueueLogger>(tmp_ / "test.log");
    vorn::flush_queue_logger(*logger_);
    vorn::install_logger(logger_);
    // The telemetry state is shared by the whole process, so events of earlier tests are cleared
    // here. With `buffering` on, new ones stay in the buffer, where `reports()` finds them.
    auto t = vorn::lock_telemetry();
    t->buffering = true;
    t->buffer.clear();
  }
  void TearDown() override {
    vorn::install_logger(nullptr);
    // `app_` is null when it was never built or when a test has stopped it itself, as the looping
    // tests do. Otherwise the loop has to end and be joined here, since destroying a joinable
    // `std::thread` terminates the process.
    if (app_) {
      app_->exit(0);
      main_.join();
    }
  }

  // The release's folder, without `left_out` when one is named.
  std::string make_release(const std::string& left_out = "") {
    // Each call writes the full set again before it takes `left_out` away, so a file left out by
    // one call is back in the next.
    fs::path src = tmp_ / "release-src";
    fs::create_directories(src / "resources");
    testsupport::write_file(src / "morvane-cloud-monitor", "new program");
    // tar records file modes, so the execute bit set here travels with the archive.
    fs::permissions(src / "morvane-cloud-monitor", fs::perms::owner_exec, fs::perm_options::add);
    testsupport::write_file(src / "libmorvane-app.so", "new program module");
    testsupport::write_file(src / "libmorvane-gui.so", "new window module");
    testsupport::write_file(src / "libmorvane-regex.so", "new pattern module");
    testsupport::write_file(src / "resources" / "notes.txt", "1.2.0");
    if (!left_out.empty()) fs::remove(src / left_out);
    fs::path out = tmp_ / "release.tar.gz";
    // `-C` with `.` puts the files at the top of the archive, with no `release-src` folder around
    // them. The archive's bytes are returned because they are what gets signed.
    EXPECT_TRUE(testsupport::run_quietly({"tar", "-C", src.string(), "-czf", out.string(), "."}));
    return testsupport::read_file(out);
  }

  // Overwrites a manifest of the same name, so a test can call this after SetUp to change only the
  // signature or the download host.
  void write_manifest(const std::string& name, const std::string& version,
                      const std::string& signature,
                      const std::string& download_host = management_host()) {
    nlohmann::json m = {{"version", version},
                        {"notes", "Release notes"},
                        {"pub_date", "2026-12-01T00:00:00Z"},
                        {"platforms",
                         {{"linux-x86_64",
                           {{"url", "https://" + download_host + "/files/release.tar.gz"},
                            {"signature", signature}}}}}};
    testsupport::write_file(files_ / (name + ".json"), m.dump());
  }

  // Builds the app (dialog answers are read then) and runs the flow to its end.
  void run(const std::string& base, const std::string& answers,
           std::optional<fs::path> install_dir = std::nullopt) {
    std::string port = std::to_string(server_.port());
    ScopedEnv map("MORVANE_TEST_HOST_MAP", management_host() + "=127.0.0.1:" + port + "," +
                                               kDownloadHost + "=127.0.0.1:" + port);
    ScopedEnv ca("SSL_CERT_FILE", ca_.ca_file().string());
    // Makes the updater verify against this fixture's key, so an archive signed with any other
    // `MinisignKey` is refused.
    ScopedEnv key("MORVANE_TEST_UPDATER_PUBLIC_KEY", key_.public_key_b64());
    ScopedEnv dialogs("MORVANE_TEST_DIALOG_ANSWERS", answers);
    vorn::set_current_locale("en");
    auto config = std::make_shared<vorn::ConfigState>();
    config->value.disk.profiles["p1"] = {"mon-1", kUpdateMonitor, "Studio One"};
    auto backend = framework::make_headless_backend();
    // A plain pointer, since ownership moves into the app below. It is valid only as long as
    // `app_` lives, so `notices()` must be called before `app_.reset()`.
    backend_ = backend.get();
    auto built = framework::Builder()
                     .manage(config)
                     .setup([](framework::App& app) -> std::expected<void, std::string> {
                       // The label is relied on elsewhere: `notices()` looks up the scripts
                       // evaluated in `main`, and the dialogs are expected to name it as their
                       // owner.
                       auto w = app.create_window(
                           {.config = {.label = "main", .url = app.resolve_url("/")}});
                       if (!w) return std::unexpected(w.error());
                       return {};
                     })
                     .build(vorn::build_app_context(), std::move(backend));
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    // The app's loop keeps its thread busy until `exit`, so it gets one of its own and the check
    // runs on the calling thread.
    main_ = std::thread([this] { app_->run(); });

    vorn::UpdateFlowOptions options;
    options.install_dir = install_dir.value_or(program_);
    options.credentials_dir = data_;
    // Counts the restart in place of carrying it out, which would end the test process. The
    // counter is atomic, so it holds whichever thread calls the hook.
    options.restart = [this] { ++restarts_; };
    vorn::run_update_check(*app_, {"p1", base, "us-west-2"}, options);
  }

  std::string base(const std::string& scenario) {
    return "https://" + management_host() + "/" + scenario + "/";
  }
  std::string url(const std::string& scenario) {
    // The address the check is expected to ask for. The running version is spelled out here and in
    // many expectations, so a new program version has to be entered in all of them.
    return base(scenario) + "applications/morvane-cloud-monitor/version/linux/x86_64/1.1.7";
  }

  std::vector<nlohmann::json> dialogs() {
    return app_->snapshot()["dialogs"].get<std::vector<nlohmann::json>>();
  }
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    // The page is told by a script evaluated in its window. Scripts without the event's name are
    // passed over, so the tests can count notices exactly.
    for (auto& s : backend_->evaluated("main"))
      if (s.find(vorn::kUpdateAvailableNotice) != std::string::npos) out.push_back(s);
    return out;
  }
  std::vector<nlohmann::json> reports() {
    std::vector<nlohmann::json> out;
    // Held while the buffer is read, since the app's thread is still running. Events of other
    // kinds are skipped, so that a count of one means one error report.
    auto t = vorn::lock_telemetry();
    for (auto& m : t->buffer)
      if (m.event.name == "com.zentari.rum.js_error_event")
        out.push_back(nlohmann::json::parse(m.event.details));
    return out;
  }
  std::string log_text() {
    // Log lines are queued, so they have to be flushed before the file can be read.
    logger_->flush();
    return testsupport::read_file(tmp_ / "test.log");
  }
  std::string installed() { return testsupport::read_file(program_ / "morvane-cloud-monitor"); }

  static inline SharedServer* shared_ = nullptr;
  TempDir tmp_;
  testsupport::TestCa& ca_ = shared_->ca;
  fs::path& files_ = shared_->files;
  FakeManagementServer& server_ = shared_->server;
  fs::path program_ = tmp_ / "apps" / "program";
  fs::path data_ = tmp_ / "data";
  testsupport::MinisignKey key_;
  std::string archive_;
  std::shared_ptr<vorn::QueueLogger> logger_;
  std::unique_ptr<framework::App> app_;
  framework::HeadlessBackend* backend_ = nullptr;
  std::thread main_;
  std::atomic<int> restarts_{0};
};

// Three answers that lead to no offer. `older` is the 1.0.0 manifest from SetUp, which is below
// the running 1.1.7.
TEST_F(UpdateFlow, NothingToInstallEndsQuietly) {
  struct Case {
    const char* scenario;
  } cases[] = {{"uptodate"}, {"older"}, {"empty"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    run(base(c.scenario), "");
    auto recs = server_.records();
    ASSERT_FALSE(recs.empty());
    // `records()` still holds the requests of the earlier rows, so just the last one is this
    // row's.
    auto& last = recs.back();
    EXPECT_EQ(last["path"], "/" + std::string(c.scenario) +
                                "/applications/morvane-cloud-monitor/version/linux/x86_64/1.1.7");
    EXPECT_EQ(last["signature_ok"], true);
    EXPECT_EQ(last["headers"]["x-ztr-security-token"], kToken);
    EXPECT_EQ(last["headers"]["accept"], "application/json");
    EXPECT_TRUE(dialogs().empty());
    EXPECT_TRUE(notices().empty());
    EXPECT_TRUE(reports().empty());
    EXPECT_THAT(log_text(), HasSubstr("Checking '" + url(c.scenario) + "' for updates"));
    EXPECT_THAT(log_text(), HasSubstr("Version 1.1.7 is up to date"));
    // The next `run` assigns to `main_`, and assigning to a thread that is still joinable
    // terminates the process. So the loop is stopped and joined first, and the app is freed once
    // nothing runs in it.
    app_->exit(0);
    main_.join();
    app_.reset();
  }
}

TEST_F(UpdateFlow, RefusedCheckIsReported) {
  run(base("forbidden"), "");
  auto recs = server_.records();
  ASSERT_EQ(recs.size(), 1u);
  // The signature was right, so the 403 comes from the scenario and not from a badly signed
  // request.
  EXPECT_EQ(recs[0]["signature_ok"], true);
  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["type"], "updater");
  // The error is told twice: first with its kind, as `Status("...")`, then as the bare message
  // after `ErrorMessage:`.
  EXPECT_EQ(r[0]["message"],
            "authenticated_check_for_updates. Error checking for available updates. URL: " +
                url("forbidden") +
                " Error: Status(\"update endpoint answered 403 Forbidden\") ErrorMessage: update "
                "endpoint answered 403 Forbidden");
  EXPECT_TRUE(dialogs().empty());
  EXPECT_TRUE(notices().empty());
}

TEST_F(UpdateFlow, TheRequestGoesToTheUrlAsSigned) {
  // Dot segments stay in the request line; the server signs over what it got.
  run("https://" + management_host() + "/x/../uptodate/", "");
  auto recs = server_.records();
  ASSERT_EQ(recs.size(), 1u);
  // A client that resolved the dot segments would have asked for `/uptodate/applications/...`
  // instead.
  EXPECT_EQ(recs[0]["path"],
            "/x/../uptodate/applications/morvane-cloud-monitor/version/linux/x86_64/1.1.7");
  EXPECT_EQ(recs[0]["signature_ok"], true);
}

TEST_F(UpdateFlow, AcceptedUpdateInstallsAndRestarts) {
  // The answers are used in the order the dialogs appear: the first accepts the offer, the second
  // the restart.
  run(base("newer"), "yes,yes");
  auto d = dialogs();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0]["title"], "A new version of MorvaneCloudMonitor is available!");
  EXPECT_EQ(d[0]["text"],
            "MorvaneCloudMonitor 1.2.0 is now available. You have MorvaneCloudMonitor 1.1.7 "
            "installed.\n\n"
            "Would you like to install the latest version now?");
  // The offer's own labels; the restart question keeps the platform's yes and no.
  EXPECT_EQ(d[0]["kind"], "yes-no");
  EXPECT_EQ(d[0]["icon"], "question");
  EXPECT_EQ(d[0]["buttons"], nlohmann::json::array({"Yes", "Remind me later"}));
  EXPECT_EQ(d[0]["owner"], "main");
  EXPECT_EQ(d[1]["title"], "Ready to restart");
  EXPECT_EQ(d[1]["text"],
            "The installation was successful. Do you want to restart the application now?");
  EXPECT_EQ(d[1]["kind"], "yes-no");
  EXPECT_EQ(d[1]["icon"], "question");
  EXPECT_FALSE(d[1].contains("buttons"));
  EXPECT_EQ(d[1]["owner"], "main");
  EXPECT_EQ(installed(), "new program");
  EXPECT_EQ(testsupport::read_file(program_ / "resources" / "notes.txt"), "1.2.0");
  // Only the program folder is left beside it: no staging, no old copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(program_.parent_path()), fs::directory_iterator()),
            1);
  EXPECT_EQ(restarts_.load(), 1);

  auto recs = server_.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1]["path"], "/files/release.tar.gz");
  EXPECT_EQ(recs[1]["signed"], true);  // https on the check's own host: the check's headers
  EXPECT_EQ(recs[1]["headers"]["x-ztr-security-token"], kToken);
  // Equal values show that the check's headers were sent again as they were; a signature made for
  // the download's own path would differ.
  EXPECT_EQ(recs[1]["headers"]["authorization"], recs[0]["headers"]["authorization"]);
  EXPECT_EQ(recs[1]["headers"]["accept"], "application/octet-stream");
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(reports().empty());
  EXPECT_THAT(log_text(), HasSubstr("An update to version 1.2.0 is available"));
}

TEST_F(UpdateFlow, DownloadFromAnotherHostGetsNoSignedHeaders) {
  // Archive, version and signature stay the same and only the host in the download URL changes, so
  // the update still installs and the headers are the one difference.
  write_manifest("newer", "1.2.0", key_.sign(archive_), kDownloadHost);
  run(base("newer"), "yes,no");
  EXPECT_EQ(installed(), "new program");
  EXPECT_EQ(restarts_.load(), 0);  // the restart question was answered no
  auto recs = server_.records();
  ASSERT_EQ(recs.size(), 2u);
  // The request reached the shared server under the other name, which is what makes it a foreign
  // host to the updater.
  EXPECT_EQ(recs[1]["headers"]["host"], kDownloadHost);
  EXPECT_EQ(recs[1]["signed"], false);
  EXPECT_FALSE(recs[1]["headers"].contains("x-ztr-security-token"));
}

TEST_F(UpdateFlow, BadSignatureLeavesTheProgramAndTellsThePage) {
  testsupport::MinisignKey other;
  // The archive is intact and the signature well formed, but it was made with a key other than the
  // one `run` gives to the updater.
  write_manifest("newer", "1.2.0", other.sign(archive_));
  run(base("newer"), "yes,yes");
  EXPECT_EQ(installed(), "old program");
  EXPECT_EQ(dialogs().size(), 1u);  // no restart question
  EXPECT_EQ(restarts_.load(), 0);
  auto n = notices();
  ASSERT_EQ(n.size(), 1u);
  // True because an install was tried and failed. When the folder cannot be written and nothing is
  // tried, the same notice carries false.
  EXPECT_THAT(n[0], HasSubstr(R"("automaticInstallFailed":true)"));
  EXPECT_THAT(n[0], HasSubstr(R"("currentVersion":"1.1.7")"));
  EXPECT_THAT(n[0], HasSubstr(R"("latestVersion":"1.2.0")"));
  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["type"], "error");
  std::string msg = r[0]["message"];
  EXPECT_THAT(msg, HasSubstr("authenticated_check_for_updates. Error downloading or installing "
                             "updates for YVB version "
                             "1.2.0 URL: " +
                             url("newer") +
                             ", Error: Signature(\"the signature was made with another key\")"));
  EXPECT_THAT(msg, HasSubstr(" UTC download_timestamp: "));
  // The report quotes a URL and error details, so it is checked that neither the secret nor the
  // token ends up in its text.
  EXPECT_THAT(msg, Not(HasSubstr(kSecret)));
  EXPECT_THAT(msg, Not(HasSubstr(kToken)));
  EXPECT_THAT(log_text(), HasSubstr("Emitted qvlt-update-available event for version 1.2.0"));
}

// The pattern engine is a module the program opens from beside itself: a
// release without it would install a program that cannot match a pattern.
TEST_F(UpdateFlow, AReleaseWithoutThePatternModuleIsNotInstalled) {
  fs::remove_all(tmp_ / "release-src");
  std::string lacking = make_release("libmorvane-regex.so");
  testsupport::write_file(files_ / "files" / "release.tar.gz", lacking);
  // Signed with the right key, so the signature passes and the absent module is the only ground
  // for refusing the release.
  write_manifest("newer", "1.2.0", key_.sign(lacking));
  run(base("newer"), "yes,yes");
  EXPECT_EQ(installed(), "old program");
  EXPECT_EQ(dialogs().size(), 1u);  // no restart question
  EXPECT_EQ(restarts_.load(), 0);
  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_THAT(r[0]["message"].get<std::string>(), HasSubstr("libmorvane-regex.so"));
}

TEST_F(UpdateFlow, DeclinedUpdateChangesNothing) {
  // One answer is enough, as the restart question follows only a finished install.
  run(base("newer"), "no");
  EXPECT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(installed(), "old program");
  EXPECT_EQ(server_.records().size(), 1u);  // no download
  EXPECT_TRUE(notices().empty());
  EXPECT_THAT(log_text(), HasSubstr("Update to version 1.2.0 declined"));
}

TEST_F(UpdateFlow, UnwritableProgramFolderOnlyTellsThePage) {
  testsupport::write_file(tmp_ / "plain-file", "x");
  run(base("newer"), "yes,yes",
      tmp_ / "plain-file" / "program");  // a file where a folder should be
  // The folder is tested before the offer is made, so no question appears although two answers are
  // scripted.
  EXPECT_TRUE(dialogs().empty());
  auto n = notices();
  ASSERT_EQ(n.size(), 1u);
  // False, since no install was tried; the notice is there to tell the page of the new version.
  EXPECT_THAT(n[0], HasSubstr(R"("automaticInstallFailed":false)"));
  EXPECT_THAT(log_text(), HasSubstr("Update cannot auto install version 1.2.0"));
  EXPECT_EQ(restarts_.load(), 0);
}

TEST_F(UpdateFlow, SignedRequestGoesOnlyToTheMonitorsManagementHost) {
  // The wrong scheme, another host, the right host as the start of a longer one, and the right
  // host without a final slash. In the last case the path is appended directly, giving
  // `<host>applications/...`, which is again a different host.
  for (std::string bad :
       {"http://" + management_host() + "/newer/", std::string("https://elsewhere.example/newer/"),
        "https://" + management_host() + ".evil.example/newer/", "https://" + management_host()}) {
    SCOPED_TRACE(bad);
    {
      auto t = vorn::lock_telemetry();
      // SetUp clears the buffer once per test, but here each row must start empty for its single
      // report to be its own.
      t->buffer.clear();
    }
    run(bad, "yes,yes");
    auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["type"], "updater");
    EXPECT_THAT(r[0]["message"].get<std::string>(),
                HasSubstr("authenticated_check_for_updates. Update URL not trusted"));
    app_->exit(0);
    main_.join();
    app_.reset();
  }
  // Requests add up over the rows, so one look after the loop shows that none of the four bases
  // led to one.
  EXPECT_TRUE(server_.records().empty());
}

TEST_F(UpdateFlow, MissingOrDamagedCredentialsReportOnce) {
  // No file at all, JSON without any keys, and the valid file with ` x` after its end. The list is
  // built before the loop starts, so the third row reads the intact file even though the first row
  // removes it.
  for (std::string content : {std::string(), std::string("{\"Version\":1}"),
                              testsupport::read_file(data_ / "credentials_p1.json") + " x"}) {
    SCOPED_TRACE(content);
    if (content.empty())
      fs::remove(data_ / "credentials_p1.json");
    else
      testsupport::write_file(data_ / "credentials_p1.json", content);
    {
      auto t = vorn::lock_telemetry();
      t->buffer.clear();
    }
    run(base("newer"), "");
    auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["message"],
              "authenticated_check_for_updates. Error obtaining credentials to check for available "
              "updates");
    EXPECT_EQ(r[0]["type"], "updater");
    app_->exit(0);
    main_.join();
    app_.reset();
  }
  // The credentials are needed before anything is sent, so in no row does the server see a
  // request.
  EXPECT_TRUE(server_.records().empty());
}

// A refused release download is told by its status through the program's
// own transport, whatever becomes of the error page: longer than the cap the
// updater sets on it, without a length, cut short or stalled.
TEST(UpdateDownload, ARefusalIsToldByItsStatusWhateverBecomesOfItsPage) {
  TempDir dir;
  testsupport::TestCa ca(dir.path(), {"files.test"});
  ASSERT_TRUE(ca.ok());
  testsupport::write_file(dir.path() / "page.html", std::string(1024 * 1024, 'p'));
  const std::string page = (dir.path() / "page.html").string();
  // `route` tells the fake server how to answer for the release file, and `status` is the text the
  // updater's error must end with.
  struct Row {
    std::string path;
    nlohmann::json route;
    std::string status;
  } rows[] = {
      {"/long", {{"status", 404}, {"body_file", page}}, "404 Not Found"},
      {"/unsized",
       {{"status", 503}, {"body_file", page}, {"length", false}},
       "503 Service Unavailable"},
      {"/cut",
       {{"status", 404}, {"body", std::string(5000, 'c')}, {"drop_after", 10}},
       "404 Not Found"},
      {"/stalled", {{"status", 500}, {"body", "late"}, {"stall", 5}}, "500 Internal Server Error"},
  };
  nlohmann::json routes = nlohmann::json::object();
  for (const auto& row : rows) {
    // The expected error comes from the download itself, so the signature text plays no part in
    // the outcome.
    nlohmann::json manifest = {
        {"version", "1.2.0"},
        {"platforms",
         {{framework::kUpdaterPlatformKey,
           {{"url", "https://files.test/release" + row.path}, {"signature", "c2ln"}}}}}};
    // Every row has its own pair of routes, so one server serves them all: `/manifest/cut` names
    // `/release/cut` as its download.
    routes["/manifest" + row.path] = {{"body", manifest.dump()}};
    routes["/release" + row.path] = row.route;
  }
  testsupport::FakeFiles files(ca, dir.path() / "routes.json", routes);
  ScopedEnv map("MORVANE_TEST_HOST_MAP", "files.test=127.0.0.1:" + std::to_string(files.port()));
  ScopedEnv cert("SSL_CERT_FILE", ca.ca_file().string());
  const fs::path program = dir.path() / "program";
  testsupport::write_file(program / "morvane-cloud-monitor", "old program");
  for (const auto& row : rows) {
    // Uses the updater directly, without app, dialogs or telemetry, so the message checked below
    // is the updater's own. A new one is made for each row.
    framework::Updater updater(
        {.current_version = "1.1.7", .public_key = "", .install_dir = program},
        vorn::http_transport());
    updater.set_endpoints({"https://files.test/manifest" + row.path});
    // Bounds the wait for a page that does not come, so the stalled row ends soon and must still
    // give the status.
    updater.set_timeout(std::chrono::seconds(2));
    auto found = updater.check();
    ASSERT_TRUE(found) << row.path << ": " << found.error().message();
    ASSERT_TRUE(found->should_update) << row.path;
    auto done = found->download_and_install();
    ASSERT_FALSE(done) << row.path;
    EXPECT_EQ(done.error().message(), "Download request failed with status: " + row.status)
        << row.path;
    // A refused download must leave the installed program as it was.
    EXPECT_EQ(testsupport::read_file(program / "morvane-cloud-monitor"), "old program");
  }
}

TEST(UpdateUrl, BaseIsUsedVerbatim) {
  EXPECT_EQ(vorn::update_url("https://h/base/", "1.1.7"),
            "https://h/base/applications/morvane-cloud-monitor/version/linux/x86_64/1.1.7");
  // Nothing is put between base and path, so `base` and `applications` run together as
  // `baseapplications`. A base therefore has to bring its own final slash.
  EXPECT_EQ(vorn::update_url("https://h/base", "1.1.7"),
            "https://h/baseapplications/morvane-cloud-monitor/version/linux/x86_64/1.1.7");
}

TEST(UpdateRequest, InvalidUrlIsReportedThreeTimes) {
  {
    // This test has no fixture, so it turns buffering on and empties the buffer itself.
    auto t = vorn::lock_telemetry();
    t->buffering = true;
    t->buffer.clear();
  }
  // The space in the path is what keeps this from parsing as a URL.
  std::string bad = "https://h/a b/applications/x";
  auto r =
      platform::runtime().block_on(vorn::signed_update_headers(bad, keys_of("AKID"), "us-west-2"));
  // There are two layers: `r` says whether the task ran to its end, `*r` whether it gave headers
  // or an error text. Here the first must hold and the second must not.
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  vorn::report_update_request_error(bad, r->error());
  std::vector<nlohmann::json> events;
  {
    // The events are copied out in a block of their own, so the lock is released before the
    // checks.
    auto t = vorn::lock_telemetry();
    for (auto& m : t->buffer) events.push_back(nlohmann::json::parse(m.event.details));
  }
  ASSERT_EQ(events.size(), 3u);
  // The order counts: the first event names the URL, the second the parser's error, and the third
  // is the general request error, which carries the URL again.
  EXPECT_EQ(events[0]["message"], "Error parsing update URL " + bad);
  EXPECT_EQ(events[0]["type"], "updater");
  EXPECT_EQ(events[1]["message"], "Error parsing update URL - " + r->error());
  EXPECT_EQ(events[1]["type"], "error");
  EXPECT_THAT(
      events[2]["message"].get<std::string>(),
      HasSubstr("Error building request to check for available updates. URL: " + bad + " Error: "));
}

TEST(UpdateRequest, SignerRefusalIsAnError) {
  // The key id becomes part of the `authorization` value, where a line break would start another
  // header, so the signer has to refuse it.
  auto r = platform::runtime().block_on(
      vorn::signed_update_headers("https://h/x", keys_of("AKID\r\nx-injected: 1"), "us-west-2"));
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error(), "Error forming signed request");
  // The `..` in the path is no reason to refuse; the flow test above relies on such a URL being
  // signed as it stands.
  auto ok = platform::runtime().block_on(
      vorn::signed_update_headers("https://h/x/../y", keys_of("AKID"), "us-west-2"));
  ASSERT_TRUE(ok && *ok);
  EXPECT_THAT((*ok)->authorization, HasSubstr("OZM4-HMAC-SHA256 Credential=AKID/"));
  EXPECT_THAT((*ok)->authorization, HasSubstr("/us-west-2/morvane/ozm4_request"));
  EXPECT_EQ((*ok)->security_token, "token");
  EXPECT_EQ((*ok)->date.size(), 16u);
}

TEST(UpdatePrompts, FolderTestLeavesNothingBehind) {
  TempDir dir;
  fs::create_directories(dir / "program");
  EXPECT_TRUE(vorn::is_install_folder_writable(dir / "program"));
  EXPECT_TRUE(fs::is_empty(dir / "program"));
  // The parent is counted too, so a probe file left beside the folder would be noticed as well as
  // one left inside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  testsupport::write_file(dir / "file", "x");
  // Here the parent is a plain file, so the folder cannot exist; below it is simply absent. Both
  // count as not writable.
  EXPECT_FALSE(vorn::is_install_folder_writable(dir / "file" / "program"));
  EXPECT_FALSE(vorn::is_install_folder_writable(dir / "missing"));
}

TEST(UpdatePrompts, PayloadKeepsItsKeyOrder) {
  // Compares the dumped text, because comparing JSON objects would not show their order. A plain
  // `nlohmann::json` sorts its keys and would put `automaticInstallFailed` first.
  EXPECT_EQ(vorn::update_available_payload("1.1.7", "1.2.0", false).dump(),
            R"({"currentVersion":"1.1.7","latestVersion":"1.2.0","automaticInstallFailed":false})");
}

TEST(UpdateReports, TimestampsAreUtcWithAFractionWhenThereIsOne) {
  using namespace std::chrono;
  sys_seconds s = sys_days{year{2026} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
  // On a whole second the fraction is left out altogether; 120 ms more gives `.120`, with its
  // final zero kept.
  EXPECT_EQ(vorn::update_timestamp(s), "2026-01-02 03:04:05 UTC");
  EXPECT_EQ(vorn::update_timestamp(s + milliseconds{120}), "2026-01-02 03:04:05.120 UTC");
}

// The URL as built from the base is what is checked: a base without its
// final "/" names another host once the path is appended.
TEST(UpdateUrl, OnlyTheMonitorsOwnHostsOverHttps) {
  std::string host = management_host();
  // An explicit `:443` is accepted, being the default port of https. Without a slash after it the
  // port would read `443applications`, which is no number. In the `@evil.example` row the expected
  // host stands before the `@`, where it is user information, and the real host comes after.
  struct Case {
    std::string base;
    bool ok;
  } cases[] = {
      {"https://" + host + "/", true},
      {"https://" + host + "/some/base/", true},
      {"https://" + host + ":443/", true},
      {"https://" + host, false},
      {"https://" + host + ":443", false},
      {"https://" + host + ":8443/", false},
      {"http://" + host + "/", false},
      {"https://evil.example/", false},
      {"https://" + host + "@evil.example/", false},
      {"https://" + host + ".evil.example/", false},
      {"not a url", false},
  };
  for (auto& c : cases) {
    std::string url = vorn::update_url(c.base, "1.1.7");
    EXPECT_EQ(vorn::check_update_url(url, std::string(kUpdateMonitor)).has_value(), c.ok) << url;
  }
  // With no monitor URL there is no host to compare with, so even the URL accepted in the first
  // row is refused.
  EXPECT_FALSE(
      vorn::check_update_url(vorn::update_url("https://" + host + "/", "1.1.7"), std::nullopt));
}

}  // namespace
