#!/usr/bin/env bash
# The test suite, in stages. With no argument every stage runs, in the order
# of the table below, as CI runs it; `test.sh STAGE...` runs the named stages
# only, in the order given; `test.sh --list` names them. Each run first
# installs the packages its stages need (scripts/install-deps.sh), then stops
# at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${FUZZ_SECONDS:-60}

# name | install-deps.sh parts | what it runs. A stage is a row here and a
# function stage_NAME (a '-' in NAME is '_' in the function's name).
STAGES=(
    "layout|format|clang-format over every committed C and C++ source; docs/internals.md names every source file"
    "release|test bench python|the release preset: build and every test"
    "bench|test bench python|the benchmarks, one short run each (each checks its own results)"
    "memory|test bench python memory|a 5 GB sparse file through the release tool in bounded memory"
    "asan|test|the asan preset (AddressSanitizer, UBSan): build and every test"
    "tsan|test|the tsan preset (ThreadSanitizer): build and the threads' tests"
    "fuzz|build fuzz|each fuzz target for FUZZ_SECONDS seconds (${FUZZ_SECONDS} here)"
    "win32|test win32|the 32-bit Windows DLLs and their tests under wine; the win32 zip"
    "win64|test win64|the 64-bit Windows DLLs and their tests under wine; the win64 zip"
    "linux32|test linux32|the linux32 preset (-m32): build and every test"
    "s390x|test s390x|the s390x preset (big-endian) and its tests under qemu-user"
    "consumer|test bench python|find_package and pkg-config programs against an installed release build"
    "python|test bench python memory|the Python package pip-installed into a venv, then its tests"
    "js|test js|the npm package: WebAssembly build, Node's tests, the example page in headless Chromium, the tarball installed"
    "shared|test|a shared-only build (BUILD_SHARED_LIBS=ON) and its tests, the C++ library's exports among them"
    "plain|build|a packager's plain build: no preset, no optional package"
    "fresh-root||the first README command in a new minimal Debian 12 root (installs debootstrap itself)"
)

banner() {
    echo "=== $1 ($(date +%T))"
}

# Configures and builds a preset; tests it unless told --no-test.
run_preset() {
    local preset=$1
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    [ "${2:-}" = --no-test ] || ctest --preset "$preset"
}

stage_layout() {
    bash scripts/format.sh --check
    bash tests/check_internals_doc.sh
}

stage_release() { run_preset release; }

stage_bench() {
    run_preset release --no-test
    ./build/release/bench/tavrinel_bench --benchmark_filter='/64$' --benchmark_min_time=0.001 >/dev/null
}

stage_memory() {
    run_preset release --no-test
    bash scripts/check_bounded_memory.sh build/release/programs/tavrinel
}

stage_asan() { run_preset asan; }
stage_tsan() { run_preset tsan; }

stage_fuzz() {
    run_preset fuzz --no-test
    local target corpus
    for target in round_trip bounded_expand frame frame_reader frame_writer; do
        corpus=$(mktemp -d)
        ./build/fuzz/fuzz/fuzz_$target -max_total_time="$FUZZ_SECONDS" -max_len=32768 -print_final_stats=1 \
            "$corpus" fuzz/corpus/$target 2>&1 | tail -n 4
        rm -rf "$corpus"
    done
}

# Sets up wine in its prefix $1 (made once, before tests start wine in
# parallel), architecture $2.
use_wine() {
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX="$PWD/build/$1" WINEARCH=$2
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w
}

stage_win32() {
    use_wine wineprefix-win32 win32
    run_preset win32
    bash scripts/make_windows_zip.sh win32
}

stage_win64() {
    use_wine wineprefix-win64 win64
    run_preset win64
    bash scripts/make_windows_zip.sh win64
}

stage_linux32() { run_preset linux32; }
stage_s390x() { run_preset s390x; }

stage_consumer() {
    run_preset release --no-test
    bash scripts/consumer_test.sh
}

stage_python() {
    run_preset release --no-test
    bash scripts/python_package_test.sh
}

stage_js() { bash scripts/js_test.sh; }

stage_shared() {
    cmake -S . -B build/shared -G Ninja -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=ON >/dev/null
    cmake --build build/shared
    ctest --test-dir build/shared --output-on-failure -j "$(nproc)"
}

stage_plain() { bash scripts/check_plain_build.sh; }

stage_fresh_root() {
    if [ -n "${TAVRINEL_IN_FRESH_ROOT:-}" ]; then
        echo "skipped: this suite already runs in such a root"
        return
    fi
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" bash scripts/check_fresh_debian.sh bash scripts/demo.sh
}

# The row of stage $1, or nothing.
stage_row() {
    local row
    for row in "${STAGES[@]}"; do
        [ "${row%%|*}" = "$1" ] && { echo "$row"; return 0; }
    done
    return 0
}

case "${1:-}" in
--list | -l | list | help | --help | -h)
    echo "usage: bash scripts/test.sh [STAGE...]   (no STAGE: all of them, in this order)"
    for row in "${STAGES[@]}"; do
        IFS='|' read -r name parts what <<<"$row"
        printf '  %-11s %s\n  %-11s   install-deps.sh parts: %s\n' "$name" "$what" "" "${parts:-none}"
    done
    exit 0
    ;;
esac

stages=("$@")
if [ ${#stages[@]} -eq 0 ]; then
    for row in "${STAGES[@]}"; do
        stages+=("${row%%|*}")
    done
fi
parts=()
for name in "${stages[@]}"; do
    row=$(stage_row "$name")
    if [ -z "$row" ]; then
        echo "test.sh: unknown stage '$name' (bash scripts/test.sh --list names them)" >&2
        exit 2
    fi
    IFS='|' read -r _ stage_parts _ <<<"$row"
    read -r -a names <<<"$stage_parts"
    parts+=("${names[@]}")
done
[ ${#parts[@]} -eq 0 ] || bash scripts/install-deps.sh $(printf '%s\n' "${parts[@]}" | sort -u)

for name in "${stages[@]}"; do
    banner "$name: $(stage_row "$name" | cut -d'|' -f3)"
    "stage_${name//-/_}"
done
if [ $# -eq 0 ]; then
    banner "all suites passed"
else
    banner "passed: ${stages[*]}"
fi
