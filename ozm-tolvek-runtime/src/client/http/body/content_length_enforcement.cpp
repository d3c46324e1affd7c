/*
 * Checks that the body of a GET response has as many bytes as its content-length header promised.
 * The interceptor leaves a marker in the config bag before transmit, and before deserialization it
 * looks for that marker, parses the header and wraps the response body. The wrapper counts data
 * bytes as frames pass through and compares the total when the inner body ends. A missing,
 * repeated or unreadable header leaves the body unwrapped and does not fail the request.
 */
#include "ozm_tolvek_runtime/client/http/body/content_length_enforcement.h"

#include <expected>
#include <memory>

#include "ozm_tolvek_types/event.h"

namespace ozm_tolvek_runtime::client::http::body {

namespace api = ozm_tolvek_runtime_api;
namespace ev = ozm_tolvek_types;
using ozm_tolvek_types::BodyFrame;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::ConfigBag;
using ozm_tolvek_types::Poll;
using ozm_tolvek_types::SdkBody;

namespace {

// Digits only after one optional "+": no blanks, no sign, no overflow.
std::expected<std::uint64_t, BoxError> parse_content_length(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Catches a lone "+" as well as an empty value.
  if (digits.empty()) return std::unexpected(BoxError::text("content-length value is empty"));
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return std::unexpected(BoxError::text("content-length value is not a decimal number"));
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. The largest value,
    // 18446744073709551615, passes: with d = 5 the limit is 1844674407370955161, which n just
    // equals. A last digit of 6 lowers the limit to 1844674407370955160, and the value is refused.
    if (n > (UINT64_MAX - d) / 10)
      return std::unexpected(BoxError::text("content-length value is too large"));
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

void ContentLengthError::display(std::string& out) const {
  out += "Invalid Content-Length: Expected " + std::to_string(expected_) + " bytes but " +
         std::to_string(received_) + " bytes were received";
}

void ContentLengthError::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("ContentLengthError").field("expected", expected_).field("received", received_).finish();
}

Poll<BodyFrame> ContentLengthEnforcingBody::poll_frame(const ozm_tolvek_types::Waker& w) {
  auto p = inner_.poll_frame(w);
  if (p.is_pending()) return p;
  BodyFrame& f = p.value();
  // Frames without data and errors pass through uncounted; the header speaks of data bytes alone.
  if (f && *f && (*f)->is_data())
    bytes_received_ += std::get<ozm_tolvek_types::Bytes>((*f)->content).size();
  // An empty frame is the end of the body, and only there is the total known. With 10 bytes
  // expected, an end after 7 becomes an error, and so does an end after 12, though the surplus
  // bytes have already been handed on by then. An error from the inner body is not an end and is
  // returned as it is.
  if (!f && bytes_received_ != expected_length_)
    return Poll<BodyFrame>::ready(BodyFrame(
        std::unexpected(BoxError(ContentLengthError(expected_length_, bytes_received_)))));
  return p;
}

api::HookResult EnforceContentLengthInterceptor::read_before_transmit(api::BeforeTransmitRef ctx,
                                                                      const RC&,
                                                                      ConfigBag& bag) const {
  // Other methods stay unmarked. A HEAD response, for one, may state a length and carry no body,
  // which the count would reject.
  if (ctx.request().method == "GET")
    bag.interceptor_state().store_put(EnableContentLengthEnforcement{});
  return {};
}

api::HookResult EnforceContentLengthInterceptor::modify_before_deserialization(
    api::BeforeDeserializationMut ctx, const RC&, ConfigBag& bag) const {
  if (!bag.load<EnableContentLengthEnforcement>()) return {};
  api::Response& response = ctx.response();
  auto values = response.headers.get_all("content-length");
  if (values.empty()) {
    ev::event(ev::Level::Trace, kContentLengthTarget,
              "No content length header was set. Will not validate content length");
    return {};
  }
  // More than one header value is refused even when the values are equal, without trying to parse
  // them.
  auto expected = values.size() > 1
                      ? std::expected<std::uint64_t, BoxError>(std::unexpected(BoxError::text(
                            "Found multiple content length headers. This is invalid")))
                      : parse_content_length(values.front());
  if (!expected) {
    ev::event(ev::Level::Warn, kContentLengthTarget,
              "could not parse content length from content-length header. This header will be "
              "ignored",
              ev::field("err", expected.error()));
    return {};
  }
  std::uint64_t n = *expected;
  ev::event(ev::Level::Trace, kContentLengthTarget,
            "Wrapping response body in content-length enforcement.",
            ev::field("expected_length", n));
  // The length is captured by value, so the closure does not depend on this call's locals.
  response.body = SdkBody::map_preserving_contents(response.body.take(), [n](SdkBody inner) {
    return SdkBody::from_frames(std::make_unique<ContentLengthEnforcingBody>(std::move(inner), n));
  });
  return {};
}

EnforceContentLengthRuntimePlugin::EnforceContentLengthRuntimePlugin()
    : builder_("EnforceContentLength") {
  builder_.push_interceptor(api::SharedInterceptor(EnforceContentLengthInterceptor{}));
}

}  // namespace ozm_tolvek_runtime::client::http::body
