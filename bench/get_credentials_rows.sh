#!/bin/sh
# get-credentials without settings.json (it sends a warning event) beside
# the minimal credential helper, through the paired runner: against a
# loopback endpoint that answers (time per call, goal 3x), and against one
# that takes the POST and never answers (time per call, goal under 300 ms).
# Needs a build with the test hooks.
#
#   bench/get_credentials_rows.sh [BUILD_DIR] [CORE] [ROUNDS]
set -eu
build=${1:-build}
core=${2:-6}
rounds=${3:-7}
runner=$build/bench/paired_runner
gc=$build/bench/get_credentials_bench
"$runner" --name "get-credentials without settings.json / minimal helper" --goal 3 \
  --core "$core" --rounds "$rounds" \
  -- --bench "$gc" '^BM_GetCredentialsNoSettings/' -- --bench "$gc" '^BM_MinimalCredentialHelper/'
"$runner" --name "get-credentials without settings.json, silent telemetry endpoint" \
  --goal-a 0.3 --core "$core" --rounds "$rounds" \
  -- --bench "$gc" '^BM_GetCredentialsSilentEndpoint/' -- --bench "$gc" '^BM_MinimalCredentialHelper/'
