#!/usr/bin/env bash
# Wall time of the tool against zstd on 256 MB of weights-like data and 256
# MB of the system's binaries: compression and expansion to /dev/null and to a
# file, on all cores and on one, beside the library's own single-thread
# throughput on the same data (Google Benchmark). Needs hyperfine and zstd
# (scripts/install-deps.sh bench-tool) and a release build.
# Usage: bench_tool.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
tool=$PWD/build/release/programs/tavrinel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size=$((256 << 20))
./build/release/tests/tavrinel_make_data weights $size > "$work/weights"
# Real binaries: the system's programs, concatenated up to the same size.
# (head stops the pipe early, so only its status counts.)
(set +o pipefail; find /usr/bin /usr/lib -type f -size +100k 2>/dev/null | sort | xargs cat 2>/dev/null |
    head -c $size > "$work/binaries")
for kind in weights binaries; do
    f=$work/$kind
    "$tool" -c "$f" > "$f.tvr"
    zstd -q -1 -c "$f" > "$f.zst"
    hyperfine -N -w 1 -r "$runs" --export-json "$work/$kind.json" \
        "$tool -c $f" "$tool -T1 -c $f" "zstd -q -1 -T0 -c $f" "zstd -q -1 -c $f" \
        "$tool -d -c $f.tvr" "$tool -T1 -d -c $f.tvr" "zstd -q -d -c $f.zst" \
        "$tool -f -o $work/out $f" "$tool -f --no-fsync -o $work/out $f" "zstd -q -1 -T0 -f -o $work/out $f" \
        "$tool -d -f -o $work/out $f.tvr" "$tool -d -f --no-fsync -o $work/out $f.tvr" "zstd -q -d -f -o $work/out $f.zst" > /dev/null 2>&1 < /dev/null
    python3 - "$work/$kind.json" "$kind" "$size" "$work" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
size = int(sys.argv[3])
print(f"\n{sys.argv[2]}: {size} bytes, best of runs (stdout is /dev/null unless -o)")
for r in results:
    best = min(r["times"])
    cmd = r["command"].replace(sys.argv[4] + "/", "")
    print(f"  {best:7.3f} s  {size / best / 1e6:7.0f} MB/s  {cmd}")
PY
done
echo
echo "library, one thread (Google Benchmark, 16 MiB weights-like buffer):"
./build/release/bench/tavrinel_bench --benchmark_filter='(tavrinel/compress|bounded/expand)/weights/16777216' \
    --benchmark_min_time=0.5 2>/dev/null | grep -E '^(tavrinel|bounded)'
