// Endpoint resolution of the single-sign-on clients (rules and partition
// lookup) beside one search of the same region pattern, for a region that a
// partition lists and one only its pattern matches (goal: within 3x); and
// the CreateToken output parser beside the application's JSON library on
// the same body (goal: no slower).
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "ozm_sdk_ssooidc/create_token.h"
#include "ozm_sdk_ssooidc/endpoint.h"

namespace {

void resolve(benchmark::State& state, const char* region) {
  const auto& parts = ozm_sdk_ssooidc::default_partition_resolver();
  if (!parts) {
    state.SkipWithError(parts.error().c_str());
    return;
  }
  ozm_sdk_ssooidc::Params p;
  p.region = region;
  ozm_sdk_common::DefaultResolver resolver(ozm_sdk_ssooidc::kHostPrefixes, *parts);
  for (auto _ : state) {
    auto e = resolver.resolve_endpoint(p);
    benchmark::DoNotOptimize(e);
  }
}

void BM_ResolveListedRegion(benchmark::State& state) {
  resolve(state, "eu-west-1");
}
void BM_ResolvePatternRegion(benchmark::State& state) {
  resolve(state, "eu-west-42");
}

void BM_RegionPatternSearch(benchmark::State& state) {
  const RE2 re(R"(^(us|eu|ap|sa|ca|me|af|il|mx)\-\w+\-\d+$)");
  for (auto _ : state) benchmark::DoNotOptimize(RE2::PartialMatch("eu-west-42", re));
}

const std::string kBody =
    R"({"accessToken":"aoaAAAAAGVzdGFjY2Vzc3Rva2VuZXhhbXBsZXZhbHVl","tokenType":"Bearer",)"
    R"("expiresIn":28800,"refreshToken":"aorvJYubGpU6i91YnH7Mfo-AT2fIVa1zCfA_Rvq9yjVKIP3onFmmykuQ")"
    R"(,"idToken":null})";

void BM_CreateTokenOutputParser(benchmark::State& state) {
  const ozm_tolvek_runtime_api::Headers headers;
  for (auto _ : state) {
    auto out = ozm_sdk_ssooidc::parse_create_token_output(200, headers, kBody);
    benchmark::DoNotOptimize(out);
  }
}

void BM_CreateTokenBodyLibraryParse(benchmark::State& state) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(kBody);
    benchmark::DoNotOptimize(j);
  }
}

BENCHMARK(BM_ResolveListedRegion);
BENCHMARK(BM_ResolvePatternRegion);
BENCHMARK(BM_RegionPatternSearch);
BENCHMARK(BM_CreateTokenOutputParser);
BENCHMARK(BM_CreateTokenBodyLibraryParse);

}  // namespace
