// The default credentials chain end to end: built and asked with nothing
// configured (instance metadata pinned to the closed port 9), beside one
// refused connect to that port; and a static-keys profile built and asked,
// beside parsing that profile file alone.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "ozm_config/default_provider/credentials.h"
#include "ozm_runtime/env_config/parse.h"
#include "ozm_runtime/env_config/section.h"
#include "sdk_request.h"

namespace {

namespace dc = ozm_config::default_provider::credentials;

const std::string kStaticConfig =
    "[default]\nregion = eu-west-1\n[profile local-dev]\nregion = eu-west-1\n"
    "ozm_access_key_id = AKIDBENCH\nozm_secret_access_key = bench-secret\n";

ozm_config::ProviderConfig config(std::map<std::string, std::string> files) {
  ozm_config::ProviderConfig c = ozm_config::new_default_provider_config();
  c.env = ozm_types::Env::fake(
      {{"HOME", "/bench-home"}, {"OZM_QDN_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9"}});
  c.fs = ozm_types::Fs::fake(std::move(files));
  return c;
}

ozm_tolvek_async::Future<bool> build_and_ask(ozm_config::ProviderConfig c) {
  auto builder = dc::default_chain_builder_provider_config(
      dc::default_chain_builder_profile_name(dc::new_default_chain_builder(), "local-dev"),
      std::move(c));
  auto building = dc::build_default_credentials_chain(std::move(builder));
  dc::DefaultCredentialsChain chain = co_await std::move(building);
  auto asking = std::move(dc::credentials_chain_provide_credentials(chain)).future();
  auto got = co_await std::move(asking);
  co_return got.has_value();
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
    if (run_once(io, config({}))) state.SkipWithError("credentials found where none are");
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

// Out of line, so an instruction counter can take one launch or one parse
// as its unit.
[[gnu::noinline]] bool static_keys_launch(boost::asio::io_context& io) {
  return run_once(io, config({{"/bench-home/.ozm/config", kStaticConfig}}));
}

[[gnu::noinline]] void profile_file_parse() {
  auto raw = ozm_runtime::env_config::parse_profile_text(kStaticConfig, "");
  ozm_runtime::env_config::EnvConfigSections set;
  ozm_runtime::env_config::normalize_profile_sections(
      set, *raw, ozm_runtime::env_config::ConfigFileKind::Config);
  benchmark::DoNotOptimize(set);
}

void BM_StaticKeysLaunch(benchmark::State& state) {
  boost::asio::io_context io;
  long before = sdk_bench::allocations();
  for (auto _ : state)
    if (!static_keys_launch(io)) state.SkipWithError("no credentials");
  state.counters["allocs/op"] = benchmark::Counter(double(sdk_bench::allocations() - before),
                                                   benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StaticKeysLaunch)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ProfileFileParseAlone(benchmark::State& state) {
  long before = sdk_bench::allocations();
  for (auto _ : state) profile_file_parse();
  state.counters["allocs/op"] = benchmark::Counter(double(sdk_bench::allocations() - before),
                                                   benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ProfileFileParseAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
