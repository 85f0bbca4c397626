#!/usr/bin/env bash
# docs/internals.md names every source file as it is. Fails naming each file
# under the folders below that the document does not name, and each file it
# names there that does not exist.
#
# A file is named by its path in backquotes anywhere (`src/codec/decoder.cpp`),
# or by its name in backquotes (`decoder.cpp`) under a heading that names its
# folder (## `src/codec/` ...), up to the next heading of that level or above.
# Usage: check_internals_doc.sh [SOURCE_DIR]
set -euo pipefail
export LC_ALL=C
cd "${1:-$(dirname "$0")/..}"
doc=docs/internals.md
folders=(include src programs bench fuzz python/src python/tavrinel tests/support)

# The files in the tree (committed or new, less what git ignores; in a tree
# without git, every file), build files, fuzzing seeds and Python's caches
# aside.
files=$(mktemp)
trap 'rm -f "$files"' EXIT
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
    git ls-files --cached --others --exclude-standard -- "${folders[@]}"
else
    find "${folders[@]}" -type f
fi | grep -v -e '/CMakeLists\.txt$' -e '^fuzz/corpus/' -e '/__pycache__/' | sort -u |
    while read -r f; do [ -f "$f" ] && echo "$f"; done > "$files"

# Every backquoted name in the document as LINE<TAB>PATH: a name with a slash
# as it is, a bare name joined to the folder its heading names.
named=$(awk '
    /^#+ / {
        level = length($1)
        if (match($0, /`[^`]*\/`/)) { folder = substr($0, RSTART + 1, RLENGTH - 2); folder_level = level }
        else if (folder != "" && level <= folder_level) folder = ""
    }
    {
        line = $0
        while (match(line, /`[^`]+`/)) {
            name = substr(line, RSTART + 1, RLENGTH - 2)
            line = substr(line, RSTART + RLENGTH)
            if (name !~ /^[A-Za-z0-9_.\/-]+$/ || name ~ /\/$/) continue
            sub(/^\.\//, "", name)
            print NR "\t" (index(name, "/") ? name : folder name)
        }
    }' "$doc")

status=0
missing=$(cut -f2 <<<"$named" | sort -u | comm -23 "$files" -)
if [ -n "$missing" ]; then
    echo "$doc does not name these files (add each under its folder's heading, or by its path):"
    sed 's/^/  /' <<<"$missing"
    status=1
fi

# Names in the checked folders that look like files (an extension that some
# file there has) but are none.
extensions=$(sed -n 's|.*/[^/]*\.\([^./]*\)$|\1|p' "$files" | sort -u | paste -sd'|')
stale=$(while IFS=$'\t' read -r line path; do
    for folder in "${folders[@]}"; do
        case "$path" in "$folder"/*) ;; *) continue ;; esac
        [[ "${path##*/}" =~ \.($extensions)$ ]] || continue
        [ -e "$path" ] || echo "  $path (line $line)"
    done
done <<<"$named")
if [ -n "$stale" ]; then
    echo "$doc names files that do not exist:"
    echo "$stale"
    status=1
fi
[ "$status" -ne 0 ] || echo "$doc names all $(wc -l < "$files") files under ${folders[*]}"
exit "$status"
