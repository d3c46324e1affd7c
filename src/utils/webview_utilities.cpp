/*
 * Hands the single-instance channel over to another profile, and judges and names downloads. The
 * handover goes in a fixed order: stop the old listener, ask a running instance to take the
 * launch, and only then listen. The download helpers share one resolution of dot segments, so the
 * check and the name work on the same path.
 */
#include "utils/webview_utilities.h"

#include <vector>

#include <fmt/format.h>

#include "logging.h"
#include "telemetry.h"
#include "utils/url.h"
#include "platform/ascii.h"

namespace vorn {

void switch_ipc_listener(framework::App& app, protocol::IPCProtocolHandler& handler,
                         const AggregateConfig& config, const std::string& profile) {
  switch_ipc_listener(protocol::serving_app(app), handler, config, profile);
}

void switch_ipc_listener(std::shared_ptr<protocol::ServingApp> app,
                         protocol::IPCProtocolHandler& handler, const AggregateConfig& config,
                         const std::string& profile) {
  // A handler without a socket name has nothing to stop.
  if (handler.socket_name()) handler.stop_listener(std::string(*handler.socket_name()));
  // Asked before start_listener, so an instance already serving the profile takes the launch and
  // this process does not try to listen beside it.
  if (protocol::IPCProtocolHandler::send_bring_to_foreground(profile, config.runtime.startUrl,
                                                             false)) {
    app->exit_without_telemetry(0);
    return;  // only a test's application returns
  }
  if (auto started = handler.start_listener(profile, app); !started) {
    log::error("vorn::commands", "{}", started.error());
    auto telemetry = lock_telemetry();
    send_error_event(*telemetry, ErrorEvent{started.error(), std::nullopt});
  }
}

namespace {

// Lowered first, so "%2E" counts as a dot just as "%2e" does.
bool single_dot(const std::string& s) {
  return s == "." || platform::ascii_lowered(s) == "%2e";
}
bool double_dot(const std::string& s) {
  std::string l = platform::ascii_lowered(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path with its dot segments resolved as browsers do ("/a/.." is "/"),
// which the URL type leaves as written. The name of a download must never
// be "." or "..".
std::string resolved_path(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::vector<std::string> out;
  std::size_t start = 1;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string seg =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    bool last = slash == std::string::npos;
    // A final dot segment leaves an empty piece, which keeps the trailing slash: "/a/b/.." gives
    // {"a", ""}, joined as "/a/". At the root there is nothing to pop, so "/../x" becomes "/x".
    if (double_dot(seg)) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (single_dot(seg)) {
      if (last) out.emplace_back();
    } else {
      out.push_back(seg);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string joined;
  for (const auto& seg : out) joined += "/" + seg;
  return joined.empty() ? "/" : joined;
}

}  // namespace

// Resolving comes before the slash test, so a path of "/a/.." counts as "/" and is refused, as is
// "///".
bool is_valid_download_url(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return false;
  return url->scheme() == "https" && url->has_host() &&
         !replace_str(resolved_path(url->path()), '/').empty();
}

// Text that does not parse gives "" too, so check it with is_valid_download_url first. That check
// still lets "/files/" through, whose name is empty.
std::string download_file_name(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return {};
  std::string path = resolved_path(url->path());
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A leading dot counts as the last one: ".profile" with 1 becomes "(1).profile".
std::string numbered_file_name(std::string_view name, std::int32_t n) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return fmt::format("{}({})", name, n);
  return fmt::format("{}({}).{}", name.substr(0, dot), n, name.substr(dot + 1));
}

std::string replace_str(std::string_view text, char c) {
  std::string out;
  for (char ch : text)
    if (ch != c) out += ch;
  return out;
}

}  // namespace vorn
