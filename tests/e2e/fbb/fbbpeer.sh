#!/bin/bash
# Debian's fbb mailbox as a black-box FBB-protocol test partner, headless on
# loopback: its binding to every address is moved onto loopback by the shim
# named in $SHIM (the bindlo library the build makes).
#
#   fbbpeer.sh make DIR CALL TELNET_PORT     a fresh mailbox in DIR (data, configuration, first-run files)
#   fbbpeer.sh partner DIR CALL PORT [LOGIN] the mailbox CALL as a forward partner, reached at
#                                            127.0.0.1:PORT (LOGIN is typed ahead: its own call, for a
#                                            port that asks only for the call); before run
#   fbbpeer.sh addpartner DIR CALL PORT [LOGIN]
#                                            one more forward partner, the same way, beside those
#                                            that partner and addpartner gave; before run
#   fbbpeer.sh run DIR CONSOLE_PORT          runs xfbbd in the foreground (it becomes this process)
#   fbbpeer.sh start DIR CONSOLE_PORT        runs it in the background: pid in DIR/xfbbd.pid, log in DIR/run.log
#   fbbpeer.sh stop DIR                      ends the xfbbd that start ran
#   fbbpeer.sh adduser CONSOLE_PORT SYSOP CALL PASSWORD FLAG...
#                                            registers a new call at the sysop console (a partner
#                                            mailbox: flags M B); a call registered again is removed
#   fbbpeer.sh mail CONSOLE_PORT SYSOP TO AT TITLE LINE...
#                                            the sysop sends a private mail
#   fbbpeer.sh console CONSOLE_PORT SYSOP PATTERN COMMAND
#                                            one console command, until the screen shows PATTERN
#                                            (e.g. "FW Q0QVL": forward to Q0QVL now)
#
# The sysop console xfbbC needs a terminal: it runs in a tmux session (server "qvfbb") of its
# own, and every step waits for the screen to show what it needs.
set -u
cmd=$1
shift

# Waits until the tmux pane $1 shows the text $2 (a grep pattern), at most $3 seconds.
pane_wait() {
    local s=$1 pat=$2 secs=$3 i
    for ((i = 0; i < secs * 10; i++)); do
        tmux -L qvfbb capture-pane -t "$s" -p 2>/dev/null | grep -Eq -- "$pat" && return 0
        sleep 0.1
    done
    echo "fbbpeer: no '$pat' on the console after ${secs}s:" >&2
    tmux -L qvfbb capture-pane -t "$s" -p >&2 2>/dev/null
    return 1
}

# Opens the sysop console in a tmux session named $1 (console port $2, sysop $3).
console_open() {
    local s=$1 cp=$2 sy=$3 i
    tmux -L qvfbb kill-session -t "$s" 2>/dev/null
    for ((i = 0; i < 10; i++)); do
        tmux -L qvfbb new-session -d -s "$s" -x 160 -y 50 "xfbbC -c -f -h 127.0.0.1 -p $cp -i $sy -w password; sleep 2"
        # The console shows the mailbox's prompt once it is in.
        pane_wait "$s" "BBS.*>" 3 2>/dev/null && return 0
        tmux -L qvfbb kill-session -t "$s" 2>/dev/null
        sleep 0.2
    done
    echo "fbbpeer: the sysop console of port $cp does not open" >&2
    return 1
}

# Waits up to 10 s for the text $2 on the console of session $1, then closes
# the console; true when the text came.
console_close() {
    local ok=0
    pane_wait "$1" "$2" 10 && ok=1
    tmux -L qvfbb kill-session -t "$1"
    [ $ok = 1 ]
}

# The forward.sys block of the partner $1 reached at 127.0.0.1:$2, typing $3 ahead when given.
partner_block() {
    printf 'A %s\n  P A\n  C C %s 127.0.0.1 %s\n' "$1" "$1" "$2"
    [ -n "$3" ] && printf '  V %s$W\n' "$3"
    printf '  B %s\n  F %s\n-------\n' "$1" "$1"
}

# Types each argument as one line at the console of session $1.
console_lines() {
    local s=$1 l
    shift
    for l in "$@"; do
        tmux -L qvfbb send-keys -t "$s" -l "$l"
        tmux -L qvfbb send-keys -t "$s" Enter
    done
}

case $cmd in
make)
    D=$1 CALL=$2 TP=$3
    set -e
    mkdir -p "$D/conf" "$D/data/docs"
    cp -r /etc/ax25/fbb/* "$D/conf/"
    cp -r /var/lib/ax25/fbb/* "$D/data/"
    LIB=$(dirname "$(dpkg -L fbb 2>/dev/null | grep -m1 '/fbb/pg$' || echo /usr/lib/x86_64-linux-gnu/fbb/pg)")
    cat > "$D/conf/fbb.conf" <<EOC
version = FBB7.0.11
callsign = $CALL.#TST.USA.NA
ssid = 0
qraloc = JN03QL
city = Testville
name = Sysop
sysop = $CALL
data = $D/data
config = $D/conf
messages = $D/data/mail
compressed = $D/data/binmail
fbbdos = *,*,$D/data/fbbdos,*,*,*,*,*
yapp = $D/data/fbbdos/yapp
docs = $D/data/docs
pg = $LIB/pg
fdir = $LIB/filter
sdir = $LIB/server
tdir = $LIB/tool
import = $D/data/mail/mail.in
logs = OK
test = NO
fbbfwd = OK 160
fbbcomp = OK 3
askinfo = NO
mask = 3616
security = 0 4 59
warning = 255
housekeeping = 2
timeout = 10 20
localtime = 0
beacon = 8
lifetime = 30
maxbids = 30000
EOC
    HEX=$(printf '%X' "$TP")
    cat > "$D/conf/port.sys" <<EOP
# FBB7.0.11
#Ports TNCs
1 1
#Com Interface Address Baud
1 9 $HEX 0
#TNC NbCh Com MultCh Pacln Maxfr NbFwd MxBloc M/P-Fwd Mode Freq
0 0 0 0 0 0 0 0 00/01 ---- File-fwd.
1 8 1 0 250 2 2 10 00/01 TUY Telnet
# End of file.
EOP
    printf '#\n' > "$D/conf/forward.sys"
    printf '#\n' > "$D/conf/reject.sys"
    printf '#\n' > "$D/conf/redist.sys"
    # The first run asks "Creating file ... (Y/N) ?" and loops for ever at the
    # end of its input: it gets yes for ever, a time limit and a capped log.
    (yes Y | FBBCONF="$D/conf/fbb.conf" timeout 30 xfbbd -i 2>&1 | head -c 20000 > "$D/init.log") || true
    ;;
partner)
    D=$1 P=$2 PORT=$3 LOGIN=${4:-}
    sed -i "s/^01 .*/01 $P/" "$D/conf/bbs.sys"
    { printf '#\n'; partner_block "$P" "$PORT" "$LOGIN"; } > "$D/conf/forward.sys"
    ;;
addpartner)
    D=$1 P=$2 PORT=$3 LOGIN=${4:-}
    # bbs.sys: the call on the first numbered line that holds none.
    sed -i "0,/^\([0-9][0-9]\) *$/s//\1 $P/" "$D/conf/bbs.sys"
    partner_block "$P" "$PORT" "$LOGIN" >> "$D/conf/forward.sys"
    ;;
run)
    D=$1 CP=$2
    cd "$D" || exit 1
    export FBBCONF="$D/conf/fbb.conf" LD_PRELOAD="$SHIM"
    exec setsid xfbbd -v -p "$CP" < /dev/null
    ;;
start)
    D=$1 CP=$2
    "$0" run "$D" "$CP" > "$D/run.log" 2>&1 &
    echo $! > "$D/xfbbd.pid"
    ;;
stop)
    D=$1
    [ -f "$D/xfbbd.pid" ] && kill "$(cat "$D/xfbbd.pid")" 2>/dev/null
    rm -f "$D/xfbbd.pid"
    ;;
adduser)
    CP=$1 SY=$2 U=$3 PW=$4
    shift 4
    S=fbbeu$$
    console_open "$S" "$CP" "$SY" || exit 1
    console_lines "$S" "EU $U"
    pane_wait "$S" "\\(Y/N\\)" 10 || { tmux -L qvfbb kill-session -t "$S"; exit 1; }
    console_lines "$S" Y "$@" "W $PW" ""
    console_close "$S" "^$U .* $PW"
    ;;
mail)
    CP=$1 SY=$2 TO=$3 AT=$4 TITLE=$5
    shift 5
    S=fbbsp$$
    console_open "$S" "$CP" "$SY" || exit 1
    console_lines "$S" "SP $TO @ $AT"
    pane_wait "$S" "Enter the title" 10 || { tmux -L qvfbb kill-session -t "$S"; exit 1; }
    console_lines "$S" "$TITLE"
    pane_wait "$S" "Enter the text" 10 || { tmux -L qvfbb kill-session -t "$S"; exit 1; }
    console_lines "$S" "$@" /EX
    console_close "$S" "is sent"
    ;;
console)
    CP=$1 SY=$2 PAT=$3 C=$4
    S=fbbcmd$$
    console_open "$S" "$CP" "$SY" || exit 1
    console_lines "$S" "$C"
    console_close "$S" "$PAT"
    ;;
*)
    echo "usage: fbbpeer.sh make|partner|addpartner|run|start|stop|adduser|mail|console ..." >&2
    exit 2
    ;;
esac
