#!/bin/sh
# A download of the program's own client beside curl from the same nginx,
# each row through the paired runner (ours ÷ curl, the transfer's time,
# goal 1.0): a process's first download, and its second on a new and on the
# first one's connection; over plain HTTP/1.1 (h1), HTTP/1.1 over TLS
# (h1tls) and h2; of 10 MiB and of 200 MiB; pinned to one core and spread
# over four. The first download (and the second on its connection) goes to
# a name of 127.0.0.1 from /etc/hosts, so both tools ask the system's
# resolver, as the program's downloads do (curl answers localhost itself);
# the second on a new connection goes to localhost. Each side is a fresh
# process every round, its runtime the window program's (both workers
# running), nothing made before its first download; both write to a tmpfs
# (DOWNLOAD_BENCH_OUT, default /dev/shm) and sync the file within their
# time.
#
#   bench/download_rows.sh [BUILD_DIR] [CORE] [FOUR_CORES] [ROUNDS] [SIZES_MIB]
#   bench/download_rows.sh "" 6 4-7 7 "10 200"
#
# BUILD_DIR empty or left out: the build a user runs (bench/user_build.sh),
# made here; another folder's bench is timed as it was built.
set -eu
build=${1:-}
[ -n "$build" ] || build=$("$(dirname "$0")/user_build.sh" download_bench paired_runner)
core=${2:-6}
four=${3:-4-7}
rounds=${4:-7}
sizes=${5:-10 200}
bench=$build/bench/download_bench
for where in "core $core" "cores $four"; do
  for mib in $sizes; do
    for proto in h1 h1tls h2; do
      for which in first second-new second-reused; do
        name="download $mib MiB, $proto, $which, $where"
        if [ "$where" = "core $core" ]; then
          set -- "$build/bench/paired_runner" --core "$core"
        else
          set -- taskset -c "$four" "$build/bench/paired_runner" --core all
        fi
        DOWNLOAD_BENCH_MIB=$mib "$@" --name "$name" --goal 1.0 --rounds "$rounds" \
          -- --bench "$bench" "^ours/$proto/$which/" -- --bench "$bench" "^curl/$proto/$which/"
      done
    done
  done
done
