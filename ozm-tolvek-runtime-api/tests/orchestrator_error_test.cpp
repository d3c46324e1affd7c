/*
 * Checks how an orchestrator error becomes the error an SDK caller sees, which depends on its
 * kind, the phase it arose in and whether a response had arrived. `make` builds a sample of each
 * kind, `outcome` reduces the converted error to a short string, and the matrix test compares that
 * string over the combinations. The other tests pin the source chains, the debug texts and the
 * stop when a needed response is absent.
 */
#include "ozm_tolvek_runtime_api/orchestrator_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozm_tolvek_runtime_api/interceptor_context.h"

using namespace ozm_tolvek_runtime_api;
using ozm_tolvek_types::BoxError;

namespace err_test {

struct ServiceFault final : ozm_tolvek_types::Error {
  void display(std::string& out) const override { out += "service fault"; }
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("ServiceFault"); }
};

enum class K { Interceptor, Operation, Timeout, Connector, Response, OtherText, OtherConnector };

// Both connector samples are timeouts, which is how `outcome` later recognises them. `Connector`
// passes the error as its own kind, while `OtherConnector` hides it in a boxed `Other`, so the
// conversion has to look inside the box to find it.
OrchestratorError make(K k) {
  switch (k) {
    case K::Interceptor:
      return OrchestratorError::interceptor(
          InterceptorError(InterceptorError::Kind::ReadBeforeTransmit, BoxError::text("hook"))
              .with_name("Rec"));
    case K::Operation:
      return OrchestratorError::operation(ozm_tolvek_types::TypeErasedError::make(ServiceFault{}));
    case K::Timeout:
      return OrchestratorError::timeout(BoxError::text("slow"));
    case K::Connector:
      return OrchestratorError::connector(ConnectorError::timeout(BoxError::text("read")));
    case K::Response:
      return OrchestratorError::response(BoxError::text("body"));
    case K::OtherText:
      return OrchestratorError::other(BoxError::text("other"));
    case K::OtherConnector:
      return OrchestratorError::other(BoxError(ConnectorError::timeout(BoxError::text("read"))));
  }
  return OrchestratorError::other(BoxError::text("?"));
}

// The variant's name, and for a dispatch failure whether its connector
// error is the one recorded (a Timeout) or a new Other.
std::string outcome(const OperationSdkError& e) {
  // Indexed by the variant's position, so these names must stay in the order of its alternatives.
  static const char* names[] = {"ConstructionFailure", "TimeoutError", "DispatchFailure",
                                "ResponseError", "ServiceError"};
  std::string out = names[e.variant().index()];
  if (const ConnectorError* c = e.as_dispatch_failure())
    out += c->is_timeout() ? "(recorded)" : (c->is_other() && !c->as_other() ? "(new)" : "(?)");
  if (e.raw_response()) out += "+raw";
  return out;
}

}  // namespace err_test

using namespace err_test;

// Every kind in every phase, with and without a response. A dash marks the
// pairs that cannot arise (the conversion stops there).
TEST(ConvertToSdkError, Matrix) {
  const Phase phases[] = {Phase::BeforeSerialization,   Phase::Serialization,
                          Phase::BeforeTransmit,        Phase::Transmit,
                          Phase::BeforeDeserialization, Phase::Deserialization,
                          Phase::AfterDeserialization};
  // Example: an interceptor error during Transmit is a new dispatch failure without a response,
  // but a response error holding the raw response once there is one. A boxed connector error is
  // recorded as the dispatch failure only in the transmit phases; in the response phases it is an
  // ordinary response error.
  struct Row {
    K kind;
    // request phases, transmit phases, response phases; each: no response | response
    std::string req_none, req_resp, tx_none, tx_resp, resp_none, resp_resp;
  };
  const std::vector<Row> rows = {
      {K::Interceptor, "ConstructionFailure", "ConstructionFailure", "DispatchFailure(new)",
       "ResponseError+raw", "-", "ResponseError+raw"},
      {K::Operation, "-", "ServiceError+raw", "-", "ServiceError+raw", "-", "ServiceError+raw"},
      {K::Timeout, "TimeoutError", "TimeoutError", "TimeoutError", "TimeoutError", "TimeoutError",
       "TimeoutError"},
      {K::Connector, "DispatchFailure(recorded)", "DispatchFailure(recorded)",
       "DispatchFailure(recorded)", "DispatchFailure(recorded)", "DispatchFailure(recorded)",
       "DispatchFailure(recorded)"},
      {K::Response, "-", "ResponseError+raw", "-", "ResponseError+raw", "-", "ResponseError+raw"},
      {K::OtherText, "ConstructionFailure", "ConstructionFailure", "DispatchFailure(new)",
       "ResponseError+raw", "-", "ResponseError+raw"},
      {K::OtherConnector, "ConstructionFailure", "ConstructionFailure", "DispatchFailure(recorded)",
       "DispatchFailure(recorded)", "-", "ResponseError+raw"},
  };
  for (const auto& row : rows) {
    for (Phase p : phases) {
      // The comparisons rely on the declared order of `Phase`: up to Serialization is group 0, up
      // to Transmit group 1, and the rest group 2.
      const int group = p <= Phase::Serialization ? 0 : (p <= Phase::Transmit ? 1 : 2);
      const std::string* expected[3][2] = {{&row.req_none, &row.req_resp},
                                           {&row.tx_none, &row.tx_resp},
                                           {&row.resp_none, &row.resp_resp}};
      for (int with = 0; with < 2; ++with) {
        const std::string& want = *expected[group][with];
        // Converting such a pair would end the whole test program, so it is skipped here; the
        // death test below covers one of them.
        if (want == "-") continue;
        std::optional<Response> r;
        if (with) r.emplace();
        // Each pair gets a new error and a new response, so no result depends on an earlier
        // conversion.
        auto got = convert_to_sdk_error(make(row.kind), p, std::move(r));
        EXPECT_EQ(outcome(got), want) << "kind " << static_cast<int>(row.kind) << " phase "
                                      << phase_name(p) << " response " << with;
      }
    }
  }
}

TEST(ConvertToSdkError, SourcesAndTexts) {
  auto hook = convert_to_sdk_error(make(K::Interceptor), Phase::BeforeSerialization, std::nullopt);
  EXPECT_EQ(
      ozm_tolvek_types::error_with_sources(hook),
      "failed to construct request: Rec read_before_transmit interceptor encountered an error: "
      "hook");
  auto dispatched = convert_to_sdk_error(make(K::OtherText), Phase::BeforeTransmit, std::nullopt);
  const ConnectorError* c = dispatched.as_dispatch_failure();
  ASSERT_NE(c, nullptr);
  // A connector error made by the conversion knows nothing of a connection, so its state is
  // `Unknown`.
  EXPECT_TRUE(std::holds_alternative<ConnectorError::Unknown>(c->connection()));
  EXPECT_EQ(ozm_tolvek_types::error_with_sources(dispatched), "dispatch failure: other: other");
  auto refused = convert_to_sdk_error(OrchestratorError::other(initial_request_refused_error()),
                                      Phase::BeforeTransmit, std::nullopt);
  EXPECT_EQ(ozm_tolvek_types::error_with_sources(refused),
            "dispatch failure: other: the retry strategy indicates that an initial request "
            "shouldn't be made, but it didn't specify why");
  // The lengths pin the full wording without quoting it again; 97 is the length of the refusal
  // text in the chain above.
  EXPECT_EQ(initial_delay_without_sleep_error().payload().to_string().size(), 116u);
  EXPECT_EQ(initial_request_refused_error().to_string().size(), 97u);
}

TEST(OrchestratorError, DebugAndKind) {
  auto e = make(K::OtherConnector);
  EXPECT_EQ(e.kind(), OrchestratorError::Kind::Other);
  EXPECT_EQ(ozm_tolvek_types::to_debug(make(K::Timeout)),
            "OrchestratorError { kind: Timeout { source: \"slow\" } }");
  EXPECT_EQ(ozm_tolvek_types::to_debug(make(K::Operation)),
            "OrchestratorError { kind: Operation { err: TypeErasedError:ServiceFault } }");
  // The error is a temporary, so the pointer is compared at once and not kept.
  ASSERT_NE(make(K::Connector).as_connector(), nullptr);
}

// GoogleTest runs suites whose names end in DeathTest before the others. The conversion runs in a
// child process, which must die with the quoted words on its standard error.
TEST(ConvertToSdkErrorDeathTest, MissingResponseStops) {
  EXPECT_DEATH((void)convert_to_sdk_error(make(K::Operation), Phase::Transmit, std::nullopt),
               "phase has a response");
}
