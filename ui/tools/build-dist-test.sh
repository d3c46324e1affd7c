#!/usr/bin/env bash
# Checks build-dist.sh on a copy of the interface's sources, with a bundler
# stand-in that writes a digest of the sources and counts its runs: a second
# build folder takes the first one's build, a changed source builds anew, and
# a source changed back takes the earlier build again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree=$work/ui
mkdir -p "$tree/tools" "$tree/node_modules/.bin" "$work/bin"
cp -R "$here/src" "$here/public" "$tree/"
cp "$here/index.html" "$here/vite.config.ts" "$here/tsconfig.json" "$here/tsconfig.build.json" \
  "$here/package.json" "$here/package-lock.json" "$tree/"
cp "$here/tools/build-dist.sh" "$here/tools/ensure-packages.sh" "$tree/tools/"
# Installed by the Node.js this test runs with, so no install runs.
node --version >"$tree/node_modules/.installed-from-lock"

cat >"$work/bin/npm" <<'EOF'
#!/usr/bin/env bash
# npm run build --silent -- --outDir <dir> ...: one run more, and the digest.
set -euo pipefail
[ "$1 $2" = "run build" ] || { echo "unexpected npm call: $*" >&2; exit 2; }
out=""
while [ $# -gt 0 ]; do
  [ "$1" = --outDir ] && out=$2
  shift
done
[ -n "$out" ] || { echo "no --outDir" >&2; exit 2; }
echo run >>"$BUILD_DIST_TEST_RUNS"
mkdir -p "$out/.vite"
find src -type f -print0 | LC_ALL=C sort -z | xargs -0 cat | sha256sum >"$out/index.html"
echo '{}' >"$out/.vite/manifest.json"
# A build that breaks half way, as told.
[ -z "${BUILD_DIST_TEST_FAIL:-}" ] || exit 1
EOF
chmod +x "$work/bin/npm"
export PATH="$work/bin:$PATH" BUILD_DIST_TEST_RUNS=$work/runs
: >"$BUILD_DIST_TEST_RUNS"

failures=0
expect() {  # expect <what> <wanted> <got>
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1 (wanted $2, got $3)"
    failures=$((failures + 1))
  fi
}
runs() { wc -l <"$BUILD_DIST_TEST_RUNS" | tr -d ' '; }
digest() { find "$tree/src" -type f -print0 | LC_ALL=C sort -z | xargs -0 cat | sha256sum; }

"$tree/tools/build-dist.sh" "$work/build/ui/dist"
expect "the first folder builds" 1 "$(runs)"
expect "the first folder holds the build" "$(digest)" "$(cat "$work/build/ui/dist/index.html")"

"$tree/tools/build-dist.sh" "$work/build-asan/ui/dist"
expect "a second folder takes the first one's build" 1 "$(runs)"
expect "the second folder holds the same files" "" "$(diff -r "$work/build/ui/dist" "$work/build-asan/ui/dist")"

source_file=$(find "$tree/src" -type f | LC_ALL=C sort | head -n 1)
cp "$source_file" "$work/saved"
echo "// changed" >>"$source_file"
"$tree/tools/build-dist.sh" "$work/build/ui/dist"
expect "a changed source builds anew" 2 "$(runs)"
expect "the new build holds the change" "$(digest)" "$(cat "$work/build/ui/dist/index.html")"

cp "$work/saved" "$source_file"
"$tree/tools/build-dist.sh" "$work/build/ui/dist"
expect "a source changed back takes the earlier build" 2 "$(runs)"
expect "the earlier build is back" "$(digest)" "$(cat "$work/build/ui/dist/index.html")"

# A build that breaks half way leaves nothing that a later run could take.
echo "// broken" >>"$source_file"
if BUILD_DIST_TEST_FAIL=1 "$tree/tools/build-dist.sh" "$work/build/ui/dist" 2>/dev/null; then
  expect "a broken build fails" failed passed
fi
expect "the broken build ran" 3 "$(runs)"
"$tree/tools/build-dist.sh" "$work/build/ui/dist"
expect "after a broken build the next run builds" 4 "$(runs)"
expect "and holds the change" "$(digest)" "$(cat "$work/build/ui/dist/index.html")"

[ "$failures" = 0 ]
