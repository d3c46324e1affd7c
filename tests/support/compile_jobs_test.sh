#!/usr/bin/env bash
# scripts/compile-jobs: one job per core, but no more than one per 2 GiB of
# available memory, and at least one.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)
min() { echo $(($1 < $2 ? $1 : $2)); }
status=0
# available KiB, expected jobs
while read -r kib want; do
  printf 'MemTotal:       99999999 kB\nMemAvailable:   %s kB\n' "$kib" >"$work/meminfo"
  got=$(COMPILE_JOBS_MEMINFO="$work/meminfo" "$root/scripts/compile-jobs")
  if [ "$got" != "$want" ]; then
    echo "MemAvailable $kib kB: $got jobs, want $want"
    status=1
  fi
done <<EOF2
$((8 * 1024 * 1024)) $(min "$cores" 4)
$((5 * 1024 * 1024)) $(min "$cores" 2)
$((1024 * 1024)) 1
0 1
$((1024 * 1024 * 1024)) $cores
EOF2
exit $status
