#!/usr/bin/env bash
# Installs a build (default: build/release) into a temporary prefix and builds
# small programs against each installed library, once with CMake's
# find_package and once with pkg-config, then runs them. Builds with only
# shared or only static libraries get the programs their libraries allow.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
echo "installed: $(cd "$prefix" && find . -type f -o -type l | sort | tr '\n' ' ')"
libdir=$(cd "$prefix" && find . -name 'tavrinel.pc' -printf '%h\n' | sed 's|^\./||; s|/pkgconfig$||')
export LD_LIBRARY_PATH="$prefix/$libdir"
[ -f "$prefix/share/doc/tavrinel/LICENSE" ] || { echo "consumer: LICENSE not installed"; exit 1; }
static=0
[ -e "$prefix/$libdir/libtavrinel_c.a" ] && static=1

# One version: the installed header's, the CMake package's and pkg-config's.
version=$(sed -n 's/^#define TAVRINEL_VERSION_STRING "\(.*\)"$/\1/p' "$prefix/include/tavrinel_version.h")
[ -n "$version" ] || { echo "consumer: no version in tavrinel_version.h"; exit 1; }
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
for pc in tavrinel tavrinel-c tavrinel-cpp; do
    pc_version=$(pkg-config --modversion "$pc")
    [ "$pc_version" = "$version" ] || { echo "consumer: $pc.pc says $pc_version, the header $version"; exit 1; }
done

cmake -S tests/consumer -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DTAVRINEL_EXPECTED_VERSION="$version" >/dev/null
cmake --build "$work/cmake" >/dev/null
programs=(consumer_c consumer_c_api consumer_cpp)
[ "$static" -eq 1 ] && programs+=(consumer_c_api_static)
for program in "${programs[@]}"; do
    "$work/cmake/$program"
done

# shellcheck disable=SC2046
cc -o "$work/pc_c" tests/consumer/main.c $(pkg-config --cflags --libs tavrinel)
# shellcheck disable=SC2046
c++ -std=c++20 -o "$work/pc_cpp" tests/consumer/main.cpp $(pkg-config --cflags --libs tavrinel-cpp)
programs=(pc_c pc_cpp)
if [ -e "$prefix/$libdir/libtavrinel_c.so" ]; then
    # shellcheck disable=SC2046
    cc -o "$work/pc_c_api" tests/consumer/main_c_api.c $(pkg-config --cflags --libs tavrinel-c)
    programs+=(pc_c_api)
fi
if [ "$static" -eq 1 ]; then
    # shellcheck disable=SC2046
    cc -o "$work/pc_c_api_static" tests/consumer/main_c_api.c -static-libgcc \
        $(pkg-config --static --cflags tavrinel-c) "$prefix/$libdir/libtavrinel_c.a" -lstdc++ -lm
    # With only the static library installed, pkg-config --static alone links it.
    if [ ! -e "$prefix/$libdir/libtavrinel_c.so" ]; then
        # shellcheck disable=SC2046
        cc -o "$work/pc_c_api" tests/consumer/main_c_api.c $(pkg-config --static --cflags --libs tavrinel-c)
        programs+=(pc_c_api)
    fi
    programs+=(pc_c_api_static)
fi
for program in "${programs[@]}"; do
    "$work/$program"
done
# The programs the README and docs/api.md show, as a reader builds them.
if [ -e "$prefix/$libdir/libtavrinel_c.so" ] && [ -x "$prefix/bin/tavrinel" ]; then
    bash scripts/check_doc_examples.sh "$prefix/bin/tavrinel"
fi
echo "consumer test passed"
