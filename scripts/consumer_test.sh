#!/usr/bin/env bash
# Installs the release build into a temporary prefix and builds small
# programs against it, once with CMake's find_package and once with
# pkg-config, then runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT

cmake --install build/release --prefix "$prefix" >/dev/null
echo "installed: $(cd "$prefix" && find . -type f -o -type l | sort | tr '\n' ' ')"

cmake -S tests/consumer -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH="$prefix/lib" "$work/cmake/consumer_c"
LD_LIBRARY_PATH="$prefix/lib" "$work/cmake/consumer_cpp"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
cc -o "$work/pc_consumer" tests/consumer/main.c $(pkg-config --cflags --libs tavrinel)
LD_LIBRARY_PATH="$prefix/lib" "$work/pc_consumer"
echo "consumer test passed"
