// A form POST to the token service signed by calling the signer directly:
// the body's content type and length, any other headers given, the "sts"
// name in eu-west-1 and the system clock.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "ozm_sigv4/http_request.h"
#include "ozm_sigv4/sign.h"
#include "ozm_tolvek_runtime_api/identity.h"

namespace bench_sts {

inline void sign_sts_post(const ozm_tolvek_runtime_api::Identity& identity, const std::string& uri,
                          const std::string& body,
                          const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  ozm_sigv4::PlainRequest request("POST", uri);
  request.append_header("content-type", "application/x-www-form-urlencoded");
  request.append_header("content-length", std::to_string(body.size()));
  for (const auto& [name, value] : extra) request.append_header(name, value);
  auto params = *ozm_sigv4::SigningParamsBuilder{}
                     .identity(identity)
                     .region("eu-west-1")
                     .name("sts")
                     .time(std::chrono::system_clock::now())
                     .settings(ozm_sigv4::signing_settings_default())
                     .build();
  auto signable = ozm_sigv4::signable_request_from(request, ozm_sigv4::SignableBody::bytes(body));
  auto out = ozm_sigv4::sign(std::move(*signable), params);
  auto applied = ozm_sigv4::apply_signing_instructions(std::move(out->output), request);
  benchmark::DoNotOptimize(applied);
  benchmark::DoNotOptimize(request.header("authorization"));
}

}  // namespace bench_sts
