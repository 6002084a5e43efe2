#!/bin/sh
# Which crypto library the league costs the door least: builds the door
# twice, with libsodium and with libcrypto (OpenSSL), linked statically as
# the door is, and prints for each the door's size and a DISPLAY's time
# against a static program that does nothing.
#
#     sh bench/bench_league_crypto.sh [RUNS]      (default 300)
#
# Needs libsodium-dev and libssl-dev (their static archives). The builds go
# in build-crypto-*/ of the work tree; the figures go to standard output.
set -e
cd "$(dirname "$0")/.."
runs=${1:-300}
jobs=${LQUIP_JOBS:-4}
root=$(pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return 0; }\n' >"$work/nothing.c"
cc -O2 -static -o "$work/nothing" "$work/nothing.c"

doors=""
for lib in libsodium libcrypto; do
    build="$root/build-crypto-$lib"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLQUIP_CRYPTO=$lib \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
    cmake --build "$build" -j "$jobs" --target lquip bench_league_crypto >/dev/null
    cp "$build/lquip" "$work/lquip-$lib"
    strip "$work/lquip-$lib"
    doors="$doors $lib=$work/lquip-$lib"
done
strip "$work/nothing"

echo "Sizes, stripped (bytes: file, and text + data + bss):"
for f in "$work/nothing" "$work/lquip-libsodium" "$work/lquip-libcrypto"; do
    name=$(basename "$f")
    file=$(stat -c %s "$f")
    sections=$(size "$f" | awk 'NR == 2 { print $4 }')
    printf '  %-18s %9s  %9s\n' "$name" "$file" "$sections"
done
echo
# shellcheck disable=SC2086
"$root/build-crypto-libsodium/bench_league_crypto" "$runs" "$work/nothing" $doors
