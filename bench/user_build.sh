#!/bin/sh
# Builds TARGET... in the build a user runs (scripts/run's folder and
# settings: build-run, without the test hooks) and prints that folder, so a
# row times the code that ships.
#
#   build=$(bench/user_build.sh download_bench paired_runner)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-run
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVANE_TEST_HOOKS=OFF >/dev/null
cmake --build "$build" -j"$("$root/scripts/compile-jobs")" --target "$@" >&2
echo "$build"
