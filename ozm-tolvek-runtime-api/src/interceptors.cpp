/*
 * Gives interceptor hooks typed access to the request, response or output held by the shared
 * context. Each accessor asks the context for a pointer and turns it into a reference, so a hook
 * need not test for a missing part. The views differ in which parts they expose and in whether
 * these may be changed.
 */
#include "ozm_tolvek_runtime_api/interceptors.h"

namespace ozm_tolvek_runtime_api {

namespace {
// Relies on invariant not returning, since the pointer is dereferenced right after it. The text in
// `what` states the condition that should have held.
template <typename T>
T& present(T* p, std::string_view what) {
  if (!p) ozm_tolvek_types::invariant(what);
  return *p;
}
}  // namespace

// The runners make each view only in a phase that has its part, so a miss
// here is the orchestrator's own fault.
const Input& BeforeSerializationRef::input() const {
  return present(c_.input(), "input is present before serialization");
}
// Const covers only the view: the input it refers to stays writable.
Input& BeforeSerializationMut::input() const {
  return present(c_.input_mut(), "input is present before serialization");
}
const Request& BeforeTransmitRef::request() const {
  return present(c_.request(), "request is present before transmit");
}
Request& BeforeTransmitMut::request() const {
  return present(c_.request_mut(), "request is present before transmit");
}
const Response& BeforeDeserializationRef::response() const {
  return present(c_.response(), "response is present before deserialization");
}
Response& BeforeDeserializationMut::response() const {
  return present(c_.response_mut(), "response is present before deserialization");
}
const Response& AfterDeserializationRef::response() const {
  return present(c_.response(), "response is present after deserialization");
}
const OutputOrError& AfterDeserializationRef::output_or_error() const {
  return present(c_.output_or_error(), "output or error is present after deserialization");
}

void SharedInterceptor::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.raw("SharedInterceptor { interceptor: ");
  inner_->debug(w);
  w.raw(" }");
}

}  // namespace ozm_tolvek_runtime_api
