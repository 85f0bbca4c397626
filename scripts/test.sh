#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and runs every
# configuration. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh core

run_preset() {
    echo "=== $1"
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
    ctest --preset "$1"
}

run_preset release
run_preset tsan
echo "=== all suites passed"
