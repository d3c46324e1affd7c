#!/bin/sh
# The 10 MiB download of the program's own client beside curl, each row
# through the paired runner (ours ÷ curl, the transfer's time; goal 1.0):
# on a new and on a reused connection, direct (h2) and through tinyproxy
# (HTTP/1.1 on both sides, `curl --http1.1`), pinned to one core and on
# every core this shell may use.
#
#   bench/download_rows.sh [BUILD_DIR] [CORE] [ROUNDS]
set -eu
build=${1:-build}
core=${2:-6}
rounds=${3:-7}
bench=$build/bench/download_bench
for cores in "$core" all; do
  for path in direct proxy; do
    for conn in new reused; do
      if [ "$cores" = all ]; then where="all cores"; else where="core $cores"; fi
      "$build/bench/paired_runner" --name "download, $path, $conn connection, $where" \
        --goal 1.0 --core "$cores" --rounds "$rounds" \
        -- --bench "$bench" "^ours/$path/$conn/" -- --bench "$bench" "^curl/$path/$conn/"
    done
  done
done
