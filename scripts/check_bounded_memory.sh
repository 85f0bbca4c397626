#!/usr/bin/env bash
# The tool works in bounded memory whatever the file size: a 5 GB sparse file
# (zeros, no disk space) goes through compression and expansion in a pipe, and
# each side's peak resident memory must stay under the bound of its threads'
# blocks in flight plus a constant.
# Usage: check_bounded_memory.sh TOOL [SIZE]
set -euo pipefail
tool=$(realpath "$1")
size=${2:-5G}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
truncate -s "$size" "$work/sparse"
threads=4
# Per thread 2 blocks in flight, each a 1 MiB input and a 1.4 MiB output,
# and a constant for the program itself.
limit_kb=$(( (threads * 2 * 3 + 32) * 1024 ))
start=$(date +%s.%N)
/usr/bin/time -f %M -o "$work/rss.c" "$tool" -T$threads -c "$work/sparse" |
    /usr/bin/time -f %M -o "$work/rss.d" "$tool" -d -T$threads -c | cmp - "$work/sparse"
end=$(date +%s.%N)
c=$(cat "$work/rss.c") d=$(cat "$work/rss.d")
echo "$size round trip in $(awk "BEGIN { printf \"%.1f\", $end - $start }") s; peak RSS: compress $c KB, expand $d KB (limit $limit_kb KB)"
[ "$c" -le "$limit_kb" ] && [ "$d" -le "$limit_kb" ]
