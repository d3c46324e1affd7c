#include "ozm_tolvek_types/event.h"

namespace ozm_tolvek_types {

namespace {
std::atomic<std::uint64_t> g_next_span{1};
}  // namespace

std::string_view level_name(Level l) {
  switch (l) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "?";
}

EventSink* install_event_sink(EventSink* sink) {
  // Every level passes to the sink's own check while the sink changes, so
  // no event is lost to the other sink's least level.
  detail::g_least_level.store(static_cast<std::uint8_t>(Level::Trace), std::memory_order_relaxed);
  EventSink* previous = detail::g_event_sink.exchange(sink, std::memory_order_acq_rel);
  detail::g_least_level.store(
      sink ? static_cast<std::uint8_t>(sink->least_level()) : detail::kNoSinkLevel,
      std::memory_order_relaxed);
  return previous;
}

std::uint64_t Span::next_id() {
  return g_next_span.fetch_add(1, std::memory_order_relaxed);
}

void Span::emit(EventKind kind) const {
  if (id_ == 0) return;
  EventSink* s = event_sink();
  if (!s || !s->enabled(level_, target_)) return;
  EventRecord e;
  e.kind = kind;
  e.level = level_;
  e.target = target_;
  e.message = std::string(name_);
  e.fields = *fields_;
  e.span_id = id_;
  s->record(e);
}

}  // namespace ozm_tolvek_types
