// The running application: windows by label, events, the invoke bridge,
// dialogs, managed state and the remote command-access scope.
//
//   auto app = framework::Builder()
//                  .invoke_handler([](framework::App& app, framework::InvokeRequest req, framework::Responder r) {
//                    if (req.command == "ping") return r.resolve("pong");
//                    r.reject("command " + req.command + " not found");
//                  })
//                  .manage(std::make_shared<Settings>())
//                  .setup([](framework::App& app) -> std::expected<void, std::string> {
//                    return app.create_window({.config = {.label = "main", .url = "/"}});
//                  })
//                  .build(std::move(context), std::move(backend));
//   if (!app) die(app.error());
//   int status = (*app)->run();
//
// Every method may be called from any thread unless it says otherwise;
// calls that touch a window are carried out on the main thread. A method
// that needs the main thread's answer waits for it, so never call one while
// holding a lock the main thread may want.
#pragma once

#include <any>
#include <atomic>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app_handle.h"
#include "framework/backend.h"
#include "framework/context.h"

namespace framework {

class App;

struct InvokeRequest {
  std::string window_label;
  std::string command;
  nlohmann::json args;  // an object normally; whatever the page sent
  std::string page_url;
};

// The pending answer of one invoke. Move-only; answer once, from any thread.
// Dropping it unanswered leaves the page's promise to fail on its own.
class Responder {
 public:
  Responder() = default;
  // The answer keeps its keys in the order they were made.
  explicit Responder(std::function<void(bool ok, nlohmann::ordered_json value)> deliver);
  void resolve(nlohmann::ordered_json value) const;
  void reject(std::string error) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

using InvokeHandler = std::function<void(App&, InvokeRequest, Responder)>;

enum class WindowEventKind { CloseRequested, Destroyed };
struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

// A remote page may invoke when its host is granted for the window that
// shows it. `framework_api` also opens the framework's own commands:
//   framework:shell.execute {program, args}  -> {code, stdout, stderr}
//   framework:open {target}                  -> null
//   framework:app_version                    -> "1.1.7"
//   framework:notify {title, body}           -> null
//   framework:notification_permission, framework:request_notification_permission -> "granted"
// Pages never emit events: the program's own events come from the program.
struct RemoteAccess {
  std::string domain;
  std::optional<std::string> scheme;
  std::vector<std::string> windows;
  bool framework_api = false;
};

enum class PageAccess { None, Commands, CommandsAndFramework };

struct ShellOutput {
  int code = -1;
  std::string stdout_text;
  std::string stderr_text;
};

// What a page may do: asset pages everything, granted remote pages what
// their grant says, every other page nothing.
PageAccess page_access(const Context& ctx, const std::vector<RemoteAccess>& scope,
                       const std::string& label, const std::string& page_url);

class Window {
 public:
  using Result = std::expected<void, std::string>;
  Window(App& app, std::string label) : app_(&app), label_(std::move(label)) {}
  const std::string& label() const { return label_; }

  Result set_title(const std::string& title) const;
  Result show() const;
  Result hide() const;
  Result set_focus() const;
  Result unminimize() const;
  Result minimize() const;
  Result set_size(int width, int height) const;
  Result set_min_size(int width, int height) const;
  Result navigate(const std::string& url) const;
  Result eval(const std::string& script) const;
  Result set_menu_item_enabled(const std::string& id, bool enabled) const;
  Result set_menu_item_text(const std::string& id, const std::string& text) const;
  Result emit(const std::string& event, const nlohmann::ordered_json& payload) const;
  // From the cache the main thread keeps; never waits.
  std::string url() const;
  bool is_visible() const;
  std::string title() const;
  // The webview's context menu and key handling, for its life.
  Result set_context_menu_filter(ContextMenuFilter filter) const;
  Result set_key_filter(KeyFilter filter) const;
  // Every selection of an item of this window's menu bar.
  void on_menu_event(std::function<void(App&, const std::string& item_id)> handler) const;

 private:
  App* app_;
  std::string label_;
};

class Builder;

class App : public AppHandle, private BackendHost {
 public:
  using Result = std::expected<void, std::string>;
  ~App() override;

  const Context& context() const { return ctx_; }
  // The origin of the embedded assets, "<scheme>://<host>".
  std::string asset_origin() const;
  // An asset path or absolute URL made absolute.
  std::string resolve_url(const std::string& url_or_path) const;

  // Main thread, or before `run` from the thread that built the app.
  std::expected<Window, std::string> create_window(const WindowSpec& desc);
  std::optional<Window> window(const std::string& label);
  std::vector<std::string> window_labels() const;

  // Payload to the pages of every window (and native listeners), its keys
  // in the order they were made.
  Result emit(const std::string& event, const nlohmann::ordered_json& payload);
  Result emit_to(const std::string& label, const std::string& event,
                 const nlohmann::ordered_json& payload);
  // Native listeners run on the emitting thread; a missing payload is
  // passed as nullopt.
  int listen_global(const std::string& event,
                    std::function<void(std::optional<std::string> payload)> handler);
  void unlisten(int id);
  // Native listeners only; the payload as text, or none.
  void emit_native(const std::string& event, std::optional<std::string> payload);

  // Each dialog is modal to the window labelled `owner` ("" for none).
  std::future<void> message_dialog(const std::string& owner, const std::string& title,
                                   const std::string& text);
  // A yes/no question, with the question icon unless `icon` says otherwise.
  std::future<bool> ask_dialog(const std::string& owner, const std::string& title,
                               const std::string& text, DialogIcon icon = DialogIcon::Question);
  // A question with an accept and a cancel button of these labels; true for
  // accept, false for cancel or a closed dialog.
  std::future<bool> choice_dialog(const std::string& owner, const std::string& title,
                                  const std::string& text, const std::string& accept,
                                  const std::string& cancel);
  Result notify(const std::string& title, const std::string& body);

  Result set_tray(const TraySpec& desc);
  Result set_tray_tooltip(const std::string& tooltip);
  Result set_tray_icon(const std::string& icon);
  Result set_tray_menu(std::vector<MenuItemSpec> items);
  // Main thread. Whether the desktop shows the tray: without it a hidden
  // window has nothing that brings it back.
  bool tray_shown() const;

  void add_remote_access(RemoteAccess access);
  std::vector<RemoteAccess> remote_access() const;

  // Starts an allowed program with `args`, which must match the entry's
  // arguments one by one: fixed texts exactly, values their validator
  // (whole). Runs to completion on a thread of its own; never a shell.
  std::future<std::expected<ShellOutput, std::string>> shell_execute(
      const std::string& name, const std::vector<std::string>& args);
  // Hands a URL, mailto: or tel: text to the system if it fits the pattern.
  Result open(const std::string& target);

  template <class T>
  std::shared_ptr<T> state() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) std::terminate();  // not registered: a programming error
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }
  // Null when nothing of that type was managed.
  template <class T>
  std::shared_ptr<T> find_state() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // The engine's version; in a test build MORVANE_TEST_WEBVIEW_VERSION stands
  // in for it.
  std::string webview_version() const;
  void post(std::function<void()> task);
  bool on_main_thread() const;

  // Runs the event loop until `exit` or the last window closed; the status.
  int run();
  void exit(int status);

  void cleanup_before_exit() override;
  [[noreturn]] void restart() override;
  [[noreturn]] void restart_with(const std::vector<std::string>& arguments) override;

  // For tests and the read-out hook: the windows, tray and remote-access
  // grants as JSON, with what the backend adds (a test build's dialogs and
  // notifications).
  nlohmann::json snapshot() const;

 private:
  friend class Builder;
  friend class Window;
  struct WindowRecord;
  App(Context ctx, std::unique_ptr<Backend> backend);
  // Clean-up, then the program anew with `args` (its name first).
  [[noreturn]] void restart_as(std::vector<std::string> args);

  // BackendHost
  void on_script_message(const std::string& label, const std::string& page_url, std::string body,
                         ScriptReply reply) override;
  AssetResponse on_asset_request(const std::string& host, const std::string& path) override;
  bool on_navigation(const std::string& label, const std::string& url) override;
  void on_uri_changed(const std::string& label, const std::string& url) override;
  bool on_close_requested(const std::string& label) override;
  void on_window_destroyed(const std::string& label) override;
  void on_menu_item(const std::string& label, const std::string& id) override;
  void on_tray_event(const TrayEvent& event) override;

  Result on_main(std::function<Result()> op);
  Result update_tray(const std::function<void(TraySpec&)>& change);
  void framework_command(const InvokeRequest& req, PageAccess access, Responder responder);
  std::future<bool> dialog(const std::string& owner, DialogKind kind, DialogIcon icon,
                           const std::string& title, const std::string& text,
                           std::vector<std::string> labels = {});
  void state_changed();
  bool has_window(const std::string& label) const;

  Context ctx_;
  std::unique_ptr<Backend> backend_;
  std::string bridge_key_;
  InvokeHandler invoke_;
  std::function<void(App&, WindowEvent&)> window_event_;
  std::function<void(App&, const TrayEvent&)> tray_event_;
  std::function<bool(App&, const std::string& label, const std::string& url)> navigation_;
  std::map<std::type_index, std::any> states_;

  mutable std::mutex mutex_;  // guards everything below; never held across a backend call
  std::map<std::string, std::shared_ptr<WindowRecord>> windows_;
  std::map<int, std::pair<std::string, std::function<void(std::optional<std::string>)>>> listeners_;
  int next_listener_ = 1;
  std::vector<RemoteAccess> scope_;
  std::optional<TraySpec> tray_;
  std::string program_path_;  // what `restart` starts
  std::atomic<int> exit_status_{0};
  std::atomic<bool> cleaned_up_{false};
};

class Builder {
 public:
  using Setup = std::function<std::expected<void, std::string>(App&)>;
  Builder& invoke_handler(InvokeHandler handler);
  Builder& on_window_event(std::function<void(App&, WindowEvent&)> handler);
  Builder& on_tray_event(std::function<void(App&, const TrayEvent&)> handler);
  // Main window navigations: false cancels.
  Builder& on_navigation(
      std::function<bool(App&, const std::string& label, const std::string& url)> handler);
  Builder& tray(TraySpec desc);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states_[std::type_index(typeid(T))] = std::move(value);
    return *this;
  }
  Builder& setup(Setup setup);

  // Initialises the backend, creates the context's windows and the tray,
  // then runs the set-up callback; its error fails the build.
  std::expected<std::unique_ptr<App>, std::string> build(Context ctx,
                                                         std::unique_ptr<Backend> backend);

 private:
  InvokeHandler invoke_;
  std::function<void(App&, WindowEvent&)> window_event_;
  std::function<void(App&, const TrayEvent&)> tray_event_;
  std::function<bool(App&, const std::string&, const std::string&)> navigation_;
  std::optional<TraySpec> tray_;
  std::map<std::type_index, std::any> states_;
  Setup setup_;
};

}  // namespace framework
