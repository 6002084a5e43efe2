#!/bin/sh
# Builds the door if needed and opens a local session on the sample data
# directory in this terminal: INPUT by default, or the mode given (DISPLAY).
set -e
cd "$(dirname "$0")/.."
sh tools/deps.sh
if [ ! -x build/lquip ] || [ ! -f build/sample/RANDOM.DAT ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
fi
exec build/lquip build/sample build/sample "${1:-INPUT}"
