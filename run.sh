#!/bin/sh
# Builds the mailbox and starts quorvel-basic in its home directory.
#   ./run.sh [home]      home defaults to ./home (made when missing)
# Without a terminal (or with QUORVEL_OPTS=/N) it runs headless; stop it with Ctrl-C or kill -TERM.
set -e
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target quorvel-basic
home=${1:-$top/home}
# A fresh home gets the English texts and help; files already there stay.
"$top/scripts/newhome.sh" "$home"
export QUORVEL_HOME="$(cd "$home" && pwd)"
exec "$top/build/quorvel-basic" ${QUORVEL_OPTS:-}
