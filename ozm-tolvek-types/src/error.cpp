/*
 * Boxes errors and prints an error together with its causes. BoxError forwards display, debug and
 * source to the error it holds, so the box adds no link of its own to the source chain.
 */
#include "ozm_tolvek_types/error.h"

#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_types {

BoxError::BoxError(std::unique_ptr<Error> e) : inner_(std::move(e)) {
  // Tests inner_, as e has been moved from by now.
  invariant_if(!inner_, "a boxed error holds an error");
}

BoxError BoxError::text(std::string message) {
  return BoxError(TextError(std::move(message)));
}

void BoxError::display(std::string& out) const {
  inner_->display(out);
}
void BoxError::debug(DebugWriter& w) const {
  inner_->debug(w);
}
const Error* BoxError::source() const {
  return inner_->source();
}

void write_error_with_sources(std::string& out, const Error& e) {
  e.display(out);
  // An error a with source b, whose source is c, prints as "a: b: c". The walk ends only at a null
  // source, so a chain must not loop.
  for (const Error* s = e.source(); s; s = s->source()) {
    out += ": ";
    s->display(out);
  }
}

std::string error_with_sources(const Error& e) {
  std::string out;
  write_error_with_sources(out, e);
  return out;
}

void debug_fmt(DebugWriter& w, const ErrorContext& c) {
  write_error_with_sources(w.out(), c.error);
  w.raw(" (");
  c.error.debug(w);
  w.raw(")");
}

}  // namespace ozm_tolvek_types
