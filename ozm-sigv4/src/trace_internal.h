/*
 * Reads the shared trace sink; this acquire load pairs with the setter's release store.
 */
#pragma once

#include <atomic>

#include "ozm_sigv4/trace.h"

namespace ozm_sigv4::detail {

extern std::atomic<TraceSink> g_trace_sink;

inline TraceSink trace_sink() {
  return g_trace_sink.load(std::memory_order_acquire);
}

}  // namespace ozm_sigv4::detail
