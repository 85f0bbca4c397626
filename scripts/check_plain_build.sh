#!/usr/bin/env bash
# A packager's build: plain cmake with no preset, no build type, the default
# generator, and every optional package hidden from find_package, so that the
# default configuration is shown to need only a compiler, CMake, make and
# xxhash's header. Then builds, installs into a staging prefix and checks what
# landed; then the same with only static and with only shared libraries (as
# vcpkg's and Conan's BUILD_SHARED_LIBS ask), checking that nothing switched
# off is installed and that programs build against what is.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hidden=()
for pkg in GTest benchmark ZLIB PkgConfig pybind11 Python Python3; do
    hidden+=("-DCMAKE_DISABLE_FIND_PACKAGE_$pkg=ON")
done

# plain_build NAME CMAKE_ARGS...: configures, builds and installs into $work/NAME-stage.
plain_build() {
    local name=$1
    shift
    cmake -S . -B "$work/$name" -G "Unix Makefiles" --no-warn-unused-cli "${hidden[@]}" "$@" \
        > "$work/$name-configure.log"
    cmake --build "$work/$name" -j "$(nproc)" > "$work/$name-build.log"
    DESTDIR="$work/$name-stage" cmake --install "$work/$name" --prefix /usr > /dev/null
}

# expect NAME yes|no FILE...: each FILE is (or is not) installed.
expect() {
    local name=$1 want=$2
    shift 2
    for f in "$@"; do
        if [ -e "$work/$name-stage/$f" ] || [ -L "$work/$name-stage/$f" ]; then
            [ "$want" = yes ] || { echo "plain build ($name): $f installed, but switched off"; exit 1; }
        else
            [ "$want" = no ] || { echo "plain build ($name): $f not installed"; exit 1; }
        fi
    done
}

common=(usr/include/tavrinel.h usr/include/tavrinel.hpp usr/include/tavrinel_c.h
    usr/include/tavrinel_version.h usr/lib/pkgconfig/tavrinel.pc usr/lib/pkgconfig/tavrinel-c.pc
    usr/lib/pkgconfig/tavrinel-cpp.pc usr/lib/cmake/Tavrinel/TavrinelConfig.cmake
    usr/bin/tavrinel usr/share/doc/tavrinel/LICENSE)
shared=(usr/lib/libTavrinel.so usr/lib/libTavrinel.so.1 usr/lib/libtavrinel_c.so usr/lib/libtavrinel_c.so.1)

plain_build default
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$work/default/CMakeCache.txt"
expect default yes "${common[@]}" "${shared[@]}" usr/lib/libtavrinel_c.a usr/lib/libtavrinel_cpp.a
expect default no usr/lib/libTavrinel.a usr/lib/libtavrinel_cpp.so
# The default build is optimised and builds no test program.
grep -q -- '-O3' "$work/default/CMakeFiles/tavrinel_codec.dir/flags.make"
! find "$work/default" -name 'tavrinel_tests' -type f | grep -q .

plain_build static -DBUILD_SHARED_LIBS=OFF
expect static yes "${common[@]}" usr/lib/libTavrinel.a usr/lib/libtavrinel_c.a usr/lib/libtavrinel_cpp.a
expect static no "${shared[@]}" usr/lib/libtavrinel_cpp.so
! find "$work/static-stage" -name '*.so*' | grep -q .

plain_build shared -DTAVRINEL_BUILD_STATIC=OFF
expect shared yes "${common[@]}" "${shared[@]}" usr/lib/libtavrinel_cpp.so
expect shared no usr/lib/libTavrinel.a usr/lib/libtavrinel_c.a usr/lib/libtavrinel_cpp.a
! find "$work/shared-stage" -name '*.a' | grep -q .

# Programs build and run against the static-only and the shared-only packages.
for name in static shared; do
    bash scripts/consumer_test.sh "$work/$name" > "$work/$name-consumer.log" ||
        { cat "$work/$name-consumer.log"; exit 1; }
done
echo "plain build: configured, built and installed with only the required packages; static-only and shared-only packages install and link as switched"
