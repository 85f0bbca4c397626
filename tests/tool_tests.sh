#!/usr/bin/env bash
# The command-line tool on real files and on each kind of bad input.
# Usage: tool_tests.sh TOOL SAMPLE_FILE [EMULATOR ARGS...]
set -u
tool_file=$1
sample=$2
shift 2
emulator=("$@")
tool() { "${emulator[@]}" "$tool_file" "$@"; }
tool=tool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

pass() { passes=$((passes + 1)); }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

round_trip() { # name file
    $tool compress -o "$work/$1.tvr" "$2" && $tool expand -o "$work/$1.out" "$work/$1.tvr" &&
        cmp -s "$2" "$work/$1.out" && pass || fail "round trip of $1"
}

# Real files, an empty one, and one of more than a chunk (16 MiB).
: > "$work/empty"
{ cat "$sample"; head -c 17000000 /dev/zero; cat "$sample"; } > "$work/big"
round_trip sample "$sample"
round_trip empty "$work/empty"
round_trip big "$work/big"
[ "$(stat -c %s "$work/empty.tvr")" = 2 ] && pass || fail "empty input gives the 2-byte end-code stream"

# A file of one chunk is exactly the library's stream.
[ "$(printf abc | $tool compress | od -An -tx1 | tr -d ' \n')" = 3e20b60128 ] && pass || fail "stream of abc"
[ "$(printf '\x3e\x20\xb6\x01\x28' | $tool expand)" = abc ] && pass || fail "expand of abc"

# Standard input and output, and several streams in a row.
[ "$(printf hello | $tool compress | $tool expand)" = hello ] && pass || fail "pipe round trip"
cat "$work/sample.tvr" "$work/sample.tvr" > "$work/twice.tvr"
$tool expand "$work/twice.tvr" | cmp -s - <(cat "$sample" "$sample") && pass || fail "two streams in a row"

# -v reports on standard error; --help and --version succeed.
$tool compress -v -o "$work/v.tvr" "$sample" 2> "$work/v.err" && grep -q '^tavrinel: compress: .* bits per byte' "$work/v.err" &&
    pass || fail "-v report"
$tool --help | grep -q '^usage: tavrinel compress' && pass || fail "--help"
$tool --version | grep -q '^tavrinel [0-9]' && pass || fail "--version"

# Bad input: one line on standard error starting "tavrinel: ", a non-zero
# status, and no output file.
bad() { # name expected-message-part args...
    local name=$1 part=$2
    shift 2
    rm -f "$work/bad.out"
    "$@" 2> "$work/err" > /dev/null
    local status=$?
    local lines
    lines=$(wc -l < "$work/err")
    if [ "$status" -ne 0 ] && [ "$lines" -eq 1 ] && grep -q "^tavrinel: .*$part" "$work/err" &&
        [ -z "$(ls "$work" | grep '^bad\.out')" ]; then
        pass
    else
        fail "$name: status $status, message: $(cat "$work/err")"
    fi
}
size=$(stat -c %s "$work/sample.tvr")
head -c $((size - 1)) "$work/sample.tvr" > "$work/cut.tvr"
head -c 3 "$work/sample.tvr" > "$work/short.tvr"
printf '\377\377\377\377\377\377' > "$work/noend.tvr"
{ cat "$work/sample.tvr"; printf '\377'; } > "$work/trailing.tvr"
head -c 40000000 /dev/zero | tr '\0' '\377' > "$work/longnoend.tvr"
bad "truncated file" "truncated" $tool expand -o "$work/bad.out" "$work/cut.tvr"
bad "short file" "truncated" $tool expand -o "$work/bad.out" "$work/short.tvr"
bad "stream without end code" "no end code" $tool expand -o "$work/bad.out" "$work/noend.tvr"
bad "bytes after the last stream" "no end code" $tool expand -o "$work/bad.out" "$work/trailing.tvr"
bad "no end code within a chunk" "corrupt" $tool expand -o "$work/bad.out" "$work/longnoend.tvr"
bad "empty compressed file" "empty" $tool expand -o "$work/bad.out" "$work/empty"
bad "missing file" "cannot open" $tool compress -o "$work/bad.out" "$work/missing"
bad "unreadable input" "cannot read" $tool compress -o "$work/bad.out" "$work"
bad "unknown option" "unknown option" $tool compress -q -o "$work/bad.out" "$sample"
bad "unknown command" "unknown command" $tool squeeze "$sample"
bad "missing command" "missing command" $tool
bad "no directory for the output" "cannot create" $tool compress -o "$work/nodir/x" "$sample"
[ -z "$(ls "$work" | grep 'tmp-')" ] && pass || fail "temporary files left behind"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
