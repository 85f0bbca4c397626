#!/usr/bin/env bash
# A packager's build: plain cmake with no preset, no build type, the default
# generator, and every optional package hidden from find_package, so that the
# default configuration is shown to need only a compiler, CMake and xxhash's
# header. Then builds, installs into a staging prefix and checks what landed.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hidden=()
for pkg in GTest benchmark ZLIB PkgConfig pybind11 Python Python3; do
    hidden+=("-DCMAKE_DISABLE_FIND_PACKAGE_$pkg=ON")
done
cmake -S . -B "$work/build" -G "Unix Makefiles" --no-warn-unused-cli "${hidden[@]}" > "$work/configure.log"
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$work/build/CMakeCache.txt"
cmake --build "$work/build" -j "$(nproc)" > "$work/build.log"
DESTDIR="$work/stage" cmake --install "$work/build" --prefix /usr > /dev/null
for f in usr/include/tavrinel.h usr/include/tavrinel.hpp usr/include/tavrinel_c.h \
    usr/lib/libTavrinel.so.1 usr/lib/libtavrinel_c.so.1 usr/lib/libtavrinel_c.a usr/lib/libtavrinel_cpp.a \
    usr/lib/pkgconfig/tavrinel.pc usr/lib/pkgconfig/tavrinel-c.pc usr/lib/pkgconfig/tavrinel-cpp.pc \
    usr/lib/cmake/Tavrinel/TavrinelConfig.cmake usr/bin/tavrinel usr/share/doc/tavrinel/LICENSE; do
    [ -e "$work/stage/$f" ] || { echo "plain build: $f not installed"; exit 1; }
done
# The default build is optimised and builds no test program.
grep -q -- '-O3' "$work/build/CMakeFiles/tavrinel_codec.dir/flags.make"
! find "$work/build" -name 'tavrinel_tests' -type f | grep -q .
# BUILD_SHARED_LIBS=ON makes the C++ library shared.
cmake -S . -B "$work/shared" -G "Unix Makefiles" -DBUILD_SHARED_LIBS=ON --no-warn-unused-cli "${hidden[@]}" > /dev/null
cmake --build "$work/shared" -j "$(nproc)" --target TavrinelCpp > /dev/null
[ -e "$work/shared/libtavrinel_cpp.so" ]
echo "plain build: configured, built and installed with only the required packages"
