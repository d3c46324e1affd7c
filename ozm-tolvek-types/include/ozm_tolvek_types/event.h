// Structured events of the SDK: a level, a target (the emitting module's
// path), a message and named fields shown in their Debug form (debug.h).
// There is one process-wide sink, installed by the program; nothing is
// formatted unless the sink enables the event's level and target.
//
//   namespace ev = ozm_tolvek_types;
//   ev::event(ev::Level::Debug, "ozm_tolvek_runtime::client::orchestrator",
//             "encountered orchestrator error; continuing", ev::field("err", ev::ErrorContext{e}));
//   ev::event(ev::Level::Debug, target, [&] { return "will apply endpoint " + url; });
//                                     // a message built only when enabled
//
//   ev::Span span(ev::Level::Debug, target, "try_attempt", ev::field("attempt", n));
//   {
//     auto in = span.entered();        // an enter event now, an exit event at scope end
//     co_await ...;                    // the span travels with the operation, not the thread
//   }
//
// A span is a pair of events that carries its name and a process-unique id:
// coroutines change threads at every suspension, so no thread-local "current
// span" exists. Tests install `test_support::RecordingSink` (testing/recording_sink.h).
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ozm_tolvek_types/debug.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_tolvek_types {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };
std::string_view level_name(Level l);  // "TRACE" ... "ERROR"

enum class EventKind : std::uint8_t { Event, SpanEnter, SpanExit };

struct RecordedField {
  std::string name;
  std::string value;  // the Debug form
};

struct EventRecord {
  EventKind kind = EventKind::Event;
  Level level = Level::Info;
  std::string_view target;
  std::string message;  // the span's name for span events
  std::vector<RecordedField> fields;
  std::uint64_t span_id = 0;  // 0 for plain events
};

// Called from any thread at once; must be safe for that.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void record(const EventRecord& e) = 0;
  // The lowest level `enabled` may accept for any target while the sink is
  // installed, read once at its install: events below it are passed by
  // where they stand, without a call.
  virtual Level least_level() const { return Level::Trace; }
};

namespace detail {
inline std::atomic<EventSink*> g_event_sink{nullptr};
// Read inline at every event: the installed sink's least level, or above
// every level while there is none, so an event below it costs a load and a
// branch.
inline constexpr std::uint8_t kNoSinkLevel = 0xff;
inline std::atomic<std::uint8_t> g_least_level{kNoSinkLevel};
}  // namespace detail

// The sink must outlive every event; returns the one it replaces. nullptr
// turns events off.
EventSink* install_event_sink(EventSink* sink);
inline EventSink* event_sink() {
  return detail::g_event_sink.load(std::memory_order_acquire);
}

// Whether the installed sink, if any, may take events of the level.
inline bool level_may_pass(Level level) {
  return static_cast<std::uint8_t>(level) >= detail::g_least_level.load(std::memory_order_relaxed);
}

inline bool event_enabled(Level level, std::string_view target) {
  if (!level_may_pass(level)) [[likely]]
    return false;
  EventSink* s = event_sink();
  return s && s->enabled(level, target);
}

template <typename T>
struct Field {
  std::string_view name;
  const T& value;
};
// The value is borrowed: build fields in the same expression as the event.
template <typename T>
Field<T> field(std::string_view name, const T& value) {
  return Field<T>{name, value};
}

// A field value that is already text in its final form (not quoted).
struct Verbatim {
  std::string_view text;
};
inline void debug_fmt(DebugWriter& w, const Verbatim& v) {
  w.raw(v.text);
}

namespace detail {

template <typename T>
void add_field(std::vector<RecordedField>& out, const Field<T>& f) {
  out.push_back(RecordedField{std::string(f.name), to_debug(f.value)});
}

template <typename M>
std::string message_text(M&& m) {
  if constexpr (std::is_invocable_v<M>)
    return std::string(m());
  else
    return std::string(std::string_view(m));
}

// Out of line, so the caller keeps only the check for a sink.
template <typename M, typename... F>
[[gnu::noinline]] void record_event(EventSink* s, Level level, std::string_view target, M&& message,
                                    const Field<F>&... fields) {
  if (!s->enabled(level, target)) return;
  EventRecord e;
  e.level = level;
  e.target = target;
  e.message = message_text(std::forward<M>(message));
  e.fields.reserve(sizeof...(F));
  (add_field(e.fields, fields), ...);
  s->record(e);
}

}  // namespace detail

template <typename M, typename... F>
[[gnu::always_inline]] inline void event(Level level, std::string_view target, M&& message,
                                         const Field<F>&... fields) {
  if (!level_may_pass(level)) [[likely]]
    return;
  if (EventSink* s = event_sink())
    detail::record_event(s, level, target, std::forward<M>(message), fields...);
}

class Span {
 public:
  // Fields are formatted now, and only when the span is enabled.
  template <typename... F>
  Span(Level level, std::string_view target, std::string_view name, const Field<F>&... fields)
      : level_(level), target_(target), name_(name) {
    if (!event_enabled(level, target)) return;
    id_ = next_id();
    auto& own = fields_.emplace();
    own.reserve(sizeof...(F));
    (detail::add_field(own, fields), ...);
  }
  Span(Span&& o) noexcept
      : level_(o.level_),
        target_(o.target_),
        name_(o.name_),
        id_(std::exchange(o.id_, 0)),
        fields_(std::move(o.fields_)) {}
  Span& operator=(Span&&) = delete;

  // Enter and exit events carry the span's fields and id; a disabled span emits none.
  void enter() const {
    if (id_) [[unlikely]]
      emit(EventKind::SpanEnter);
  }
  void exit() const {
    if (id_) [[unlikely]]
      emit(EventKind::SpanExit);
  }
  std::uint64_t id() const { return id_; }

  class Entered {
   public:
    explicit Entered(const Span& s) : span_(&s) { s.enter(); }
    Entered(Entered&& o) noexcept : span_(std::exchange(o.span_, nullptr)) {}
    Entered& operator=(Entered&&) = delete;
    ~Entered() {
      if (span_) span_->exit();
    }

   private:
    const Span* span_;
  };
  [[nodiscard]] Entered entered() const { return Entered(*this); }

 private:
  static std::uint64_t next_id();
  void emit(EventKind kind) const;

  Level level_;
  std::string_view target_;
  std::string_view name_;
  std::uint64_t id_ = 0;
  // Only an enabled span has a list: a disabled one drops none.
  std::optional<std::vector<RecordedField>> fields_;
};

// A span entered while this lives, which may move into the coroutine that
// waits for the work it covers: one enter and one exit however it moves.
//
//   HeldSpan turn(Level::Debug, target, "load");
//   auto answer = source.ask();
//   if (!answer.is_ready()) return later(wait(std::move(turn), std::move(answer)));
//   turn.end();
class HeldSpan {
 public:
  template <typename... F>
  HeldSpan(Level level, std::string_view target, std::string_view name, const Field<F>&... fields)
      : span_(level, target, name, fields...) {
    span_.enter();
  }
  HeldSpan(HeldSpan&& o) noexcept : span_(std::move(o.span_)), in_(std::exchange(o.in_, false)) {}
  HeldSpan& operator=(HeldSpan&&) = delete;
  ~HeldSpan() { end(); }

  // The exit event now rather than at the end of its life.
  void end() {
    if (!in_) return;
    in_ = false;
    span_.exit();
  }

 private:
  Span span_;
  bool in_ = true;
};

}  // namespace ozm_tolvek_types
