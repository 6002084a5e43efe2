#!/bin/sh
# Builds the door (quickly when it is up to date) and opens a local session
# on the sample data directory in this terminal: INPUT by default, or the
# mode given (DISPLAY).
set -e
cd "$(dirname "$0")/.."
sh tools/deps.sh
if [ ! -f build/CMakeCache.txt ]; then
    echo "Building Lastquip (a minute on a fresh machine)..."
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
exec build/lquip build/sample build/sample "${1:-INPUT}"
