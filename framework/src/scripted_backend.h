// A backend in front of another that keeps what the program showed beyond
// its windows (each dialog and notification), answers dialogs from a script
// and writes the app's whole state to a file on each change: how tests see
// and steer the real program. Only a test build makes one
// (test_hooks::script_backend); the app itself keeps none of this.
//
//   auto backend = framework::detail::ScriptedBackend::wrap(std::move(real),
//                                                           {"yes", "no"}, "state.json");
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/backend.h"

namespace framework::detail {

class ScriptedBackend final : public Backend {
 public:
  // Dialogs are answered from `answers` in turn, and "no" once they run out;
  // with no answers and no state file they go to `inner` as they are.
  ScriptedBackend(std::unique_ptr<Backend> inner, std::vector<std::string> answers,
                  std::optional<std::filesystem::path> state_file);

  Result init(BackendHost& host, const BackendConfig& config) override;
  void post(std::function<void()> task) override;
  bool on_main_thread() const override;
  void run() override;
  void quit() override;
  Result create_window(const WindowSpec& desc) override;
  Result destroy_window(const std::string& label) override;
  Result set_title(const std::string& label, const std::string& title) override;
  Result set_visible(const std::string& label, bool visible) override;
  Result focus(const std::string& label) override;
  Result unminimize(const std::string& label) override;
  Result minimize(const std::string& label) override;
  Result set_size(const std::string& label, int width, int height) override;
  Result set_min_size(const std::string& label, int width, int height) override;
  Result navigate(const std::string& label, const std::string& url) override;
  Result eval(const std::string& label, const std::string& script) override;
  Result set_menu_item_enabled(const std::string& label, const std::string& id,
                               bool enabled) override;
  Result set_menu_item_text(const std::string& label, const std::string& id,
                            const std::string& text) override;
  Result set_context_menu_filter(const std::string& label, ContextMenuFilter filter) override;
  Result set_key_filter(const std::string& label, KeyFilter filter) override;
  std::vector<int> window_icon_sizes(const std::string& label) const override;
  Result set_tray(const TraySpec& desc) override;
  Result remove_tray() override;
  bool tray_shown() const override;
  void show_dialog(const std::string& owner, DialogKind kind, DialogIcon icon,
                   const std::string& title, const std::string& text,
                   const std::vector<std::string>& labels, std::function<void(bool)> done) override;
  Result notify(const std::string& title, const std::string& body) override;
  std::string webview_version() const override;
  void add_to_snapshot(nlohmann::json& snapshot) const override;
  void app_changed(const std::function<nlohmann::json()>& snapshot) override;

 private:
  void write_state();

  std::unique_ptr<Backend> inner_;
  std::optional<std::filesystem::path> state_file_;
  bool scripted_;

  mutable std::mutex mutex_;  // guards everything below
  std::vector<std::string> answers_;
  nlohmann::json dialogs_ = nlohmann::json::array();
  nlohmann::json notifications_ = nlohmann::json::array();
  std::function<nlohmann::json()> snapshot_;
  std::mutex writing_;  // one state file write at a time
};

}  // namespace framework::detail
