#!/usr/bin/env bash
# Installs the Debian packages that the named parts of the build need and
# that are missing. Parts:
#   build       a plain build and install: compiler, CMake, make, xxhash's header
#   format      clang-format, for the layout check
#   test        the presets and their tests: build, Ninja, GoogleTest, nm, groff
#   bench       the benchmarks' peers: Google Benchmark, zlib, libdeflate, zstd
#   memory      /usr/bin/time, for the peak-memory checks
#   python      the Python module and package: pybind11, venv, pytest, numpy,
#               python3-build, and the data stack it plugs into (fsspec,
#               numcodecs, Zarr, Dask)
#   fuzz        clang and its libFuzzer runtime (and Ninja, for the preset)
#   win32       mingw-w64 (i686) and wine; win64: mingw-w64 (x86-64) and
#               wine64; linux32: the i386 libraries; s390x: the cross
#               compiler and qemu-user
#   js          emscripten and chromium for the npm package (and Debian's
#               nodejs and npm where no node is on PATH)
#   bench-tool  hyperfine and zstd, for the tool against zstd
#   fresh-root  debootstrap, for a new Debian root
#   core        build, format, test, bench and memory (the default)
#   all         core, python, fuzz, win32, win64, linux32, s390x and js
# scripts/test.sh names the parts each of its stages needs.
set -euo pipefail

parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(core)

packages=()
need_i386=0
add_part() {
    case "$1" in
    build) packages+=(cmake make g++ pkg-config libxxhash-dev) ;;
    format) packages+=(clang-format) ;;
    test) add_part build; packages+=(ninja-build libgtest-dev binutils groff-base) ;;
    bench) packages+=(libbenchmark-dev zlib1g-dev libdeflate-dev libzstd-dev) ;;
    memory) packages+=(time) ;;
    core) for p in build format test bench memory; do add_part "$p"; done ;;
    all) for p in core python fuzz win32 win64 linux32 s390x js; do add_part "$p"; done ;;
    bench-tool) packages+=(hyperfine zstd) ;;
    fresh-root) packages+=(debootstrap) ;;
    js)
        packages+=(emscripten chromium)
        command -v node >/dev/null || packages+=(nodejs npm)
        ;;
    python)
        add_part build
        packages+=(ninja-build python3-dev python3-venv python3-setuptools python3-wheel python3-build
            python3-pybind11 pybind11-dev python3-pytest python3-numpy
            python3-fsspec python3-numcodecs python3-zarr python3-dask python3-distributed)
        ;;
    fuzz) packages+=(clang libclang-rt-14-dev ninja-build) ;;
    win32) packages+=(g++-mingw-w64-i686 wine wine32:i386 googletest) need_i386=1 ;;
    win64) packages+=(g++-mingw-w64-x86-64 wine wine64 googletest) ;;
    linux32) packages+=(lib32stdc++-12-dev lib32gcc-12-dev libc6-dev-i386 linux-libc-dev:i386) need_i386=1 ;;
    s390x) packages+=(g++-s390x-linux-gnu qemu-user googletest) ;;
    *) echo "install-deps: unknown part '$1'" >&2; exit 2 ;;
    esac
}
for part in "${parts[@]}"; do
    add_part "$part"
done

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

if [ "$need_i386" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
fi

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
