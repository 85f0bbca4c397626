#!/usr/bin/env bash
# The Python package as a user installs it: pip into a fresh venv of Debian's
# Python (its setuptools, wheel and pybind11: no index is reached), then its
# tests against the installed copy.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
venv=$(mktemp -d)
trap 'rm -rf "$venv" "$repo/python/build" "$repo/python/tavrinel.egg-info"' EXIT
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install -q --no-build-isolation --no-index ./python
cd "$venv"
"$venv/bin/python" -c 'import tavrinel, sys; print("installed", tavrinel.__version__, "at", tavrinel.__file__)'
TAVRINEL_TOOL="$repo/build/release/programs/tavrinel" \
    "$venv/bin/python" -m pytest -q -p no:cacheprovider "$repo/python/tests"
