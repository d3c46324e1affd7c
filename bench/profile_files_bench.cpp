// The shared config file as the SDK reads it (parse, then merge into the
// profile set) beside the program's own INI reader over the same bytes.
// About 100 bytes a profile: 1,000 profiles are about 100 KB.
#include <benchmark/benchmark.h>

#include <string>

#include "ozm_runtime/env_config/parse.h"
#include "ozm_runtime/env_config/section.h"
#include "utils/ini.h"

namespace {

std::string config_text(int profiles) {
  std::string out = "# shared config\n[default]\nregion = eu-west-1\n\n";
  for (int i = 0; i < profiles; ++i) {
    const std::string n = std::to_string(i);
    out += "[profile p" + n + "]\n";
    out += "region = eu-west-" + std::to_string(i % 3 + 1) + "   ; home region\n";
    out +=
        "credential_process = \"/opt/morvane/bin/monitor\" get-credentials --profile p" + n + "\n";
    out += "monitor_id = m-" + n + "\n\n";
  }
  return out;
}

void BM_ParseAndMergeProfiles(benchmark::State& state) {
  const std::string text = config_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto raw = ozm_runtime::env_config::parse_profile_text(text, "");
    ozm_runtime::env_config::EnvConfigSections set;
    ozm_runtime::env_config::normalize_profile_sections(
        set, *raw, ozm_runtime::env_config::ConfigFileKind::Config);
    benchmark::DoNotOptimize(set);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndMergeProfiles)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_IniDocumentParse(benchmark::State& state) {
  const std::string text = config_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = vorn::ini::Document::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IniDocumentParse)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
