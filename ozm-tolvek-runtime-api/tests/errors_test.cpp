/*
 * Pins the exact wording of the runtime's errors, and then the behaviour of connection metadata
 * and its capture handle. Most error checks compare three views: an error's own text, that text
 * joined with its sources by colons, and its debug form. Changing a message or a field name in the
 * library therefore breaks a test here on purpose. The connection tests also check log events, the
 * order of logging and callback, and that copies of a capture handle share one loader.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ozm_tolvek_runtime_api/client/errors.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

using namespace ozm_tolvek_runtime_api;
using namespace std::chrono_literals;
using ozm_tolvek_types::error_with_sources;
using ozm_tolvek_types::ErrorContext;
using ozm_tolvek_types::to_debug;

namespace errors_test {
// Its display and debug texts differ, so an expected string shows which of the two was used. Io
// below works the same way.
class Modeled final : public Error {
 public:
  void display(std::string& out) const override { out += "AccessDenied"; }
  void debug(DebugWriter& w) const override { w.raw("Modeled"); }
};
class Io final : public Error {
 public:
  void display(std::string& out) const override { out += "connection reset"; }
  void debug(DebugWriter& w) const override { w.raw("Io"); }
};
}  // namespace errors_test
using errors_test::Io;
using errors_test::Modeled;

TEST(TolvekErrorTexts, SdkErrorAndChains) {
  using E = SdkError<Modeled>;
  // The first text must be the error's own message alone; the second adds each source in turn.
  auto check = [](const E& e, const char* display, const char* chain) {
    EXPECT_EQ(e.to_string(), display);
    EXPECT_EQ(error_with_sources(e), chain);
  };
  check(E::construction_failure(BoxError::text("no region")), "failed to construct request",
        "failed to construct request: no region");
  check(E::timeout_error(BoxError::text("timed out")), "request has timed out",
        "request has timed out: timed out");
  check(E::response_error(BoxError::text("bad json"), Response{}), "response error",
        "response error: bad json");
  // Three levels deep: the dispatch failure wraps a connector error, which wraps Io, so the chain
  // reads "dispatch failure", "timeout", "connection reset".
  E dispatch = E::dispatch_failure(ConnectorError::timeout(Io{}));
  check(dispatch, "dispatch failure", "dispatch failure: timeout: connection reset");
  E service = E::service_error(Modeled{}, Response{});
  check(service, "service error", "service error: AccessDenied");
  // Debug output through ErrorContext gives the readable chain first and the full structure after
  // it in parentheses.
  EXPECT_EQ(
      to_debug(ErrorContext{dispatch}),
      "dispatch failure: timeout: connection reset (DispatchFailure(DispatchFailure { source: "
      "ConnectorError { kind: Timeout, source: Io, connection: Unknown } }))");
  EXPECT_NE(service.as_service_error(), nullptr);
  EXPECT_NE(service.raw_response(), nullptr);
  EXPECT_TRUE(dispatch.as_dispatch_failure()->is_timeout());
}

TEST(TolvekErrorTexts, ConnectorKinds) {
  // The error kind does not show in the display text, which is just "other"; it is reachable
  // through as_other and visible in the debug form.
  auto other = ConnectorError::other(Io{}, ozm_tolvek_types::ErrorKind::ThrottlingError);
  EXPECT_EQ(other.to_string(), "other");
  EXPECT_EQ(other.as_other(), ozm_tolvek_types::ErrorKind::ThrottlingError);
  EXPECT_EQ(ConnectorError::user(Io{}).to_string(), "user error");
  EXPECT_EQ(ConnectorError::io(Io{}).to_string(), "io error");
  EXPECT_TRUE(ConnectorError::io(Io{}).is_io());
  EXPECT_EQ(
      to_debug(other),
      "ConnectorError { kind: Other(Some(ThrottlingError)), source: Io, connection: Unknown }");
  // The connection state is Unknown until with_connection supplies one, and only the debug form
  // shows the difference.
  auto never = ConnectorError::io(Io{}).with_connection(ConnectorError::NeverConnected{});
  EXPECT_EQ(to_debug(never), "ConnectorError { kind: Io, source: Io, connection: NeverConnected }");
}

TEST(TolvekErrorTexts, RetryActions) {
  using ozm_tolvek_types::ErrorKind;
  EXPECT_EQ(RetryAction::no_action_indicated().to_string(), "no action indicated");
  EXPECT_EQ(RetryAction::retry_forbidden().to_string(), "retry forbidden");
  // The doubled word is expected: the kind's own text is "transient error" and the action adds
  // "error" after it. The delay part appears only when a delay is given.
  EXPECT_EQ(RetryAction::retryable_error(ErrorKind::TransientError, 2s).to_string(),
            "retry transient error error after 2s");
  EXPECT_EQ(RetryAction::retryable_error(ErrorKind::ServerError).to_string(),
            "retry server error error");
  // A delay below one second is written in milliseconds, so 500ms is not rounded to seconds.
  EXPECT_EQ(RetryAction::retryable_error(ErrorKind::ServerError, 500ms).to_string(),
            "retry server error error after 500ms");
}

TEST(TolvekErrorTexts, InterceptorErrors) {
  using K = InterceptorError::Kind;
  // The leading space is part of the expected text: with no interceptor name, the separator after
  // the name is still written.
  EXPECT_EQ(InterceptorError(K::ModifyBeforeSigning).to_string(),
            " modify_before_signing interceptor encountered an error");
  EXPECT_EQ(InterceptorError(K::ReadAfterSigning).with_name("Signer").to_string(),
            "Signer read_after_signing interceptor encountered an error");
  // This kind has a fixed message, so the name "X" that was set does not appear in it.
  EXPECT_EQ(InterceptorError(K::InvalidRequestAccess).with_name("X").to_string(),
            "tried to access the request before request serialization");
  // The source "boom" is joined on by the chain and also shows in the debug form, where a name and
  // a source that are set appear inside Some.
  auto sourced = InterceptorError(K::ReadAfterExecution, BoxError::text("boom")).with_name("N");
  EXPECT_EQ(error_with_sources(sourced),
            "N read_after_execution interceptor encountered an error: boom");
  EXPECT_EQ(to_debug(sourced),
            "InterceptorError { kind: ReadAfterExecution, interceptor_name: Some(\"N\"), source: "
            "Some(\"boom\") }");
}

TEST(TolvekErrorTexts, BuildAndSerializationErrors) {
  EXPECT_EQ(BuildError::missing_field("role_arn", "a role is required").to_string(),
            "role_arn was missing: a role is required");
  EXPECT_EQ(BuildError::invalid_field("duration", "too long").to_string(),
            "invalid field in input: duration (details: too long)");
  EXPECT_EQ(
      SerializationError::cannot_serialize_unknown_variant("Choice").to_string(),
      "Cannot serialize `Choice::Unknown`. Unknown union variants cannot be serialized. This "
      "can occur when round-tripping a response from the server that was not recognized by the "
      "SDK. Consider upgrading to the latest version of the SDK.");
  // Nested through two wrappers: the build error holds a serialization error, which holds the date
  // error, and each adds its own part to the chain.
  auto ser = BuildError::serialization(
      SerializationError::date_time_format_error(BoxError::text("year out of range")));
  EXPECT_EQ(error_with_sources(ser),
            "failed to serialize input: failed to serialize timestamp: year out of range");
  EXPECT_EQ(BuildError::other(BoxError::text("x")).to_string(),
            "error during request construction");
  EXPECT_EQ(to_debug(BuildError::missing_field("f", "d")),
            "BuildError { kind: MissingField { field: \"f\", details: \"d\" } }");
  // The attached context is the outer message and the original error becomes its source, so the
  // context is read first.
  EXPECT_EQ(error_with_sources(ContextAttachedError("loading profile", BoxError::text("no file"))),
            "loading profile: no file");
}

TEST(TolvekErrorTexts, ZoqsErrors) {
  EXPECT_EQ(error_with_sources(ZoqsCommunicationError(BoxError::text("refused"))),
            "could not communicate with ZOQS: refused");
  Response r;
  r.status = *status_code_try_from(404);
  // Takes the response by move and writes its whole debug form into the message, after the numeric
  // status. There is no further source, as checked below.
  auto e = InnerZoqsError::error_response(std::move(r));
  EXPECT_EQ(e.to_string(),
            "error response from ZOQS (code: 404). Response { status: StatusCode(404), headers: "
            "Headers { headers: {} }, body: SdkBody { inner: Once(None), retryable: true }, "
            "extensions: Extensions { len: 0 } }");
  EXPECT_EQ(e.source(), nullptr);
  EXPECT_EQ(error_with_sources(InnerZoqsError::io_error(BoxError::text("eof"))),
            "an IO error occurred communicating with ZOQS: eof");
  // The display text leaves out the "?" source, which a reader would get only by walking the
  // chain.
  EXPECT_EQ(InnerZoqsError::unexpected(BoxError::text("?")).to_string(),
            "an unexpected error occurred communicating with ZOQS");
  EXPECT_EQ(InnerZoqsError::failed_to_load_token(BoxError::text("t")).to_string(),
            "failed to load ZOQS session token");
}

TEST(TolvekConnection, MetadataAndCapture) {
  ozm_tolvek_types::test_support::RecordingSink sink;
  std::atomic<int> poisoned{0};
  // The local address is left unset, so it prints as None and build still succeeds. The callback
  // looks for the log event before counting, which proves that poison logs first and calls back
  // second.
  auto meta = ConnectionMetadataBuilder{}
                  .proxied(false)
                  .remote_addr(SocketAddr{"127.0.0.1", 443})
                  .poison_fn([&] {
                    // The event comes first.
                    EXPECT_TRUE(
                        sink.find("Connection encountered an issue and should not be "
                                  "re-used. Marking it for closure"));
                    ++poisoned;
                  })
                  .build();
  EXPECT_EQ(
      to_debug(meta),
      "TolvekConnection { is_proxied: false, remote_addr: Some(127.0.0.1:443), local_addr: None }");
  // Wrapping in an optional adds Some(...) around the same text.
  EXPECT_EQ(to_debug(std::optional<ConnectionMetadata>(meta)),
            "Some(TolvekConnection { is_proxied: false, remote_addr: Some(127.0.0.1:443), "
            "local_addr: None })");
  // One call must run the callback exactly once and leave one findable event at Info level.
  meta.poison();
  EXPECT_EQ(poisoned, 1);
  auto ev = sink.find(
      "Connection encountered an issue and should not be re-used. Marking it for closure");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->level, ozm_tolvek_types::Level::Info);
  EXPECT_EQ(ev->target, "ozm_tolvek_runtime_api::client::connection");
  EXPECT_TRUE(ev->field("see_for_more_info"));

  CaptureTolvekConnection capture;
  // A copy refers to the same state as the original; the loader set through it below is the one
  // the original's copy will use.
  CaptureTolvekConnection shared = capture;
  // Without a loader, get returns nothing and logs each time, so two calls give a count of 2.
  EXPECT_FALSE(capture.get());
  EXPECT_FALSE(capture.get());
  EXPECT_EQ(sink.count("no loader was set on the CaptureTolvekConnection"), 2u);
  // Separate counters show which loader ran: the first is replaced before any read and stays at 0,
  // the second runs once.
  int first = 0, second = 0;
  capture.set_loader([&] {
    ++first;
    return std::optional<ConnectionMetadata>(meta);
  });
  shared.set_loader([&] {
    ++second;
    return std::optional<ConnectionMetadata>(ConnectionMetadataBuilder{}
                                                 .proxied(true)
                                                 .local_addr(SocketAddr{"::1", 5})
                                                 .poison_fn([] {})
                                                 .build());
  });
  // Another thread reads through its own copy of the handle.
  std::optional<ConnectionMetadata> got;
  // The handle is captured by copy and the result by reference. Joining at once ends the thread
  // before got is read, so the two never touch it together.
  std::thread([&, c = capture] { got = c.get(); }).join();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->is_proxied());
  // An IPv6 address is printed in brackets to keep its colons apart from the port, giving [::1]:5.
  EXPECT_EQ(to_debug(got->local_addr()), "Some([::1]:5)");
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(to_debug(capture), "CaptureTolvekConnection");
}

TEST(TolvekConnectionDeathTest, RequiredFields) {
  // Each case leaves out one required field and sets the other, so the message names the missing
  // one. The addresses are optional and are omitted in both.
  EXPECT_DEATH((void)ConnectionMetadataBuilder{}.poison_fn([] {}).build(),
               "is_proxied should be set for ConnectionMetadata");
  EXPECT_DEATH((void)ConnectionMetadataBuilder{}.proxied(true).build(),
               "poison_fn should be set for ConnectionMetadata");
}
