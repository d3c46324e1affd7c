// A sink for tests: installs itself for its lifetime and records every event
// at or above its level, from any thread.
//
//   ozm_tolvek_types::test_support::RecordingSink sink;      // everything, Trace up
//   run_code();
//   auto ev = sink.find("will apply endpoint");         // first event with that message
//   EXPECT_EQ(ev->field("query"), "\"a=b\"");
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozm_tolvek_types/event.h"

namespace ozm_tolvek_types::test_support {

struct Recorded {
  EventKind kind;
  Level level;
  std::string target;
  std::string message;
  std::vector<RecordedField> fields;
  std::uint64_t span_id;

  // The Debug text of the field, or nullopt.
  std::optional<std::string> field(std::string_view name) const {
    for (const auto& f : fields)
      if (f.name == name) return f.value;
    return std::nullopt;
  }
};

class RecordingSink final : public EventSink {
 public:
  explicit RecordingSink(Level min = Level::Trace) : min_(min) {
    previous_ = install_event_sink(this);
  }
  ~RecordingSink() override { install_event_sink(previous_); }
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  bool enabled(Level level, std::string_view) const override { return level >= min_; }
  Level least_level() const override { return min_; }
  void record(const EventRecord& e) override {
    std::lock_guard lock(mutex_);
    events_.push_back(
        Recorded{e.kind, e.level, std::string(e.target), e.message, e.fields, e.span_id});
  }

  std::vector<Recorded> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::optional<Recorded> find(std::string_view message) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : events_)
      if (e.message == message) return e;
    return std::nullopt;
  }
  std::size_t count(std::string_view message) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.message == message;
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  Level min_;
  EventSink* previous_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Recorded> events_;
};

}  // namespace ozm_tolvek_types::test_support
