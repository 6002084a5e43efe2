#!/bin/sh
# Fuzzes every reader of the door for SECONDS each (default 60):
#
#   sh tools/fuzz.sh SECONDS [TARGET...]
#
# Builds fuzz/ with clang's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, runs the targets (several at
# once), and prints each one's executions and findings. Exits non-zero on
# any finding, with the reproducer kept in build-fuzz/findings/<target>/.
# What a run learns stays in build-fuzz/corpus/<target>/ for the next run;
# the seeds in fuzz/corpus/<target>/ are run first every time, so a
# reproducer copied there after its fix guards against the fault's return.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
case $seconds in
    ''|*[!0-9]*|0) echo "usage: sh tools/fuzz.sh SECONDS [TARGET...]  (SECONDS at least 1)" >&2; exit 2 ;;
esac

# clang with libFuzzer's runtime: a program that links -fsanitize=fuzzer.
can_fuzz() {
    command -v clang++ >/dev/null 2>&1 || return 1
    probe=$(mktemp -d)
    printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
        'extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }' >"$probe/p.cpp"
    ok=0
    clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1 || ok=1
    rm -rf "$probe"
    return $ok
}
if ! can_fuzz; then
    sh tools/deps.sh --tests
    if ! can_fuzz; then
        echo "fuzz: clang++ cannot link libFuzzer (Debian: apt-get install clang libclang-rt-dev)" >&2
        exit 1
    fi
fi

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
build=$root/build-fuzz
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 || { cat "$build/build.log" >&2; exit 1; }

targets=$*
[ -z "$targets" ] && targets=$(cat "$build/targets.txt")
for t in $targets; do
    [ -x "$build/fuzz_$t" ] || { echo "fuzz: no target $t (see $build/targets.txt)" >&2; exit 2; }
done

# The targets' scratch files: in memory where there is /dev/shm. Each
# target makes a directory of its own in it; the path stays short, as the
# drop-file directory of the session record must hold it.
scratch_base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_base=/dev/shm
scratch=$(mktemp -d "$scratch_base/lqfuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

export ASAN_OPTIONS="${LQUIP_FUZZ_ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
    t=$1
    mkdir -p "$build/corpus/$t" "$build/findings/$t"
    ls "$build/findings/$t" >"$scratch/$t.before"
    # The words of a format, where it has a dictionary, for the mutations.
    dict=""
    [ -f "$root/fuzz/dict/$t.dict" ] && dict="-dict=$root/fuzz/dict/$t.dict"
    rc=0
    TMPDIR="$scratch" "$build/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/findings/$t/" $dict \
        "$build/corpus/$t" "$root/fuzz/corpus/$t" >"$build/$t.log" 2>&1 || rc=$?
    echo "$rc" >"$scratch/$t.rc"
}

# Several targets at once, each libFuzzer process on one core.
set -- $targets
while [ $# -gt 0 ]; do
    n=0
    while [ $# -gt 0 ] && [ $n -lt "$jobs" ]; do
        run_one "$1" &
        shift
        n=$((n + 1))
    done
    wait
done

failed=0
printf '%-22s %12s  %s\n' target executions findings
for t in $targets; do
    rc=$(cat "$scratch/$t.rc")
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log" | tail -n 1)
    [ -z "$execs" ] && execs=$(sed -n 's/^#\([0-9][0-9]*\).*/\1/p' "$build/$t.log" | tail -n 1)
    [ -z "$execs" ] && execs=0
    new=$(ls "$build/findings/$t" | grep -vxF -f "$scratch/$t.before" || true)
    if [ "$rc" -ne 0 ] || [ -n "$new" ] || [ "$execs" -eq 0 ]; then
        failed=1
        if [ -n "$new" ]; then
            printf '%-22s %12s  %s\n' "$t" "$execs" "$(echo $new | wc -w) (exit $rc)"
            for f in $new; do echo "    reproducer: $build/findings/$t/$f  (replay: $build/fuzz_$t $build/findings/$t/$f)"; done
        else
            printf '%-22s %12s  %s\n' "$t" "$execs" "run failed (exit $rc)"
        fi
        echo "    log: $build/$t.log"
        grep -E '^(finding:|==[0-9]+==ERROR|SUMMARY:)|runtime error:' "$build/$t.log" | head -n 5 | sed 's/^/    /'
    else
        printf '%-22s %12s  %s\n' "$t" "$execs" 0
    fi
done
exit $failed
