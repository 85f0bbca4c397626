#!/usr/bin/env bash
# Installs the Debian packages that the named parts of the build need and
# that are missing. Parts: build (what a plain build and install needs), core
# (default; builds, tests and benchmarks), fuzz, win32, linux32, s390x, python,
# bench-tool (the tool against zstd), fresh-root (a new Debian root for the
# README commands), all.
set -euo pipefail

parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(core)
[ "${parts[0]}" = all ] && parts=(core python fuzz win32 linux32 s390x)

packages=()
need_i386=0
for part in "${parts[@]}"; do
    case "$part" in
    build) packages+=(cmake make g++ pkg-config libxxhash-dev) ;;
    core) packages+=(cmake make ninja-build g++ clang-format libgtest-dev pkg-config binutils libbenchmark-dev zlib1g-dev libdeflate-dev libzstd-dev libxxhash-dev time groff-base) ;;
    bench-tool) packages+=(hyperfine zstd) ;;
    fresh-root) packages+=(debootstrap) ;;
    python) packages+=(python3-dev python3-venv python3-setuptools python3-wheel python3-pybind11 pybind11-dev python3-pytest python3-numpy) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    win32) packages+=(g++-mingw-w64-i686 wine wine32:i386 googletest) need_i386=1 ;;
    linux32) packages+=(lib32stdc++-12-dev lib32gcc-12-dev libc6-dev-i386 linux-libc-dev:i386) need_i386=1 ;;
    s390x) packages+=(g++-s390x-linux-gnu qemu-user googletest) ;;
    *) echo "install-deps: unknown part '$part'" >&2; exit 2 ;;
    esac
done

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

if [ "$need_i386" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
