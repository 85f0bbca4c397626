#!/usr/bin/env bash
# The Python package as users install it, each time into a fresh venv of
# Debian's Python (its setuptools, wheel, pybind11 and build: no index is
# reached), then its tests against the installed copy:
#   1. python -m build makes the sdist and the wheel (on the project's CMake:
#      python/setup.py), offline (--no-isolation); the wheel from the sdist,
#      which must build on its own (it carries the library's sources);
#   2. pip install of the wheel, tested with the checkout's tests;
#   3. pip install of the sdist (built again, by pip), tested with the tests
#      it carries.
# Then 5 GiB of zeros (a sparse file) through tavrinel.open, written and read
# back in a pipe on one thread each: each side's peak resident memory must
# stay under 64 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work" "$repo/python/build" "$repo/python/tavrinel.egg-info" "$repo/python/LICENSE"' EXIT
export TAVRINEL_TOOL="$repo/build/release/programs/tavrinel"
# The extension's CMake build runs on up to 8 cores.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc | awk '{ print ($1 < 8 ? $1 : 8) }')}

fresh_venv() {
    rm -rf "$work/venv"
    /usr/bin/python3 -m venv --system-site-packages "$work/venv"
}
py=$work/venv/bin/python

fresh_venv
"$py" -m build --no-isolation --outdir "$work/dist" python > "$work/build.log" 2>&1 ||
    { cat "$work/build.log"; echo "python: python -m build failed"; exit 1; }
sdist=$(echo "$work"/dist/tavrinel-*.tar.gz)
wheel=$(echo "$work"/dist/tavrinel-*.whl)

fresh_venv
"$work/venv/bin/pip" install -q --no-index --no-deps "$wheel"
(cd "$work" && "$py" -c 'import tavrinel; print("installed", tavrinel.__version__, "at", tavrinel.__file__)')
cmp "$(echo "$work"/venv/lib/python3*/site-packages/tavrinel-*.dist-info/LICENSE)" LICENSE
(cd "$work" && "$py" -m pytest -q -p no:cacheprovider "$repo/python/tests")

fresh_venv
"$work/venv/bin/pip" install -q --no-build-isolation --no-index "$sdist"
tar -xzf "$sdist" -C "$work"
cmp "$(echo "$work"/venv/lib/python3*/site-packages/tavrinel-*.dist-info/LICENSE)" LICENSE
(cd "$work" && "$py" -m pytest -q -p no:cacheprovider "$work/$(basename "$sdist" .tar.gz)/tests")

# The README's Python example prints the lines it wrote.
awk '/^```python$/ { inside = 1; next } /^```/ { inside = 0 } inside' README.md > "$work/readme.py"
[ "$(cd "$work" && "$py" readme.py)" = "$(printf 'line one\nline two')" ] ||
    { echo "python: the README's example printed something else"; exit 1; }

size=$((5 << 30))
truncate -s "$size" "$work/sparse"
limit_kb=$((64 * 1024))
start=$(date +%s.%N)
/usr/bin/time -f %M -o "$work/rss.write" "$py" -c '
import shutil, sys, tavrinel
with open(sys.argv[1], "rb") as src, tavrinel.open(sys.stdout.buffer, "wb") as out:
    shutil.copyfileobj(src, out, 1 << 20)' "$work/sparse" |
    /usr/bin/time -f %M -o "$work/rss.read" "$py" -c '
import sys, tavrinel
zeros, n = bytes(1 << 20), 0
with tavrinel.open(sys.stdin.buffer) as f:
    while chunk := f.read(1 << 20):
        if chunk != zeros[: len(chunk)]:
            sys.exit("wrong bytes after %d" % n)
        n += len(chunk)
if n != int(sys.argv[1]):
    sys.exit("read %d bytes, not %s" % (n, sys.argv[1]))' "$size"
end=$(date +%s.%N)
w=$(cat "$work/rss.write") r=$(cat "$work/rss.read")
echo "5 GiB through tavrinel.open in $(awk "BEGIN { printf \"%.1f\", $end - $start }") s; peak RSS: write $w KB, read $r KB (limit $limit_kb KB)"
[ "$w" -le "$limit_kb" ] && [ "$r" -le "$limit_kb" ]
