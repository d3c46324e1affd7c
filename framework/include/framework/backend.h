// The boundary between the framework's core and a window system. The core
// (app.h) owns the rules: which page may invoke, what an asset answers, what
// a close request does. A backend only shows windows and reports what
// happens in them. Two exist: the GTK/WebKitGTK one in the module
// libmorvane-gui.so (loaded with `load_gui_backend`) and the headless one
// for tests (`make_headless_backend`, headless.h).
//
// Unless stated otherwise a backend's methods are called on its main thread
// (the thread that calls `run`), and it calls its host on that thread only.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "framework/context.h"

namespace framework {

struct MenuItemSpec {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  std::string accelerator;  // GTK accelerator text, e.g. "<Control>q"
};

struct SubmenuSpec {
  std::string text;
  std::vector<MenuItemSpec> items;
};

struct MenuBarSpec {
  std::vector<SubmenuSpec> submenus;
};

struct TraySpec {
  std::string icon;  // a file path or an icon name
  std::string tooltip;
  std::vector<MenuItemSpec> items;
};

// HostGone: the desktop stopped showing the tray (its host went away), so
// nothing of the tray can be clicked any more.
enum class TrayEventKind { Click, DoubleClick, MenuItem, HostGone };
struct TrayEvent {
  TrayEventKind kind;
  std::string item_id;  // for MenuItem
};

struct WindowSpec {
  WindowConfig config;  // `url` is absolute here
  std::optional<MenuBarSpec> menu;
};

struct AssetResponse {
  int status = 200;
  std::string mime;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The buttons a dialog offers, and apart from them the icon it shows.
enum class DialogKind { Message, YesNo };
enum class DialogIcon { Information, Question };

// One key press as the webview got it: the key's name as GDK names it, in
// lower case for letters ("r", "F5", "Left", "plus"), and the modifiers held.
struct KeyPress {
  std::string key;
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
};
// True stops the engine's and the window's own handling of the key; the page
// still gets it.
using KeyFilter = std::function<bool(const KeyPress&)>;
// Gets the names of a context menu's entries in order ("back", "copy",
// "separator", ...), returns the indices to remove.
using ContextMenuFilter =
    std::function<std::vector<std::size_t>(const std::vector<std::string>& names)>;

struct BackendConfig {
  std::string app_name;
  std::string asset_scheme;
  std::string asset_host;
  // Runs at document start in the top frame of every page.
  std::string bridge_script;
  // Name under window.webkit.messageHandlers that the script posts to.
  std::string bridge_channel;
  // Test hooks, off unless a test variable set them.
  bool automation = false;
  std::string automation_window;     // the label WebDriver's session drives
  std::optional<std::string> proxy;  // "http://127.0.0.1:<port>"
  std::optional<std::string> trusted_cert_file;
  std::optional<std::string> trusted_cert_host;
  // PNG files, the icon of every window at several sizes.
  std::vector<std::string> window_icons;
};

// Answers one script message; the envelope is a JSON text the bridge script
// understands. Call at most once, on the main thread.
using ScriptReply = std::function<void(std::string envelope)>;

class BackendHost {
 public:
  virtual ~BackendHost() = default;
  virtual void on_script_message(const std::string& label, const std::string& page_url,
                                 std::string body, ScriptReply reply) = 0;
  // `path` without query or fragment; `host` as the page asked.
  virtual AssetResponse on_asset_request(const std::string& host, const std::string& path) = 0;
  // Top-frame navigations only; false cancels.
  virtual bool on_navigation(const std::string& label, const std::string& url) = 0;
  virtual void on_uri_changed(const std::string& label, const std::string& url) = 0;
  // True lets the window close (the backend then destroys it).
  virtual bool on_close_requested(const std::string& label) = 0;
  virtual void on_window_destroyed(const std::string& label) = 0;
  virtual void on_menu_item(const std::string& label, const std::string& id) = 0;
  virtual void on_tray_event(const TrayEvent& event) = 0;
};

class Backend {
 public:
  using Result = std::expected<void, std::string>;
  virtual ~Backend() = default;

  virtual Result init(BackendHost& host, const BackendConfig& config) = 0;
  // Any thread. Runs `task` on the main thread, soon.
  virtual void post(std::function<void()> task) = 0;
  // Any thread.
  virtual bool on_main_thread() const = 0;
  virtual void run() = 0;
  // Any thread. Makes `run` return.
  virtual void quit() = 0;

  virtual Result create_window(const WindowSpec& desc) = 0;
  virtual Result destroy_window(const std::string& label) = 0;
  virtual Result set_title(const std::string& label, const std::string& title) = 0;
  virtual Result set_visible(const std::string& label, bool visible) = 0;
  virtual Result focus(const std::string& label) = 0;
  virtual Result unminimize(const std::string& label) = 0;
  virtual Result minimize(const std::string& label) = 0;
  virtual Result set_size(const std::string& label, int width, int height) = 0;
  virtual Result set_min_size(const std::string& label, int width, int height) = 0;
  virtual Result navigate(const std::string& label, const std::string& url) = 0;
  virtual Result eval(const std::string& label, const std::string& script) = 0;
  virtual Result set_menu_item_enabled(const std::string& label, const std::string& id,
                                       bool enabled) = 0;
  virtual Result set_menu_item_text(const std::string& label, const std::string& id,
                                    const std::string& text) = 0;

  // Per webview, for its life; a backend without the hook says so.
  virtual Result set_context_menu_filter(const std::string& /*label*/,
                                         ContextMenuFilter /*filter*/) {
    return std::unexpected("this backend has no context menus");
  }
  virtual Result set_key_filter(const std::string& /*label*/, KeyFilter /*filter*/) {
    return std::unexpected("this backend has no key events");
  }

  // The pixel widths of the images the window shows as its icon, as the
  // window system holds them; empty without an icon.
  virtual std::vector<int> window_icon_sizes(const std::string& label) const = 0;

  // A `desc.icon` that is a file path names the image file itself.
  virtual Result set_tray(const TraySpec& desc) = 0;
  virtual Result remove_tray() = 0;
  // Whether the desktop shows the tray now: a status-notifier host or a
  // system tray took it. False without one (Xvfb, GNOME without the
  // extension), and before `set_tray`.
  virtual bool tray_shown() const = 0;

  // Any thread (a backend that needs its main thread posts to it). Shows the
  // dialog without blocking, modal to the window `owner` (a label; "" or a
  // window that is gone: no owner), its buttons by `kind` and its icon by
  // `icon`; `done` gets true for "yes"/"ok", or for the first of `labels`
  // when given: a question's accept and cancel buttons in place of the
  // platform's yes and no.
  virtual void show_dialog(const std::string& owner, DialogKind kind, DialogIcon icon,
                           const std::string& title, const std::string& text,
                           const std::vector<std::string>& labels,
                           std::function<void(bool)> done) = 0;
  virtual Result notify(const std::string& title, const std::string& body) = 0;
  // The webview engine's version, "major.minor.micro".
  virtual std::string webview_version() const = 0;

  // What the backend itself keeps of what it showed, added to the app's
  // snapshot; a plain backend keeps nothing.
  virtual void add_to_snapshot(nlohmann::json& /*snapshot*/) const {}
  // Any thread, after each change of what the app shows; `snapshot` reads it
  // whole and stays valid for the app's life.
  virtual void app_changed(const std::function<nlohmann::json()>& /*snapshot*/) {}
};

// The window module's file name, beside the executable.
inline constexpr const char* kGuiModuleName = "libmorvane-gui.so";

// Loads libmorvane-gui.so from beside the executable (a test build takes the
// path in MORVANE_TEST_GUI_MODULE instead) and makes its backend. The error names the
// loader's own message.
std::expected<std::unique_ptr<Backend>, std::string> load_gui_backend();

}  // namespace framework

// The one symbol libmorvane-gui.so exports.
extern "C" framework::Backend* morvane_gui_create_backend();
