#!/usr/bin/env bash
# Storing at copy speed: `tavrinel -T1 -c` of text (which the code does not
# shrink: every block stored) against `cat` of the same file, from tmpfs to
# /dev/null, and against another build of the tool (the version before, say).
# Each command is pinned to the same cores and the three run in turn, ROUNDS
# times, interleaved; medians with their range, and the tools' speed over
# cat's per round.
# Usage: measure_storing.sh [ROUNDS] [CORES] [OTHER_TOOL]   (defaults: 9, 3,
# none; the release build's tool and its tavrinel_make_data)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-9}
cores=${2:-3}
tool=$(realpath build/release/programs/tavrinel)
other=${3:+$(realpath "$3")}
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
size=$((512 << 20))
./build/release/tests/tavrinel_make_data text $size > "$work/text"
names=(cat tool)
declare -A cmds=([cat]="cat $work/text" [tool]="$tool -T1 -c $work/text")
if [ -n "$other" ]; then
    names+=(other)
    cmds[other]="$other -T1 -c $work/text"
    cmp <("$tool" -T1 -c "$work/text") <("$other" -T1 -c "$work/text") # the same frame
fi
for ((r = 0; r < rounds; r++)); do
    for k in "${names[@]}"; do
        start=$(date +%s%N)
        taskset -c "$cores" ${cmds[$k]} > /dev/null
        end=$(date +%s%N)
        echo "$k $(((end - start) / 1000))"
    done
done > "$work/times"
echo "cores $cores; $rounds interleaved rounds; load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "tool: $tool${other:+; other: $other}"
/usr/bin/python3 - "$work/times" "$size" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    k, t = line.split()
    times.setdefault(k, []).append(int(t) / 1e6)
size = int(sys.argv[2])
print("| command | seconds, median (min-max) | GB/s | speed over cat's, median (min-max) |")
print("|---|---|---|---|")
for k, v in times.items():
    rs = sorted(c / t for c, t in zip(times["cat"], v))
    print(f"| {k} | {statistics.median(v):.3f} ({min(v):.3f}-{max(v):.3f}) | "
          f"{size / statistics.median(v) / 1e9:.2f} | {statistics.median(rs):.2f} ({rs[0]:.2f}-{rs[-1]:.2f}) |")
PY
