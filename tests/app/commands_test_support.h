// What the command tests share: a host that records the window, event and
// exit calls, a temporary HOME with the application's folders under it, and
// the log lines and telemetry events of the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_info.h"
#include "commands/host.h"
#include "commands/invoke.h"
#include "logging.h"
#include "managed_state.h"
#include "protocol.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "telemetry.h"

namespace cmdtest {

// A test sets the plain fields first to choose the answers, runs a command, then reads the
// recorded vectors. The overrides that record take the mutex, so calls from several threads cannot
// damage the vectors. url, main_window and serving are read without it, so they must be set before
// a call starts.
struct FakeHost : vorn::commands::CommandHost {
  std::mutex mutex;
  std::string url = "https://studio.us-west-2.morvanecloud.ozm.com/jobs";
  std::vector<std::string>
      calls;  // "minimize", "front", "connection-ui:<kind>", "refresh", "exit:<n>"
  std::vector<std::pair<std::string, std::string>> emitted;  // event, compact payload
  std::vector<std::pair<std::string, std::string>> emitted_to_main;
  std::vector<std::pair<std::string, std::string>> triggered;  // event, payload text
  // When set, emit_to_all and emit_to_main still record the event and only then return this text
  // as the failure, so a test can see the attempt as well as the reaction to it.
  std::optional<std::string> emit_error;
  std::vector<std::string> scripts;  // evaluated in the main window
  // Checked before the script is stored, unlike emit_error, so scripts holds only those whose
  // evaluation was reported as successful.
  std::optional<std::string> eval_error;
  std::vector<std::pair<std::string, std::optional<std::string>>> grants;  // host, scheme
  std::vector<std::pair<std::string, std::string>>
      dialogs;  // "ask:<title>" / "message:<title>", text
  bool main_window = true;
  // The answer to ask_dialog for every question; the default means the user declines.
  bool answer_yes = false;
  // What the IPC listener and the hand-over do to the application.
  std::shared_ptr<testsupport::RecordingApp> serving =
      std::make_shared<testsupport::RecordingApp>(std::filesystem::path());

  // Takes the mutex itself, and std::mutex is not recursive, so an override that already holds the
  // lock must push to calls directly instead of using this.
  void note(std::string c) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(c));
  }
  std::string main_window_url() override { return url; }
  void minimize_main_window() override { note("minimize"); }
  void bring_main_window_to_front() override { note("front"); }
  void update_connection_ui(const vorn::AggregateConfig& c) override {
    // The state is recorded as JSON text with its quotes: a default state gives
    // connection-ui:"Disconnected", and one connected to alpha gives
    // connection-ui:{"Connected":"alpha"}.
    note("connection-ui:" + vorn::to_json(c.runtime.connectionState).dump());
  }
  void refresh_ui_after_locale_change(const vorn::AggregateConfig&) override { note("refresh"); }
  std::expected<void, std::string> emit_to_all(const std::string& event,
                                               const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex);
    // ordered_json keeps the order in which keys were inserted, so a test that compares this text
    // also fixes the key order of the payload.
    emitted.emplace_back(event, payload.dump());
    if (emit_error) return std::unexpected(*emit_error);
    return {};
  }
  void trigger(const std::string& event, const std::string& payload) override {
    std::lock_guard lock(mutex);
    triggered.emplace_back(event, payload);
  }
  // Only records the status. The process goes on, so code that follows the call still runs under
  // test.
  void exit_app(int status) override { note("exit:" + std::to_string(status)); }
  std::expected<void, std::string> emit_to_main(const std::string& event,
                                                const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex);
    emitted_to_main.emplace_back(event, payload.dump());
    if (emit_error) return std::unexpected(*emit_error);
    return {};
  }
  std::expected<void, std::string> eval_in_main_window(const std::string& script) override {
    std::lock_guard lock(mutex);
    if (eval_error) return std::unexpected(*eval_error);
    scripts.push_back(script);
    return {};
  }
  void grant_main_window_access(const std::string& host,
                                const std::optional<std::string>& scheme) override {
    std::lock_guard lock(mutex);
    grants.emplace_back(host, scheme);
  }
  std::shared_ptr<vorn::protocol::ServingApp> serving_app() override { return serving; }
  bool has_main_window() override { return main_window; }
  bool ask_dialog(const std::string& title, const std::string& text) override {
    std::lock_guard lock(mutex);
    dialogs.emplace_back("ask:" + title, text);
    return answer_yes;
  }
  void message_dialog(const std::string& title, const std::string& text) override {
    std::lock_guard lock(mutex);
    dialogs.emplace_back("message:" + title, text);
  }

  // Returns a copy made under the lock, so a test may look through it while a command is still
  // adding calls.
  std::vector<std::string> snapshot_calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// A temporary HOME (HOME_DIR_OVERRIDE too) with XDG folders inside it, a
// log file, an empty telemetry buffer, and the three managed states.
class CommandTest : public ::testing::Test {
 protected:
  CommandTest()
      : home_("HOME", dir_.path().string()),
        override_("HOME_DIR_OVERRIDE", std::nullopt),
        config_home_("XDG_CONFIG_HOME", (dir_.path() / ".config").string()),
        data_home_("XDG_DATA_HOME", (dir_.path() / ".local/share").string()),
        config_dir_("CONFIG_DIR_OVERRIDE", std::nullopt) {}

  void SetUp() override {
    logger_ = std::make_shared<vorn::QueueLogger>(dir_ / "test.log");
    vorn::flush_queue_logger(*logger_);
    vorn::install_logger(logger_);
    {
      // The buffer is reached through a free function, not through the fixture, so events left by
      // an earlier test would otherwise turn up in event_names. The inner block releases the lock
      // before the states are built.
      auto t = vorn::lock_telemetry();
      t->buffer.clear();
    }
    ctx_.host = host_;
    ctx_.config = std::make_shared<vorn::ConfigState>();
    // Must stay the same path as settings_path() returns, since tests look there for what the
    // commands wrote.
    ctx_.config->value.runtime.configFilePath = dir_.path() / ".config" / "settings.json";
    ctx_.credentials =
        std::make_shared<vorn::LocalCredentialsState>(platform::runtime().executor());
    ctx_.handler = std::make_shared<vorn::HandlerState>();
  }
  // Uninstalls the logger while logger_ and the folder with its log file still exist; members are
  // destroyed only after TearDown.
  void TearDown() override { vorn::install_logger(nullptr); }

  vorn::AggregateConfig& cfg() { return ctx_.config->value; }
  std::filesystem::path home() const { return dir_.path(); }
  std::filesystem::path settings_path() const { return dir_.path() / ".config" / "settings.json"; }
  std::filesystem::path credentials_path(const std::string& profile) const {
    return dir_.path() / ".local/share" / std::string(vorn::kAppIdentifier) /
           ("credentials_" + profile + ".json");
  }
  std::string log_text() { return testsupport::read_file(dir_ / "test.log"); }

  // Names of the telemetry events recorded so far, and the error messages.
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    auto t = vorn::lock_telemetry();
    for (auto& m : t->buffer) out.push_back(m.event.name);
    return out;
  }
  std::vector<std::string> error_messages() {
    std::vector<std::string> out;
    auto t = vorn::lock_telemetry();
    // The details are themselves JSON text and are parsed here. An event without a message adds an
    // empty string, so an empty result means that no such event was recorded at all.
    for (auto& m : t->buffer)
      if (m.event.name == "com.zentari.rum.js_error_event")
        out.push_back(nlohmann::json::parse(m.event.details).value("message", ""));
    return out;
  }

  // Runs one call through the dispatch and waits for its answer.
  vorn::commands::Answer call(const std::string& name, nlohmann::json args) {
    std::promise<vorn::commands::Answer> p;
    auto f = p.get_future();
    // The shared_ptr makes the callback copyable and keeps the promise alive if the answer arrives
    // after the wait below has given up and this function has returned. The future was taken
    // before the move and stays tied to the same state.
    auto shared = std::make_shared<std::promise<vorn::commands::Answer>>(std::move(p));
    vorn::commands::dispatch(ctx_, name, std::move(args), [shared](vorn::commands::Answer a) {
      // A promise accepts one value; a second answer to the same call would throw
      // std::future_error here.
      shared->set_value(std::move(a));
    });
    // The limit turns a command that never answers into a failed test instead of a hanging run.
    // The error returned afterwards lets the test reach its own checks.
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << name << " gave no answer";
      return std::unexpected(std::string("no answer"));
    }
    return f.get();
  }

  // Declared before the environment members because members are built in declaration order and
  // their initialisers read its path. Destruction runs the other way, so the variables are
  // released before the folder.
  testsupport::TempDir dir_;
  testsupport::ScopedEnv home_, override_, config_home_, data_home_, config_dir_;
  std::shared_ptr<vorn::QueueLogger> logger_;
  // Shared with ctx_ in SetUp, so what the commands record there is what the test reads here.
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  vorn::commands::CommandContext ctx_;
};

}  // namespace cmdtest
