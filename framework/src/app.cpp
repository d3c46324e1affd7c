/*
 * Runs a desktop program's windows, tray, dialogs and page bridge on top of a platform backend. A
 * builder hands its handlers to the app, starts the backend, then creates windows and tray before
 * the setup step. Window handles hold only the app and a label; their changes go to the main
 * thread, first to the backend and, on success, into the app's records under one mutex. Page
 * messages come back through the host callbacks, are checked for shape, key and origin, and are
 * answered through a one-shot responder. Handlers are copied out of the lock before they run, so
 * they may call back into the app.
 */
#include "framework/app.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <boost/url/parse.hpp>

#include "bridge_script.h"
#include "framework/assets.h"
#include "framework/csp.h"
#include "framework/json_wipe.h"
#include "framework/shell_scope.h"
#include "framework/test_hooks.h"
#include "platform/open.h"
#include "platform/process.h"
#include "platform/wipe.h"
#include "platform/ascii.h"

namespace framework {
namespace {

// Goes both to the backend and into the bridge script in build; the two must agree or page
// messages have no channel to arrive on.
constexpr const char* kChannel = "morvane";
// Commands that start with this go to framework_command; the rest go to the program's own handler.
constexpr const char* kFrameworkPrefix = "framework:";

// Both fields are held in lower case, so callers compare them with lowered strings and plain ==.
struct Origin {
  std::string scheme;
  std::string host;
};

std::optional<Origin> origin_of(const std::string& url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return std::nullopt;
  return Origin{platform::ascii_lowered(std::string(u->scheme())),
                platform::ascii_lowered(std::string(u->encoded_host()))};
}

// Gives 32 hex digits, 4 random bits each, so 128 bits in all. The digits need no escaping inside
// the script that carries them.
std::string random_key() {
  std::random_device rd;
  std::string key;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) key.push_back(kHex[rd() % 16]);
  return key;
}

// Text that is not UTF-8 goes out replaced rather than failing the writer.
template <class Json>
std::string dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A success reads {"ok":true,"value":...} and a failure {"ok":false,"error":...}. The ordered type
// keeps "ok" in front.
std::string envelope(bool ok, const nlohmann::ordered_json& value) {
  nlohmann::ordered_json e = nlohmann::ordered_json::object();
  e["ok"] = ok;
  e[ok ? "value" : "error"] = value;
  return dump(e);
}

// Blocks until the program ends, which is why shell_execute calls it on a thread of its own. argv
// must hold at least the program. A non-zero exit code is still a success here; only a failed
// start is an error.
std::expected<ShellOutput, std::string> run_captured(const std::vector<std::string>& argv) {
  auto out = platform::run_and_capture(argv[0], {argv.begin() + 1, argv.end()});
  if (!out) return std::unexpected("cannot start " + argv[0] + ": " + out.error().message());
  return ShellOutput{out->code, std::move(out->stdout_text), std::move(out->stderr_text)};
}

// Flattens the submenus into one list in menu order. Items without an id are left out, since
// nothing could refer to them.
nlohmann::json menu_json(const MenuBarSpec& menu) {
  nlohmann::json items = nlohmann::json::array();
  for (auto& sub : menu.submenus)
    for (auto& it : sub.items)
      if (!it.id.empty())
        items.push_back({{"id", it.id}, {"text", it.text}, {"enabled", it.enabled}});
  return items;
}

}  // namespace

// ---------------------------------------------------------------- Responder

struct Responder::Shared {
  // Set once in the constructor, before any copy of the responder can exist, and called at most
  // once.
  std::function<void(bool, nlohmann::ordered_json)> deliver;
  // Shared by all copies of a responder, so an answer given through one copy closes the others
  // too.
  std::atomic<bool> answered{false};
};

Responder::Responder(std::function<void(bool ok, nlohmann::ordered_json value)> deliver)
    : shared_(std::make_shared<Shared>()) {
  shared_->deliver = std::move(deliver);
}

void Responder::resolve(nlohmann::ordered_json value) const {
  // The exchange lets exactly one caller through, even when two threads answer at once; later
  // answers are dropped silently. The null test covers a responder that has been moved from.
  if (!shared_ || shared_->answered.exchange(true)) return;
  shared_->deliver(true, std::move(value));
}

void Responder::reject(std::string error) const {
  if (!shared_ || shared_->answered.exchange(true)) return;
  shared_->deliver(false, nlohmann::ordered_json(std::move(error)));
}

bool Responder::answered() const {
  return shared_ && shared_->answered.load();
}

// ---------------------------------------------------------------- access

PageAccess page_access(const Context& ctx, const std::vector<RemoteAccess>& scope,
                       const std::string& label, const std::string& page_url) {
  // A URL that does not parse gets no access at all, before any grant is looked at.
  auto o = origin_of(page_url);
  if (!o) return PageAccess::None;
  // The program's own pages have full access in any window, without a grant; the window label
  // matters only for remote pages.
  if (o->scheme == platform::ascii_lowered(ctx.asset_scheme) &&
      o->host == platform::ascii_lowered(ctx.asset_host))
    return PageAccess::CommandsAndFramework;
  PageAccess best = PageAccess::None;
  for (auto& grant : scope) {
    if (platform::ascii_lowered(grant.domain) != o->host || o->host.empty()) continue;
    // A grant without a scheme holds for any scheme on its host.
    if (grant.scheme && platform::ascii_lowered(*grant.scheme) != o->scheme) continue;
    if (std::find(grant.windows.begin(), grant.windows.end(), label) == grant.windows.end())
      continue;
    // Several grants can match one page, and the strongest wins whatever their order. This relies
    // on the enumerators of PageAccess rising from None through Commands to CommandsAndFramework.
    best = std::max(best,
                    grant.framework_api ? PageAccess::CommandsAndFramework : PageAccess::Commands);
  }
  return best;
}

// ---------------------------------------------------------------- Window

struct App::WindowRecord {
  // The last state the backend accepted, kept so that getters and snapshot can answer from any
  // thread without asking the backend. Read and written under mutex_.
  WindowConfig config;
  std::optional<MenuBarSpec> menu;
  // Starts as the resolved URL of the config and then follows the page through on_uri_changed;
  // config.url keeps the first one.
  std::string url;
  std::vector<int> icon_sizes;
  // Gathered by on_menu_event and dropped together with the record when the window is destroyed.
  std::vector<std::function<void(App&, const std::string&)>> menu_handlers;
};

// The pattern for the setters that keep a record: the backend acts first and the record follows
// only on success, so a refused change never shows up in title() or snapshot. The lookup may find
// nothing, since the window can be gone by then.
Window::Result Window::set_title(const std::string& title) const {
  return app_->on_main([=, this]() -> Result {
    if (auto r = app_->backend_->set_title(label_, title); !r) return r;
    std::lock_guard lock(app_->mutex_);
    if (auto it = app_->windows_.find(label_); it != app_->windows_.end())
      it->second->config.title = title;
    return {};
  });
}

Window::Result Window::show() const {
  return app_->on_main([=, this]() -> Result {
    if (auto r = app_->backend_->set_visible(label_, true); !r) return r;
    std::lock_guard lock(app_->mutex_);
    if (auto it = app_->windows_.find(label_); it != app_->windows_.end())
      it->second->config.visible = true;
    return {};
  });
}

Window::Result Window::hide() const {
  return app_->on_main([=, this]() -> Result {
    if (auto r = app_->backend_->set_visible(label_, false); !r) return r;
    std::lock_guard lock(app_->mutex_);
    if (auto it = app_->windows_.find(label_); it != app_->windows_.end())
      it->second->config.visible = false;
    return {};
  });
}

// Focus, minimize and unminimize pass straight through: no record is kept, so snapshot does not
// show them.
Window::Result Window::set_focus() const {
  return app_->on_main([=, this] { return app_->backend_->focus(label_); });
}

Window::Result Window::unminimize() const {
  return app_->on_main([=, this] { return app_->backend_->unminimize(label_); });
}

Window::Result Window::minimize() const {
  return app_->on_main([=, this] { return app_->backend_->minimize(label_); });
}

Window::Result Window::set_size(int width, int height) const {
  return app_->on_main([=, this]() -> Result {
    if (auto r = app_->backend_->set_size(label_, width, height); !r) return r;
    std::lock_guard lock(app_->mutex_);
    if (auto it = app_->windows_.find(label_); it != app_->windows_.end()) {
      it->second->config.width = width;
      it->second->config.height = height;
    }
    return {};
  });
}

Window::Result Window::set_min_size(int width, int height) const {
  return app_->on_main([=, this]() -> Result {
    if (auto r = app_->backend_->set_min_size(label_, width, height); !r) return r;
    std::lock_guard lock(app_->mutex_);
    if (auto it = app_->windows_.find(label_); it != app_->windows_.end()) {
      it->second->config.min_width = width;
      it->second->config.min_height = height;
    }
    return {};
  });
}

// A path such as "/settings" is put behind the asset origin first; other URLs go as given. The
// recorded URL is left alone here and changes when the backend reports the new address through
// on_uri_changed.
Window::Result Window::navigate(const std::string& url) const {
  std::string absolute = app_->resolve_url(url);
  return app_->on_main([=, this] { return app_->backend_->navigate(label_, absolute); });
}

Window::Result Window::eval(const std::string& script) const {
  return app_->on_main([=, this] { return app_->backend_->eval(label_, script); });
}

Window::Result Window::set_menu_item_enabled(const std::string& id, bool enabled) const {
  return app_->on_main([=, this]() -> Result {
    if (auto r = app_->backend_->set_menu_item_enabled(label_, id, enabled); !r) return r;
    std::lock_guard lock(app_->mutex_);
    // A window created without a menu has nothing to update. Each item that carries the id is
    // changed, in whichever submenu it sits.
    if (auto it = app_->windows_.find(label_); it != app_->windows_.end() && it->second->menu)
      for (auto& sub : it->second->menu->submenus)
        for (auto& item : sub.items)
          if (item.id == id) item.enabled = enabled;
    return {};
  });
}

Window::Result Window::set_menu_item_text(const std::string& id, const std::string& text) const {
  return app_->on_main([=, this]() -> Result {
    if (auto r = app_->backend_->set_menu_item_text(label_, id, text); !r) return r;
    std::lock_guard lock(app_->mutex_);
    if (auto it = app_->windows_.find(label_); it != app_->windows_.end() && it->second->menu)
      for (auto& sub : it->second->menu->submenus)
        for (auto& item : sub.items)
          if (item.id == id) item.text = text;
    return {};
  });
}

Window::Result Window::emit(const std::string& event, const nlohmann::ordered_json& payload) const {
  return app_->emit_to(label_, event, payload);
}

// An empty string stands for a window that no longer exists; title() does the same and
// is_visible() gives false.
std::string Window::url() const {
  std::lock_guard lock(app_->mutex_);
  auto it = app_->windows_.find(label_);
  return it == app_->windows_.end() ? std::string() : it->second->url;
}

bool Window::is_visible() const {
  std::lock_guard lock(app_->mutex_);
  auto it = app_->windows_.find(label_);
  return it != app_->windows_.end() && it->second->config.visible;
}

std::string Window::title() const {
  std::lock_guard lock(app_->mutex_);
  auto it = app_->windows_.find(label_);
  return it == app_->windows_.end() ? std::string() : it->second->config.title;
}

Window::Result Window::set_context_menu_filter(ContextMenuFilter filter) const {
  return app_->on_main(
      [=, this] { return app_->backend_->set_context_menu_filter(label_, filter); });
}

Window::Result Window::set_key_filter(KeyFilter filter) const {
  return app_->on_main([=, this] { return app_->backend_->set_key_filter(label_, filter); });
}

// Handlers add up rather than replace each other, and on_menu_item calls them in the order they
// were added. For an unknown window the handler is dropped.
void Window::on_menu_event(std::function<void(App&, const std::string&)> handler) const {
  std::lock_guard lock(app_->mutex_);
  if (auto it = app_->windows_.find(label_); it != app_->windows_.end())
    it->second->menu_handlers.push_back(std::move(handler));
}

// ---------------------------------------------------------------- App

App::App(Context ctx, std::unique_ptr<Backend> backend)
    : ctx_(std::move(ctx)), backend_(std::move(backend)), bridge_key_(random_key()) {
  // The executable's path in the program folder, as started. An update swaps
  // that folder: the running image then lives on in the removed old copy,
  // while this path names the program now installed.
  std::error_code ec;
  // With an error code the call does not throw; on failure the path is empty and restart_as falls
  // back to /proc/self/exe.
  program_path_ = std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

App::~App() = default;

std::string App::asset_origin() const {
  return ctx_.asset_scheme + "://" + ctx_.asset_host;
}

std::string App::resolve_url(const std::string& url_or_path) const {
  if (url_or_path.starts_with("/")) return asset_origin() + url_or_path;
  return url_or_path;
}

bool App::on_main_thread() const {
  return backend_->on_main_thread();
}

void App::post(std::function<void()> task) {
  backend_->post(std::move(task));
}

// Every backend change that must happen on the main thread comes through here. On that thread the
// operation runs at once, since posting and then waiting would block the very loop that has to run
// it. From other threads it is posted and awaited for up to ten seconds. Call it without holding
// mutex_, as the operations take that lock themselves.
App::Result App::on_main(std::function<Result()> op) {
  if (backend_->on_main_thread()) {
    Result r = op();
    // Comes after op has returned and given up its lock, because snapshot takes mutex_ too.
    state_changed();
    return r;
  }
  // Owned jointly with the posted task: if the wait below gives up first, a late run still has a
  // live promise to write to.
  auto done = std::make_shared<std::promise<Result>>();
  auto future = done->get_future();
  backend_->post([this, op = std::move(op), done] {
    done->set_value(op());
    state_changed();
  });
  // Giving up does not cancel the task. It stays posted and may still take effect after the caller
  // has seen the error.
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return std::unexpected("the main thread did not answer in time");
  return future.get();
}

bool App::has_window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::expected<Window, std::string> App::create_window(const WindowSpec& desc) {
  // Labels are the keys of windows_, so a second window with the same one would take over the
  // first one's record.
  if (has_window(desc.config.label))
    return std::unexpected("a window labelled " + desc.config.label + " exists");
  WindowSpec absolute = desc;
  absolute.config.url = resolve_url(desc.config.url);
  auto r = on_main([&]() -> Result {
    if (auto c = backend_->create_window(absolute); !c) return c;
    auto rec = std::make_shared<WindowRecord>();
    rec->config = absolute.config;
    rec->menu = absolute.menu;
    rec->url = absolute.config.url;
    // Asked for only now, as the icons belong to a window that must exist first.
    rec->icon_sizes = backend_->window_icon_sizes(absolute.config.label);
    std::lock_guard lock(mutex_);
    windows_[absolute.config.label] = std::move(rec);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  Window w(*this, desc.config.label);
  // The limit is applied only when both sides are given; a width without a height is ignored.
  if (desc.config.min_width && desc.config.min_height)
    if (auto m = w.set_min_size(*desc.config.min_width, *desc.config.min_height); !m)
      return std::unexpected(m.error());
  return w;
}

std::optional<Window> App::window(const std::string& label) {
  if (!has_window(label)) return std::nullopt;
  return Window(*this, label);
}

std::vector<std::string> App::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto& [label, rec] : windows_) out.push_back(label);
  return out;
}

// Builds the script on the calling thread, but checks access on the main thread just before
// delivery, so the page that counts is the one loaded by then. A page without access is skipped
// and the call still succeeds; an unknown label is an error.
App::Result App::emit_to(const std::string& label, const std::string& event,
                         const nlohmann::ordered_json& payload) {
  std::string script = detail::dispatch_script(event, dump(payload));
  return on_main([=, this]() -> Result {
    std::string url;
    {
      // The lock ends with this block because remote_access below takes mutex_ again.
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end()) return std::unexpected("no window labelled " + label);
      url = it->second->url;
    }
    // Events are for pages that may speak to the program at all.
    if (page_access(ctx_, remote_access(), label, url) == PageAccess::None) return {};
    return backend_->eval(label, script);
  });
}

App::Result App::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  // Listeners inside the program run first, on the calling thread, and get the payload as JSON
  // text.
  emit_native(event, dump(payload));
  Result result;
  for (auto& label : window_labels())
    if (auto r = emit_to(label, event, payload); !r && result) result = r;
  return result;
}

int App::listen_global(const std::string& event,
                       std::function<void(std::optional<std::string>)> handler) {
  std::lock_guard lock(mutex_);
  // Ids are handed out in rising order and are the only way to remove a listener again; unlisten
  // ignores an id it does not know.
  int id = next_listener_++;
  listeners_[id] = {event, std::move(handler)};
  return id;
}

void App::unlisten(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void App::emit_native(const std::string& event, std::optional<std::string> payload) {
  // Handlers are copied under the lock and called after it, so one may call listen_global or
  // unlisten. A listener removed during this round can still get the event.
  std::vector<std::function<void(std::optional<std::string>)>> targets;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, l] : listeners_)
      if (l.first == event) targets.push_back(l.second);
  }
  for (auto& t : targets) t(payload);
}

std::future<bool> App::dialog(const std::string& owner, DialogKind kind, DialogIcon icon,
                              const std::string& title, const std::string& text,
                              std::vector<std::string> labels) {
  // A promise cannot be copied, so the callback holds it through a shared pointer and stays
  // copyable. The backend must answer only once: a second set_value throws.
  auto done = std::make_shared<std::promise<bool>>();
  auto future = done->get_future();
  backend_->show_dialog(owner, kind, icon, title, text, labels,
                        [done](bool yes) { done->set_value(yes); });
  return future;
}

std::future<void> App::message_dialog(const std::string& owner, const std::string& title,
                                      const std::string& text) {
  auto answered = std::make_shared<std::shared_future<bool>>(
      dialog(owner, DialogKind::Message, DialogIcon::Information, title, text).share());
  // Turns the bool answer into a plain completion without a thread of its own. Being deferred, it
  // waits only when the caller calls get or wait; wait_for reports deferred and never ready.
  return std::async(std::launch::deferred, [answered] { answered->wait(); });
}

std::future<bool> App::ask_dialog(const std::string& owner, const std::string& title,
                                  const std::string& text, DialogIcon icon) {
  return dialog(owner, DialogKind::YesNo, icon, title, text);
}

std::future<bool> App::choice_dialog(const std::string& owner, const std::string& title,
                                     const std::string& text, const std::string& accept,
                                     const std::string& cancel) {
  return dialog(owner, DialogKind::YesNo, DialogIcon::Question, title, text, {accept, cancel});
}

App::Result App::notify(const std::string& title, const std::string& body) {
  return on_main([=, this] { return backend_->notify(title, body); });
}

App::Result App::set_tray(const TraySpec& desc) {
  return on_main([=, this]() -> Result {
    if (auto r = backend_->set_tray(desc); !r) return r;
    std::lock_guard lock(mutex_);
    // Stored only after the backend took it, so update_tray starts from the tray that is really
    // shown.
    tray_ = desc;
    return {};
  });
}

// Copies the current description, lets the caller change the copy and sends the whole of it again
// through set_tray. The change runs once, before this returns, which is why the setters below may
// capture their arguments by reference. Without a tray it is an error and the change is not
// called.
App::Result App::update_tray(const std::function<void(TraySpec&)>& change) {
  std::optional<TraySpec> desc;
  {
    std::lock_guard lock(mutex_);
    desc = tray_;
  }
  if (!desc) return std::unexpected("no tray");
  change(*desc);
  return set_tray(*desc);
}

App::Result App::set_tray_tooltip(const std::string& tooltip) {
  return update_tray([&](TraySpec& s) { s.tooltip = tooltip; });
}

App::Result App::set_tray_icon(const std::string& icon) {
  return update_tray([&](TraySpec& s) { s.icon = icon; });
}

App::Result App::set_tray_menu(std::vector<MenuItemSpec> items) {
  return update_tray([&](TraySpec& s) { s.items = std::move(items); });
}

bool App::tray_shown() const {
  return backend_->tray_shown();
}

void App::add_remote_access(RemoteAccess access) {
  std::lock_guard lock(mutex_);
  scope_.push_back(std::move(access));
}

// Returns a copy, so page_access can walk the grants without the lock.
std::vector<RemoteAccess> App::remote_access() const {
  std::lock_guard lock(mutex_);
  return scope_;
}

std::future<std::expected<ShellOutput, std::string>> App::shell_execute(
    const std::string& name, const std::vector<std::string>& args) {
  std::promise<std::expected<ShellOutput, std::string>> done;
  auto future = done.get_future();
  // The name and arguments are checked against the allow list before any thread starts, and what
  // runs is the argument list this check returns. A refusal comes back through a future that is
  // ready at once.
  auto argv = check_shell_request(ctx_.shell_allow_list, name, args, resource_dir());
  if (!argv) {
    done.set_value(std::unexpected(argv.error()));
    return future;
  }
  // Owns its arguments and its promise and does not touch the app. Unlike a future from
  // std::async, the one returned here does not block when the caller throws it away.
  std::thread([argv = std::move(*argv), done = std::move(done)]() mutable {
    done.set_value(run_captured(argv));
  }).detach();
  return future;
}

// Success means that the target passed the pattern; the outcome of the launch itself is not
// reported.
App::Result App::open(const std::string& target) {
  if (!open_target_allowed(ctx_.open_pattern, target))
    return std::unexpected("not allowed to open " + target);
  (void)platform::open_with_desktop(target);
  return {};
}

std::string App::webview_version() const {
  if (auto fake = test_hooks::webview_version()) return *fake;
  return backend_->webview_version();
}

int App::run() {
  backend_->run();
  return exit_status_.load();
}

void App::exit(int status) {
  // Stored before quit, so run() finds the status when the backend's loop returns.
  exit_status_ = status;
  backend_->quit();
}

void App::cleanup_before_exit() {
  // Only the first call does the work. The flag is up before a window goes, which also keeps
  // on_window_destroyed from calling quit when the last one is destroyed.
  if (cleaned_up_.exchange(true)) return;
  (void)on_main([this]() -> Result {
    // Walks a copy of the labels, since destroying windows takes their records out of windows_.
    for (auto& label : window_labels()) (void)backend_->destroy_window(label);
    (void)backend_->remove_tray();
    return {};
  });
}

namespace {

// This start's arguments, the program name first.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // Arguments are separated by NUL bytes and may be empty: "app\0--x\0\0" gives "app", "--x" and
  // "". Splitting this way keeps empty ones, so a restart passes on the same list.
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

void App::restart() {
  restart_as(own_arguments());
}

void App::restart_with(const std::vector<std::string>& arguments) {
  std::vector<std::string> args = own_arguments();
  // Keeps the program name alone. The minimum leaves the list empty when the command line could
  // not be read, instead of adding an empty name.
  args.resize(std::min<size_t>(args.size(), 1));
  args.insert(args.end(), arguments.begin(), arguments.end());
  restart_as(std::move(args));
}

// Replaces the process image and keeps the pid; it does not return. Windows and tray go first,
// because execv runs no destructors.
void App::restart_as(std::vector<std::string> args) {
  cleanup_before_exit();
  std::vector<char*> argv;
  // These pointers reach into args, which must not change from here on; execv also needs the null
  // pointer at the end.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Buffered output would be lost with the old image, so it is written out now.
  std::fflush(nullptr);
  std::error_code ec;
  // Tried first so that a restart after an update starts the newly installed program. execv
  // returns only on failure, and then the next line starts the image that is running now.
  if (!program_path_.empty() && std::filesystem::is_regular_file(program_path_, ec))
    ::execv(program_path_.c_str(), argv.data());
  ::execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  ::_exit(1);
}

// Holds mutex_ throughout, the backend's addition included, so the parts belong to one moment.
// Callers must not hold the lock already.
nlohmann::json App::snapshot() const {
  std::lock_guard lock(mutex_);
  nlohmann::json windows = nlohmann::json::object();
  for (auto& [label, rec] : windows_) {
    auto& c = rec->config;
    nlohmann::json w = {{"url", rec->url},
                        {"title", c.title},
                        {"visible", c.visible},
                        {"width", c.width},
                        {"height", c.height},
                        {"resizable", c.resizable},
                        {"always_on_top", c.always_on_top},
                        {"center", c.center}};
    // A limit that was never set appears as null rather than being left out; menu and tray do the
    // same.
    w["min_width"] = c.min_width ? nlohmann::json(*c.min_width) : nlohmann::json();
    w["min_height"] = c.min_height ? nlohmann::json(*c.min_height) : nlohmann::json();
    w["menu"] = rec->menu ? menu_json(*rec->menu) : nlohmann::json();
    w["icon"] = rec->icon_sizes;
    windows[label] = w;
  }
  nlohmann::json tray;
  if (tray_) {
    nlohmann::json items = nlohmann::json::array();
    for (auto& it : tray_->items)
      if (!it.id.empty())
        items.push_back({{"id", it.id}, {"text", it.text}, {"enabled", it.enabled}});
    tray = {{"icon", tray_->icon}, {"tooltip", tray_->tooltip}, {"items", items}};
  }
  nlohmann::json scope = nlohmann::json::array();
  for (auto& g : scope_)
    scope.push_back(
        {{"domain", g.domain}, {"windows", g.windows}, {"framework_api", g.framework_api}});
  nlohmann::json shown = {{"pid", static_cast<long>(::getpid())},
                          {"windows", windows},
                          {"tray", tray},
                          {"scope", scope}};
  backend_->add_to_snapshot(shown);
  return shown;
}

// Hands over a function instead of a finished snapshot, so the JSON is built only when the backend
// asks for it. Call it with mutex_ released.
void App::state_changed() {
  backend_->app_changed([this] { return snapshot(); });
}

// ---------------------------------------------------------------- BackendHost

void App::on_script_message(const std::string& label, const std::string& page_url, std::string body,
                            ScriptReply reply) {
  // Shared because the answer may be posted to the main thread and run after this call has
  // returned.
  auto shared_reply = std::make_shared<ScriptReply>(std::move(reply));
  Responder responder([this, shared_reply](bool ok, nlohmann::ordered_json value) {
    std::string text = envelope(ok, value);
    // A handler may answer from any thread, but the reply to the page is given on the main thread
    // only.
    if (backend_->on_main_thread())
      (*shared_reply)(text);
    else
      backend_->post([shared_reply, text] { (*shared_reply)(text); });
  });
  // The message may carry secrets (a sign-in record): no copy outlives the call.
  auto msg = nlohmann::json::parse(body, nullptr, false);
  platform::wipe(body);
  // A destructor does the wiping so that each early return below is covered as well.
  struct WipeOnReturn {
    nlohmann::json& value;
    ~WipeOnReturn() { wipe_strings(value); }
  } wipe_message{msg};
  if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string())
    return responder.reject("malformed bridge message");
  // build writes the same key into the bridge script, so a message without it did not come through
  // that script.
  if (!msg.contains("key") || msg["key"] != bridge_key_)
    return responder.reject("the bridge key does not match");
  // Judged by the URL that came with the message, not by the recorded one, which on_uri_changed
  // may not have updated yet.
  PageAccess access = page_access(ctx_, remote_access(), label, page_url);
  auto o = origin_of(page_url);
  if (access == PageAccess::None)
    return responder.reject("command access is not allowed for " +
                            (o ? o->scheme + "://" + o->host : page_url));
  InvokeRequest req{label, msg["cmd"].get<std::string>(), nlohmann::json::object(), page_url};
  if (auto args = msg.find("args"); args != msg.end()) req.args = std::move(*args);
  // Either level of access reaches the program's own commands; framework commands are handed the
  // level so that they can tell the two apart.
  if (req.command.starts_with(kFrameworkPrefix))
    return framework_command(req, access, std::move(responder));
  if (!invoke_) return responder.reject("command " + req.command + " not found");
  invoke_(*this, std::move(req), std::move(responder));
}

AssetResponse App::on_asset_request(const std::string& host, const std::string& path) {
  // Hosts are compared without regard to case. Another host gets the same 404 status as a missing
  // asset.
  if (platform::ascii_lowered(host) != platform::ascii_lowered(ctx_.asset_host))
    return {404, "text/plain", "not found", {}};
  auto asset = find_asset(ctx_.assets, path);
  if (!asset) return {404, "text/plain", asset.error(), {}};
  AssetResponse r{200, asset->mime, std::move(asset->body), {}};
  if (!ctx_.content_security_policy.empty()) {
    // HTML pages get a policy worked out from their own body, other assets the configured text as
    // it is. The body has already been moved into r, so it must be read from there.
    r.headers.emplace_back("Content-Security-Policy",
                           r.mime == "text/html"
                               ? policy_for_page(ctx_.content_security_policy, r.body)
                               : ctx_.content_security_policy);
  }
  return r;
}

bool App::on_navigation(const std::string& label, const std::string& url) {
  // Without a handler every navigation goes ahead.
  if (!navigation_) return true;
  return navigation_(*this, label, url);
}

void App::on_uri_changed(const std::string& label, const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    // emit_to decides by this URL whether a page may get events, so it has to follow each change
    // of page.
    if (auto it = windows_.find(label); it != windows_.end()) it->second->url = url;
  }
  state_changed();
}

// The handler can set close_prevented on the event, for example to hide the window instead; the
// result says whether the close may go on. Without a handler it may.
bool App::on_close_requested(const std::string& label) {
  WindowEvent ev{label, WindowEventKind::CloseRequested};
  if (window_event_) window_event_(*this, ev);
  state_changed();
  return !ev.close_prevented;
}

void App::on_window_destroyed(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    // Removed before the handler runs, so has_window(label) is already false inside it.
    windows_.erase(label);
    last = windows_.empty();
  }
  WindowEvent ev{label, WindowEventKind::Destroyed};
  if (window_event_) window_event_(*this, ev);
  state_changed();
  // Losing the last window ends the program, except during cleanup_before_exit, where a restart or
  // exit is already under way.
  if (last && !cleaned_up_) backend_->quit();
}

void App::on_menu_item(const std::string& label, const std::string& id) {
  // A copy, so a handler may add handlers or close its own window while the loop runs.
  std::vector<std::function<void(App&, const std::string&)>> handlers;
  {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) handlers = it->second->menu_handlers;
  }
  for (auto& h : handlers) h(*this, id);
}

void App::on_tray_event(const TrayEvent& event) {
  if (tray_event_) tray_event_(*this, event);
}

// ---------------------------------------------------------------- Builder

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(std::function<void(App&, WindowEvent&)> handler) {
  window_event_ = std::move(handler);
  return *this;
}
Builder& Builder::on_tray_event(std::function<void(App&, const TrayEvent&)> handler) {
  tray_event_ = std::move(handler);
  return *this;
}
Builder& Builder::on_navigation(
    std::function<bool(App&, const std::string&, const std::string&)> handler) {
  navigation_ = std::move(handler);
  return *this;
}
Builder& Builder::tray(TraySpec desc) {
  tray_ = std::move(desc);
  return *this;
}
Builder& Builder::setup(Setup setup) {
  setup_ = std::move(setup);
  return *this;
}

// Moves the handlers out, so a builder serves for one build. Any failing step ends it with that
// step's error, and the app is destroyed on the way out.
std::expected<std::unique_ptr<App>, std::string> Builder::build(Context ctx,
                                                                std::unique_ptr<Backend> backend) {
  std::unique_ptr<App> app(new App(std::move(ctx), test_hooks::script_backend(std::move(backend))));
  // Handlers and states are in place before init, because from then on the backend knows the app
  // and may call it.
  app->invoke_ = std::move(invoke_);
  app->window_event_ = std::move(window_event_);
  app->tray_event_ = std::move(tray_event_);
  app->navigation_ = std::move(navigation_);
  app->states_ = std::move(states_);

  BackendConfig cfg;
  cfg.app_name = app->ctx_.product_name;
  cfg.asset_scheme = app->ctx_.asset_scheme;
  cfg.asset_host = app->ctx_.asset_host;
  cfg.bridge_channel = kChannel;
  cfg.bridge_script = detail::bridge_script(kChannel, app->bridge_key_);
  if (auto automation = test_hooks::automation_window()) {
    cfg.automation = true;
    cfg.automation_window = *automation;
  }
  cfg.proxy = test_hooks::webview_proxy();
  cfg.trusted_cert_file = test_hooks::webview_cert_file();
  cfg.trusted_cert_host = test_hooks::webview_cert_host();
  for (const auto& name : app->ctx_.icons) {
    // An icon "icons/32.png" is matched with the asset "/icons/32.png". Other formats are skipped,
    // and one that does not decompress is left out without failing the build.
    if (!name.ends_with(".png")) continue;
    for (const auto& a : app->ctx_.icon_assets)
      if (a.path == "/" + name)
        if (auto png = brotli_decompress(a.brotli)) cfg.window_icons.push_back(std::move(*png));
  }
  // Has to come before the windows and the tray, which the backend creates.
  if (auto r = app->backend_->init(*app, cfg); !r) return std::unexpected(r.error());

  for (auto& w : app->ctx_.windows)
    if (auto r = app->create_window({w, std::nullopt}); !r) return std::unexpected(r.error());
  if (tray_)
    if (auto r = app->set_tray(*tray_); !r) return std::unexpected(r.error());
  // Runs last, so the setup step can already look up the configured windows and change the tray.
  if (setup_)
    if (auto r = setup_(*app); !r) return std::unexpected(r.error());
  app->state_changed();
  return app;
}

}  // namespace framework
