#!/bin/sh
# Installs what is missing, builds, and runs every test: once as built for
# sysops, once under AddressSanitizer and UndefinedBehaviorSanitizer; and
# builds the door once as on a machine without GoogleTest. LQUIP_JOBS sets
# how many compilers run at once (default: one a processor). Every build
# here treats a warning as an error (LQUIP_WERROR), so none slips in.
set -e
cd "$(dirname "$0")/.."
sh tools/deps.sh --tests
jobs=${LQUIP_JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLQUIP_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLQUIP_SANITIZE=ON -DLQUIP_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan -j "$jobs" --output-on-failure

# Without GoogleTest the README's build step still gives the door, and says
# in one line that the tests are skipped.
mkdir -p build-nogtest
cmake -S . -B build-nogtest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DLQUIP_WERROR=ON >build-nogtest/configure.log 2>&1 || {
    cat build-nogtest/configure.log >&2
    exit 1
}
grep "tests are skipped" build-nogtest/configure.log
cmake --build build-nogtest -j "$jobs" --target lquip lqwall >/dev/null
test -x build-nogtest/lquip
echo "Without GoogleTest: build-nogtest/lquip built, tests skipped"

# Every reader under coverage-guided fuzzing for a few seconds: a fault a
# target finds at once fails the suite. After changing a reader, run
# tools/fuzz.sh for longer (see the README).
sh tools/fuzz.sh 3
