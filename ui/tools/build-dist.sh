#!/usr/bin/env bash
# build-dist.sh <folder>: the web interface's build, in <folder>.
# The build depends on nothing but the inputs hashed below, so each build is
# kept under node_modules/.cache by their hash and every build folder of
# this source tree copies it from there: the sanitizer folders take what the
# normal one built, and a changed input makes a new build.
set -euo pipefail
out=${1:?a folder to build into}
cd "$(dirname "$0")/.."
# The Node.js scripts/setup installed, where the machine's is too old.
[ -x ../tools/node/node_modules/.bin/node ] && PATH="$PWD/../tools/node/node_modules/.bin:$PATH"
tools/ensure-packages.sh

inputs() {
  node --version
  find src public -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
  sha256sum index.html vite.config.ts tsconfig.json tsconfig.build.json package.json \
    package-lock.json tools/build-dist.sh
}
key=$(inputs | sha256sum | cut -c1-32)
store=node_modules/.cache/morvane-ui
mkdir -p "$store"

# One build at a time per source tree; a folder that waited finds it done.
exec 9>"$store/.lock"
flock 9
if [ ! -f "$store/$key/index.html" ]; then
  rm -rf "$store/$key.partial" "${store:?}/$key"
  npm run build --silent -- --outDir "$PWD/$store/$key.partial" --emptyOutDir --logLevel warn
  mv "$store/$key.partial" "$store/$key"
  # The last few builds are kept, for switching back and forth.
  for old in $(ls -1t "$store" | tail -n +5); do
    [ "$old" = "$key" ] || rm -rf "${store:?}/$old"
  done
fi
touch "$store/$key"
rm -rf "$out"
mkdir -p "$(dirname "$out")"
# Fresh times, so the build tool sees the folder newer than its inputs.
cp -R "$store/$key" "$out"
