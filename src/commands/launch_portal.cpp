/*
 * Switches the program to a profile and sends the main window to its monitor or start address.
 * launch_portal first checks the caller's page, the profile name and the address, then grants
 * access and, for a local profile, fetches credentials. Only then does it change the run state and
 * the IPC listener, under the configuration lock. It probes the monitor host before navigating, so
 * an unreachable one leaves the window on its current page. No configuration lock is held across a
 * suspension or while the script is sent.
 */
#include "commands/launch_portal.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <boost/url/url.hpp>

#include "commands/trusted_url.h"
#include "commands/log_target.h"
#include "internet_connection.h"
#include "logging.h"
#include "panic.h"
#include "protocol.h"
#include "utils/validation.h"
#include "utils/webview_utilities.h"

namespace vorn::commands {
namespace {

using Result = std::expected<void, std::string>;

Result fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Passes everything on, and notes whether the hand-over to another instance
// ended the process (which only returns in tests).
class HandOverWatch final : public protocol::ServingApp {
 public:
  explicit HandOverWatch(std::shared_ptr<protocol::ServingApp> inner) : inner_(std::move(inner)) {}
  void bring_main_window_to_front() override { inner_->bring_main_window_to_front(); }
  void eval_in_main_window(const std::string& script) override {
    inner_->eval_in_main_window(script);
  }
  void minimize_main_window() override { inner_->minimize_main_window(); }
  std::shared_ptr<ConfigState> config() override { return inner_->config(); }
  std::optional<std::filesystem::path> local_data_dir() override {
    return inner_->local_data_dir();
  }
  void exit(int status) override { inner_->exit(status); }
  void exit_without_telemetry(int status) override {
    // Noted before the call, because outside tests the call does not come back.
    handed_over_ = true;
    inner_->exit_without_telemetry(status);
  }
  bool handed_over() const { return handed_over_; }

 private:
  std::shared_ptr<protocol::ServingApp> inner_;
  bool handed_over_ = false;  // written and read on the launching thread
};

// Encodes byte by byte as HTML forms do: "a b/é" in UTF-8 becomes "a+b%2F%C3%A9". The loop
// variable must be unsigned, or a byte above 127 could give a negative index into kHex.
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

// An address that cannot be parsed counts as not local. The asset scheme is enough by itself;
// otherwise the whole host must match, so "sub.localhost" is refused.
bool shows_local_interface(std::string_view window_url) {
  auto url = Url::parse(window_url);
  if (!url) return false;
  if (url->scheme() == kAssetScheme) return true;
  std::string host = url->host();
  return host == kAssetHost || host == "localhost";
}

void grant_monitor_ipc_access(CommandHost& host, const std::string& monitor_host) {
  // Monitor hosts are only trusted over https; the grant says so too.
  host.grant_main_window_access(monitor_host, std::string("https"));
  host.grant_main_window_access("download-output", std::nullopt);
  host.grant_main_window_access("download-file", std::nullopt);
}

// Makes 64 letters and digits, within the 43 to 128 characters PKCE allows.
std::string new_pkce_code_verifier() {
  static constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(64);
  unsigned char buf[128];
  while (out.size() < 64) {
    ssize_t n = ::getrandom(buf, sizeof buf, 0);
    if (n < 0) {
      // A signal only interrupted the read, so try again. Any other failure ends the program,
      // since there is no weaker source to fall back on.
      if (errno == EINTR) continue;
      panic("the system's random source failed");
    }
    // 256 is 4 * 62 + 8, so without the limit the first eight characters would each match five
    // byte values and the others four. Byte 247 gives 247 % 62 = 61, the final "9"; 248 to 255 are
    // dropped, and the outer loop reads more if too few are left.
    for (ssize_t i = 0; i < n && out.size() < 64; ++i)
      // 248 = 4 * 62: taking only bytes below it keeps every character equally likely.
      if (buf[i] < 248) out += kChars[buf[i] % 62];
  }
  return out;
}

// Replaces the whole query, so parameters already in `url` are lost. The value is encoded
// beforehand because set_encoded_query expects encoded text: "my studio" gives
// "yvbProfile=my+studio".
Url with_profile_query(const Url& url, std::string_view profile) {
  boost::urls::url u = url.raw();
  u.set_encoded_query("yvbProfile=" + form_encode(profile));
  auto again = Url::parse(u.buffer());
  if (!again) panic("called `Result::unwrap()` on an `Err` value: " + again.error());
  return std::move(*again);
}

platform::Task<std::expected<void, std::string>> launch_portal(
    std::shared_ptr<CommandHost> host, LaunchPortalInput input, std::shared_ptr<ConfigState> config,
    std::shared_ptr<HandlerState> handler, std::shared_ptr<LocalCredentialsState> credentials) {
  log::info(kLogTarget, "Launch monitor for: {}", debug_string(input));

  // Only the local interface may send the main window away.
  if (!shows_local_interface(host->main_window_url())) co_return fail(kInvalidCommand);
  // The name becomes a channel, a file name and a section: checked before
  // any of them, or the run state, is touched.
  if (!is_valid_profile_name(input.profileName)) co_return fail(kInvalidProfileNameText);

  auto monitor = Url::parse(input.url);
  if (!monitor) co_return fail(kInvalidMonitorUrl);
  auto monitor_host = check_trusted_url(*monitor);
  if (!monitor_host) co_return fail(kInvalidMonitorUrl);

  grant_monitor_ipc_access(*host, *monitor_host);

  if (input.profileIsLocal) {
    // Start-up installs the builder before the window takes commands.
    if (!credentials->build_default_chain) panic("no default credentials chain builder");
    auto building = credentials->build_default_chain(input.profileName);
    std::shared_ptr<LocalCredentialsChain> chain = co_await std::move(building);
    // The chain must deliver credentials once before it is stored. If it fails, the earlier chain
    // and the run state are left as they were.
    auto asking = chain->provide_credentials();
    CredentialsResult creds = co_await std::move(asking);
    if (!creds)
      co_return fail(fmt::format(
          "Error fetching credentials from profile {}. Is this profile configured correctly?\n {}",
          input.profileName, display_credentials_error(creds.error())));
    // Taken after the fetch, so a slow provider does not keep other users of the credentials
    // waiting.
    AsyncMutex::Guard held = co_await credentials->lock.lock();
    credentials->value.chain = std::move(chain);
  }

  std::optional<Url> target;
  bool system_browser = false;
  {
    // This scope must end before the next co_await: the lock has to be released by the thread that
    // took it, and a coroutine may resume on another.
    std::unique_lock write(config->lock);
    RuntimeConfig& run = config->value.runtime;
    run.profileName = input.profileName;
    run.profileIsLocal = input.profileIsLocal;
    run.useAsDefaultMorvaneProfile = input.useAsDefaultMorvaneProfile;

    auto watch = std::make_shared<HandOverWatch>(host->serving_app());
    {
      // The handler lock is taken inside the configuration lock. Code that needs both must keep
      // this order, or the two could deadlock.
      std::lock_guard held(handler->lock);
      switch_ipc_listener(watch, handler->value, config->value, input.profileName);
    }
    // Another instance serves the profile and this process has ended; only
    // a test's exit hook comes back here.
    if (watch->handed_over())
      co_return fail("Another instance serves profile " + input.profileName);

    // A configured start address wins over the monitor's. The fallback's value() cannot fail, as
    // the same text was parsed above. Both results are copies, so they stay usable once the lock
    // is gone.
    if (run.startUrl)
      target = *run.startUrl;
    else
      target = Url::parse(input.url).value();
    system_browser = run.useSystemBrowserForLogin;
  }

  (void)host->main_window_url();  // the main window must still be there
  // The target may be the configured start address, which the earlier check of the monitor address
  // did not cover.
  if (auto trusted = report_error(check_trusted_url(*target), "Invalid start URL: "); !trusted)
    co_return std::unexpected(trusted.error());

  auto probing = probe_url(*monitor_host, kLaunchProbeTimeout);
  auto reached = co_await std::move(probing);
  if (!reached)
    co_return fail(
        fmt::format("Could not connect to {}. Please ensure network connectivity exists to this "
                    "address as it is",
                    monitor->str()));

  {
    // The lock was released for the probe and is taken again just to store the verifier. Each
    // system-browser launch makes a new one, replacing the last, and puts the profile name into
    // the target's query.
    std::unique_lock write(config->lock);
    if (system_browser) {
      std::string verifier = new_pkce_code_verifier();
      *target = with_profile_query(*target, input.profileName);
      config->value.runtime.pkceCodeVerifier = std::move(verifier);
    }
  }

  if (auto shown = report_error(host->eval_in_main_window(location_replace_script(target->str())),
                                "Error navigating to Studio");
      !shown)
    co_return std::unexpected(shown.error());

  // Query values stay out of the log: a monitor address may carry a code.
  log::info(kLogTarget, "Logging into {}", protocol::url_log_form(*target));
  co_return Result{};
}

}  // namespace vorn::commands
