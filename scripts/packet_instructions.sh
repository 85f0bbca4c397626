#!/usr/bin/env bash
# Instructions per packet call, counted with callgrind: one iteration of a
# packets/ benchmark (20,000 distinct packets, one call each), counted only
# inside its benchmark function, divided by 20,000. Machines without
# hardware counters (virtual machines) count here what perf stat cannot.
#   bash scripts/packet_instructions.sh [BENCH] BENCHMARK...
#   e.g. bash scripts/packet_instructions.sh packets/bounded_expand/weights/64
# BENCH defaults to build/release/bench/tavrinel_bench; each BENCHMARK is a
# packets/FUNCTION/KIND/SIZE name. Prints "name instructions-per-call".
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/release/bench/tavrinel_bench
if [[ $# -gt 0 && -x $1 && ! -d $1 ]]; then
    bench=$1
    shift
fi
command -v valgrind >/dev/null || { echo "packet_instructions: needs valgrind" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in "$@"; do
    fn=${name#packets/}
    fn=${fn%%/*}
    # The huff0 decoders are templates on their table kind: bm_packets_huff0_decompress_4x<...>.
    [[ $fn == huff0_decompress_* ]] && fn=${fn%?}
    # --benchmark_min_time=0: one iteration, PACKET_COUNT calls.
    valgrind --tool=callgrind --callgrind-out-file="$work/out" "--toggle-collect=*bm_packets_${fn}*" \
        "$bench" --benchmark_filter="^${name}\$" --benchmark_min_time=0 >"$work/log" 2>&1
    instructions=$(grep -o 'Collected : [0-9]*' "$work/log" | awk '{print $3}')
    iterations=$(grep "^${name} " "$work/log" | awk '{print $6}')
    [[ -n $instructions && -n $iterations ]] || { echo "packet_instructions: $name did not run" >&2; exit 1; }
    awk -v n="$name" -v i="$instructions" -v it="$iterations" 'BEGIN {printf "%s %.0f\n", n, i / (it * 20000)}'
done
