#!/usr/bin/env bash
# What the code gains on common data, beside gzip -1 and zstd -1: prints a
# Markdown table of each tool's output size as a percentage of the input.
#   bash scripts/measure_ratios.sh [TOOL]    (default build/release/programs/tavrinel)
# The data: GPL-3's text and this tree's C++ sources (text, source), bash's
# executable (a binary), 1 MiB of little-endian 32-bit integers below 100
# (small integers), of 64-bit floats nine in ten of them zero (a sparse
# array), and of zero bytes. The arrays come from a fixed seed.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "${1:-build/release/programs/tavrinel}")
for t in gzip zstd /usr/bin/python3; do
    command -v "$t" >/dev/null || { echo "measure_ratios: needs $t" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp /usr/share/common-licenses/GPL-3 "$work/text"
cat src/*/*.h src/*/*.cpp include/*.h include/*.hpp > "$work/source"
cp "$(command -v bash)" "$work/binary"
/usr/bin/python3 - "$work" <<'EOF'
import random, struct, sys
rng = random.Random(1)
count = 1 << 18  # 1 MiB of 32-bit values, 128 Ki of 64-bit ones
with open(sys.argv[1] + "/small_integers", "wb") as f:
    f.write(struct.pack("<%di" % count, *(rng.randrange(100) for _ in range(count))))
with open(sys.argv[1] + "/sparse_array", "wb") as f:
    f.write(struct.pack("<%dd" % (count // 2),
                        *(rng.uniform(-1, 1) if rng.random() < 0.1 else 0.0 for _ in range(count // 2))))
with open(sys.argv[1] + "/zeros", "wb") as f:
    f.write(bytes(1 << 20))
EOF

percent() { # compressed size, input size
    awk -v c="$1" -v n="$2" 'BEGIN { printf "%.1f %%", 100 * c / n }'
}
echo "| data | bytes | tavrinel | gzip -1 | zstd -1 |"
echo "|---|---:|---:|---:|---:|"
for kind in text source binary small_integers sparse_array zeros; do
    f=$work/$kind
    n=$(stat -c %s "$f")
    ours=$("$tool" -q -c "$f" | wc -c)
    gz=$(gzip -1 -c "$f" | wc -c)
    zs=$(zstd -q -1 -c "$f" | wc -c)
    echo "| ${kind//_/ } | $n | $(percent "$ours" "$n") | $(percent "$gz" "$n") | $(percent "$zs" "$n") |"
done
