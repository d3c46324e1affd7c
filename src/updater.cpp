/*
 * Runs one update check from sign-in to restart as a chain of coroutine steps, each of which can
 * end the run early. The update URL is built and matched against the profile's monitor before the
 * stored credentials are read; then a GET is signed, the framework's updater asks for a release,
 * the user is asked, and the release is downloaded and installed. The steps share one run record
 * and borrow it by reference from the outermost coroutine, which awaits each step before starting
 * the next. File work, network calls and dialogs go to the blocking pool, so that runtime workers
 * stay free.
 */
#include "updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <sstream>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "app_info.h"
#include "localization.h"
#include "logging.h"
#include "managed_state.h"
#include "ozm_config.h"
#include "ozm_sigv4/http_request.h"
#include "ozm_sigv4/settings.h"
#include "ozm_sigv4/sign.h"
#include "ozm_sigv4/signable_request.h"
#include "panic.h"
#include "net/http_client.h"
#include "platform/text.h"
#include "platform/wipe.h"
#include "telemetry.h"
#include "test_hooks.h"
#include "utils/url.h"
#include "utils/url_utilities.h"
#include "platform/ascii.h"
#include "platform/regex.h"

namespace vorn {

// A build setting (MORVANE_UPDATER_PUBLIC_KEY), never read at run time:
// whoever can set the program's environment must not choose what it installs.
const char* const kDefaultUpdaterPublicKey = MORVANE_UPDATER_PUBLIC_KEY;

namespace {

constexpr std::string_view kTarget = "vorn::updater";
constexpr auto kUpdateTimeout = std::chrono::seconds(120);

// Logs first and takes the telemetry lock afterwards, so the lock is not held while the log line
// is written. It is then held until the function returns.
void report(const std::string& text, std::optional<std::string> type) {
  log::error(kTarget, "{}", text);
  auto t = lock_telemetry();
  send_error_event(*t, ErrorEvent{text, std::move(type)});
}

std::optional<std::string> monitor_url_of(framework::App& app, const std::string& profile) {
  auto cfg = app.state<ConfigState>();
  // The shared lock lasts until the result has been built, since locals are destroyed after the
  // return value is made. The caller therefore works on its own value and holds no lock.
  std::shared_lock lock(cfg->lock);
  auto& profiles = cfg->value.disk.profiles;
  auto it = profiles.find(profile);
  if (it == profiles.end()) return std::nullopt;
  return it->second.url;
}

std::string host_port(const Url& u) {
  // Fills in the scheme's default port, so an https URL on host h with no port and one with an
  // explicit 443 both give "h:443". Without a known port the text ends in the colon.
  auto port = u.port_or_known_default();
  return u.host() + ":" + (port ? std::to_string(*port) : "");
}

// The download may carry the signed headers only where the check went.
bool same_https_origin(const std::string& a, const std::string& b) {
  // A URL that does not parse makes the answer false, so headers are withheld in doubt. Paths play
  // no part: https on h:443 matches https on h, but not on h:8443.
  auto ua = Url::parse(a);
  auto ub = Url::parse(b);
  return ua && ub && ua->scheme() == "https" && ub->scheme() == "https" &&
         host_port(*ua) == host_port(*ub);
}

}  // namespace

framework::UpdateTransport http_transport() {
  return [](const framework::UpdateHttpRequest& r)
             -> std::expected<framework::UpdateHttpResponse, std::string> {
    net::HttpRequest req;
    req.url = r.url;
    req.headers = r.headers;
    // A zero timeout means none was asked for, and the client's own default stays in force.
    if (r.timeout.count() > 0) req.timeout = r.timeout;
    req.follow_redirects = r.follow_redirects;
    req.on_progress = r.on_progress;
    req.save_to = r.save_to;
    req.max_body = r.max_body;
    req.max_saved = r.max_saved;
    int status = 0;  // of the final answer, once its head is in
    // The callback writes to a local of this call, which works because the blocking send below
    // ends before the local does.
    req.on_head = [&status](const net::HttpResponse& head) { status = head.status; };
    // Sent as written: the URL as it was signed.
    auto resp = net::HttpClient().send_blocking(std::move(req));
    // A refusal is told by its status, whatever became of its page (too
    // long, cut, stalled): the page is never read past its cap anyway.
    if (!resp && status != 0 && (status < 200 || status > 299))
      return framework::UpdateHttpResponse{status, {}};
    // Reached when no head arrived, or when a 2xx answer failed in its body. The second case must
    // stay an error: reporting its status 200 would pass a cut download off as a complete one.
    if (!resp) return std::unexpected(resp.error().message());
    return framework::UpdateHttpResponse{resp->status, std::move(resp->body)};
  };
}

namespace {

// Never waits for the main thread: progress arrives on a runtime thread.
framework::UpdateEventSink app_events(framework::App& app) {
  // The event name and payload are copied into the posted job because it runs after this call has
  // returned. The app is held by reference and must outlive both the sink and the jobs it posts.
  return [&app](const std::string& event, const nlohmann::json& payload) {
    app.post([&app, event, payload] { (void)app.emit(event, payload); });
  };
}

std::filesystem::path executable_folder() {
  return std::filesystem::path(current_exe_path_string()).parent_path();
}

std::string random_test_name() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, since the probes run on pool threads and a shared one would need a
  // lock.
  thread_local std::mt19937 rng{std::random_device{}()};
  // The array holds 62 characters and a closing NUL, so sizeof gives 63 and the last valid index
  // is 61. The bounds of this distribution are inclusive, hence the 2.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kChars) - 2);
  std::string name;
  for (int i = 0; i < 10; ++i) name += platform::ascii_lower(kChars[pick(rng)]);
  return name + ".txt";
}

bool can_create_file(const std::filesystem::path& folder) {
  auto path = folder / random_test_name();
  // Creating a real file lets the system decide, so read-only mounts and access lists count as
  // well as mode bits. The file is removed while still open, which POSIX allows.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  (void)::unlink(path.c_str());
  ::close(fd);
  return true;
}

bool can_create_entry(const std::filesystem::path& folder) {
  // The name looks like ".k3f9a0b2cd.txt.d"; the leading dot keeps it out of ordinary listings for
  // the moment it exists.
  auto path = folder / fmt::format(".{}.d", random_test_name());
  if (::mkdir(path.c_str(), 0700) != 0) return false;
  (void)::rmdir(path.c_str());
  return true;
}

// A job of the blocking pool that could not run leaves the flow nowhere to go.
template <typename T>
T job_result(std::expected<T, platform::TaskError> r) {
  // Unwraps only the outer layer, which tells whether the job ran at all. A job's own failure,
  // such as an UpdaterError, sits inside T and is left to the caller.
  if (!r) panic(r.error().message());
  return std::move(*r);
}

}  // namespace

std::string update_url(std::string_view base, std::string_view version) {
  return fmt::format("{}applications/morvane-cloud-monitor/version/{}/{}/{}", base, "linux",
                     "x86_64", version);
}

// Each refusal has its own text, which the flow passes on to report_update_base_error. Scheme,
// host and port are compared, not the path.
std::expected<void, std::string> check_update_url(std::string_view url,
                                                  const std::optional<std::string>& monitor_url) {
  if (!monitor_url) return std::unexpected("the profile has no monitor URL");
  auto b = Url::parse(url);
  if (!b) return std::unexpected("the update URL is not a URL: " + b.error());
  if (b->scheme() != "https") return std::unexpected("the update URL is not https");
  auto monitor = Url::parse(*monitor_url);
  if (!monitor) return std::unexpected("the monitor URL does not parse: " + monitor.error());
  // Taken from the finished URL: a base that stops at host h without a slash runs into the path
  // and gives host "happlications", which then matches neither endpoint.
  std::string wanted = host_port(*b);
  // Either endpoint may be absent for a given monitor URL. One match is enough, and with both
  // absent the URL is refused.
  for (auto endpoint : {management_endpoint(*monitor), monitor_session_url(*monitor)})
    if (endpoint && host_port(*endpoint) == wanted) return {};
  return std::unexpected("the update URL's host " + b->host() +
                         " is not the monitor's management host");
}

// Takes no cause as an argument, so neither the file's path nor any of its text can reach the log
// or telemetry through this report.
void report_update_credentials_error() {
  report(std::string(kUpdateReportPrefix) +
             " Error obtaining credentials to check for available updates",
         "updater");
}

void report_update_request_error(const std::string& url, const std::string& error) {
  report(fmt::format("{} Error building request to check for available updates. URL: {} Error: {}",
                     kUpdateReportPrefix, url, error),
         "updater");
}

void report_update_base_error(const std::string& url, const std::string& error) {
  report(fmt::format("{} Update URL not trusted, check skipped. URL: {} Error: {}",
                     kUpdateReportPrefix, url, error),
         "updater");
}

void report_update_check_error(const std::string& url, const framework::UpdaterError& error) {
  report(fmt::format("{} Error checking for available updates. URL: {} Error: {} ErrorMessage: {}",
                     kUpdateReportPrefix, url, error.debug(), error.message()),
         "updater");
}

// The two times show how long the user took to answer the dialog. That matters because a download
// from the check's origin reuses headers signed before the check, so a long gap means an old
// signature.
void report_update_install_error(const std::string& url, const std::string& latest_version,
                                 const framework::UpdaterError& error,
                                 const std::string& response_timestamp,
                                 const std::string& download_timestamp) {
  report(fmt::format("{} Error downloading or installing updates for YVB version {} URL: {}, "
                     "Error: {} ErrorMessage: {} "
                     "response_timestamp: {} download_timestamp: {}",
                     kUpdateReportPrefix, latest_version, url, error.debug(), error.message(),
                     response_timestamp, download_timestamp),
         std::nullopt);
}

std::string update_timestamp(std::chrono::system_clock::time_point t) {
  std::string s = format_rfc3339(UtcTime::from(t));  // 2026-01-02T03:04:05.120Z
  // Both edits are conditional, so a text without a "T" or a final "Z" passes through unchanged in
  // that place.
  if (auto tpos = s.find('T'); tpos != std::string::npos) s[tpos] = ' ';
  if (!s.empty() && s.back() == 'Z') s.replace(s.size() - 1, 1, " UTC");
  return s;
}

// The parameters are taken by value because a coroutine can outlive the caller's temporaries.
// Errors come back as text and the calling flow reports them.
platform::Task<std::expected<SignedUpdateHeaders, std::string>> signed_update_headers(
    std::string url, CredentialProcessOutput credentials, std::string region) {
  // A strict URI, as the request will be sent.
  if (auto parsed = boost::urls::parse_uri(url); !parsed) {
    {
      // The inner block ends the telemetry lock before report_error is called.
      auto t = lock_telemetry();
      send_error_event(*t, ErrorEvent{fmt::format("Error parsing update URL {}", url), "updater"});
    }
    auto text =
        report_error(std::expected<void, std::string>(std::unexpected(parsed.error().message())),
                     "Error parsing update URL");
    co_return std::unexpected(text.error());
  }
  // The request holds just the method and URL when it is signed; the signature and its companion
  // headers are added by the instructions applied below.
  ozm_sigv4::PlainRequest request("GET", url);

  // Signed with the stored keys for the monitor service of the region.
  std::string akid(credentials.AccessKeyId.expose_secret());
  std::string secret(credentials.SecretAccessKey.expose_secret());
  std::optional<std::string> token{std::string(credentials.SessionToken.expose_secret())};
  auto creds =
      ozm_sigv4::credentials_from_keys(std::move(akid), std::move(secret), std::move(token));
  auto identity = ozm_credential_types::identity_from_credentials(creds);
  // In SigV4 the region, service name and time are all part of what is signed. A wrong region or
  // name makes the signature fail at the service, and the date header has to travel with the
  // signature it belongs to.
  auto params = ozm_sigv4::SigningParamsBuilder{}
                    .identity(identity)
                    .region(region)
                    .name("morvane")
                    .time(std::chrono::system_clock::now())
                    .settings(ozm_sigv4::signing_settings_default())
                    .build();
  if (!params) panic("update signing parameters: " + params.error().message());
  // A GET sends no body, so the empty byte string is what gets signed in its place.
  auto signable = ozm_sigv4::signable_request_from(request, ozm_sigv4::SignableBody::bytes(""));
  if (!signable) co_return std::unexpected(std::string("Error forming signed request"));
  auto signed_out = ozm_sigv4::sign(std::move(*signable), *params);
  if (!signed_out) co_return std::unexpected(std::string("Error forming signed request"));
  if (!ozm_sigv4::apply_signing_instructions(std::move(signed_out->output), request))
    co_return std::unexpected(std::string("Error forming signed request"));
  // The updater is given the URL text, not this request object. Had signing changed the URI, for
  // instance by adding query parameters, the signature would belong to an address that is never
  // requested.
  if (request.uri() != url) co_return std::unexpected(std::string("Signed request malformed"));

  // The check carries these three headers, and so does a download from its origin.
  auto authorization = request.header("authorization");
  auto security_token = request.header("x-ztr-security-token");
  auto date = request.header("x-ztr-date");
  // All three are required, because the service could not verify a request with one of them left
  // out. The values are copied below, as the request ends with this coroutine.
  if (!authorization || !security_token || !date)
    co_return std::unexpected(std::string("Signed request malformed"));
  co_return SignedUpdateHeaders{std::string(*authorization), std::string(*security_token),
                                std::string(*date)};
}

bool is_install_folder_writable(const std::filesystem::path& program_folder) {
  // For a program in /opt/app this makes a file in /opt/app and then an entry in /opt. The second
  // probe is skipped when the first fails.
  return can_create_file(program_folder) && can_create_entry(program_folder.parent_path());
}

bool is_install_folder_writable() {
  return is_install_folder_writable(executable_folder());
}

bool ask_install_update(framework::App& app, const framework::Window& main,
                        const std::string& app_name, const std::string& current_version,
                        const std::string& latest_version) {
  // Read once, so that the title, message and both buttons come out in the same language even if
  // the setting changes meanwhile.
  std::string locale = current_locale();
  std::string title =
      fill(translate(locale, "updater.update-available-title"), {{"app_name", app_name}});
  std::string message = fill(translate(locale, "updater.update_available-message"),
                             {{"app_name", app_name},
                              {"latest_version", latest_version},
                              {"current_version", current_version}});
  // The get() holds its thread until the user answers, which is why the flow calls this from a
  // blocking-pool job.
  return app
      .choice_dialog(main.label(), title, message, translate(locale, "updater.update-yes"),
                     translate(locale, "updater.remind-me-later"))
      .get();
}

bool ask_restart(framework::App& app, const framework::Window& main) {
  std::string locale = current_locale();
  return app
      .ask_dialog(main.label(), translate(locale, "updater.restart"),
                  translate(locale, "updater.installation-successful"))
      .get();
}

nlohmann::ordered_json update_available_payload(const std::string& current_version,
                                                const std::string& latest_version,
                                                bool automatic_install_failed) {
  // The ordered type keeps the keys in the order they are assigned here. The last flag separates
  // two cases for the page: false when the folder was not writable and nothing was tried, true
  // when a download or install was tried and failed.
  nlohmann::ordered_json j;
  j["currentVersion"] = current_version;
  j["latestVersion"] = latest_version;
  j["automaticInstallFailed"] = automatic_install_failed;
  return j;
}

void emit_update_available(const framework::Window& main, const std::string& current_version,
                           const std::string& latest_version, bool automatic_install_failed) {
  auto payload =
      update_available_payload(current_version, latest_version, automatic_install_failed);
  (void)main.emit(kUpdateAvailableNotice, payload);
  log::info(kTarget, "Emitted {} event for version {}", kUpdateAvailableNotice, latest_version);
}

std::string updater_public_key(const framework::App& app) {
  if (auto key = test_hooks::updater_public_key()) return std::move(*key);
  // An empty key in the context counts as not set and falls through to the build setting.
  if (!app.context().updater.public_key.empty()) return app.context().updater.public_key;
  return kDefaultUpdaterPublicKey;
}

namespace {

// What every step of one run shares.
struct UpdateRun {
  // A reference, so the app must outlive the run. The record itself lives in the frame of
  // check_and_install_update, which stays alive while the steps are awaited.
  framework::App& app;
  std::string app_name;
  std::string current_version;
  std::string url;
  std::filesystem::path install_dir;
  // Declared after install_dir on purpose of order: the initialiser reads the options for that
  // member before moving them into this one.
  UpdateFlowOptions options;
};

// Serves both the updater, for the check, and the release, for the download, as each has an
// add_header. A refused header ends in a panic, so no request leaves with only part of the set.
template <typename Target>
void add_signed_headers(Target& target, const SignedUpdateHeaders& h) {
  for (auto [name, value] :
       {std::pair{"authorization", &h.authorization},
        std::pair{"x-ztr-security-token", &h.security_token}, std::pair{"x-ztr-date", &h.date}})
    if (auto r = target.add_header(name, *value); !r)
      panic("update header: " + r.error().message());
}

// The profile's stored credentials, or none once the failure is reported.
platform::Task<std::optional<CredentialProcessOutput>> stored_credentials(
    const UpdateRun& run, const std::string& profile_name) {
  std::optional<std::filesystem::path> dir =
      run.options.credentials_dir ? run.options.credentials_dir : local_data_dir();
  if (!dir) {
    report_update_credentials_error();
    co_return std::nullopt;
  }
  auto path = credentials_file_path(*dir, profile_name);
  // The job may borrow the path because this coroutine's frame waits for it. A file that cannot be
  // read becomes empty text and goes through the same parsing as other content, with no branch of
  // its own.
  auto reading = platform::run_blocking(
      [&path] { return platform::read_text_file(path).value_or(std::string()); });
  ozm_credential_types::Secret text{job_result(co_await std::move(reading))};
  auto record = read_credentials_record(text.expose_secret());
  if (!record) {
    // A refusal's text may quote the file.
    platform::wipe(record.error());
    report_update_credentials_error();
    co_return std::nullopt;
  }
  co_return std::move(*record);
}

// A release that lacks the program or its program, window or pattern module
// would leave nothing that starts.
framework::Updater signed_updater(const UpdateRun& run, const SignedUpdateHeaders& headers) {
  framework::UpdaterSettings settings{
      .current_version = run.current_version,
      .public_key = updater_public_key(run.app),
      .install_dir = run.install_dir,
      .requirements = {
          .executables = {std::string(kExecutableName)},
          .files = {kAppModuleName, framework::kGuiModuleName, platform::kRegexLibraryName}}};
  framework::Updater updater(settings, http_transport(), app_events(run.app));
  updater.set_endpoints({run.url});
  // These headers are for the check. The download gets them separately in install_release, and
  // only after its origin has been compared.
  add_signed_headers(updater, headers);
  updater.set_timeout(kUpdateTimeout);
  return updater;
}

// The newer release on offer, or none when this version is current or the
// check failed (reported).
platform::Task<std::optional<framework::UpdateResponse>> newer_release(
    const UpdateRun& run, framework::Updater& updater) {
  auto checking = platform::run_blocking([&updater] { return updater.check(); });
  auto checked = job_result(co_await std::move(checking));
  if (!checked) {
    using K = framework::UpdaterError::Kind;
    // An answer that is not the expected JSON is treated like "no newer release": it is logged as
    // up to date and sends no telemetry. Other kinds, such as a failed request, are reported.
    if (checked.error().kind == K::UpToDate || checked.error().kind == K::Json)
      log::info(kTarget, "Version {} is up to date", run.current_version);
    else
      report_update_check_error(run.url, checked.error());
    co_return std::nullopt;
  }
  // The second way to be current: the check itself succeeded, but the release it describes is not
  // to be installed.
  if (!checked->should_update) {
    log::info(kTarget, "Version {} is up to date", checked->current_version);
    co_return std::nullopt;
  }
  log::info(kTarget, "An update to version {} is available", checked->latest_version);
  co_return std::move(*checked);
}

// A folder the program cannot replace itself in only tells the page; else
// the user is asked.
platform::Task<bool> install_wanted(const UpdateRun& run, const framework::Window& main,
                                    const framework::UpdateResponse& release) {
  // The probe comes before the dialog, so the user is never asked to approve an install that the
  // folder would not allow.
  auto probing =
      platform::run_blocking([&run] { return is_install_folder_writable(run.install_dir); });
  if (!job_result(co_await std::move(probing))) {
    log::info(kTarget, "Update cannot auto install version {}", release.latest_version);
    emit_update_available(main, release.current_version, release.latest_version, false);
    co_return false;
  }
  // This job lasts as long as the user takes to answer, and occupies a pool thread for that time
  // instead of a runtime worker. The captured references stay valid because the coroutine waits
  // for it.
  auto asking = platform::run_blocking([&] {
    return ask_install_update(run.app, main, run.app_name, release.current_version,
                              release.latest_version);
  });
  bool yes = job_result(co_await std::move(asking));
  if (!yes) log::info(kTarget, "Update to version {} declined", release.latest_version);
  co_return yes;
}

// The signed headers go along only to the origin the check went to. A
// failure is reported and the page offers the release for a manual install.
platform::Task<bool> install_release(const UpdateRun& run, const framework::Window& main,
                                     framework::UpdateResponse& release,
                                     const SignedUpdateHeaders& headers,
                                     const std::string& response_timestamp) {
  // Taken before the download starts, so a failure report gives the time of the attempt and not of
  // its end.
  const std::string download_timestamp = update_timestamp(std::chrono::system_clock::now());
  if (same_https_origin(release.download_url, run.url)) add_signed_headers(release, headers);
  auto installing = platform::run_blocking([&release] { return release.download_and_install(); });
  auto installed = job_result(co_await std::move(installing));
  if (!installed) {
    report_update_install_error(run.url, release.latest_version, installed.error(),
                                response_timestamp, download_timestamp);
    emit_update_available(main, release.current_version, release.latest_version, true);
    co_return false;
  }
  co_return true;
}

platform::Task<void> offer_restart(const UpdateRun& run, const framework::Window& main) {
  auto asking = platform::run_blocking([&] { return ask_restart(run.app, main); });
  // A "no" ends the run with the new release already installed; the running process simply carries
  // on until it is next started.
  if (!job_result(co_await std::move(asking))) co_return;
  if (run.options.restart)
    run.options.restart();
  else
    restart_app_from_task(run.app);
}

}  // namespace

platform::Task<void> check_and_install_update(framework::App& app, std::string profile_name,
                                              std::string update_url_base, std::string region,
                                              UpdateFlowOptions options) {
  // Members are initialised in declaration order, so the install folder is read from the options
  // before the last line moves them away.
  UpdateRun run{.app = app,
                .app_name = app.context().product_name,
                .current_version = app.context().version,
                .url = update_url(update_url_base, app.context().version),
                .install_dir = options.install_dir ? *options.install_dir : executable_folder(),
                .options = std::move(options)};
  log::info(kTarget, "Checking '{}' for updates", run.url);

  // The signed request carries the session token: only to the monitor's own service.
  if (auto trusted = check_update_url(run.url, monitor_url_of(app, profile_name)); !trusted) {
    report_update_base_error(run.url, trusted.error());
    co_return;
  }
  auto reading = stored_credentials(run, profile_name);
  auto credentials = co_await std::move(reading);
  if (!credentials) co_return;
  // The credentials are moved into the signing step and must not be used here afterwards; from
  // this point on only the three headers are needed.
  auto signing = signed_update_headers(run.url, std::move(*credentials), region);
  auto headers = co_await std::move(signing);
  if (!headers) {
    report_update_request_error(run.url, headers.error());
    co_return;
  }

  // Kept in this frame because newer_release borrows it for a job on another thread.
  framework::Updater updater = signed_updater(run, *headers);
  auto checking = newer_release(run, updater);
  auto release = co_await std::move(checking);
  if (!release) co_return;
  // Taken as soon as the check has answered, before any dialog, so that it can be set against the
  // download's time in a failure report.
  const std::string response_timestamp = update_timestamp(std::chrono::system_clock::now());
  // Looked up only now, since the window may have gone during the check. Without it there is
  // nowhere to ask, and nothing is installed without a yes.
  auto main = app.window(std::string(kMainWindowLabel));
  if (!main) {
    log::error(kTarget, "No main window to offer version {} in", release->latest_version);
    co_return;
  }
  auto asking = install_wanted(run, *main, *release);
  if (!co_await std::move(asking)) co_return;
  auto installing = install_release(run, *main, *release, *headers, response_timestamp);
  if (!co_await std::move(installing)) co_return;
  auto restarting = offer_restart(run, *main);
  co_await std::move(restarting);
}

void run_update_check(framework::App& app, const commands::SetCredentialsEventPayload& payload,
                      UpdateFlowOptions options) {
  // Must not run on a runtime worker, which would then wait for work that may need that same
  // worker. The flow returns nothing and reports its own failures, so an error here concerns the
  // task itself and ends in a panic.
  auto done = platform::runtime().block_on(check_and_install_update(
      app, payload.profile_name, payload.update_url_base, payload.region, std::move(options)));
  if (!done) panic("update check: " + done.error().message());
}

}  // namespace vorn
