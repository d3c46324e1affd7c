/*
 * Ends the process over a broken invariant, after giving the text to the installed handler or,
 * with none, to stderr. A handler that returns does not save the process, as abort follows.
 */
#include "ozm_tolvek_types/invariant.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ozm_tolvek_types {

namespace {
std::atomic<PanicHandler> g_handler{nullptr};
}

// Returns the handler it replaces, so a caller can put it back; null brings back the stderr
// message.
PanicHandler set_panic_handler(PanicHandler handler) {
  return g_handler.exchange(handler, std::memory_order_acq_rel);
}

void invariant(std::string_view text) {
  if (PanicHandler h = g_handler.load(std::memory_order_acquire)) {
    h(text);
  } else {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
  }
  std::abort();
}

}  // namespace ozm_tolvek_types
