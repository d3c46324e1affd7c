// The SDK's one fatal path, for states its own code can never reach: a value
// an earlier step must have stored, a builder every caller fills. Input from
// outside never gets here; it gets an error value.
//
//   const Request* r = ctx.request();
//   if (!r) ozm_tolvek_types::invariant("set during serialization");
//   ozm_tolvek_types::invariant_if(!ok, "typechecked");
//
// The text goes to the program's panic handler when one is installed (the
// application logs and reports it), otherwise to stderr; then the process
// aborts. A handler that returns still ends in the abort.
#pragma once

#include <string_view>

namespace ozm_tolvek_types {

using PanicHandler = void (*)(std::string_view text);

// Returns the handler it replaces; nullptr restores the stderr path.
PanicHandler set_panic_handler(PanicHandler handler);

[[noreturn]] void invariant(std::string_view text);

inline void invariant_if(bool broken, std::string_view text) {
  if (broken) invariant(text);
}

}  // namespace ozm_tolvek_types
