#!/usr/bin/env bash
# Runs `npm ci` only when node_modules is missing, older than the lock file,
# or installed by another Node.js (npm leaves out the optional packages, such
# as the bundler's native part, whose engines an older one does not meet).
# Several build folders share this source folder, so one install runs at a
# time and the others wait for it.
set -euo pipefail
cd "$(dirname "$0")/.."
# The Node.js scripts/setup installed, where the machine's is too old.
[ -x ../tools/node/node_modules/.bin/node ] && PATH="$PWD/../tools/node/node_modules/.bin:$PATH"
# The stamp, the Node.js version that installed them, is written only after
# an install that finished.
stamp=node_modules/.installed-from-lock
node_version=$(node --version)
fresh() {
  [ -f "$stamp" ] && [ "$stamp" -nt package-lock.json ] && [ -d node_modules/.bin ] &&
    [ "$(cat "$stamp")" = "$node_version" ]
}
fresh && exit 0
exec 9>"${TMPDIR:-/tmp}/morvane-ui-npm-ci.lock"
flock 9
fresh && exit 0
npm ci --no-audit --no-fund --loglevel=error
echo "$node_version" >"$stamp"
