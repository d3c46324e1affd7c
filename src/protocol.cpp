/*
 * Hands commands from one program instance to the one that serves a profile, and acts on them
 * there. A command travels as one JSON line over the profile's local channel; the detached
 * listener thread decodes it and reaches the window, configuration and exit through ServingApp.
 * Stopping a listener takes two halves, a marker sent over the channel and a counter raised in
 * memory, so another process cannot do it alone. The handler and its threads share a registry of
 * stop channels under one mutex, which also lets a new listener wait for an old one to give up its
 * name. Launch links and their scheme registration are handled separately, and register_scheme
 * must come before parse_uri_string.
 */
#include "protocol.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_info.h"
#include "commands/trusted_url.h"
#include "config.h"
#include "credentials.h"
#include "framework/app.h"
#include "logging.h"
#include "managed_state.h"
#include "panic.h"
#include "platform/fs_atomic.h"
#include "platform/local_ipc.h"
#include "platform/url_scheme.h"
#include "utils/ini.h"
#include "utils/strict_json.h"
#include "utils/url_utilities.h"
#include "utils/validation.h"
#include "platform/text.h"

namespace vorn::protocol {
namespace ipc = platform::local_ipc;
using json = nlohmann::json;

constexpr std::string_view kTarget = "vorn::protocol";
constexpr std::string_view kCommands = "vorn::commands";

// --- Messages -------------------------------------------------------------

std::string url_log_form(const Url& url) {
  // Put together from chosen parts instead of str(), so anything else the URL carries stays out of
  // the log.
  std::string out = url.scheme() + "://" + url.host() + url.path();
  if (auto query = url.query())
    out += "?" + fmt::format("{}", fmt::join(redact_query_values(query), "&"));
  return out;
}

namespace {
std::string debug_url(const std::optional<Url>& url) {
  return url ? "Some(" + json_string(url_log_form(*url)) + ")" : "None";
}
}  // namespace

// Logout is the only case tested for, so std::get throws std::bad_variant_access if a third
// command is added without its own branch. The doubled braces in the format string print as single
// ones.
std::string debug_string(const IPCCommand& command) {
  if (std::holds_alternative<Logout>(command)) return "Logout";
  const auto& b = std::get<BringToForeground>(command);
  return fmt::format("BringToForeground {{ url: {}, minimize_after_login: {} }}", debug_url(b.url),
                     b.minimize_after_login);
}

// Sender and listener each derive the name here and meet only if the results are equal: "alpha"
// gives "@qvlt.profilealpha". Changing the prefix would keep a new instance from finding one
// already running with the old prefix.
std::string channel_name(std::string_view profile) {
  return "@qvlt.profile" + std::string(profile);
}

namespace {
// A same-user process that dawdles may hold a connection this long, no more.
constexpr auto kMessageDeadline = std::chrono::seconds(5);
// Kept in milliseconds because the timeout warning prints count() followed by "ms".
constexpr auto kClientTimeout = std::chrono::milliseconds(5000);
constexpr std::size_t kServedSideBySide = 8;
}  // namespace

// --- Listener bookkeeping ---------------------------------------------------

// The stop signal of one listener thread. Everything in it is guarded by
// `live_mutex`; the thread and its handler share it.
struct StopChannel {
  std::string channel;
  // Never goes back down, so a signal raised before the listener begins to wait is still seen.
  int signals = 0;
  // Set before the marker is sent. From then until `ended`, a held name means our own listener is
  // on its way out.
  bool stop_requested = false;
  // Set once the listener has given up its name, or when its thread could not be started.
  bool ended = false;
};

namespace {

// One condition variable serves all listeners, so each waiter tests its own predicate and wake-ups
// use notify_all.
struct LiveListeners {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<StopChannel>> channels;  // listener threads of this process
};
// Listener threads are detached and may still be ending while the process
// runs its static destructors, so the registry they share is never destroyed.
LiveListeners& live_listeners = *new LiveListeners;
// These three references are shorthand into the registry and must stay below its definition:
// statics of one source file are initialised in the order they are written.
std::mutex& live_mutex = live_listeners.mutex;
std::condition_variable& live_changed = live_listeners.changed;
std::vector<std::shared_ptr<StopChannel>>& live = live_listeners.channels;

// Our own listener, told to stop, may still hold the name for a moment:
// it is not another instance.
bool stopping_here(const std::string& channel) {
  std::lock_guard lock(live_mutex);
  for (const auto& s : live)
    if (s->channel == channel && s->stop_requested && !s->ended) return true;
  return false;
}

// Returns true at once when no listener of this process is stopping on the channel, which includes
// a name held by another process. False means the limit passed with our old listener still holding
// it.
bool wait_until_released(const std::string& channel, std::chrono::milliseconds limit) {
  std::unique_lock lock(live_mutex);
  return live_changed.wait_for(lock, limit, [&] {
    for (const auto& s : live)
      if (s->channel == channel && s->stop_requested && !s->ended) return false;
    return true;
  });
}

}  // namespace

namespace {
// Used when the runtime folder cannot hold the channels.
void use_channel_folder() {
  // Runs once per process, ahead of the first bind or send. If local_data_dir gives nothing that
  // first time, it is not asked again.
  static std::once_flag once;
  std::call_once(once, [] {
    if (auto dir = local_data_dir()) ipc::set_fallback_folder(*dir / "ipc");
  });
}
}  // namespace

bool fits_ipc_message(const IPCCommand& command) {
  // The added one is the line feed. With a limit of 65536 bytes, 65535 bytes of JSON fit and 65536
  // do not.
  return write_ipc_command(command).size() + 1 <= kMaxIpcMessage;
}

// Success means the bytes were written, not that the command was carried out: no reply is read.
// Every failure goes back to the caller, and only some of them are logged above trace level.
std::expected<void, std::error_code> send_ipc_command(std::string_view profile,
                                                      const IPCCommand& command) {
  std::string channel = channel_name(profile);
  // The listener would refuse it; better a clear error here than a hand-over
  // reported as done and lost.
  if (!fits_ipc_message(command)) {
    log::error(kTarget, "The command for profile {} is longer than the {} bytes a channel carries",
               profile, kMaxIpcMessage);
    return std::unexpected(std::make_error_code(std::errc::message_size));
  }
  log::info(kTarget, "Connecting to socket path: {} to send command {}", channel,
            debug_string(command));
  use_channel_folder();
  ipc::Peer refused;
  auto conn = ipc::connect(channel, ipc::expected_peer_uid(), &refused, kClientTimeout);
  log::at(LogLevel::Trace, kTarget, "Socket connection received result {}",
          conn ? std::string("Ok") : "Err(" + conn.error().message() + ")");
  if (!conn) {
    // The timeout and the foreign holder get their own warning. Other errors, such as nobody
    // listening, show only in the trace line, since a first start runs into them as a matter of
    // course.
    if (conn.error() == std::errc::timed_out)
      log::warn(kTarget, "The instance serving {} did not take the connection within {} ms",
                channel, kClientTimeout.count());
    if (conn.error() == ipc::foreign_peer_error())
      log::warn(kTarget,
                "The channel {} is held by a process of another user (uid {}, pid {}); nothing was "
                "sent to it",
                channel, refused.uid, refused.pid);
    return std::unexpected(conn.error());
  }
  // Our own listener, once told to stop, would no longer act on the command reliably, so this is
  // reported as if nobody were listening. A listener of this process that is not stopping still
  // gets the command.
  if (conn->peer().pid == ::getpid() && stopping_here(channel))
    return std::unexpected(std::make_error_code(std::errc::connection_refused));
  // The line feed ends the message for the reader, which strips exactly one character before
  // decoding.
  if (auto w = conn->write_all(write_ipc_command(command) + "\n"); !w) {
    log::warn(kTarget, "Could not hand the command over on {}: {}", channel, w.error().message());
    return std::unexpected(w.error());
  }
  return {};
}

bool IPCProtocolHandler::send_logout(std::string_view profile) {
  return send_ipc_command(profile, Logout{}).has_value();
}

// False stands for every failure alike, from nobody listening to a message that is too long; the
// error code is dropped here.
bool IPCProtocolHandler::send_bring_to_foreground(std::string_view profile,
                                                  const std::optional<Url>& url,
                                                  bool minimize_after_login) {
  log::info(kTarget, "Checking YVB instance for profile: {} url:{}", profile, debug_url(url));
  return send_ipc_command(profile, BringToForeground{url, minimize_after_login}).has_value();
}

// --- The serving application over the framework ----------------------------

namespace {

// Holds the App by reference, and posted tasks keep a pointer to it, so the App must outlive both.
// Window calls are posted to it, while the configuration and exit calls run directly on the
// calling thread.
class FrameworkServingApp final : public ServingApp {
 public:
  explicit FrameworkServingApp(framework::App& app) : app_(app) {}

  void bring_main_window_to_front() override {
    on_main_window("bring the main window to the front",
                   [](const framework::Window& w) -> framework::Window::Result {
                     // Each step runs only if the one before succeeded; the first error ends the
                     // chain and is logged by on_main_window.
                     if (auto r = w.unminimize(); !r) return r;
                     if (auto r = w.show(); !r) return r;
                     return w.set_focus();
                   });
  }
  void eval_in_main_window(const std::string& script) override {
    // The script is captured by value because the task may run after the caller's string is gone.
    on_main_window("run a script in the main window",
                   [script](const framework::Window& w) { return w.eval(script); });
  }
  void minimize_main_window() override {
    on_main_window("minimise the main window",
                   [](const framework::Window& w) { return w.minimize(); });
  }
  std::shared_ptr<ConfigState> config() override { return app_.state<ConfigState>(); }
  std::optional<std::filesystem::path> local_data_dir() override { return vorn::local_data_dir(); }
  void exit(int status) override { exit_app(app_, status); }
  void exit_without_telemetry(int status) override { exit_app_without_telemetry(app_, status); }

 private:
  // Posted, never awaited: the listener may hold the configuration lock,
  // which the main thread may want.
  void on_main_window(const char* what,
                      std::function<framework::Window::Result(const framework::Window&)> op) {
    // The task captures the App pointer and not `this`, since this object may be destroyed before
    // the task runs.
    framework::App* app = &app_;
    app_.post([app, what, op = std::move(op)] {
      // The window is looked up when the task runs, because it may have closed since the task was
      // posted; in that case the work is logged and dropped.
      auto w = app->window(std::string(kMainWindowLabel));
      if (!w) {
        log::error(kCommands, "Could not {}: there is no main window", what);
        return;
      }
      if (auto r = op(*w); !r) log::error(kCommands, "Could not {}: {}", what, r.error());
    });
  }

  framework::App& app_;
};

}  // namespace

std::shared_ptr<ServingApp> serving_app(framework::App& app) {
  return std::make_shared<FrameworkServingApp>(app);
}

// --- The listener thread ----------------------------------------------------

namespace {

// How long a listener that has read the marker waits for the matching signal. stop_listener raises
// it right after writing the marker, so the wait is normally short.
constexpr auto kStopSignalWait = std::chrono::seconds(5);
// How long start_listener waits for a stopping listener of this process to free the name before it
// reports the bind error.
constexpr auto kReleaseWait = std::chrono::seconds(2);

// Raises the window, decides under the configuration lock, then acts once the lock is released. A
// URL that passes the check is opened and the flag minimises now. Without a URL, a disconnected
// instance that has a start URL goes there and keeps the flag for later. In the remaining case
// nothing is loaded and only the flag counts.
void handle_bring_to_foreground(ServingApp& app, const BringToForeground& b) {
  app.bring_main_window_to_front();
  std::optional<std::string> target;
  bool minimize = false;
  {
    auto config = app.config();
    // Exclusive, because one branch below writes shouldMinimizeAfterLogin.
    std::unique_lock lock(config->lock);
    RuntimeConfig& runtime = config->value.runtime;
    if (b.url) {
      // The URL comes from another process, so it is checked again here. A refused one leaves
      // `target` empty and the page stays as it is.
      if (auto trusted = commands::check_trusted_url(*b.url); !trusted) {
        (void)report_error(std::expected<void, std::string>(std::unexpected(trusted.error())),
                           "Invalid redirect URL: ");
      } else {
        log::info(kCommands, "Received signal to redirect to: {}", url_log_form(*b.url));
        target = b.url->str();
      }
      // Applies to a refused URL too: the window is still minimised if the sender asked for it.
      minimize = b.minimize_after_login;
    } else if (runtime.connectionState.kind == ConnectionState::Kind::Disconnected &&
               runtime.startUrl) {
      // Stored instead of acted on: `minimize` stays false, so the window remains up while the
      // start page loads. A false flag overwrites an earlier true one.
      runtime.shouldMinimizeAfterLogin = b.minimize_after_login;
      target = runtime.startUrl->str();
    } else {
      minimize = b.minimize_after_login;
    }
  }
  if (target) app.eval_in_main_window(location_replace_script(*target));
  if (minimize) app.minimize_main_window();
}

// True at once if the signal came before the marker was read. False after the wait, and the
// listener then carries on serving.
bool wait_for_stop_signal(const std::shared_ptr<StopChannel>& stop) {
  std::unique_lock lock(live_mutex);
  return live_changed.wait_for(lock, kStopSignalWait, [&] { return stop->signals > 0; });
}

// Called by the listener thread at its end, and by start_listener when no thread could be started.
// The notification wakes a start_listener waiting for the name.
void end_listener(const std::shared_ptr<StopChannel>& stop) {
  std::lock_guard lock(live_mutex);
  stop->ended = true;
  std::erase(live, stop);
  live_changed.notify_all();
}

// Another user's process may knock without end: each peer process is
// named once, and only a few lines a minute are written, with a count of
// the refusals left unnamed.
class RefusalLog {
 public:
  // Example: five new processes knock within a minute. The first three get a line each and two are
  // counted; the next line written, once the window has room, ends with "; 2 more refused before".
  // Only the listener thread uses this object, so it needs no lock.
  void refused(const std::string& profile, const ipc::Peer& peer) {
    auto now = std::chrono::steady_clock::now();
    while (!recent_.empty() && now - recent_.front() > kWindow) recent_.pop_front();
    // The window is tested first, so a process turned away because it is full is not put in
    // `named_` and can still be named later.
    if (recent_.size() >= kPerWindow || !named_.insert(peer.pid).second) {
      ++unnamed_;
      return;
    }
    // Keeps the set bounded: the 4097th process id empties it except for itself, after which
    // earlier ids may be named again.
    if (named_.size() > kNamedLimit) named_ = {peer.pid};
    recent_.push_back(now);
    std::string rest =
        unnamed_ == 0 ? std::string() : fmt::format("; {} more refused before", unnamed_);
    unnamed_ = 0;
    log::warn(kTarget,
              "Refused a connection for profile {} from a process of another user (uid {}, pid "
              "{}){}",
              profile, peer.uid, peer.pid, rest);
  }

 private:
  static constexpr auto kWindow = std::chrono::minutes(1);
  static constexpr std::size_t kPerWindow = 3;
  static constexpr std::size_t kNamedLimit = 4096;
  std::deque<std::chrono::steady_clock::time_point> recent_;
  std::set<pid_t> named_;
  unsigned long unnamed_ = 0;
};

// Ends on the stop handshake, or with the process on Logout.
void run_ipc_server(ipc::Listener listener, std::shared_ptr<StopChannel> stop,
                    std::shared_ptr<ServingApp> app, std::string profile) {
  log::info(kTarget, "Spawned thread for listener: {}", profile);
  RefusalLog refusals;
  while (true) {
    ipc::Peer refused;
    auto incoming =
        listener.next_line(kMaxIpcMessage, kMessageDeadline, &refused, kServedSideBySide);
    // A foreign peer also arrives as an error, with `refused` filled in. Other errors pause for
    // 100 ms, so a lasting failure does not spin the loop or flood the log.
    if (!incoming) {
      if (incoming.error() == ipc::foreign_peer_error()) {
        refusals.refused(profile, refused);
      } else {
        log::error(kTarget, "Error accepting incoming connection: {}", incoming.error().message());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    ipc::Connection* conn = &incoming->connection;
    std::string& line = incoming->line;
    if (incoming->error)
      log::error(kTarget, "Error reading incoming connection: {}", incoming->error.message());
    // Drops the line feed, so "abcdefgh\n" can equal the marker. The test is needed because
    // pop_back on an empty string is undefined behaviour.
    if (!line.empty()) line.pop_back();

    // Compared before decoding, since the marker is not JSON.
    if (line == kStopMarker) {
      // The sender's id is taken before the connection closes, and the connection closes before
      // the wait below, which can last five seconds.
      pid_t sender = conn->peer().pid;
      conn->close();
      if (sender != ::getpid()) {
        log::warn(kTarget, "Ignored a stop request for profile {} from another process (pid {})",
                  profile, sender);
        continue;
      }
      // The marker gets the thread out of next_line; the signal shows that this process's handler
      // really asked for the stop. Without the signal the marker is ignored.
      if (wait_for_stop_signal(stop)) break;
      log::warn(kTarget, "Ignored a stop request for profile {} without a stop signal", profile);
      continue;
    }

    auto command = read_ipc_command(line);
    // A message that does not decode costs only itself: it is reported and the loop goes on.
    if (!command) {
      (void)report_error(std::move(command), "Error Deserializing IPCCommand");
      continue;
    }
    log::debug(kTarget, "Received command over IPC: {}", debug_string(*command));
    if (std::holds_alternative<Logout>(*command)) {
      log::info(kCommands, "Logging out of profile {} and exiting", profile);
      // Must come before exit, which ends the process. If the data folder is unknown the removal
      // is skipped, but the program still exits.
      if (auto dir = app->local_data_dir()) remove_credentials_file(*dir, profile);
      conn->close();
      app->exit(0);
      break;  // only a test's application returns
    }
    handle_bring_to_foreground(*app, std::get<BringToForeground>(*command));
  }
  listener = ipc::Listener();  // the name is free from here on
  // Must follow the release of the name: this wakes start_listener, which binds again immediately.
  end_listener(stop);
}

}  // namespace

// --- The handler ------------------------------------------------------------

std::expected<void, std::string> IPCProtocolHandler::start_listener(
    const std::string& profile, std::shared_ptr<ServingApp> app) {
  // One handler serves one profile at a time. `socket_name_` holds the profile name, not the
  // channel name.
  if (socket_name_)
    return std::unexpected(fmt::format("Cannot start listener for {}, already listening to {}",
                                       profile, *socket_name_));
  std::string channel = channel_name(profile);
  log::info(kTarget, "Listener starting for channel: {}", channel);
  use_channel_folder();
  auto listener = ipc::Listener::bind(channel);
  // The second attempt is meant for our own stopping listener. If another process holds the name,
  // the wait returns at once and the second bind decides; if the wait runs out, the first error is
  // reported.
  if (!listener && listener.error() == std::errc::address_in_use &&
      wait_until_released(channel, kReleaseWait))
    listener = ipc::Listener::bind(channel);
  if (!listener)
    return std::unexpected(
        fmt::format("Cannot start listener for {}. {}", profile, listener.error().message()));

  auto stop = std::make_shared<StopChannel>();
  stop->channel = channel;
  {
    // Registered before the thread starts. Otherwise a thread that ended quickly would erase
    // nothing and its entry would be added afterwards, to stay for good.
    std::lock_guard lock(live_mutex);
    live.push_back(stop);
  }
  try {
    std::thread(run_ipc_server, std::move(*listener), stop, std::move(app), profile).detach();
  } catch (const std::system_error& e) {
    // std::thread throws when the system cannot start one; this takes back the registration made
    // above.
    end_listener(stop);
    return std::unexpected(fmt::format("Cannot start listener for {}. {}", profile, e.what()));
  }
  // Set only after the thread has started, so a failed start leaves the handler free to try again.
  socket_name_ = profile;
  shutdown_sender_ = std::move(stop);
  return {};
}

std::expected<void, std::string> IPCProtocolHandler::start_listener(const std::string& profile,
                                                                    framework::App& app) {
  return start_listener(profile, serving_app(app));
}

// The order is request flag, marker, signal. `name` appears only in log lines; the channel comes
// from `socket_name_`. The listener may still be running on return, and a later start_listener
// waits for it if needed.
void IPCProtocolHandler::stop_listener(const std::string& name) {
  if (!socket_name_ && !shutdown_sender_) {
    log::warn(kTarget, "IPC Listener not running so could not be stopped");
    return;
  }
  if (socket_name_) {
    std::string channel = channel_name(*socket_name_);
    if (shutdown_sender_) {
      // Set ahead of the marker, so that a send or a new start finding the name still held knows
      // it belongs to a listener that is ending.
      std::lock_guard lock(live_mutex);
      shutdown_sender_->stop_requested = true;
    }
    auto conn = ipc::connect(channel);
    if (!conn) {
      log::warn(kTarget, "Listener did not exist so could not stop it: {}", name);
    } else {
      // Written from this process so that the sender id matches in the listener's check.
      if (auto w = conn->write_all(kStopMarker); !w)
        log::error(kTarget, "Error sending message to self: {}", w.error().message());
      (void)conn->write_all("\n");
      conn->close();
    }
  } else {
    log::warn(kTarget, "Listener did not exist so could not stop it: {}", name);
  }
  socket_name_.reset();
  if (shutdown_sender_) {
    std::lock_guard lock(live_mutex);
    // Raised even if the marker could not be delivered. `shutdown_sender_` stays until the next
    // start replaces it, so a repeated stop logs a warning and raises the same counter again.
    ++shutdown_sender_->signals;
    live_changed.notify_all();
  }
}

// --- URL scheme -------------------------------------------------------------

ParsedLink parse_launch_uri(std::string_view text, std::string_view scheme) {
  // Checks the shape, then the profile name, then the URL. Any failure hands back the original
  // text as an OtherLink. Text of another shape is not logged; a launch link with a bad value gets
  // a warning that leaves out the link itself.
  auto link = read_launch_link(text, scheme);
  if (!link) return OtherLink{std::string(text)};
  if (!is_valid_profile_name(link->profile)) {
    log::warn(kTarget, "Launch link refused: the profile name does not pass the profile-name rule");
    return OtherLink{std::string(text)};
  }
  if (auto trusted = commands::check_trusted_url(link->url); !trusted) {
    log::warn(kTarget, "Launch link refused: {}", trusted.error());
    return OtherLink{std::string(text)};
  }
  return std::move(*link);
}

// Names the desktop entry file and is also the value written to mimeapps.list, so both must come
// from here.
std::string scheme_handler_desktop_id() {
  return std::string(kAppIdentifier) + "-handler.desktop";
}

std::expected<void, std::string> register_url_scheme(std::string_view scheme) {
  std::error_code ec;
  // The kernel's link gives the running executable whatever name or relative path it was started
  // with.
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("Cannot determine the program path: " + ec.message());
  platform::UrlSchemeHandler handler{std::string(scheme), scheme_handler_desktop_id(),
                                     std::string(kDescription), program};
  // Written before mimeapps.list is changed, so a failure here does not leave that list pointing
  // at an entry that was not written.
  auto entry = platform::write_scheme_handler_entry(handler);
  if (!entry)
    return std::unexpected("Cannot write the desktop entry " + handler.desktop_id + ": " +
                           platform::io_error_text(entry.error()));

  auto list = platform::mimeapps_list_path();
  if (!list) return std::unexpected(std::string("Cannot determine the folder of mimeapps.list"));
  std::string text;
  // A missing file counts as empty text and is created below. Any other read error stops here,
  // because writing would then replace lines that were never seen.
  if (auto read = platform::read_text_file(*list)) {
    text = std::move(*read);
  } else if (read.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(
        fmt::format("Cannot read {}: {}", list->string(), platform::io_error_text(read.error())));
  }
  auto doc = ini::Document::parse(text);
  if (!doc)
    return std::unexpected(
        fmt::format("{} left unchanged: {}", list->string(), doc.error().message()));
  // For the scheme "morvane-cloud-monitor" the key is "x-scheme-handler/morvane-cloud-monitor".
  doc->set_value("Default Applications", "x-scheme-handler/" + std::string(scheme),
                 handler.desktop_id);
  std::string updated = doc->render();
  // Once the default is in place, registering again leaves the file untouched.
  if (updated == text) return {};
  std::filesystem::create_directories(list->parent_path(), ec);
  if (ec)
    return std::unexpected(fmt::format("Cannot create {}: {}", list->parent_path().string(),
                                       platform::io_error_text(ec)));
  if (auto w = platform::write_file_atomic(*list, updated); !w)
    return std::unexpected(
        fmt::format("Cannot write {}: {}", list->string(), platform::io_error_text(w.error())));
  return {};
}

std::expected<void, std::string> IPCProtocolHandler::register_scheme(std::string_view scheme) {
  // Recorded before the registration is tried, so parse_uri_string works even when the desktop
  // files could not be written.
  scheme_ = std::string(scheme);
  log::info(kTarget, "Registering URL scheme: {}", scheme);
  return register_url_scheme(scheme);
}

ParsedLink IPCProtocolHandler::parse_uri_string(std::string_view text) const {
  if (!scheme_) panic("parse_uri_string must be called after register");
  if (!text.starts_with(*scheme_)) {
    log::warn(kTarget, "Unknown scheme");
    return OtherLink{std::string(text)};
  }
  return parse_launch_uri(text, *scheme_);
}

}  // namespace vorn::protocol
