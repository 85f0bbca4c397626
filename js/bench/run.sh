#!/usr/bin/env bash
# The JavaScript speed figures of docs/performance.md: builds the C API
# (Release, static) and native_bench, the package's module, and 16 MiB of
# each data kind, then runs bench.mjs pinned to one core.
# Usage: js/bench/run.sh [CPU] (default 12)
set -euo pipefail
cd "$(dirname "$0")/../.."
cpu=${1:-12}
native=build/bench-native
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DTAVRINEL_BUILD_SHARED=OFF \
    -DTAVRINEL_BUILD_PROGRAMS=OFF -DBUILD_TESTING=ON >/dev/null
cmake --build "$native" -j8 --target TavrinelCStatic tavrinel_make_data >/dev/null
cc -O2 -Iinclude -I"$native/include" js/bench/native_bench.c "$native/libtavrinel_c.a" \
    -lstdc++ -lm -pthread -o "$native/native_bench"
(cd js && npm run build >/dev/null)
files=()
for kind in weights text; do
    "$native/tests/tavrinel_make_data" "$kind" 16777216 > "$native/$kind.16M"
    files+=("$native/$kind.16M")
done
cd js
taskset -c "$cpu" node --expose-gc bench/bench.mjs --rounds 11 --native "../$native/native_bench" "${files[@]/#/../}"
