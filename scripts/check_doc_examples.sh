#!/usr/bin/env bash
# Builds the complete C and C++ programs shown in the README and docs/api.md
# with the pkg-config lines they give, and runs them: a reader copies them as
# they stand. Needs PKG_CONFIG_PATH (and LD_LIBRARY_PATH) on an installed copy
# with shared libraries, and that copy's tool as $1.
# Usage: check_doc_examples.sh TOOL
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each fenced c or cpp block that holds a main goes to its own file,
# named by the document and the block's order: README-1.c, api-2.cpp, ...
for doc in README.md docs/api.md; do
    base=$(basename "$doc" .md)
    awk -v dir="$work" -v base="$base" '
        /^```(c|cpp)$/ { lang = substr($0, 4); body = ""; inside = 1; next }
        /^```/ && inside {
            inside = 0
            if (body ~ /int main/) { n++; file = dir "/" base "-" n "." lang; printf "%s", body > file; close(file) }
            next
        }
        inside { body = body $0 "\n" }' "$doc"
done

build() { # source file: the library its header names
    local src=$1 exe=${1%.*} pc
    case $(grep -o -m1 -E '<tavrinel(_c)?\.hp?p?>' "$src") in
    '<tavrinel.h>') pc=tavrinel ;;
    '<tavrinel_c.h>') pc=tavrinel-c ;;
    '<tavrinel.hpp>') pc=tavrinel-cpp ;;
    *) echo "doc examples: $src includes no Tavrinel header" >&2; return 1 ;;
    esac
    # shellcheck disable=SC2046
    if [[ $src == *.cpp ]]; then
        c++ -std=c++20 -Werror "$src" $(pkg-config --cflags --libs "$pc") -o "$exe"
    else
        cc -Werror "$src" $(pkg-config --cflags --libs "$pc") -o "$exe"
    fi
}

fail() {
    echo "doc examples: $*" >&2
    exit 1
}

for src in "$work"/*.c "$work"/*.cpp; do build "$src"; done
# README-1 and -2: hello in C and C++; api-1: the three functions; api-2 and
# -3: expanding in C and compressing in C++, streaming.
for program in README-1 README-2 api-1 api-2 api-3; do
    [ -x "$work/$program" ] || fail "no $program among $(cd "$work" && ls -- *.c *.cpp | tr '\n' ' ')"
done

# The three functions say what their comments say.
for program in README-1 api-1; do
    [ "$("$work/$program")" = "39 bits, 3 bytes" ] || fail "$program printed something else"
done
[ "$("$work/README-2")" = "19 bytes -> 43 bytes -> 19 bytes" ] ||
    fail "README-2 printed $("$work/README-2")"

# The streaming programs make and read the tool's bytes.
head -c 3000000 /dev/urandom | od -A n -t u1 > "$work/data" # text of a few MB
"$work/api-3" < "$work/data" > "$work/data.tvr" || fail "the C++ compressor failed"
"$tool" -c < "$work/data" | cmp -s - "$work/data.tvr" || fail "the C++ compressor's frame is not the tool's"
"$work/api-2" < "$work/data.tvr" | cmp -s - "$work/data" || fail "the C expander does not give the data back"
head -c 100000 "$work/data.tvr" > "$work/cut.tvr"
if "$work/api-2" < "$work/cut.tvr" > /dev/null 2> "$work/err"; then fail "the C expander took a cut frame"; fi
grep -q . "$work/err" || fail "the C expander said nothing of a cut frame"
echo "doc examples: $(cd "$work" && ls -- *.c *.cpp | tr '\n' ' ')built and ran as documented"
