#!/bin/sh
# Gives a mailbox home the English texts and help it needs: msg/messages.gb,
# the last resort of every language, msg/help.gb and the file server's texts
# (fshelp.gb, fsshelp.gb, fsintro.gb). A file the sysop already has there is
# never replaced.
#   scripts/newhome.sh <home>
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
home=${1:?usage: newhome.sh <home>}
mkdir -p "$home/msg"
for f in messages.gb help.gb fshelp.gb fsshelp.gb fsintro.gb; do
    [ -e "$home/msg/$f" ] || cp "$top/share/msg/$f" "$home/msg/$f"
done
