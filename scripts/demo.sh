#!/usr/bin/env bash
# Fresh machine to first result: installs what is missing (a compiler, CMake,
# make, xxhash's header), builds the libraries and the tool as a packager
# would, then compresses and expands a file with the tool (by default the
# tool's own binary) and prints the sizes and the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
cmake -S . -B build/demo >/dev/null
cmake --build build/demo -j "$(nproc)"
tool=build/demo/programs/tavrinel
input=${1:-$tool}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" compress -v -o "$work/file.tvr" "$input"
"$tool" expand -v -o "$work/file.out" "$work/file.tvr"
in_size=$(stat -c %s "$input")
out_size=$(stat -c %s "$work/file.tvr")
echo "$input: $in_size bytes -> $out_size bytes compressed ($(awk "BEGIN { printf \"%.1f\", 100 * $out_size / ($in_size ? $in_size : 1) }")% of the original)"
if cmp -s "$input" "$work/file.out"; then echo "round trip: identical"; else echo "round trip: DIFFERENT"; exit 1; fi
