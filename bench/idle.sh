#!/bin/sh
# Measures an idle headless box: CPU time used in 30 s (target under 0.3 s) and
# resident memory (target under 16 MB). Not a test; run it by hand:
#   bench/idle.sh [build-dir] [seconds]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
secs=${2:-30}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
QUORVEL_HOME=$home "$build/quorvel-basic" >/dev/null 2>&1 &
pid=$!
sleep 2
hz=$(getconf CLK_TCK)
t0=$(awk '{print $14+$15}' /proc/$pid/stat)
sleep "$secs"
t1=$(awk '{print $14+$15}' /proc/$pid/stat)
rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
kill -TERM $pid
wait $pid || true
echo "idle for ${secs}s: cpu $(echo "$t0 $t1 $hz" | awk '{printf "%.2f", ($2-$1)/$3}') s, rss $((rss / 1024)) MB ($rss kB)"
