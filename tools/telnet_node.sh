#!/bin/sh
# One telnet caller on node $1, for tools/telnet.sh: lqlisten runs this with
# the caller's connection as standard input and output. It writes the
# node's DOOR.SYS as a BBS writes it for a remote caller, then runs the door
# twice, as a BBS does at logon and logoff: the wall (DISPLAY), then the
# offer to add a comment (INPUT). Standard output is the caller's: every
# word of ours goes to standard error, the sysop's terminal.
node=$1
cd "$LQUIP_TELNET_DIR" || exit 1
mkdir -p "node$node" || exit 1
unset TASK RA QUICK PCB BBS

today=$(date +%m/%d/%y)
now=$(date +%H:%M)
# The 52-line DOOR.SYS; line numbers as the format counts them.
printf '%s\r\n' \
    COM1: 38400 8 "$node" N Y N Y Y \
    "GUEST CALLER" "Localhost" 000-000-0000 000-000-0000 NONE \
    10 1 "$today" 3600 60 GR 23 N 1 1 12/31/99 "$node" Z 0 0 0 9999 \
    01/01/70 "node$node/" "node$node/" "Sam Sysop" "Guest $node" 00:00 \
    Y N Y 7 0 "$today" "$now" "$now" 9999 0 0 0 \
    "Trying Lastquip over telnet" 0 0 \
    >"node$node/DOOR.SYS" || exit 1

# Short operands, the drop file itself rather than its folder: see the
# README's "Running it from your BBS".
"$LQUIP_DOOR" "node$node/DOOR.SYS" data DISPLAY
code=$?
echo "lqlisten: node $node: DISPLAY ended, exit code $code" >&2
[ "$code" -eq 0 ] || exit "$code"
exec "$LQUIP_DOOR" "node$node/DOOR.SYS" data INPUT
