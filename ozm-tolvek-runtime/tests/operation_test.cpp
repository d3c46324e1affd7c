// One-off operations on the scripted connector: plugin order, retry
// choices, the transient classifier, and typed results.
#include "ozm_tolvek_runtime/client/orchestrator/operation.h"

#include <gtest/gtest.h>

#include "kit.h"
#include "ozm_tolvek_runtime/client/defaults.h"
#include "ozm_tolvek_runtime/client/retries/classifiers.h"

namespace operation_probe {

using namespace orch_kit;
using namespace ozm_tolvek_runtime::client::orchestrator::operation;
using ozm_tolvek_types::ErrorKind;

// The tests build typed operations from an OperationRecipe and run them against a scripted HTTP
// client on a manual clock. Fixture::recipe supplies the common parts, each test picks a retry
// mode and changes what it needs, and Fixture::run polls the operation to its end, moving the
// clock while it waits. The script's request list shows how many attempts went out and to which
// address, and the marks show which configuration layer the serializer saw. The closing tests
// check the required names and the transient classifier by itself.
struct Path {
  std::string text;
  void debug(DebugWriter& w) const { w.tuple("Path").field(text).finish(); }
};
struct Text {
  std::string text;
  void debug(DebugWriter& w) const { w.tuple("Text").field(text).finish(); }
};
// The typed service error: the deserializer returns it for a failed status, and it must come back
// to the caller with that status intact.
struct Refused final : ozm_tolvek_types::Error {
  std::uint16_t status = 0;
  void display(std::string& out) const override { out += "refused " + std::to_string(status); }
  void debug(DebugWriter& w) const override {
    w.record("Refused").field("status", status).finish();
  }
};
// Which plugin's layer the serializer saw.
struct Mark {
  // With Replace, a load returns the value of the topmost layer that has one, so a single Mark
  // tells which plugin lies highest.
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  std::string who;
  void debug(DebugWriter& w) const { w.tuple("Mark").field(who).finish(); }
};

// Each plugin made here carries a Mark. One without an endpoint sets no resolver at all, so the
// endpoint of a plugin below it stays in force.
api::SharedRuntimePlugin marking(std::string who, std::optional<std::string> endpoint) {
  ozm_tolvek_types::Layer layer("mark");
  layer.store_put(Mark{std::move(who)});
  api::RuntimeComponentsBuilder b("mark");
  if (endpoint)
    b.set_endpoint_resolver(
        api::SharedEndpointResolver::make<orch::endpoints::StaticUriEndpointResolver>(*endpoint));
  return api::SharedRuntimePlugin(api::StaticRuntimePlugin{}
                                      .with_config(ozm_tolvek_types::freeze(std::move(layer)))
                                      .with_runtime_components(std::move(b)));
}

struct Fixture {
  std::shared_ptr<ozm_tolvek_async::ManualTimeSource> clock =
      std::make_shared<ozm_tolvek_async::ManualTimeSource>(ozm_tolvek_async::SystemTime{} +
                                                           1'700'000'000s);
  // The script is built from the clock, so the clock must be declared before it.
  std::shared_ptr<Script> script = clocked_script(clock);
  std::shared_ptr<std::vector<std::string>> marks = std::make_shared<std::vector<std::string>>();

  // Each call gives a new recipe with both names set but no retry mode chosen, which is left to
  // the test.
  OperationRecipe<Path, Text, Refused> recipe() {
    auto recipe = OperationRecipe<Path, Text, Refused>()
                      .set_service_name("probe")
                      .set_operation_name("get")
                      .set_endpoint_url("http://127.0.0.1:9")
                      .use_no_auth()
                      .set_serializer([](Path p) -> api::Result<api::Request> {
                        // The parsed path is dereferenced, so tests must pass one that parses.
                        return api::Request::make("GET", *api::Uri::parse(p.text));
                      })
                      .set_deserializer([](const api::Response& r) -> std::expected<Text, Refused> {
                        // A status outside the success range becomes a typed Refused; otherwise
                        // the body becomes the output, with an empty text where no bytes are
                        // available.
                        if (!r.status.is_success()) {
                          Refused f;
                          f.status = r.status.as_u16();
                          return std::unexpected(f);
                        }
                        return Text{std::string(r.body.bytes().value_or(""))};
                      });
    // The client, time source and sleep go into the recipe's own components, which apply after the
    // default plugins and so take the place of their versions.
    recipe.components()
        .set_http_client(api::SharedHttpClient::make<ScriptedClient>(script))
        .set_time_source(ozm_tolvek_async::SharedTimeSource(clock))
        .set_sleep_impl(ozm_tolvek_async::SharedAsyncSleep(
            std::make_shared<ozm_tolvek_async::ManualSleep>(clock)));
    return recipe;
  }

  // An empty result means the operation did not end within the rounds allowed; inside it is either
  // the output or the SDK error.
  std::optional<std::expected<Text, api::SdkError<Refused>>> run(
      const Operation<Path, Text, Refused>& op, std::string path = "/x") {
    boost::asio::io_context io;
    std::optional<std::expected<Text, api::SdkError<Refused>>> out;
    boost::asio::co_spawn(io, op.invoke(Path{std::move(path)}),
                          [&](std::exception_ptr e, std::expected<Text, api::SdkError<Refused>> r) {
                            // An exception that escaped the operation is thrown on through poll
                            // and fails the test, instead of passing for an operation that did not
                            // end.
                            if (e) std::rethrow_exception(e);
                            out.emplace(std::move(r));
                          });
    // Each round runs what is ready and then adds 1s if there is no outcome yet, so retry delays
    // pass without real waiting. The limit gives an operation up to 200s of manual time.
    for (int i = 0; i < 200 && !out; ++i) {
      io.restart();
      io.poll();
      if (!out) clock->advance(1s);
    }
    return out;
  }
};

// Records the mark of the bag it serializes in.
class MarkSerializer final : public api::RequestSerializer {
 public:
  explicit MarkSerializer(std::shared_ptr<std::vector<std::string>> m) : m_(std::move(m)) {}
  void debug(DebugWriter& w) const override { w.raw("MarkSerializer"); }
  api::Result<api::Request> serialize_input(api::Input, ConfigBag& bag) const override {
    const Mark* m = bag.load<Mark>();
    // A bag without a Mark is noted as "none", so the list gets an entry for each serialization
    // either way.
    m_->push_back(m ? m->who : "none");
    return api::Request::make("GET", *api::Uri::parse("/m"));
  }

 private:
  std::shared_ptr<std::vector<std::string>> m_;
};

TEST(OneOffOperation, PluginsApplyDefaultsThenTheRecipeThenEachAddedInOrder) {
  Fixture f;
  auto recipe = f.recipe().use_no_retry();
  // The configuration is filled before the recipe is moved into the chain below. This serializer
  // is stored directly in it, and takes the place of the recipe's typed one.
  recipe.config().store_put(Mark{"recipe"});
  recipe.config().store_put(api::SharedRequestSerializer::make<MarkSerializer>(f.marks));
  auto op = std::move(recipe)
                .add_runtime_plugin(marking("A", std::string("http://127.0.0.1:7/a")))
                .add_runtime_plugin(marking("B", std::nullopt))
                .build();
  const auto& list = op.runtime_plugins().client_plugins();
  // The default plugins, named by their builders, inserted by their orders
  // (the one of order Overrides lands after the others), then the recipe, A, B.
  const auto defaults = ozm_tolvek_runtime::client::defaults::default_plugins(
      {.retry_partition_name = "probe", .behavior_version = std::nullopt});
  auto name_of = [](const api::SharedRuntimePlugin& p) {
    return std::string(p.runtime_components(api::empty_runtime_components()).get().builder_name());
  };
  std::vector<std::pair<api::Order, std::string>> expected, got;
  // Two passes put the plugins of order Defaults first and the rest after them, keeping the list's
  // order within each group. That is the result of inserting each plugin behind those of the same
  // or a lower order.
  for (const auto& p : defaults)
    if (p.order() == api::Order::Defaults) expected.emplace_back(p.order(), name_of(p));
  for (const auto& p : defaults)
    if (p.order() != api::Order::Defaults) expected.emplace_back(p.order(), name_of(p));
  expected.emplace_back(api::Order::Overrides, "operation");
  // Both added plugins have the same name, so this list cannot tell A from B; the mark and the
  // endpoint checked below can.
  expected.emplace_back(api::Order::Overrides, "mark");
  expected.emplace_back(api::Order::Overrides, "mark");
  for (const auto& p : list) got.emplace_back(p.order(), name_of(p));
  EXPECT_EQ(got, expected);
  // The comparison above would also hold for a much shorter default list, since both sides come
  // from it, so the size is checked separately.
  ASSERT_GE(defaults.size(), 7u);
  EXPECT_EQ(got.front().second, "default_http_client_plugin");
  auto r = f.run(op);
  ASSERT_TRUE(r && *r);
  // B's layer lies above A's and the recipe's; A's endpoint replaced the recipe's.
  EXPECT_EQ(*f.marks, std::vector<std::string>{"B"});
  ASSERT_EQ(f.script->requests.size(), 1u);
  // The endpoint's path /a comes before the serializer's /m. B is applied after A but set no
  // endpoint, so A's is used.
  EXPECT_TRUE(f.script->requests[0].starts_with("GET http://127.0.0.1:7/a/m"))
      << f.script->requests[0];
}

TEST(OneOffOperation, NoRetryMakesOneAttemptWhateverTheClassifiersSay) {
  Fixture f;
  auto recipe = f.recipe().use_no_retry();
  recipe.components().push_retry_classifier(
      api::SharedRetryClassifier::make<TransientErrorClassifier>());
  auto op = std::move(recipe).build();
  // The classifier would call the first failure retryable, and a second attempt would succeed with
  // "late". A single request and a failed result show that no second attempt was made.
  f.script->answers = {Step::error(), Step::answer(200, "late")};
  auto r = f.run(op);
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(f.script->requests.size(), 1u);
  EXPECT_NE(r->error().as_dispatch_failure(), nullptr);
}

TEST(OneOffOperation, StandardRetryFollowsTheClassifiers) {
  Fixture f;
  auto recipe = f.recipe().use_standard_retry(ozm_types::RetryConfig::standard());
  recipe.components().push_retry_classifier(
      api::SharedRetryClassifier::make<
          ozm_tolvek_runtime::client::retries::HttpStatusCodeClassifier>());
  auto op = std::move(recipe).build();
  // Two failures before the success need three attempts, which the standard configuration allows.
  // The run moves the clock through the delays between them.
  f.script->answers = {Step::answer(500, "a"), Step::answer(503, "b"), Step::answer(200, "ok")};
  auto r = f.run(op);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->text, "ok");
  EXPECT_EQ(f.script->requests.size(), 3u);
}

TEST(OneOffOperation, AServiceErrorKeepsItsTypedSourceAndRawResponse) {
  Fixture f;
  auto op = f.recipe().use_no_retry().build();
  f.script->answers = {Step::answer(404, "missing")};
  auto r = f.run(op);
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  // The error holds both forms: the Refused made by the deserializer and the response it was made
  // from. The body can still be read there after the deserializer has used it.
  const auto* s = std::get_if<api::SdkError<Refused>::ServiceError>(&r->error().variant());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->source.status, 404);
  EXPECT_EQ(s->raw.status.as_u16(), 404);
  EXPECT_EQ(s->raw.body.bytes(), "missing");
}

TEST(OneOffOperation, AFailureToBuildTheRequestStaysAConstructionFailure) {
  Fixture f;
  auto op = f.recipe()
                .use_no_retry()
                .set_serializer([](Path) -> api::Result<api::Request> {
                  return std::unexpected(BoxError::text("bad path"));
                })
                .build();
  auto r = f.run(op);
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  const auto* c = std::get_if<api::SdkError<Refused>::ConstructionFailure>(&r->error().variant());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->source.to_string(), "bad path");
  // The failure comes before anything is sent, so the connector sees no request and the error is
  // not reported as a dispatch failure.
  EXPECT_TRUE(f.script->requests.empty());
}

TEST(OneOffOperation, TheDeserializerSeesTheWholeBody) {
  Fixture f;
  auto op = f.recipe().use_no_retry().build();
  // Large enough that a body cut short or handed over in part would show in the size.
  std::string big(200000, 'z');
  f.script->answers = {Step::answer(200, big)};
  auto r = f.run(op);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->text.size(), big.size());
}

TEST(OneOffOperationDeathTest, NamesAreRequired) {
  using Recipe = OperationRecipe<Path, Text, Refused>;
  // A missing name ends the process instead of returning an error, so each build runs in a death
  // test's child process. These recipes lack a serializer too, yet the message is about the name,
  // so names are checked first.
  EXPECT_DEATH((void)Recipe().set_operation_name("x").build(), "service_name required");
  EXPECT_DEATH((void)Recipe().set_service_name("x").build(), "operation_name required");
}

namespace {
// Without an error the context is left as it was made, with an input and no failure. The
// classifier is called directly, so no retry strategy affects the answer.
api::RetryAction classify(std::optional<api::OrchestratorError> error) {
  api::InterceptorContext ctx(ozm_tolvek_types::TypeErasedBox::make(Path{"/"}));
  if (error) ctx.fail(std::move(*error));
  return TransientErrorClassifier{}.classify_retry(ctx);
}
}  // namespace

// Timeouts, response errors and connector I/O errors count as transient. A connector error of
// another sort is retried if it names a kind, and user and operation errors give no action.
TEST(TransientErrorClassifier, Cases) {
  const auto transient = api::RetryAction::retryable_error(ErrorKind::TransientError);
  const auto none = api::RetryAction::no_action_indicated();
  EXPECT_EQ(classify(std::nullopt), none);
  EXPECT_EQ(classify(api::OrchestratorError::timeout(BoxError::text("t"))), transient);
  EXPECT_EQ(classify(api::OrchestratorError::response(BoxError::text("r"))), transient);
  EXPECT_EQ(classify(api::OrchestratorError::connector(
                api::ConnectorError::timeout(BoxError::text("read timeout")))),
            transient);
  EXPECT_EQ(classify(api::OrchestratorError::connector(
                api::ConnectorError::io(BoxError::text("connection reset")))),
            transient);
  // The kind named by the connector is passed on as it is: throttling stays throttling and does
  // not turn into a transient error.
  EXPECT_EQ(classify(api::OrchestratorError::connector(
                api::ConnectorError::other(BoxError::text("o"), ErrorKind::ThrottlingError))),
            api::RetryAction::retryable_error(ErrorKind::ThrottlingError));
  EXPECT_EQ(classify(api::OrchestratorError::connector(
                api::ConnectorError::other(BoxError::text("o"), std::nullopt))),
            none);
  EXPECT_EQ(
      classify(api::OrchestratorError::connector(api::ConnectorError::user(BoxError::text("u")))),
      none);
  // An error modelled by the operation is left for other classifiers to judge.
  EXPECT_EQ(classify(api::OrchestratorError::operation(
                ozm_tolvek_types::TypeErasedError::make(Refused{}))),
            none);
  EXPECT_EQ(TransientErrorClassifier{}.name(), "Retryable Tolvek Errors");
  EXPECT_EQ(TransientErrorClassifier{}.priority().value, 20);
}

}  // namespace operation_probe
