#!/bin/sh
# How a league converges when files get lost: real binkd daemons on
# 127.0.0.1, one a board, and the built lqwall on every board.
#
#     sh bench/league_converge.sh [build/lqwall]
#
# Two leagues: a star of 10 boards (a hub that forwards and nine boards
# linked to it) and a chain of 5 (two end boards joined through three hubs).
# POSTS comments (default 50) are added on boards picked in turn, with a
# round after every fifth; a round is every board's event: each polls the
# boards it calls (`binkd -p -P`), then tosses (`lqwall league toss`), after
# its `lqwall league send`. Between
# the mailer and the toss, LOSS percent (default 30) of the league files are
# deleted, while the posts go on and after: the rounds go on, without
# posts, until every wall is the same, byte for byte, MAX_ROUNDS at most
# (default 20), and then as many without loss if they still differ. Prints,
# per league, the rounds after the last post and the time they took (or how
# many walls still differ), and the files lost.
set -e
cd "$(dirname "$0")/.."
lqwall=$(readlink -f "${1:-build/lqwall}")
binkd=$(command -v binkd || echo /usr/sbin/binkd)
posts=${POSTS:-50}
loss=${LOSS:-30}
max_rounds=${MAX_ROUNDS:-20}
[ -x "$lqwall" ] || { echo "no $lqwall: build it first" >&2; exit 1; }
[ -x "$binkd" ] || { echo "binkd is needed: sh tools/deps.sh --tests installs it" >&2; exit 1; }

root=$(mktemp -d /tmp/lquip-converge-XXXXXX)
servers=""
cleanup() {
    for pid in $servers; do kill "$pid" 2>/dev/null || true; done
    [ -n "$KEEP" ] || rm -rf "$root"
}
trap cleanup EXIT INT TERM

port=24600
seed=1

# board NAME NODE FORWARD: a data directory, the mailer's folders, a port.
board() {
    d=$root/$1
    mkdir -p "$d/data" "$d/in" "$d/out" "$d/insecure" "$d/tmp"
    printf 'SystemName Board %s\r\nLeagueAddress 21:1/%s\r\nLeagueOutbound %s/out\r\nLeagueInbound %s/in\r\nLeagueForward %s\r\n' \
        "$1" "$2" "$d" "$d" "$3" >"$d/data/LQUIP.CFG"
    echo "$2" >"$d/node"
    port=$((port + 1))
    echo "$port" >"$d/port"
    : >"$d/calls"
    : >"$d/peers"
}

# link CALLER CALLED: CALLER's event polls CALLED.
link() {
    echo "$2" >>"$root/$1/peers"
    echo "$1" >>"$root/$2/peers"
    echo "$2" >>"$root/$1/calls"
}

# Each link's league secret and session password, the same on both ends
# (named by the pair, caller first).
write_links() {
    for d in "$root"/*/; do
        n=$(basename "$d")
        : >"$d/nodes"
        for peer in $(cat "$d/peers"); do
            if grep -qx "$peer" "$d/calls"; then pair=$n-$peer; else pair=$peer-$n; fi
            node=$(cat "$root/$peer/node")
            printf 'LeagueLink 21:1/%s secret-%s\r\n' "$node" "$pair" >>"$d/data/LQUIP.CFG"
            echo "node 21:1/$node@fidonet 127.0.0.1:$(cat "$root/$peer/port") pw-$pair" >>"$d/nodes"
        done
    done
}

# Every board's key, and the member list they all install.
keys() {
    : >"$root/members.txt"
    for d in "$root"/*/; do
        [ -d "$d/data" ] || continue
        printf 'LeagueMembers %s/members.txt\r\n' "$root" >>"$d/data/LQUIP.CFG"
        "$lqwall" league key "$d/data" >>"$root/members.txt" 2>/dev/null
    done
}

start() {
    for d in "$root"/*/; do
        d=${d%/}
        cat >"$d/binkd.cfg" <<EOF
domain fidonet $d/out 21
address 21:1/$(cat "$d/node")@fidonet
sysname "$(basename "$d")"
sysop "Sysop"
location "Loopback"
nodeinfo 115200,TCP,BINKP
iport $(cat "$d/port")
log $d/binkd.log
loglevel 2
conlog 0
pid-file $d/binkd.pid
inbound $d/in
inbound-nonsecure $d/insecure
temp-inbound $d/tmp
kill-old-bsy 12h
$(cat "$d/nodes")
EOF
        "$binkd" -s -q "$d/binkd.cfg" >>"$d/console.log" 2>&1 &
        servers="$servers $!"
    done
    sleep 1
}

# Deletes LOSS percent of the league files in an inbound, as a mailer that
# loses them would.
lose() {
    seed=$((seed + 1))
    for f in $(ls "$1" | grep '\.lqf' | awk -v p="$2" -v s="$seed" 'BEGIN { srand(s) } rand() * 100 < p'); do
        rm -f "$1/$f"
        lost=$((lost + 1))
    done
}

round() {
    for d in "$root"/*/; do
        "$lqwall" league send "$d/data" >/dev/null 2>>"$root/toss.err" || true
    done
    for d in "$root"/*/; do
        for peer in $(cat "$d/calls"); do
            "$binkd" -p -q -P "21:1/$(cat "$root/$peer/node")" "$d/binkd.cfg" >>"$d/console.log" 2>&1 || true
        done
    done
    for d in "$root"/*/; do
        [ "$1" -gt 0 ] && lose "$d/in" "$1"
        "$lqwall" league toss "$d/data" >/dev/null 2>>"$root/toss.err" || true
    done
}

differing() {
    first=""
    n=0
    for d in "$root"/*/; do
        [ -d "$d/data" ] || continue
        w="$d/data/LQUIP.DAT"
        if [ -z "$first" ]; then first=$w; elif ! cmp -s "$first" "$w"; then n=$((n + 1)); fi
    done
    echo $n
}

now() { date +%s.%N; }

run() {
    name=$1
    boards=$(for d in "$root"/*/; do basename "$d"; done)
    lost=0
    i=0
    while [ $i -lt "$posts" ]; do
        for b in $boards; do
            [ $i -ge "$posts" ] && break
            i=$((i + 1))
            "$lqwall" add "$root/$b/data" --name "Caller $i" --location "Board $b" "comment $i from $b" >/dev/null 2>&1
            [ $((i % 5)) -eq 0 ] && round "$loss"
        done
    done
    # The loss goes on: rounds until every wall is the same.
    t0=$(now)
    r=0
    left=$(differing)
    while [ "$left" -gt 0 ] && [ $r -lt "$max_rounds" ]; do
        round "$loss"
        r=$((r + 1))
        left=$(differing)
    done
    t1=$(now)
    secs=$(echo "$t0 $t1" | awk '{ printf "%.1f", $2 - $1 }')
    if [ "$left" -eq 0 ]; then
        echo "$name: $posts posts; loss of $loss% on: every wall the same $r rounds after the last post ($secs s), $lost files lost"
    else
        echo "$name: $posts posts; loss of $loss% on: after $r rounds ($secs s) $left of $(echo $boards | wc -w) walls still differ, $lost files lost"
    fi
    # Then without loss, as the tests have it.
    t0=$(now)
    r=0
    while [ "$left" -gt 0 ] && [ $r -lt "$max_rounds" ]; do
        round 0
        r=$((r + 1))
        left=$(differing)
    done
    t1=$(now)
    secs=$(echo "$t0 $t1" | awk '{ printf "%.1f", $2 - $1 }')
    if [ "$left" -eq 0 ]; then
        [ $r -gt 0 ] && echo "$name: and $r more rounds without loss ($secs s)"
    else
        echo "$name: $left walls still differ after $r more rounds without loss ($secs s)"
    fi
    # And until no board has a file waiting for its mailer: the answers
    # stop once every board holds every view.
    r=0
    while [ $r -lt "$max_rounds" ]; do
        round 0
        r=$((r + 1))
        [ -z "$(find "$root" -path '*/data/spool*' -name 'lq-*.lqf' | head -1)" ] && break
    done
    echo "$name: quiet (no file waiting for a mailer) $r rounds after that"
    return 0
}

# The star: hub 21:1/100 and boards 101 to 109, each calling the hub.
board hub 100 Yes
for n in 1 2 3 4 5 6 7 8 9; do board "b$n" "10$n" No; link "b$n" hub; done
write_links
keys
start
run "star of 10"
for pid in $servers; do kill "$pid" 2>/dev/null || true; done
servers=""
sleep 1
rm -rf "$root"/*

# The chain: 201 - 202 - 203 - 204 - 205, each calling the next.
board c1 201 No
board c2 202 Yes
board c3 203 Yes
board c4 204 Yes
board c5 205 No
link c1 c2
link c2 c3
link c3 c4
link c4 c5
write_links
keys
start
run "chain of 5"
