#!/usr/bin/env bash
# The command-line tool: round trips, its options, the files it must not
# clobber, and every kind of bad input.
# Usage: tool_tests.sh TOOL MAKE_DATA [EMULATOR ARGS...]
set -u
tool_file=$(realpath "$1")
make_data_file=$(realpath "$2")
shift 2
emulator=("$@")
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
# The tool (under its emulator, if any) as a command of its own on PATH, for
# the checks that run in a shell of their own.
mkdir bin
printf '#!/bin/sh\nexec %s "$@"\n' "${emulator[*]} $tool_file" > bin/tavrinel
chmod +x bin/tavrinel
export PATH="$work/bin:$PATH"
tool() { tavrinel "$@"; }
make_data() { "${emulator[@]}" "$make_data_file" "$@"; }
failures=0
passes=0

pass() { passes=$((passes + 1)); }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# check NAME CMD...: CMD succeeds.
check() {
    local name=$1
    shift
    if "$@"; then pass; else fail "$name"; fi
}
# refuses NAME PART CMD...: CMD exits 1 with one line "tavrinel: ...PART..."
# on standard error.
refuses() {
    local name=$1 part=$2
    shift 2
    "$@" 2> err > out.stdout
    local status=$? lines
    lines=$(wc -l < err)
    if [ "$status" -eq 1 ] && [ "$lines" -eq 1 ] && grep -q "^tavrinel: .*$part" err; then
        pass
    else
        fail "$name: status $status, message: $(head -c 300 err)"
    fi
}
no_temp_files() { [ -z "$(find "$work" -name '.tavrinel-*')" ]; }
hex() { od -An -tx1 | tr -d ' \n'; }
size_of() { stat -c %s "$1"; }

# ---- round trips ----
: > empty
printf abc > abc
make_data weights 3145739 > weights     # three 1 MiB blocks and a bit
make_data uniform 2097153 > uniform     # stored blocks
make_data zeros 1048576 > zeros         # exactly one block
make_data text 100000 > text
cp "$tool_file" binary
for f in empty abc weights uniform zeros text binary; do
    for t in 1 4; do
        rm -f "$f.tvr" "$f.back"
        check "round trip of $f, -T$t" bash -c "tavrinel -T$t -o $f.tvr $f && tavrinel -d -T$t -o $f.back $f.tvr && cmp -s $f $f.back"
        check "pipes, $f, -T$t" bash -c "tavrinel -T$t < $f | tavrinel -d -T$t | cmp -s - $f"
    done
done
check "uniform data grows by a few bytes a block" [ "$(size_of uniform.tvr)" -le $(( $(size_of uniform) + 3 * 8 + 16 )) ]
check "empty file gives a frame of header and end mark" [ "$(hex < empty.tvr)" = 8f54761a4114110099e9d85137db46ef ]

# Default names: FILE -> FILE.tvr -> FILE, the input kept.
cp text t1
check "compress keeps FILE and writes FILE.tvr" bash -c "tavrinel t1 && [ -f t1 ] && [ -f t1.tvr ]"
mv t1 t1.orig
check "expand writes FILE from FILE.tvr" bash -c "tavrinel -d t1.tvr && cmp -s t1 t1.orig && [ -f t1.tvr ]"
check "synonyms compress/expand and options after names" bash -c "tavrinel compress t1 -f -q && tavrinel expand t1.tvr -c -T2 | cmp -s - t1.orig"
cp text t2
check "--rm removes the source after success" bash -c "tavrinel --rm t2 && [ ! -e t2 ] && tavrinel -d --rm t2.tvr && [ ! -e t2.tvr ] && cmp -s t2 text"
cp text ./-v
check "-- ends the options" bash -c "tavrinel -- -v && [ -f ./-v.tvr ]"
check "several files in one call" bash -c "cp abc m1 && cp zeros m2 && tavrinel m1 m2 && rm m1 m2 && tavrinel -d m1.tvr m2.tvr && cmp -s m1 abc && cmp -s m2 zeros"
check "-c of several files concatenates their frames" bash -c "tavrinel -c abc text > cat.tvr && tavrinel -d -c cat.tvr | cmp -s - <(cat abc text)"
check "two files in a row expand to both" bash -c "cat abc.tvr weights.tvr | tavrinel -d | cmp -s - <(cat abc weights)"
check "a long output name" bash -c "name=\$(printf 'n%.0s' {1..251}); cp abc \$name && tavrinel \$name && [ -f \$name.tvr ]"
chmod 600 text
check "a new file gets the source's mode" bash -c "rm -f text.tvr && tavrinel text && [ \$(stat -c %a text.tvr) = 600 ]"
chmod 644 text

# ---- the bare library stream ----
check "--raw writes the library stream" [ "$(tavrinel --raw < abc | hex)" = 3e20b60128 ]
check "--raw reads it" [ "$(printf '\x3e\x20\xb6\x01\x28' | tool -d --raw)" = abc ]
check "--raw round trip of a binary" bash -c "tavrinel --raw -c binary | tavrinel -d --raw | cmp -s - binary"
refuses "--raw with bytes after the stream" "trailing data" tool -d --raw -c <(printf '\x3e\x20\xb6\x01\x28\x00')
refuses "--raw without end code" "truncated" tool -d --raw -c <(printf '\xff\xff')

# ---- test, list, help, version, verbose ----
check "-t accepts a good file and writes nothing" bash -c "[ -z \"\$(tavrinel -t weights.tvr)\" ] && [ ! -e weights.tvr.out ]"
tool -l weights.tvr cat.tvr > list.out
check "-l lists frames, blocks and sizes" grep -qE '^ +1 +0 +4 .* XXH64  weights.tvr$' list.out
check "-l counts the frames of a file" grep -qE '^ +2 +0 +2 .*cat.tvr$' list.out
check "-lv shows each frame" bash -c "tavrinel -lv uniform.tvr | grep -q 'frame 1: 1.00 MiB blocks with checksums, 3 blocks (0 coded, 3 stored)'"
check "-v reports on standard error" bash -c "tavrinel -v -c text 2>&1 >/dev/null | grep -q '^tavrinel: text: 100000 -> [0-9]* bytes'"
check "-q keeps standard error quiet" bash -c "[ -z \"\$(tavrinel -q -c text 2>&1 >/dev/null)\" ]"
check "--help" bash -c "tavrinel --help | grep -q '^usage: tavrinel'"
check "-V" bash -c "tavrinel -V | grep -q '^tavrinel [0-9]'"

# ---- bad input: one line, exit 1, nothing written ----
# Flips of a sample of the bits of a small frame (a coded block and its end
# mark): each is refused, and with block checksums no byte of a damaged block
# is written; only the end mark's checksum comes after the bytes.
make_data text 300 > small && tool -o small.tvr small
size=$(size_of small.tvr)
step=7
[ ${#emulator[@]} -gt 0 ] && step=17 # each run starts an emulator
undetected=0
for ((bit = 0; bit < 8 * size; bit += step)); do
    byte=$((bit / 8))
    old=$(od -An -tu1 -j $byte -N 1 small.tvr)
    cp small.tvr flipped.tvr
    printf "\\$(printf %03o $((old ^ (0x80 >> (bit % 8)))))" |
        dd of=flipped.tvr bs=1 seek=$byte conv=notrunc status=none
    if tool -d -c flipped.tvr > flipped.out 2> /dev/null ||
        { [ -s flipped.out ] && [ $byte -lt $((size - 9)) ]; }; then
        undetected=$((undetected + 1))
        echo "flip of bit $bit not refused, or bytes written"
    fi
done
check "every sampled single-bit flip is refused, no damaged byte written" [ "$undetected" -eq 0 ]

# Many small frames in a row, expanded several to a batch: all of them, in
# order; a damaged one among them stops the output after the frames before it.
for i in $(seq 40); do cat abc.tvr; done > abc40.tvr
for i in $(seq 40); do printf abc; done > abc40
cat abc40.tvr small.tvr abc40.tvr > many.tvr
check "many small frames in a row expand to all of them" bash -c "tavrinel -d -c many.tvr | cmp -s - <(cat abc40 small abc40)"
cp small.tvr damaged.tvr && printf '\x00' | dd of=damaged.tvr bs=1 seek=15 conv=notrunc status=none
cat abc40.tvr damaged.tvr abc40.tvr > many_damaged.tvr
refuses "a damaged frame among many" "checksum" tool -d -c many_damaged.tvr
check "the frames before the damaged one are written, and nothing else" cmp -s out.stdout abc40

# The block boundaries of weights.tvr, from its block headers.
boundaries=()
offset=7
while :; do
    type=$(od -An -tu1 -j $offset -N 1 weights.tvr | tr -d ' ')
    [ "$type" = 0 ] && break
    read -r d0 d1 d2 s0 s1 s2 <<< "$(od -An -tu1 -j $((offset + 1)) -N 6 weights.tvr)"
    if [ "$type" = 1 ]; then stored=$((s0 + 256 * s1 + 65536 * s2 + 1)); head=11; else stored=$((d0 + 256 * d1 + 65536 * d2 + 1)); head=8; fi
    boundaries+=($offset $((offset + head)) $((offset + head + stored / 2)))
    offset=$((offset + head + stored))
done
boundaries+=($offset $((offset + 4)))
check "weights.tvr has four blocks" [ ${#boundaries[@]} -eq 14 ]
for cut in 0 3 4 6 "${boundaries[@]}"; do
    head -c "$cut" weights.tvr > cut.tvr
    refuses "file cut at $cut" "truncated\|empty input" tool -d -c cut.tvr
done

cp abc.tvr version.tvr && printf '\x81' | dd of=version.tvr bs=1 seek=4 conv=notrunc status=none
cp abc.tvr reserved.tvr && printf '\x45' | dd of=reserved.tvr bs=1 seek=4 conv=notrunc status=none
cp abc.tvr check.tvr && printf '\x00' | dd of=check.tvr bs=1 seek=6 conv=notrunc status=none
{ cat abc.tvr; printf 'garbage'; } > trailing.tvr
{ cat abc.tvr; printf '\x12\x80'; } > trailing_stream.tvr
{ cat abc.tvr; printf '\x8f\x54\x76'; } > trailing_part.tvr
printf '\x8f\x54\x76\x5a\x03\x00\x00\x00xyz' > skip.bin
{ cat skip.bin abc.tvr skip.bin; } > skippable.tvr
printf '\x8f\x54\x76\x50\x09\x00\x00\x00xyz' > skip_cut.tvr
refuses "a file that is not a frame" "not in Tavrinel format" tool -d -c binary
refuses "the bare stream without --raw" "not in Tavrinel format" tool -d -c <(printf '\x3e\x20\xb6\x01\x28')
refuses "unknown version" "unsupported frame version" tool -d -c version.tvr
refuses "reserved bits" "reserved bits" tool -d -c reserved.tvr
refuses "header check byte" "check byte" tool -d -c check.tvr
refuses "trailing garbage" "trailing garbage after the last frame (at byte 27)" tool -d -c trailing.tvr
refuses "a stream appended" "trailing garbage after the last frame" tool -d -c trailing_stream.tvr
refuses "part of a magic number appended" "truncated" tool -d -c trailing_part.tvr
refuses "skippable frame cut short" "truncated" tool -d -c skip_cut.tvr
refuses "an empty compressed file" "empty input" tool -d -c empty
check "skippable frames are skipped" [ "$(tavrinel -d -c skippable.tvr)" = abc ]
check "a file of skippable frames only is empty" [ -z "$(tavrinel -d -c skip.bin)" ]
refuses "-t on a damaged file" "checksum\|corrupt" tool -t flipped.tvr
refuses "a missing file" "No such file" tool missing
refuses "a directory" "is a directory" tool "$work"
refuses "expand of a name without the suffix" "unknown suffix" tool -d abc
refuses "compress of a name with the suffix" "already has .tvr suffix" tool abc.tvr
refuses "an unknown option" "unknown option" tool --squeeze abc
refuses "a bad thread count" "invalid thread count" tool -T x abc
refuses "-o with two inputs" "single input" tool -o x abc text
check "no output left by the failures" [ ! -e abc.tvr.tvr ] && [ ! -e x ]
cp abc.tvr rmfail.tvr && printf '\x00' | dd of=rmfail.tvr bs=1 seek=6 conv=notrunc status=none
refuses "--rm of a bad file" "check byte" tool -d --rm rmfail.tvr
check "--rm keeps the source when expanding fails" [ -f rmfail.tvr ] && [ ! -e rmfail ]

# ---- outputs: never clobbered, devices written into, links kept ----
printf old > exists.tvr
cp abc exists
refuses "an existing output" "already exists" tool exists
check "the existing output is unchanged" [ "$(cat exists.tvr)" = old ]
chmod 600 exists.tvr
check "-f replaces it and keeps its mode" bash -c "tavrinel -f exists && [ \$(stat -c %a exists.tvr) = 600 ] && [ \"\$(tavrinel -d -c exists.tvr)\" = abc ]"
printf old > linked && ln linked linked2
check "-f into a file with two links writes both" bash -c "tavrinel -f -o linked abc && [ \$(stat -c %h linked) = 2 ] && cmp -s linked linked2 && [ \"\$(tavrinel -d -c linked2)\" = abc ]"
printf old > target && ln -s target link.tvr
cp abc link
refuses "a symlink as output" "already exists" tool link
check "-f writes the symlink's target and keeps the link" bash -c "tavrinel -f link && [ -L link.tvr ] && [ \"\$(tavrinel -d -c target)\" = abc ]"
refuses "output is the input" "is the input file" tool -f -o abc abc
check "-o /dev/null writes into the device" bash -c "tavrinel -o /dev/null weights && [ -c /dev/null ]"
mkfifo fifo
cat fifo > from_fifo &
reader=$!
check "-o FIFO writes into the FIFO" bash -c "tavrinel -f -o fifo abc"
wait $reader
check "the FIFO got the frame and stays a FIFO" [ -p fifo ] && cmp -s from_fifo abc.tvr
refuses "a full disk through -o" "No space left" tool -o /dev/full weights
refuses "a full disk on standard output" "No space left" bash -c "tavrinel -c weights > /dev/full"
if command -v script > /dev/null; then
    check "compressed data to a terminal is refused" bash -c "script -qec 'tavrinel < abc' /dev/null | grep -q 'refusing to write compressed data to a terminal'"
fi
mkdir ro && cp abc ro/
chmod 555 ro
if [ "$(id -u)" -ne 0 ]; then
    refuses "a read-only directory" "Permission denied" tool ro/abc
elif command -v setpriv > /dev/null && [ ${#emulator[@]} -eq 0 ]; then
    chmod 755 "$work"
    refuses "a read-only directory (as nobody)" "Permission denied" setpriv --reuid=nobody --regid=nogroup --clear-groups "$tool_file" "$work/ro/abc"
fi
check "nothing left in the read-only directory" [ ! -e ro/abc.tvr ]
chmod 755 ro

# ---- signals: the temporary file goes ----
# Job control, so that background jobs do not start with SIGINT ignored.
set -m
mkfifo feed
for sig in INT TERM HUP; do
    rm -f sig.tvr
    tool -o sig.tvr < feed &
    pid=$!
    exec 3> feed # the tool waits for more input while fd 3 stays open
    head -c 3000000 weights >&3
    for _ in $(seq 100); do [ -n "$(find . -name '.tavrinel-*')" ] && break; sleep 0.1; done
    kill -$sig -- -$pid # the job's process group: the tool runs in a subshell
    wait $pid 2> /dev/null
    exec 3>&-
    check "SIG$sig removes the temporary file" no_temp_files
    check "SIG$sig leaves no output" [ ! -e sig.tvr ]
done
set +m
check "a closed pipe ends the tool" bash -c "timeout 60 bash -c 'tavrinel -c weights | head -c 10 > /dev/null'"
check "no temporary files left" no_temp_files

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
