#!/usr/bin/env bash
# clang-format (the repository's .clang-format) over every committed C and
# C++ source: rewrites them, or with --check changes nothing and fails naming
# each place it would change. In a tree without git (a release tarball):
# every such source outside the build directories.
# Usage: format.sh [--check]   (the build's targets: format, format-check)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
--check) mode=(--dry-run --Werror) ;;
'') mode=(-i) ;;
*) echo "usage: format.sh [--check]" >&2; exit 2 ;;
esac
clang_format=${CLANG_FORMAT:-clang-format}
command -v "$clang_format" >/dev/null ||
    { echo "format.sh: $clang_format not found (bash scripts/install-deps.sh format)" >&2; exit 2; }

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z '*.c' '*.h' '*.cpp' '*.hpp'
else
    find . \( -name build -o -name .git \) -prune -o -type f \
        \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \) -print0
fi | xargs -0 "$clang_format" "${mode[@]}"
