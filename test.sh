#!/bin/sh
# Builds everything (the seven programs, the tests, the benchmarks) and runs every test,
# first in a normal build, then once more under AddressSanitizer and UndefinedBehaviorSanitizer.
#   ./test.sh            both passes
#   ./test.sh --quick    the normal pass only
set -e
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc)
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$jobs"
(cd "$top/build" && ctest --output-on-failure -j"$jobs")
[ "$1" = "--quick" ] && exit 0
cmake -S "$top" -B "$top/build-san" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_BENCH=OFF >/dev/null
cmake --build "$top/build-san" -j"$jobs"
(cd "$top/build-san" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")
