/*
 * Probes a host with one HTTPS request and moves the main window between its address and the
 * offline page as the outcome changes. Both the periodic check and the status check copy the host
 * out under the shared lock, probe with no lock held, then take the write lock to change
 * connectionState. While the state is Offline, runtime.startUrl serves both as the probe's target
 * and as the address to return to. The state from before the loss is kept in a slot of its own,
 * because the titles go on showing it after the return.
 */
#include "internet_connection.h"

#include <arpa/inet.h>

#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "app_info.h"
#include "utils/url.h"

namespace vorn {
namespace {

std::mutex before_offline_mutex;
// Empty until the first loss of connection and not cleared on the return online, so the last
// remembered state stays readable.
std::optional<ConnectionState>& before_offline_slot() {
  static std::optional<ConnectionState> state;
  return state;
}

void remember_before_offline(const ConnectionState& found) {
  // Online shows nothing of its own: the titles still show the earlier state.
  if (found.kind == ConnectionState::Kind::Online) return;
  std::lock_guard lock(before_offline_mutex);
  before_offline_slot() = found;
}

bool is_domain_name(const std::string& host) {
  if (host.empty() || host.front() == '[') return false;
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) != 1;
}

// Posted: the caller holds the configuration lock, and the UI thread's
// commands may be waiting for it.
void navigate_main_window(framework::App& app, const std::string& url) {
  // The closure owns the finished script, so `url` may end with the call. The window is looked up
  // only when the closure runs; one closed by then is skipped.
  app.post([&app, script = location_replace_script(url)] {
    if (auto w = app.window(std::string(kMainWindowLabel))) (void)w->eval(script);
  });
}

// Changes a copy, so the titles get the remembered state while the live configuration keeps
// Online.
AggregateConfig with_state_before_offline(const AggregateConfig& config) {
  AggregateConfig shown = config;
  shown.runtime.connectionState = state_before_offline();
  return shown;
}

}  // namespace

ConnectionState state_before_offline() {
  std::lock_guard lock(before_offline_mutex);
  return before_offline_slot().value_or(ConnectionState{});
}

net::HttpClient& probe_client() {
  static net::HttpClient client;
  return client;
}

bool counts_as_reachable(const net::HttpResult& result) {
  if (result) return true;
  switch (result.error().kind) {
    case net::HttpError::Kind::Resolve:
    case net::HttpError::Kind::Refused:
    case net::HttpError::Kind::Connect:
    case net::HttpError::Kind::
        HostNotMapped:  // refused before any lookup: as if the name did not resolve
    case net::HttpError::Kind::Timeout:
    case net::HttpError::Kind::InvalidRequest:
    case net::HttpError::Kind::Cancelled:
    case net::HttpError::Kind::ProxyRefused:  // the proxy answered, not the host
      return false;
    case net::HttpError::Kind::Tls:
    case net::HttpError::Kind::TooManyRedirects:
    case net::HttpError::Kind::InsecureRedirect:
    case net::HttpError::Kind::File:
    case net::HttpError::Kind::Transfer:
    case net::HttpError::Kind::TooLarge:
    case net::HttpError::Kind::TooSlow:
      return true;  // something answered at that address
  }
  // Reached only by a kind the switch does not list, which then counts as unreachable. Without a
  // default label, compilers can warn about such a kind.
  return false;
}

// `host` is taken by value so that the coroutine's frame owns it across the suspension.
platform::Task<std::expected<void, ProbeError>> probe_url(std::string host,
                                                          std::chrono::nanoseconds timeout) {
  // Counts as reachable without a request, so a start address on this host never leads to the
  // offline page.
  if (host == "localhost") co_return std::expected<void, ProbeError>{};
  auto url = Url::parse("https://" + host);
  if (!url) co_return std::unexpected(ProbeError{url.error()});
  net::HttpRequest req;
  req.method = "HEAD";
  req.url = url->str();
  // A redirect is the host's answer; where it points is not probed.
  req.follow_redirects = false;
  // Two results are nested: the outer one fails when the time runs out, the inner one is the HTTP
  // outcome, whose error may still mean that the host answered.
  auto result = co_await platform::with_timeout(timeout, probe_client().send(std::move(req)));
  if (!result) co_return std::unexpected(ProbeError{"Connection failed"});
  if (!counts_as_reachable(*result)) {
    const net::HttpError& e = result->error();
    co_return std::unexpected(
        ProbeError{e.kind == net::HttpError::Kind::InvalidRequest ? e.text : "Connection failed"});
  }
  co_return std::expected<void, ProbeError>{};
}

// Both references must outlive the task, which suspends during the probe.
platform::Task<void> check_internet_connection(framework::App& app, commands::CommandHost& host) {
  auto window = app.window(std::string(kMainWindowLabel));
  if (!window) co_return;  // the window is gone: nothing to show either way
  auto config = app.state<ConfigState>();

  std::string monitor_host;
  {
    std::shared_lock read(config->lock);
    const auto& start = config->value.runtime.startUrl;
    if (!start || !start->has_host() || start->host().empty()) co_return;
    monitor_host = start->host();
  }

  // No lock is held across this await: writers would wait for up to five seconds, and a
  // shared_mutex must be released by the thread that locked it, which a resumed coroutine may have
  // left.
  bool reachable = (co_await probe_url(monitor_host, kInternetCheckTimeout)).has_value();
  // Read before the lock: the address comes from the framework's cache.
  std::string shown_now = window->url();

  // The configuration may have changed during the probe, so state and addresses are read afresh,
  // under the same lock as the update.
  std::unique_lock write(config->lock);
  RuntimeConfig& runtime = config->value.runtime;
  bool offline = runtime.connectionState.kind == ConnectionState::Kind::Offline;
  if (offline && reachable) {
    std::optional<std::string> target;
    if (runtime.startUrl)
      target = runtime.startUrl->str();
    else if (runtime.desktopBaseUrl)
      target = runtime.desktopBaseUrl->str();
    // With neither address there is nowhere to go, so the state stays Offline.
    if (!target) co_return;
    runtime.connectionState = {ConnectionState::Kind::Online, {}};
    // `target` already holds its own copy. Until startUrl is set again, later runs return before
    // probing.
    runtime.startUrl.reset();
    navigate_main_window(app, *target);
    host.update_connection_ui(with_state_before_offline(config->value));
  } else if (!offline && !reachable) {
    // The offline page lies under the base address; without one not even the state changes.
    if (!runtime.desktopBaseUrl) co_return;
    // Has to come before the state is overwritten with Offline below.
    remember_before_offline(runtime.connectionState);
    // Saves the page on show, so that the return leads back to it and the next probes ask its
    // host. Text that does not parse leaves the earlier startUrl in place.
    if (auto page = Url::parse(shown_now)) runtime.startUrl = std::move(*page);
    runtime.connectionState = {ConnectionState::Kind::Offline, {}};
    // The parts are joined as they are, so the base has to end in "/" to give "/offline".
    navigate_main_window(app, runtime.desktopBaseUrl->str() + "offline");
    host.update_connection_ui(config->value);
  }
}

void start_internet_check(framework::App& app, std::shared_ptr<commands::CommandHost> host) {
  static std::mutex started_mutex;
  static std::optional<platform::PeriodicHandle> schedule;
  // Concurrent first calls start one schedule; a later call changes nothing and its `host` goes
  // unused. The closure shares ownership of `host` but only refers to `app`, which must live as
  // long as the schedule.
  std::lock_guard lock(started_mutex);
  if (schedule) return;
  schedule.emplace(platform::runtime().every(
      kInternetCheckPeriod, [&app, host = std::move(host)]() -> platform::Task<void> {
        // A coroutine lambda reads its captures from the closure object, which must therefore stay
        // alive until this task ends.
        auto check = check_internet_connection(app, *host);
        co_await std::move(check);
      }));
}

platform::Task<commands::NetworkStatus> check_network_status(
    std::shared_ptr<ConfigState> config, std::shared_ptr<commands::CommandHost> host) {
  std::optional<std::string> domain;
  std::string url;
  {
    std::shared_lock read(config->lock);
    const RuntimeConfig& runtime = config->value.runtime;
    // Only a domain name is probed. With an IP address, or no start address, the answer is
    // "online" without a request, and connectionState is left alone.
    if (runtime.startUrl && is_domain_name(runtime.startUrl->host())) {
      domain = runtime.startUrl->host();
    } else {
      url = runtime.startUrl
                ? runtime.startUrl->str()
                : (runtime.desktopBaseUrl ? runtime.desktopBaseUrl->str() : std::string());
      co_return commands::NetworkStatus{"online", url};
    }
  }
  // A failed probe is only reported: the state does not become Offline here.
  if (!(co_await probe_url(*domain, kNetworkStatusTimeout)))
    co_return commands::NetworkStatus{"offline", "/offline"};

  std::unique_lock write(config->lock);
  RuntimeConfig& runtime = config->value.runtime;
  bool was_offline = runtime.connectionState.kind == ConnectionState::Kind::Offline;
  // Unlike the periodic check, this keeps startUrl and does not navigate; the address goes back to
  // the caller.
  runtime.connectionState = {ConnectionState::Kind::Online, {}};
  url = runtime.startUrl ? runtime.startUrl->str()
                         : (runtime.desktopBaseUrl ? runtime.desktopBaseUrl->str() : std::string());
  if (was_offline && host) host->update_connection_ui(with_state_before_offline(config->value));
  co_return commands::NetworkStatus{"online", url};
}

}  // namespace vorn
