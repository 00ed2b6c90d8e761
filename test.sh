#!/bin/sh
# Builds everything (the seven programs, the tests, the benchmarks) and runs every test,
# first in a normal build, then once more under AddressSanitizer and UndefinedBehaviorSanitizer.
# It installs what is missing for the tests too (scripts/setup.sh --test).
#   ./test.sh            both passes
#   ./test.sh --quick    the normal pass only
set -e
top=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)
# Builds in a build tree while no ./run.sh builds there (the lock run.sh takes).
build() {
  dir=$1
  shift
  mkdir -p "$dir"
  (
    flock 9
    cmake -S "$top" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
  ) 9>"$dir/build.lock"
}
mkdir -p "$top/build"
(flock 9 && "$top/scripts/setup.sh" --test) 9>"$top/build/build.lock"
build "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TESTS=ON
(cd "$top/build" && ctest --output-on-failure -j"$jobs")
[ "$1" = "--quick" ] && exit 0
build "$top/build-san" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_BENCH=OFF -DQV_TESTS=ON
(cd "$top/build-san" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")
