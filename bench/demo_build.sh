#!/bin/sh
# What the demo's build costs against building everything, from fresh clones:
#
#     sh bench/demo_build.sh [pairs]      (3 by default; LQUIP_JOBS compilers, 6 by default)
#
# Each pair clones this checkout's HEAD twice and times, in each clone, the
# configure step and the build: the demo's targets (lquip sample_data, as
# tools/demo.sh builds them) in one, every target (the tests too) in the
# other. The order alternates from pair to pair, so a machine that warms up
# or gets busier does not favour either. Prints each pair and the medians.
set -e
cd "$(dirname "$0")/.."
pairs=${1:-3}
jobs=${LQUIP_JOBS:-6}
case "$pairs" in ''|*[!0-9]*|0) echo "usage: sh bench/demo_build.sh [pairs]" >&2; exit 2 ;; esac
src=$(pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/lquip-bench-build-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

now() { date +%s.%N; }

# timed DIR TARGET...: seconds for a fresh configure and build of TARGET.
timed() {
    dir=$1
    shift
    rm -rf "$dir"
    git clone -q "$src" "$dir"
    # The builds' words go to a log, shown only when a build fails.
    log=$work/build.log
    start=$(now)
    if ! { cmake -S "$dir" -B "$dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
        if [ $# -gt 0 ]; then
            cmake --build "$dir/build" -j "$jobs" --target "$@"
        else
            cmake --build "$dir/build" -j "$jobs"
        fi; } >"$log" 2>&1; then
        cat "$log" >&2
        exit 1
    fi
    end=$(now)
    rm -rf "$dir"
    echo "$start $end" | awk '{ printf "%.1f", $2 - $1 }'
}

echo "HEAD $(git rev-parse --short HEAD), $pairs pairs, -j$jobs, $(nproc) processors"
printf '%-6s %10s %10s %7s\n' pair demo all ratio
results=$work/results
: >"$results"
i=1
while [ "$i" -le "$pairs" ]; do
    if [ $((i % 2)) -eq 1 ]; then
        demo=$(timed "$work/clone" lquip sample_data)
        all=$(timed "$work/clone")
    else
        all=$(timed "$work/clone")
        demo=$(timed "$work/clone" lquip sample_data)
    fi
    echo "$demo $all" >>"$results"
    echo "$i $demo $all" | awk '{ printf "%-6s %9.1fs %9.1fs %6.1fx\n", $1, $2, $3, $3 / $2 }'
    i=$((i + 1))
done
sort -n -k1,1 "$results" | awk '{ d[NR] = $1 } END { m = (NR % 2) ? d[(NR + 1) / 2] : (d[NR / 2] + d[NR / 2 + 1]) / 2; printf "median demo %.1fs\n", m }'
sort -n -k2,2 "$results" | awk '{ a[NR] = $2 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "median all  %.1fs\n", m }'
