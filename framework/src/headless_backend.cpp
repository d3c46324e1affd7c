/*
 * Implements a window backend with no display, keeping windows as records in a map and reporting
 * to the BackendHost. init must come first, since it stores the host that later calls use. Work
 * meant for the main loop goes through post into a queue that run or drain empties; simulated page
 * messages, close requests, menu picks and tray events take that path. Others, such as navigate
 * and fetch, call the host directly on the calling thread.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "framework/headless.h"

namespace framework {
namespace {

// mutex_ guards the task queue, quit_ and the recorded scripts and filters of a window. Tasks and
// filters are called with it released, because it is not recursive and they may call back into
// this object.
class Headless final : public HeadlessBackend {
 public:
  Result init(BackendHost& host, const BackendConfig& config) override {
    host_ = &host;
    config_ = config;
    main_ = std::this_thread::get_id();
    return {};
  }

  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    cv_.notify_all();
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  void run() override {
    // The loop may run on another thread than init did, so the main thread is set again here.
    main_ = std::this_thread::get_id();
    while (true) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
        // Quitting waits for the queue to empty, so tasks posted before quit still run, as do
        // those they post in turn. Clearing the flag lets run be called again.
        if (tasks_.empty() && quit_) {
          quit_ = false;
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  void quit() override {
    std::lock_guard lock(mutex_);
    quit_ = true;
    cv_.notify_all();
  }

  // Runs queued tasks on the calling thread until none are left, including ones added meanwhile.
  // Unlike run it does not wait for work and ignores quit_.
  void drain() override {
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  Result create_window(const WindowSpec& desc) override {
    if (windows_.contains(desc.config.label))
      return std::unexpected("window exists: " + desc.config.label);
    windows_[desc.config.label] = {desc, desc.config.url, {}};
    return {};
  }
  Result destroy_window(const std::string& label) override {
    if (windows_.erase(label) == 0) return missing(label);
    // The record is gone before the host hears of it, so a callback that looks the window up finds
    // none.
    host_->on_window_destroyed(label);
    return {};
  }
  // Like the setters just below, this drops the value and only reports whether the label exists.
  Result set_title(const std::string& label, const std::string&) override { return check(label); }
  Result set_visible(const std::string& label, bool) override { return check(label); }
  Result focus(const std::string& label) override { return check(label); }
  Result unminimize(const std::string& label) override { return check(label); }
  Result minimize(const std::string& label) override { return check(label); }
  Result set_size(const std::string& label, int, int) override { return check(label); }
  Result set_min_size(const std::string& label, int, int) override { return check(label); }
  Result navigate(const std::string& label, const std::string& url) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return missing(label);
    // A refusal by the host still counts as success, but the URL stays and no change is reported.
    if (!host_->on_navigation(label, url)) return {};
    it->second.url = url;
    host_->on_uri_changed(label, url);
    return {};
  }
  Result eval(const std::string& label, const std::string& script) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return missing(label);
    std::lock_guard lock(mutex_);
    // Nothing executes the script; it is stored for evaluated to return.
    it->second.scripts.push_back(script);
    return {};
  }
  Result set_menu_item_enabled(const std::string& label, const std::string&, bool) override {
    return check(label);
  }
  Result set_menu_item_text(const std::string& label, const std::string&,
                            const std::string&) override {
    return check(label);
  }
  Result set_context_menu_filter(const std::string& label, ContextMenuFilter filter) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return missing(label);
    std::lock_guard lock(mutex_);
    it->second.context_menu = std::move(filter);
    return {};
  }
  Result set_key_filter(const std::string& label, KeyFilter filter) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return missing(label);
    std::lock_guard lock(mutex_);
    it->second.keys = std::move(filter);
    return {};
  }
  // Read from the PNG headers: what a window system that loaded them shows.
  std::vector<int> window_icon_sizes(const std::string&) const override {
    std::vector<int> sizes;
    for (const auto& png : config_.window_icons) {
      static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
      // An icon without a full PNG start is skipped, so the result can be shorter than
      // window_icons. The 24 bytes are the 8-byte signature, the chunk length and type, then width
      // and height.
      if (png.size() < 24 || !png.starts_with(kSignature) || png.compare(12, 4, "IHDR") != 0)
        continue;
      auto byte = [&](size_t i) { return static_cast<unsigned char>(png[i]); };
      // The width is big-endian: bytes 0, 0, 1, 0 give 256.
      sizes.push_back(static_cast<int>(byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19)));
    }
    return sizes;
  }

  Result set_tray(const TraySpec&) override {
    has_tray_ = true;
    return {};
  }
  Result remove_tray() override {
    has_tray_ = false;
    return {};
  }
  bool tray_shown() const override { return has_tray_ && tray_host_; }
  void set_tray_host(bool present) override {
    // exchange returns the old value, so HostGone is sent only on a change from present to absent
    // while a tray is set; repeating false sends nothing.
    if (tray_host_.exchange(present) && !present && has_tray_)
      post([this] { host_->on_tray_event({TrayEventKind::HostGone, ""}); });
  }
  void show_dialog(const std::string&, DialogKind, DialogIcon, const std::string&,
                   const std::string&, const std::vector<std::string>&,
                   std::function<void(bool)> done) override {
    done(false);
  }
  Result notify(const std::string&, const std::string&) override { return {}; }
  // Stands in for a supported engine.
  std::string webview_version() const override { return "2.40.0"; }

  std::future<std::string> send_script_message(const std::string& label,
                                               std::string body) override {
    // std::function needs a copyable callable and a promise only moves, so it is shared. The
    // future completes only once the queue runs; waiting for it on the loop's own thread would
    // block for good.
    auto done = std::make_shared<std::promise<std::string>>();
    auto future = done->get_future();
    post([this, label, body = std::move(body), done]() mutable {
      auto it = windows_.find(label);
      if (it == windows_.end()) return done->set_value("");
      host_->on_script_message(
          label, it->second.url, std::move(body),
          [done](std::string envelope) { done->set_value(std::move(envelope)); });
    });
    return future;
  }
  std::vector<std::string> evaluated(const std::string& label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? std::vector<std::string>{} : it->second.scripts;
  }
  std::string bridge_script() override { return config_.bridge_script; }
  std::future<bool> request_close(const std::string& label) override {
    auto done = std::make_shared<std::promise<bool>>();
    auto future = done->get_future();
    post([this, label, done] {
      bool close = host_->on_close_requested(label);
      // The window is destroyed before the future is fulfilled, so a waiter that sees true finds
      // it gone.
      if (close) (void)destroy_window(label);
      done->set_value(close);
    });
    return future;
  }
  void select_menu_item(const std::string& label, const std::string& id) override {
    post([this, label, id] { host_->on_menu_item(label, id); });
  }
  void tray_event(const TrayEvent& event) override {
    post([this, event] { host_->on_tray_event(event); });
  }
  std::vector<std::string> context_menu(const std::string& label,
                                        std::vector<std::string> names) override {
    ContextMenuFilter filter;
    {
      std::lock_guard lock(mutex_);
      if (auto it = windows_.find(label); it != windows_.end()) filter = it->second.context_menu;
    }
    if (!filter) return names;
    auto remove = filter(names);
    // Erasing shifts later entries, so indexes go from high to low without repeats: with a, b, c,
    // d, removing 1, 3, 1 becomes 3, 1 and leaves a, c. A second 1 would also take c.
    std::sort(remove.begin(), remove.end(), std::greater<>());
    remove.erase(std::unique(remove.begin(), remove.end()), remove.end());
    for (std::size_t i : remove)
      if (i < names.size()) names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
    return names;
  }
  bool key_stopped(const std::string& label, const KeyPress& key) override {
    KeyFilter filter;
    {
      std::lock_guard lock(mutex_);
      if (auto it = windows_.find(label); it != windows_.end()) filter = it->second.keys;
    }
    // An unknown window or an unset filter means the key is not stopped.
    return filter && filter(key);
  }
  AssetResponse fetch(const std::string& host, const std::string& path) override {
    return host_->on_asset_request(host, path);
  }

 private:
  // create_window fills this by position, so the first members must keep their order; the filters
  // start empty.
  struct WindowState {
    WindowSpec desc;
    std::string url;
    std::vector<std::string> scripts;
    ContextMenuFilter context_menu;
    KeyFilter keys;
  };
  Result check(const std::string& label) const {
    return windows_.contains(label) ? Result{} : missing(label);
  }
  static Result missing(const std::string& label) {
    return std::unexpected("no window labelled " + label);
  }

  // Not owned; null until init.
  BackendHost* host_ = nullptr;
  BackendConfig config_;
  std::thread::id main_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::map<std::string, WindowState> windows_;
  // The tray flags are atomic because they are used without taking mutex_.
  std::atomic<bool> has_tray_ = false;
  std::atomic<bool> tray_host_ = true;
};

}  // namespace

std::unique_ptr<HeadlessBackend> make_headless_backend() {
  return std::make_unique<Headless>();
}

}  // namespace framework
