// The application's compiled-in configuration: what the framework needs to
// know before it makes the first window.
//
//   framework::Context ctx = vorn::build_app_context();
//   auto app = framework::Builder().invoke_handler(h).build(std::move(ctx), std::move(backend));
//
// Nothing here is read from disk. Embedded assets are brotli-compressed byte
// ranges looked up by path (see assets.h).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

struct Asset {
  std::string_view path;  // "/index.html"
  std::span<const unsigned char> brotli;
};

enum class Theme { Default, Light, Dark };

struct WindowConfig {
  std::string label;
  std::string url;  // a path of the embedded assets ("/about") or an absolute URL
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  bool resizable = true;
  bool always_on_top = false;
  bool visible = true;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool decorations = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool file_drop = true;
  Theme theme = Theme::Default;
};

// One argument of an allowed program: fixed text, or a value the caller
// supplies that must match `text` as a regular expression, whole.
struct ShellArg {
  std::string text;
  bool validated = false;

  static ShellArg fixed(std::string s) { return {std::move(s), false}; }
  static ShellArg value(std::string pattern) { return {std::move(pattern), true}; }
};

// `program` may start with "$RESOURCE/", the program's resource folder.
struct ShellCommand {
  std::string name;
  std::string program;
  std::vector<ShellArg> args;
};

struct UpdaterConfig {
  bool active = false;
  bool dialog = false;
  std::optional<std::string> endpoint;
  std::string public_key;  // minisign, base64
};

struct Context {
  std::string product_name;
  std::string version;
  std::string description;
  std::string identifier;
  // Paths such as "icons/32x32.png"; their files are in `icon_assets`, by
  // "/" and the path. The PNGs among them are every window's icon.
  std::vector<std::string> icons;
  std::span<const Asset> icon_assets;
  std::string tray_icon;

  std::span<const Asset> assets;
  // Sent as the Content-Security-Policy header of every served asset.
  std::string content_security_policy;
  // Served at "<asset_scheme>://<asset_host>/<path>".
  std::string asset_scheme;
  std::string asset_host;

  // Created hidden or shown as configured when the application is built.
  std::vector<WindowConfig> windows;
  std::vector<ShellCommand> shell_allow_list;
  // A text the open facility hands to the system must match this.
  std::string open_pattern;
  UpdaterConfig updater;
};

}  // namespace framework
