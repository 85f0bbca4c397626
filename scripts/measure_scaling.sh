#!/usr/bin/env bash
# How far the tool scales: `tavrinel -T8` on 512 MB of the system's shared
# libraries against eight `tavrinel -T1` run at once, each on an eighth of
# the data (what the machine gives eight cores of this work), both pinned to
# the same cores, compressing and expanding, from tmpfs to /dev/null. The
# four commands run in turn, ROUNDS times, interleaved; the ratio is the
# eight tools' wall time over the one tool's (1.0: as fast as the ceiling).
# Also the many-small-frames case: 10,000 frames of 10 KB expanded at -T0
# and at -T1, interleaved the same way.
# Usage: measure_scaling.sh [ROUNDS] [TOOL] [CORES] [WHAT]   (defaults: 7,
# the release build's tool, 0-7, both; WHAT: both, compress or expand, the
# latter with the small frames)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
tool=$(realpath "${2:-build/release/programs/tavrinel}")
cores=${3:-0-7}
what=${4:-both}
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
size=$((512 << 20))
part=$((size / 8))
# (head stops the pipe early, so only its status counts.)
(set +o pipefail; tar chf - /usr/lib/x86_64-linux-gnu/*.so* 2>/dev/null | head -c $size > "$work/all")
split -b $part -d -a 1 "$work/all" "$work/part"
"$tool" -q -T8 -c "$work/all" > "$work/all.tvr"
for i in 0 1 2 3 4 5 6 7; do "$tool" -q -T1 -c "$work/part$i" > "$work/part$i.tvr"; done
# 10,000 frames of 10 KB, one after another.
(set +o pipefail; head -c 100000000 "$work/all" | split -b 10000 -a 4 -d - "$work/small.")
for f in "$work"/small.[0-9]*; do "$tool" -q -T1 -c "$f"; done > "$work/small.tvr"
rm -f "$work"/small.[0-9]*

seconds() { # wall time of a command, pinned to the cores
    local start end
    start=$(date +%s%N)
    taskset -c "$cores" bash -c "$1" > /dev/null
    end=$(date +%s%N)
    echo "scale=4; ($end - $start) / 1000000000" | bc
}
eight() { # the same command on the eight parts at once
    local cmd="" i
    for i in 0 1 2 3 4 5 6 7; do cmd+="$1 $work/part$i$2 > /dev/null & "; done
    echo "$cmd wait"
}
declare -A cmds=(
    [c8]="$tool -T8 -c $work/all"
    [c1x8]=$(eight "$tool -T1 -c" "")
    [d8]="$tool -T8 -dc $work/all.tvr"
    [d1x8]=$(eight "$tool -T1 -dc" ".tvr")
    [small0]="$tool -T0 -dc $work/small.tvr"
    [small1]="$tool -T1 -dc $work/small.tvr"
)
case $what in
both) order=(c8 c1x8 d8 d1x8 small0 small1) ;;
compress) order=(c8 c1x8) ;;
expand) order=(d8 d1x8 small0 small1) ;;
*) echo "WHAT: both, compress or expand" >&2; exit 2 ;;
esac
for ((r = 0; r < rounds; r++)); do
    for k in "${order[@]}"; do echo "$k $(seconds "${cmds[$k]}")"; done
done > "$work/times"
echo "tool: $tool; cores $cores; $rounds interleaved rounds; load: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 - "$work/times" "$size" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    k, t = line.split()
    times.setdefault(k, []).append(float(t))
size = int(sys.argv[2])
med = {k: statistics.median(v) for k, v in times.items()}
def row(name, k):
    if k not in times: return
    v = times[k]
    print(f"| {name} | {med[k]:.3f} ({min(v):.3f}-{max(v):.3f}) | {size / med[k] / 1e9:.2f} |")
print("| command | seconds, median (min-max) | GB/s |")
print("|---|---|---|")
row("`-T8 -c` 512 MB", "c8")
row("8 x `-T1 -c` 64 MB at once", "c1x8")
row("`-T8 -dc`", "d8")
row("8 x `-T1 -dc` at once", "d1x8")
if "small0" in times:
    print(f"| `-T0 -dc` 10,000 frames of 10 KB | {med['small0']:.3f} ({min(times['small0']):.3f}-{max(times['small0']):.3f}) | |")
    print(f"| `-T1 -dc` 10,000 frames of 10 KB | {med['small1']:.3f} ({min(times['small1']):.3f}-{max(times['small1']):.3f}) | |")
def ratio(a, b):
    if a not in times: return "-"
    rs = sorted(x / y for x, y in zip(times[a], times[b]))
    return f"{statistics.median(rs):.2f} ({rs[0]:.2f}-{rs[-1]:.2f})"
print()
print(f"-T8 over the eight tools (per round, median (min-max)): compress {ratio('c1x8', 'c8')}, "
      f"expand {ratio('d1x8', 'd8')}; small frames -T1 time over -T0 time: {ratio('small1', 'small0')}")
PY
