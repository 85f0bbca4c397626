#!/usr/bin/env bash
# Fresh machine to first result: installs what is missing, builds the release
# preset and compresses and expands a default file (or the file given).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh core
cmake --preset release >/dev/null
cmake --build --preset release
./build/release/programs/tavrinel_example "$@"
