// A serving application that records what the IPC listener asks of it.
//
//   testsupport::RecordingApp app(dir);
//   ... a peer sends BringToForeground ...
//   EXPECT_THAT(app.until("front"), ElementsAre("front"));
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "managed_state.h"
#include "protocol.h"

namespace testsupport {

// Turns each action asked of the app into a text record instead of carrying it out, so a test can
// check what was asked and in what order. Actions go through add(), which appends under mutex_ and
// wakes until(), so they may come from a thread other than the test's. Requests for the config or
// the data folder are answered but leave no record.
class RecordingApp : public vorn::protocol::ServingApp {
 public:
  explicit RecordingApp(std::filesystem::path dir)
      : dir_(std::move(dir)), config_(std::make_shared<vorn::ConfigState>()) {}

  void bring_main_window_to_front() override { add("front"); }
  void eval_in_main_window(const std::string& script) override { add("eval " + script); }
  void minimize_main_window() override { add("minimize"); }
  std::shared_ptr<vorn::ConfigState> config() override { return config_; }
  std::optional<std::filesystem::path> local_data_dir() override { return dir_; }
  void exit(int status) override { add("exit " + std::to_string(status)); }
  void exit_without_telemetry(int status) override {
    add("exit-without-telemetry " + std::to_string(status));
  }

  // Waits until `what` has been recorded; the records so far, which it ends.
  std::vector<std::string> until(const std::string& what,
                                 std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first sleep, so a record made before the call counts.
    bool seen = cv_.wait_for(lock, limit, [&] {
      return std::find(records_.begin(), records_.end(), what) != records_.end();
    });
    EXPECT_TRUE(seen) << "never recorded: " << what;
    auto out = records_;
    // Reached on a timeout too, since EXPECT_TRUE does not return. A second until("front")
    // therefore needs a new "front".
    records_.clear();
    return out;
  }
  std::vector<std::string> records() {
    std::lock_guard lock(mutex_);
    // Copied under the lock and, unlike until(), left in place.
    return records_;
  }
  // Refers into the state config() shares; mutex_ guards only records_.
  vorn::RuntimeConfig& runtime() { return config_->value.runtime; }

 private:
  void add(std::string r) {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(r));
    cv_.notify_all();
  }
  std::filesystem::path dir_;
  std::shared_ptr<vorn::ConfigState> config_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> records_;
};

}  // namespace testsupport
