#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and runs every
# configuration. Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${FUZZ_SECONDS:-60}

bash scripts/install-deps.sh all

stage() {
    echo "=== $1 ($(date +%T))"
}

run_preset() {
    stage "$1"
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
    ctest --preset "$1"
}

stage "layout (clang-format)"
# The committed sources, or in a tree without git (a release tarball) every
# source outside the build directories.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z '*.c' '*.h' '*.cpp' '*.hpp'
else
    find . \( -name build -o -name .git \) -prune -o -type f \
        \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \) -print0
fi | xargs -0 clang-format --dry-run --Werror

run_preset release
stage "benchmark smoke run (each benchmark checks its own results)"
./build/release/bench/tavrinel_bench --benchmark_filter='/64$' --benchmark_min_time=0.001 >/dev/null

stage "bounded memory: a 5 GB sparse file through the tool"
bash scripts/check_bounded_memory.sh build/release/programs/tavrinel

run_preset asan
run_preset tsan

stage "fuzzing, ${FUZZ_SECONDS}s per target"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for target in round_trip bounded_expand frame frame_reader frame_writer; do
    corpus=$(mktemp -d)
    ./build/fuzz/fuzz/fuzz_$target -max_total_time="$FUZZ_SECONDS" -max_len=32768 -print_final_stats=1 \
        "$corpus" fuzz/corpus/$target 2>&1 | tail -n 4
    rm -rf "$corpus"
done

# The other platforms: the DLL under wine, 32-bit x86 Linux, and big-endian
# s390x under qemu-user.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX="$PWD/build/wineprefix"
# Create the wine prefix once, before tests start wine in parallel.
wineboot --init >/dev/null 2>&1 || true
wineserver -w
run_preset win32
run_preset linux32
run_preset s390x

stage "consumer: find_package and pkg-config against an installed copy"
bash scripts/consumer_test.sh

stage "Python package: pip install into a venv, then its tests"
bash scripts/python_package_test.sh

stage "packager's plain build: no preset, no optional packages"
bash scripts/check_plain_build.sh

stage "the first README command on a new minimal Debian 12"
if [ -n "${TAVRINEL_IN_FRESH_ROOT:-}" ]; then
    echo "skipped: this suite already runs in such a root"
else
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" bash scripts/check_fresh_debian.sh bash scripts/demo.sh
fi

stage "all suites passed"
