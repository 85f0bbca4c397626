#!/usr/bin/env bash
# Installs the release build into a temporary prefix and builds small
# programs against each installed library, once with CMake's find_package and
# once with pkg-config, then runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT

cmake --install build/release --prefix "$prefix" >/dev/null
echo "installed: $(cd "$prefix" && find . -type f -o -type l | sort | tr '\n' ' ')"
export LD_LIBRARY_PATH="$prefix/lib"
[ -f "$prefix/share/doc/tavrinel/LICENSE" ] || { echo "consumer: LICENSE not installed"; exit 1; }

# One version: the installed header's, the CMake package's and pkg-config's.
version=$(sed -n 's/^#define TAVRINEL_VERSION_STRING "\(.*\)"$/\1/p' "$prefix/include/tavrinel_version.h")
[ -n "$version" ] || { echo "consumer: no version in tavrinel_version.h"; exit 1; }
for pc in tavrinel tavrinel-c tavrinel-cpp; do
    pc_version=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --modversion "$pc")
    [ "$pc_version" = "$version" ] || { echo "consumer: $pc.pc says $pc_version, the header $version"; exit 1; }
done

cmake -S tests/consumer -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DTAVRINEL_EXPECTED_VERSION="$version" >/dev/null
cmake --build "$work/cmake" >/dev/null
for program in consumer_c consumer_c_api consumer_c_api_static consumer_cpp; do
    "$work/cmake/$program"
done

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
cc -o "$work/pc_c" tests/consumer/main.c $(pkg-config --cflags --libs tavrinel)
# shellcheck disable=SC2046
cc -o "$work/pc_c_api" tests/consumer/main_c_api.c $(pkg-config --cflags --libs tavrinel-c)
# shellcheck disable=SC2046
cc -o "$work/pc_c_api_static" tests/consumer/main_c_api.c -static-libgcc \
    $(pkg-config --static --cflags tavrinel-c) "$prefix/lib/libtavrinel_c.a" -lstdc++ -lm
# shellcheck disable=SC2046
c++ -std=c++20 -o "$work/pc_cpp" tests/consumer/main.cpp $(pkg-config --cflags --libs tavrinel-cpp)
for program in pc_c pc_c_api pc_c_api_static pc_cpp; do
    "$work/$program"
done
echo "consumer test passed"
