#!/bin/sh
# Two rows where a user waits, each through the paired runner beside its
# goal: the update request's signature beside the same signature in plain C
# over the same libcrypto calls (CPU time per signature), and a static-keys
# local launch's chain built and asked beside the profile file's parse alone
# (time per launch).
#
#   bench/sign_launch_rows.sh [BUILD_DIR] [CORE]
#
# BUILD_DIR empty or left out: the build a user runs (bench/user_build.sh),
# made here; another folder's bench is timed as it was built.
set -eu
build=${1:-}
[ -n "$build" ] || build=$("$(dirname "$0")/user_build.sh" paired_runner sigv4_bench default_chain_bench)
core=${2:-6}
runner=$build/bench/paired_runner
sig=$build/bench/sigv4_bench
chain=$build/bench/default_chain_bench
"$runner" --name "update-request signature / plain C" --goal 1.3 --metric cpu_time --core "$core" \
  --rounds 21 -- --bench "$sig" 'BM_SignUpdateRequest$' -- --bench "$sig" 'BM_SignUpdateRequestPlainC$'
"$runner" --name "static-keys launch / profile parse" --goal 2.0 --metric real_time --core "$core" \
  --rounds 21 -- --bench "$chain" 'BM_StaticKeysLaunch/real_time$' -- --bench "$chain" 'BM_ProfileFileParseAlone/real_time$'
