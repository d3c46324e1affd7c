#!/bin/sh
# The SDK's request on a reused connection beside h2load against the same
# nginx, each row through the paired runner (ours ÷ h2load, time per
# request; the goal is the largest ratio that meets the speed goal): over h2
# beside `h2load -c1 -m1`, over HTTP/1.1 beside `h2load --h1 -c1 -m1`.
#
#   bench/sdk_http_rows.sh [BUILD_DIR] [CORE] [ROUNDS]
#
# BUILD_DIR empty or left out: the build a user runs (bench/user_build.sh),
# made here; another folder's bench is timed as it was built.
set -eu
build=${1:-}
[ -n "$build" ] || build=$("$(dirname "$0")/user_build.sh" sdk_http_bench paired_runner)
core=${2:-6}
rounds=${3:-15}
bench=$build/bench/sdk_http_bench
for proto in h2 h1; do
  "$build/bench/paired_runner" --name "SDK request over $proto" --goal 1.2 --core "$core" \
    --rounds "$rounds" -- --bench "$bench" "^sdk_$proto\$" -- --bench "$bench" "^h2load_$proto\$"
done
