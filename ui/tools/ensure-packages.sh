#!/usr/bin/env bash
# Runs `npm ci` only when node_modules is missing or older than the lock
# file. Several build folders share this source folder, so one install runs
# at a time and the others wait for it.
set -euo pipefail
cd "$(dirname "$0")/.."
# The stamp is written only after an install that finished.
stamp=node_modules/.installed-from-lock
fresh() { [ -f "$stamp" ] && [ "$stamp" -nt package-lock.json ] && [ -d node_modules/.bin ]; }
fresh && exit 0
exec 9>"${TMPDIR:-/tmp}/morvane-ui-npm-ci.lock"
flock 9
fresh && exit 0
npm ci --no-audit --no-fund --loglevel=error
touch "$stamp"
