/*
 * Builds the framework's configuration for the application in one pass: identity, icons, embedded
 * assets, content policy, secondary windows, the commands the shell may run, the links that may be
 * opened, and the updater switches. build_app_context fills a single Context and returns it by
 * value, while the helpers above it produce window settings, argument lists and the asset host.
 * The three download commands grow from one shared argument list, so a change to that list reaches
 * them all.
 */
#include "app_context.h"

#include <string>

#include "app_info.h"
#include "commands/trusted_url.h"

// The embedded assets, generated at build time (framework/tools/embed_assets.py).
std::span<const framework::Asset> morvane_app_assets();
// The icons, rendered and embedded at build time (assets/CMakeLists.txt).
std::span<const framework::Asset> morvane_app_icons();

namespace vorn {
namespace {

using framework::ShellArg;

// The caller chooses identity, size, resizing and stacking; the rest is the same for each window
// made here. Windows start hidden and not centered.
framework::WindowConfig secondary_window(std::string label, std::string url, std::string title,
                                         int width, int height, bool resizable,
                                         bool always_on_top) {
  framework::WindowConfig w;
  w.label = std::move(label);
  w.url = std::move(url);
  w.title = std::move(title);
  w.width = width;
  w.height = height;
  w.resizable = resizable;
  w.always_on_top = always_on_top;
  w.visible = false;
  w.center = false;
  w.fullscreen = false;
  w.maximized = false;
  w.transparent = false;
  w.decorations = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.file_drop = true;
  w.theme = framework::Theme::Dark;
  return w;
}

// Values are matched whole. Ids are letters, digits and hyphens; the other
// values any text without white space.
constexpr const char* kIdPattern = "[A-Za-z0-9-]+";
// At least one character and no white space, so an empty value does not match.
constexpr const char* kNoSpacePattern = R"(\S+)";

// Fixed words and value patterns alternate in command-line order, so a caller must pass the
// options in this same order. The output format admits only the text JSON.
std::vector<ShellArg> download_job_args() {
  return {ShellArg::fixed("job"),
          ShellArg::fixed("download-output"),
          ShellArg::fixed("--conflict-resolution"),
          ShellArg::value(kNoSpacePattern),
          ShellArg::fixed("--output"),
          ShellArg::value("JSON"),
          ShellArg::fixed("--profile"),
          ShellArg::value(kNoSpacePattern),
          ShellArg::fixed("--farm-id"),
          ShellArg::value(kIdPattern),
          ShellArg::fixed("--queue-id"),
          ShellArg::value(kIdPattern),
          ShellArg::fixed("--job-id"),
          ShellArg::value(kIdPattern)};
}

std::string host_of_origin(std::string_view origin) {
  auto pos = origin.find("://");
  return std::string(pos == std::string_view::npos ? origin : origin.substr(pos + 3));
}

}  // namespace

framework::Context build_app_context() {
  framework::Context ctx;
  ctx.product_name = std::string(kProductName);
  ctx.version = std::string(kAppVersion);
  ctx.description = std::string(kDescription);
  ctx.identifier = std::string(kAppIdentifier);
  ctx.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
               "icons/icon.ico"};
  ctx.icon_assets = morvane_app_icons();
  ctx.tray_icon = "icons/disconnected.ico";

  ctx.assets = morvane_app_assets();
  // media-src: the start video plays from a blob: URL of the fetched asset,
  // as the webview's media player refuses the program's own scheme.
  ctx.content_security_policy =
      "default-src 'self'; img-src data:; font-src data:; style-src 'self' 'unsafe-inline'; "
      "media-src 'self' blob:";
  // Scheme and host both come from the constants in the commands namespace, so changing them there
  // changes what is set here.
  ctx.asset_scheme = std::string(commands::kAssetScheme);
  ctx.asset_host = host_of_origin(commands::kAssetOrigin);

  ctx.windows = {
      secondary_window("attributions", "/attributions", "OZM Morvane Cloud monitor - Legal Notices",
                       1000, 800, true, false),
      secondary_window("changelog", "/change-log", "OZM Morvane Cloud monitor - Change Log", 1000,
                       800, true, false),
      secondary_window("about", "/about", "About Morvane Cloud monitor", 400, 400, false, true),
  };

  const std::string client = "$RESOURCE/morvane-client/morvane";
  // Each list is copied before it is extended: the step list adds --step-id to the job list, and
  // the task list adds --task-id to the step list. Adding the task option to step_args itself
  // would change the step command too.
  auto step_args = download_job_args();
  step_args.push_back(ShellArg::fixed("--step-id"));
  step_args.push_back(ShellArg::value(kIdPattern));
  auto task_args = step_args;
  task_args.push_back(ShellArg::fixed("--task-id"));
  task_args.push_back(ShellArg::value(kIdPattern));
  ctx.shell_allow_list = {
      {"run-morvane-download-job", client, download_job_args()},
      {"run-morvane-download-step", client, step_args},
      {"run-morvane-download-task", client, task_args},
      {"submit-job-bundle",
       client,
       {ShellArg::fixed("bundle"), ShellArg::fixed("gui-submit"), ShellArg::fixed("--browse")}},
  };
  ctx.open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

  // The program signs and sends its own update request; the release check's
  // key comes with the updater.
  ctx.updater.active = true;
  ctx.updater.dialog = false;
  return ctx;
}

}  // namespace vorn
