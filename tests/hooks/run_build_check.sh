#!/usr/bin/env bash
# The program as scripts/run builds it obeys none of the test variables.
#   tests/hooks/run_build_check.sh <build folder>     (inside scripts/sandbox)
# Every name the hooks read must be absent from every module the program
# loads (the executable, the application library, the window and pattern
# modules), and the program started with each of them set, to values a test
# build would act on, must start its window as if none were set, and log no
# test hook. The executable names no shared library but the C library's, and
# the application library the maths library beside it: the pattern engine
# and the shared C++ runtime it needs are opened on first use. Every module
# binds its symbols at load.
# The executable runs no initialiser of the standard streams or the crypto
# library, nor the module one of the streams.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
program="$build/morvane-cloud-monitor"
modules=("$program" "$build/libmorvane-app.so" "$build/libmorvane-gui.so" "$build/libmorvane-regex.so")
fail() { echo "run build check: $*" >&2; exit 1; }
[ -x "$program" ] || fail "no program at $program"
for binary in "${modules[@]}"; do [ -f "$binary" ] || fail "no module at $binary"; done
# The executable loads nothing but the C library at a get-credentials call;
# the module, loaded for every other start, may name the maths library too.
for binary in "$program" "$build/libmorvane-app.so"; do
  needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [ -n "$needed" ] || fail "readelf found no needed library in $binary"
  for lib in $needed; do
    case $lib in
      libc.so.* | ld-linux*) ;;
      libm.so.*) [ "$binary" != "$program" ] || fail "$binary names $lib" ;;
      *) fail "$binary names $lib" ;;
    esac
  done
done
# Every image binds its symbols at load: a symbol bound lazily has the
# dynamic linker save the vector registers, with the secret they last
# copied, on the caller's stack.
for binary in "${modules[@]}"; do
  dynamic=$(readelf -d "$binary")
  [ -n "$dynamic" ] || fail "readelf found no dynamic section in $binary"
  if ! grep -qE '\(BIND_NOW\)|\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b' <<<"$dynamic"; then
    fail "$binary binds its symbols lazily: no BIND_NOW in its dynamic section"
  fi
done
# Nor does the executable run the standard streams' or the crypto library's
# initialiser: its get-credentials path links only the objects it names.
symbols=$(nm -C "$program")
[ -n "$symbols" ] || fail "nm found no symbol in $program"
for name in "std::ios_base::Init::Init" "crypto_library_constructor"; do
  if grep -qF "$name" <<<"$symbols"; then fail "$program holds $name"; fi
done
# The program module builds the standard streams only when the command-line
# parser first runs (src/cli.cpp), not at every load: no initialiser of its
# calls their constructor.
builders=$(objdump -d --no-show-raw-insn "$build/libmorvane-app.so" |
  awk '/^[0-9a-f]+ <.*>:$/ { fn = $2 } /call.*<_ZNSt8ios_base4InitC1Ev/ { print fn }' | sort -u)
[ "$(wc -l <<<"$builders")" = 1 ] && grep -q parse_command_line <<<"$builders" ||
  fail "the standard streams are built elsewhere than by the command-line parser: $builders"

mapfile -t names < <(grep -rhoE 'MORVANE_TEST_[A-Z0-9_]+' "$root/src" "$root/framework" "$root/platform" "$root"/ozm-* |
  grep -vx 'MORVANE_TEST_HOOKS' | sort -u)
((${#names[@]} > 5)) || fail "found only ${#names[@]} test variable names in the sources"
for name in "${names[@]}"; do
  for binary in "${modules[@]}"; do
    if grep -aqF "$name" "$binary"; then fail "$binary names $name"; fi
  done
done

work=$(mktemp -d "${TMPDIR:-/tmp}/run-build-check-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A window module of the tests' own: loaded, it leaves a mark.
cat >"$work/marker.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
__attribute__((constructor)) static void mark(void) {
  const char *path = getenv("RUN_BUILD_CHECK_MARK");
  FILE *f = path ? fopen(path, "w") : NULL;
  if (f) fclose(f);
}
C
cc -shared -fPIC -o "$work/marker.so" "$work/marker.c"

mkdir -p "$work/config" "$work/resources"
cat >"$work/config/settings.json" <<'JSON'
{"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":false,"enableUpdates":false,"playFirstStartAnimation":false}
JSON
for name in "${names[@]}"; do export "$name=1"; done
export MORVANE_TEST_GUI_MODULE="$work/marker.so" RUN_BUILD_CHECK_MARK="$work/module-loaded"
export MORVANE_TEST_GUI=headless
export MORVANE_TEST_STATE_FILE="$work/state.json"
export MORVANE_TEST_RESOURCE_DIR="$work/resources"
export MORVANE_TEST_DIALOG_ANSWERS='["yes"]'
export MORVANE_TEST_TELEMETRY_ENDPOINT=http://127.0.0.1:9/2023-10-12/telemetry
export MORVANE_TEST_COMMANDS='*'
export CONFIG_DIR_OVERRIDE="$work/config"

"$program" >"$work/out.log" 2>&1 &
pid=$!
# A program that obeys none of them carries on to its window and stays; a
# test build would load the marker module (or run headless and write its
# state file) within these seconds.
for _ in $(seq 1 50); do
  [ ! -e "$work/module-loaded" ] || fail "the program loaded the module MORVANE_TEST_GUI_MODULE names"
  [ ! -e "$work/state.json" ] || fail "the program wrote the state file MORVANE_TEST_STATE_FILE names"
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null || { cat "$work/out.log" >&2; fail "the program ended instead of showing its window"; }
# Where the program writes its log (src/log_folder.cpp): a log must be
# there, or this check would read nothing.
log_dir="${XDG_CONFIG_HOME:-$HOME/.config}/com.zentariozm.morvane.monitor/logs"
[ -n "$(find "$log_dir" -type f -size +0 2>/dev/null | head -n 1)" ] || fail "the program wrote no log in $log_dir"
if grep -rqs "Test hooks set" "$log_dir"; then fail "the program's log names test hooks"; fi
echo "run build check: ${#names[@]} test variables set, none took effect"
