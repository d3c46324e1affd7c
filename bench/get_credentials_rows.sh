#!/bin/sh
# get-credentials as a user runs it (the scripts/run build, which has no
# test hooks), each row through the paired runner beside the minimal
# credential helper (read the record, check its expiry, print it):
#   1. with settings.json: nothing to report (ours ÷ helper, time per call);
#   2. the same through the whole start (`--profile=bench`, a form the
#      executable leaves to the program module), which sends no event: the
#      share of row 3 that is not its event;
#   3. without settings.json, so a warning event goes to the real https
#      management endpoint, with nothing listening on its port 443, as on an
#      offline machine whose connect is refused (ours ÷ helper, reported,
#      no goal);
#   4. the same with a listener on 443 that takes the connection and the TLS
#      hello and never answers (our time per call, goal under 300 ms).
# The rows run in a loopback-only network namespace with a mount namespace
# of its own, whose hosts file maps the management host to 127.0.0.1: this
# needs root, and without it the rows say so and are skipped.
#
#   bench/get_credentials_rows.sh [BUILD_DIR] [CPUS] [ROUNDS] [PROGRAM]
#
# BUILD_DIR holds the bench programs; CPUS is one core ("6", pinned) or a
# list ("3-6", both sides share them); PROGRAM defaults to build-run's, built
# here as scripts/run builds it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
cpus=${2:-6}
rounds=${3:-7}
program=${4:-}
runner=$build/bench/paired_runner
gc=$build/bench/get_credentials_bench
host=management.morvane.us-west-2.ozmapis.com
rows="with settings.json / minimal helper
with settings.json, through the whole start / minimal helper
without settings.json, nothing on 443 / minimal helper
without settings.json, silent TLS endpoint"

if [ "$(id -u)" != 0 ] || ! unshare --net --mount true 2>/dev/null; then
  echo "$rows" | while read -r row; do
    echo "get-credentials $row: skipped (needs root for a network and a mount namespace)"
  done
  exit 0
fi

if [ -z "$program" ]; then
  program=$("$root/bench/user_build.sh" morvane-cloud-monitor)/morvane-cloud-monitor
fi

case $cpus in
  *[-,]*) pin="taskset -c $cpus"; core=all ;;
  *) pin=""; core=$cpus ;;
esac

hosts=$(mktemp)
trap 'rm -f "$hosts"' EXIT
cat /etc/hosts >"$hosts"
echo "127.0.0.1 $host" >>"$hosts"

# The bench refuses a row whose host resolves anywhere but loopback.
# shellcheck disable=SC2086
$pin env MORVANE_BENCH_PROGRAM="$program" unshare --net --mount sh -eu -c '
  ip link set lo up
  mount --bind "$1" /etc/hosts
  runner=$2 gc=$3 core=$4 rounds=$5
  "$runner" --name "get-credentials with settings.json / minimal helper" --core "$core" \
    --rounds "$rounds" \
    -- --bench "$gc" "^BM_GetCredentials/" -- --bench "$gc" "^BM_MinimalCredentialHelper/"
  "$runner" --name "get-credentials with settings.json, through the whole start / minimal helper" \
    --core "$core" --rounds "$rounds" \
    -- --bench "$gc" "^BM_GetCredentialsWholeStart/" -- --bench "$gc" "^BM_MinimalCredentialHelper/"
  "$runner" --name "get-credentials without settings.json, nothing on 443 / minimal helper" \
    --core "$core" --rounds "$rounds" \
    -- --bench "$gc" "^BM_GetCredentialsOffline/" -- --bench "$gc" "^BM_MinimalCredentialHelper/"
  "$runner" --name "get-credentials without settings.json, silent TLS endpoint" \
    --goal-a 0.3 --core "$core" --rounds "$rounds" \
    -- --bench "$gc" "^BM_GetCredentialsSilentTls/" -- --bench "$gc" "^BM_MinimalCredentialHelper/"
' rows "$hosts" "$runner" "$gc" "$core" "$rounds"
