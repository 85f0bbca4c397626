#!/usr/bin/env bash
# Wall time of two builds of the tool side by side: compressing and expanding
# 256 MiB of text-like data and 256 MiB of the system's binaries, on one
# thread and on all cores, to /dev/null and to a file on tmpfs; and expanding
# 10,000 concatenated frames of 10 KB. The runs are interleaved (A, B, then
# B, A in the next round) so that the machine's load falls on both alike;
# each figure is the median of the rounds.
# Usage: compare_tools.sh OLD_TOOL NEW_TOOL [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
old=$(realpath "$1") new=$(realpath "$2")
rounds=${3:-7}
make_data=$PWD/build/release/tests/tavrinel_make_data
work=$(mktemp -d /dev/shm/compare_tools.XXXXXX)
trap 'rm -rf "$work"' EXIT
size=$((256 << 20))
"$make_data" text $size > "$work/text"
# (head stops the pipe early, so only its status counts.)
(set +o pipefail; find /usr/bin /usr/lib -type f -size +100k 2>/dev/null | sort | xargs cat 2>/dev/null |
    head -c $size > "$work/binary")
for kind in text binary; do "$old" -q -k -f "$work/$kind"; done
# Many small frames: 10,000 frames of 10 KB each, one after another, of
# text-like data (stored blocks: it does not compress) and of weights-like
# data (coded blocks).
for kind in text weights; do
    "$make_data" $kind 10240 > "$work/piece"
    "$old" -q -c "$work/piece" > "$work/piece.tvr"
    for _ in $(seq 10000); do cat "$work/piece.tvr"; done > "$work/small_$kind.tvr"
done

# Each case: a label and the arguments after the tool (TOOL is replaced).
cases=()
for kind in text binary; do
    for t in T1 T0; do
        cases+=("$kind compress -$t >null|-$t -c $work/$kind")
        cases+=("$kind compress -$t >file|-$t -f --no-fsync -o $work/out $work/$kind")
        cases+=("$kind expand -$t >null|-$t -d -c $work/$kind.tvr")
        cases+=("$kind expand -$t >file|-$t -d -f --no-fsync -o $work/out $work/$kind.tvr")
    done
done
for kind in text weights; do
    for t in T1 T0; do
        cases+=("10000x10KB $kind expand -$t >null|-$t -d -c $work/small_$kind.tvr")
    done
done

# Seconds of one run, output to /dev/null unless the arguments name a file.
run() {
    local tool=$1 args=$2 start end
    start=$EPOCHREALTIME
    # shellcheck disable=SC2086
    "$tool" -q $args > /dev/null
    end=$EPOCHREALTIME
    echo "$end - $start" | bc
}

for ((r = 0; r < rounds; ++r)); do
    for i in "${!cases[@]}"; do
        args=${cases[$i]#*|}
        if ((r % 2 == 0)); then
            a=$(run "$old" "$args") b=$(run "$new" "$args")
        else
            b=$(run "$new" "$args") a=$(run "$old" "$args")
        fi
        echo "$i $a $b" >> "$work/times"
    done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-32s %9s %9s %9s\n' "case (median of $rounds)" "old s" "new s" "new/old"
for i in "${!cases[@]}"; do
    a=$(awk -v i="$i" '$1 == i { print $2 }' "$work/times" | median)
    b=$(awk -v i="$i" '$1 == i { print $3 }' "$work/times" | median)
    printf '%-32s %9.3f %9.3f %9.2f\n' "${cases[$i]%%|*}" "$a" "$b" "$(echo "$b / $a" | bc -l)"
done
