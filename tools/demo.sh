#!/bin/sh
# Builds what the demo runs (the door, lqwall and the sample data directory it
# makes; not the tests), then runs the door in this terminal as a BBS runs it
# for a remote caller, through lquip-inetd: the wall (DISPLAY), then the offer
# to add a comment (INPUT), or only the mode given. The door's last screen
# stays until a key is pressed.
#
# A caller's session rather than the sysop's local one (LocalMode, as
# sample/LQUIP.CFG has it): a local session clears its screen as it ends,
# and this terminal is the caller's screen, which the door leaves as it was.
set -e
cd "$(dirname "$0")/.."
case "${1:-}" in
    '') modes="DISPLAY INPUT" ;;
    [Dd][Ii][Ss][Pp][Ll][Aa][Yy]) modes=DISPLAY ;;
    [Ii][Nn][Pp][Uu][Tt]) modes=INPUT ;;
    *) echo "usage: sh tools/demo.sh [DISPLAY|INPUT]" >&2; exit 2 ;;
esac
sh tools/deps.sh
if [ ! -f build/CMakeCache.txt ]; then
    echo "Setting up the build in build/ ..."
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
echo "Building the door, lqwall and the sample data (a minute on a fresh machine) ..."
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target lquip sample_data

# The demo's board: the BBS sample configuration, and the sample wall and
# remarks, seeded once so that the demo's own comments stay from one run to
# the next.
demo=$(pwd -P)/build/demo
mkdir -p "$demo"
[ -f "$demo/LQUIP.CFG" ] || cp sample/bbs/LQUIP.CFG "$demo/LQUIP.CFG"
[ -f "$demo/LQUIP.DAT" ] || cp build/sample/LQUIP.DAT "$demo/LQUIP.DAT"
[ -f "$demo/RANDOM.DAT" ] && [ ! build/sample/RANDOM.DAT -nt "$demo/RANDOM.DAT" ] ||
    cp build/sample/RANDOM.DAT "$demo/RANDOM.DAT"

status=0
sh tools/lquip-inetd --door "$(pwd -P)/build/lquip" --data "$demo" --node-dir "$demo/nodes" \
    --node 1 --location "The demo" --modes "$modes" --log "$demo/nodes/lquip-inetd.log" || status=$?

# Until a key: the door has given the terminal its modes back.
if [ -t 0 ] && [ -t 1 ]; then
    printf '\r\n[The demo has ended: press a key.]'
    saved=$(stty -g)
    stty -icanon -echo min 1 time 0
    dd bs=1 count=1 >/dev/null 2>&1 || true
    stty "$saved"
    printf '\r\n'
fi
exit "$status"
