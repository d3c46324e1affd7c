#include "ozm_lc_rs/error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ozm_lc_rs {
namespace {

void print_and_abort(std::string_view text, std::string_view detail) {
  if (detail.empty()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  } else {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(text.size()), text.data(),
                 static_cast<int>(detail.size()), detail.data());
  }
  std::fflush(stderr);
  std::abort();
}

std::atomic<FatalHandler> installed{nullptr};

}  // namespace

FatalHandler set_fatal_handler(FatalHandler handler) {
  FatalHandler before = installed.exchange(handler);
  return before != nullptr ? before : print_and_abort;
}

void fatal(std::string_view text, std::string_view detail) {
  FatalHandler handler = installed.load();
  (handler != nullptr ? handler : print_and_abort)(text, detail);
  // A handler that returns has not stopped the operation: nothing after a
  // fatal error may run.
  std::abort();
}

}  // namespace ozm_lc_rs
