// The default credentials chain end to end: built and asked with nothing
// configured (instance metadata pinned to the closed port 9), beside one
// refused connect to that port; and a static-keys profile built and asked,
// beside parsing that profile file alone.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "ozm_config/default_provider/credentials.h"
#include "ozm_runtime/env_config/parse.h"
#include "ozm_runtime/env_config/section.h"
#include "sdk_request.h"
#include "support/counting_new.h"

namespace {

namespace dc = ozm_config::default_provider::credentials;

const std::string kStaticConfig =
    "[default]\nregion = eu-west-1\n[profile local-dev]\nregion = eu-west-1\n"
    "ozm_access_key_id = AKIDBENCH\nozm_secret_access_key = bench-secret\n";

// The program's environment and file system are made once per process; a
// launch holds them by handle, so the bench makes its fakes once too.
const ozm_types::Env& bench_env() {
  static const ozm_types::Env env = ozm_types::Env::fake(
      {{"HOME", "/bench-home"}, {"OZM_QDN_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9"}});
  return env;
}

const ozm_types::Fs& no_files() {
  static const ozm_types::Fs fs = ozm_types::Fs::fake({});
  return fs;
}

const ozm_types::Fs& static_keys_files() {
  static const ozm_types::Fs fs = ozm_types::Fs::fake({{"/bench-home/.ozm/config", kStaticConfig}});
  return fs;
}

ozm_config::ProviderConfig config(const ozm_types::Fs& fs) {
  ozm_config::ProviderConfig c = ozm_config::new_default_provider_config();
  c.env = bench_env();
  c.fs = fs;
  return c;
}

// Out of the coroutines, so their frames hold no builder or configuration.
ozm_tolvek_async::Future<dc::DefaultCredentialsChain> build(ozm_config::ProviderConfig&& c) {
  dc::DefaultCredentialsChainBuilder builder = dc::new_default_chain_builder();
  dc::default_chain_builder_profile_name(builder, "local-dev");
  dc::default_chain_builder_provider_config(builder, std::move(c));
  return dc::build_default_credentials_chain(std::move(builder));
}

ozm_tolvek_async::Future<bool> ask(ozm_tolvek_async::Future<dc::DefaultCredentialsChain> building) {
  dc::DefaultCredentialsChain chain = co_await std::move(building);
  auto answer = dc::credentials_chain_provide_credentials(chain);
  if (answer.is_ready()) co_return answer.take().has_value();
  auto asking = std::move(answer).future();
  auto got = co_await std::move(asking);
  co_return got.has_value();
}

ozm_tolvek_async::Future<bool> build_and_ask(ozm_config::ProviderConfig c) {
  return ask(build(std::move(c)));
}

bool run_once(boost::asio::io_context& io, ozm_config::ProviderConfig c) {
  bool ok = false;
  boost::asio::co_spawn(io, build_and_ask(std::move(c)),
                        [&](std::exception_ptr, bool r) { ok = r; });
  io.restart();
  io.run();
  return ok;
}

void BM_ChainExhaustedAgainstTheClosedPort(benchmark::State& state) {
  boost::asio::io_context io;
  for (auto _ : state)
    if (run_once(io, config(no_files()))) state.SkipWithError("credentials found where none are");
}
BENCHMARK(BM_ChainExhaustedAgainstTheClosedPort)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneRefusedConnect(benchmark::State& state) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (auto _ : state) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
    if (r == 0) state.SkipWithError("port 9 is open here");
  }
}
BENCHMARK(BM_OneRefusedConnect)->Unit(benchmark::kMillisecond)->UseRealTime();

ozm_tolvek_async::Future<bool> static_keys_launch() {
  return build_and_ask(config(static_keys_files()));
}

// Out of line, so an instruction counter can take one parse as its unit; a
// launch's unit is one pass of BM_StaticKeysLaunch's loop, whose coroutines
// all run under its one run().
[[gnu::noinline]] void profile_file_parse() {
  auto raw = ozm_runtime::env_config::parse_profile_text(kStaticConfig, "");
  ozm_runtime::env_config::EnvConfigSections set;
  ozm_runtime::env_config::normalize_profile_sections(
      set, *raw, ozm_runtime::env_config::ConfigFileKind::Config);
  benchmark::DoNotOptimize(set);
}

ozm_tolvek_async::Future<void> launches(benchmark::State& state) {
  for (auto _ : state) {
    auto launch = static_keys_launch();
    if (!co_await std::move(launch)) state.SkipWithError("no credentials");
  }
}

// One run() for the whole loop, as the program's runtime threads run: each
// run() starts with an empty cache of freed coroutine frames and handlers,
// so a run() per launch would count allocations the program does not make.
void BM_StaticKeysLaunch(benchmark::State& state) {
  boost::asio::io_context io;
  long before = testsupport::allocations();
  boost::asio::co_spawn(io, launches(state), boost::asio::detached);
  io.run();
  state.counters["allocs/op"] = benchmark::Counter(double(testsupport::allocations() - before),
                                                   benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StaticKeysLaunch)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ProfileFileParseAlone(benchmark::State& state) {
  long before = testsupport::allocations();
  for (auto _ : state) profile_file_parse();
  state.counters["allocs/op"] = benchmark::Counter(double(testsupport::allocations() - before),
                                                   benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ProfileFileParseAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
