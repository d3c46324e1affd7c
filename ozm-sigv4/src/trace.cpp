/*
 * Holds the shared trace sink, null until set, and publishes it with release order.
 */
#include "trace_internal.h"

namespace ozm_sigv4 {

namespace detail {
std::atomic<TraceSink> g_trace_sink{nullptr};
}

void set_trace_sink(TraceSink sink) {
  detail::g_trace_sink.store(sink, std::memory_order_release);
}

}  // namespace ozm_sigv4
