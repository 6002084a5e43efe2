#!/bin/sh
# Serves the door to telnet clients on this machine:
#
#     sh tools/telnet.sh [port]       (2323 by default)
#     telnet 127.0.0.1 2323           (in another terminal)
#
# Each connection is a caller on a node of its own, started by lquip-inetd as
# a BBS starts a door for a remote caller: its own DOOR.SYS, the caller's TCP
# connection as standard input and output, and a configuration without LocalMode, so a
# telnet caller never has the sysop's keys. Only 127.0.0.1 is served.
# Ctrl-C hangs the callers up and stops.
#
# The nodes and their wall live in build/telnet (LQUIP_TELNET_DIR moves
# them). LQUIP_BUILD names a build tree to use as it stands; without it,
# build/ is brought up to date first.
set -e
cd "$(dirname "$0")/.."
port="${1:-2323}"
case "$port" in
    ''|*[!0-9]*) echo "usage: sh tools/telnet.sh [port]   (2323 by default)" >&2; exit 2 ;;
esac

if [ -n "$LQUIP_BUILD" ]; then
    build=$LQUIP_BUILD
else
    sh tools/deps.sh
    if [ ! -f build/CMakeCache.txt ]; then
        echo "Building Lastquip (a minute on a fresh machine)..."
        cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
    build=build
fi
build=$(cd "$build" && pwd -P)
dir="${LQUIP_TELNET_DIR:-$build/telnet}"
mkdir -p "$dir/data"
dir=$(cd "$dir" && pwd -P)

# Seeded once: the wall and the sysop's own changes to the settings stay
# from one run to the next.
[ -f "$dir/data/LQUIP.CFG" ] || cp sample/bbs/LQUIP.CFG "$dir/data/LQUIP.CFG"
[ -f "$dir/data/RANDOM.DAT" ] || cp "$build/sample/RANDOM.DAT" "$dir/data/RANDOM.DAT"

# Each connection through the launcher a door of its own uses under systemd
# or inetd, on the node lqlisten numbers it with.
exec "$build/lqlisten" "$port" sh "$(pwd)/tools/lquip-inetd" --door "$build/lquip" \
    --data "$dir/data" --node-dir "$dir" --node %N --location Localhost
