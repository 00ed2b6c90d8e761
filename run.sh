#!/bin/sh
# Builds one of the mailbox programs and starts it in its home directory.
#   ./run.sh [-p <program>] [home]
#     -p <program>  quorvel-basic (the default), quorvel-mdpw, quorvel-mailyapp,
#                   quorvel-surfyapp, quorvel-mailfwd, quorvel-surfmail or
#                   quorvel-surffwd; the "quorvel-" may be left out
#     home          defaults to ./home (made when missing)
# It installs only what building needs (scripts/setup.sh). Without a terminal
# (or with QUORVEL_OPTS=/N) the box runs headless; stop it with Ctrl-C or
# kill -TERM. Starts at the same time build one after the other (a lock in
# the build tree), so two boxes can be started at once. QUORVEL_BUILD=<dir>
# builds in and runs from that build tree instead of ./build.
set -e
top=$(cd "$(dirname "$0")" && pwd)
programs="quorvel-basic quorvel-mdpw quorvel-mailyapp quorvel-surfyapp quorvel-mailfwd quorvel-surfmail quorvel-surffwd"
usage() {
  echo "usage: ./run.sh [-p <program>] [home]" >&2
  echo "  programs: $programs" >&2
  exit 2
}
prog=quorvel-basic
while [ $# -gt 0 ]; do
  case "$1" in
    -p|--program) [ $# -ge 2 ] || usage; prog=$2; shift 2 ;;
    -h|--help) usage ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -le 1 ] || usage
case "$prog" in quorvel-*) ;; *) prog=quorvel-$prog ;; esac
case " $programs " in
  *" $prog "*) ;;
  *) echo "run.sh: there is no program $prog" >&2; usage ;;
esac
build=${QUORVEL_BUILD:-$top/build}
mkdir -p "$build"
# One build at a time in a build tree: a second start waits here until the
# first one has installed and built, then finds its program built.
exec 9>"$build/build.lock"
flock 9
"$top/scripts/setup.sh"
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" >/dev/null
else
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target "$prog"
exec 9>&-
home=${1:-$top/home}
# A fresh home gets the English texts and help; files already there stay.
"$top/scripts/newhome.sh" "$home"
export QUORVEL_HOME="$(cd "$home" && pwd)"
exec "$build/$prog" ${QUORVEL_OPTS:-}
