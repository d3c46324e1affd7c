// One serving instance per profile: the messages instances send each other
// over the profile's local channel, the listener that serves them, and the
// program's URL scheme with its launch links.
//
//   // A second start hands over and ends:
//   if (vorn::protocol::IPCProtocolHandler::send_bring_to_foreground("alpha", start_url, true)) exit(0);
//
//   // The instance that launched the monitor for "alpha" serves it:
//   std::lock_guard lock(handler_state->lock);
//   if (auto r = handler.start_listener("alpha", app); !r) log(r.error());
//   ...
//   handler.stop_listener(*handler.socket_name());
//
//   handler.register_scheme("morvane-cloud-monitor");           // desktop entry + mimeapps.list
//   auto link = handler.parse_uri_string(argument);             // LaunchRequest or OtherLink
//
// A message is one line of compact JSON per connection. The channel of a
// profile is "@qvlt.profile<name>"; platform/local_ipc.h makes it a socket
// that only this user's processes can talk to.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "utils/url.h"

namespace framework {
class App;
}

namespace vorn {
struct ConfigState;
}

namespace vorn::protocol {

// --- Messages -------------------------------------------------------------

struct BringToForeground {
  std::optional<Url> url;
  bool minimize_after_login = false;
  bool operator==(const BringToForeground&) const = default;
};
struct Logout {
  bool operator==(const Logout&) const = default;
};
using IPCCommand = std::variant<BringToForeground, Logout>;

// Compact JSON without the line feed: "Logout" or
// {"BringToForeground":{"url":...|null,"minimize_after_login":...}}.
std::string write_ipc_command(const IPCCommand& command);
// Also takes {"Logout":null}, the fields in any order (unknown ones
// ignored, `url` missing or null) or as [url, flag], and blanks between
// tokens. Refuses other variants, a bare "BringToForeground", a missing
// flag, a key given twice, a url that is not an absolute URL, trailing text.
std::expected<IPCCommand, std::string> read_ipc_command(std::string_view text);
// For log lines; query values show as "xxxx".
std::string debug_string(const IPCCommand& command);
// scheme://host/path?name=xxxx&...: a URL as the log may show it.
std::string url_log_form(const Url& url);
// The text as a JSON string with every non-ASCII character escaped, as log
// lines and page scripts quote it.
std::string json_string(std::string_view text);

// "@qvlt.profile" + profile, unchanged.
std::string channel_name(std::string_view profile);

// Connects to the profile's channel, writes the message and a line feed, and
// closes, within a few seconds (errc::timed_out). A listener of another user
// is refused (and logged): nothing is sent to it.
std::expected<void, std::error_code> send_ipc_command(std::string_view profile,
                                                      const IPCCommand& command);

inline constexpr std::string_view kStopMarker = "abcdefgh";

// The longest message a listener reads, line feed included; the sender
// refuses a longer one with errc::message_size.
inline constexpr std::size_t kMaxIpcMessage = 64 * 1024;
bool fits_ipc_message(const IPCCommand& command);

// --- What the listener does to the application ----------------------------

// The serving application as the listener thread reaches it. The real one
// (`serving_app`) posts window work to the framework's main loop and never
// waits for it; tests use a recording fake.
class ServingApp {
 public:
  virtual ~ServingApp() = default;
  // Un-minimises, shows and focuses the main window.
  virtual void bring_main_window_to_front() = 0;
  virtual void eval_in_main_window(const std::string& script) = 0;
  virtual void minimize_main_window() = 0;
  // `aggConfigLock`.
  virtual std::shared_ptr<ConfigState> config() = 0;
  // Where the credentials files are.
  virtual std::optional<std::filesystem::path> local_data_dir() = 0;
  // exit_app: telemetry shut down, the framework cleaned up, the process ends.
  virtual void exit(int status) = 0;
  // exit_app_without_telemetry.
  virtual void exit_without_telemetry(int status) = 0;
};
std::shared_ptr<ServingApp> serving_app(framework::App& app);

// --- Launch links -----------------------------------------------------------

inline constexpr std::string_view kScheme = "morvane-cloud-monitor";

struct LaunchRequest {
  std::string profile;
  Url url;
};
struct OtherLink {
  std::string text;
};
using ParsedLink = std::variant<LaunchRequest, OtherLink>;

// The launch link's shape alone, before the rules below on its two values:
// its profile and URL, or none for any other text.
std::optional<LaunchRequest> read_launch_link(std::string_view text,
                                              std::string_view scheme = kScheme);

// <scheme>://launch?profile=<p>&url=<monitor URL>: host exactly "launch", no
// user, password or port, exactly those two keys (form-decoded, the last of
// a repeated key counts). The profile must pass the profile-name rule and
// the URL the trusted-URL rule; anything else is an OtherLink with the text.
ParsedLink parse_launch_uri(std::string_view text, std::string_view scheme = kScheme);

// The desktop entry "<identifier>-handler.desktop" for the running program,
// made the default handler of x-scheme-handler/<scheme> in mimeapps.list
// (its other lines kept; a file that does not parse is left alone and the
// error returned).
std::expected<void, std::string> register_url_scheme(std::string_view scheme);
std::string scheme_handler_desktop_id();

// --- The handler ------------------------------------------------------------

struct StopChannel;

// `handlerLock` guards it; every method runs under that lock.
class IPCProtocolHandler {
 public:
  // Listens on the profile's channel on a thread of its own.
  // Errors: "Cannot start listener for <p>, already listening to <q>" and
  // "Cannot start listener for <p>. <system error>".
  std::expected<void, std::string> start_listener(const std::string& profile,
                                                  std::shared_ptr<ServingApp> app);
  std::expected<void, std::string> start_listener(const std::string& profile, framework::App& app);
  // Wakes the listener with the stop marker and the in-process stop signal;
  // never waits for its thread. `name` is the served profile.
  void stop_listener(const std::string& name);

  static bool send_logout(std::string_view profile);
  static bool send_bring_to_foreground(std::string_view profile, const std::optional<Url>& url,
                                       bool minimize_after_login);

  // `register`: records the scheme, then registers it for this user.
  std::expected<void, std::string> register_scheme(std::string_view scheme);
  // Only after register_scheme (else the panic path).
  ParsedLink parse_uri_string(std::string_view text) const;

  const std::optional<std::string>& socket_name() const { return socket_name_; }
  const std::optional<std::string>& scheme() const { return scheme_; }

 private:
  std::shared_ptr<StopChannel> shutdown_sender_;
  std::optional<std::string> socket_name_;
  std::optional<std::string> scheme_;
};

}  // namespace vorn::protocol
