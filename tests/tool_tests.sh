#!/usr/bin/env bash
# The command-line tool: round trips, its options, the files it must not
# clobber, and every kind of bad input. The checks are in groups (the
# functions group_NAME below, each a ctest test tool.NAME): a run takes one
# group, in a directory of its own where the shared fixtures are made
# afresh, so that groups run alone or side by side.
# Usage: tool_tests.sh TOOL MAKE_DATA [GROUP|all] [EMULATOR ARGS...]
set -u
tool_file=$(realpath "$1")
make_data_file=$(realpath "$2")
group=${3:-all}
shift $(($# < 3 ? $# : 3))
emulator=("$@")
. "$(dirname "${BASH_SOURCE[0]}")/tool_test_lib.sh"
[ "$group" = all ] && run_every_group "${BASH_SOURCE[0]}" "$tool_file" "$make_data_file" GROUP "${emulator[@]}"

# No check waits for an answer: the overwrite question reads standard input.
exec < /dev/null
enter_work_dir
make_data() { "${emulator[@]}" "$make_data_file" "$@"; }
size_of() { stat -c %s "$1"; }

# The files the groups share: data of each kind and their frames, the
# block boundaries of weights.tvr, and frames made from them.
fixtures() {
    : > empty
    printf abc > abc
    make_data weights 3145739 > weights     # three 1 MiB blocks and a bit
    make_data uniform 2097153 > uniform     # stored blocks
    make_data zeros 1048576 > zeros         # exactly one block
    make_data text 100000 > text
    cp "$tool_file" binary
    for f in empty abc weights uniform zeros text binary; do tool -q -o $f.tvr $f; done
    tool -c abc text > cat.tvr
    make_data text 300 > small && tool -q -o small.tvr small
    for i in $(seq 40); do cat abc.tvr; done > abc40.tvr
    for i in $(seq 40); do printf abc; done > abc40
    cat abc40.tvr small.tvr abc40.tvr > many.tvr
    # The block boundaries of weights.tvr, from its block headers.
    boundaries=()
    offset=7
    while :; do
        type=$(od -An -tu1 -j $offset -N 1 weights.tvr | tr -d ' ')
        [ "${type:-0}" = 0 ] && break # (or past the end of a bad weights.tvr)
        read -r d0 d1 d2 s0 s1 s2 <<< "$(od -An -tu1 -j $((offset + 1)) -N 6 weights.tvr)"
        if [ "$type" = 1 ]; then stored=$((s0 + 256 * s1 + 65536 * s2 + 1)); head=11; else stored=$((d0 + 256 * d1 + 65536 * d2 + 1)); head=8; fi
        boundaries+=($offset $((offset + head)) $((offset + head + stored / 2)))
        offset=$((offset + head + stored))
    done
    boundaries+=($offset $((offset + 4)))
    head -c "${boundaries[-1]}" weights.tvr > cut.tvr # cut in the end mark
    tool --block-size=16M -c weights > big_blocks.tvr
}

# ---- round trips ----
group_round_trips() {
    for f in empty abc weights uniform zeros text binary; do
        for t in 1 4; do
            rm -f "$f.tvr" "$f.back"
            check "round trip of $f, -T$t" bash -c "tavrinel -T$t -o $f.tvr $f && tavrinel -d -T$t -o $f.back $f.tvr && cmp -s $f $f.back"
            check "pipes, $f, -T$t" bash -c "tavrinel -T$t < $f | tavrinel -d -T$t | cmp -s - $f"
        done
    done
    # At -T8 a file is read two pieces ahead, in 8 MiB pieces of two parts
    # of 4 MiB at once, each piece kept while the next is coded: two pieces
    # and a bit (a part ends short, the one after it and the piece after
    # that find nothing), two pieces exactly (the piece after them finds
    # nothing), and a piece and a half (the second piece ends in its second
    # part). Each frame is the one thread's, and a pipe's.
    for n in $(((16 << 20) + 100)) $((16 << 20)) $((12 << 20)); do
        make_data weights $n > parts
        check "a file of $n bytes read in parts at once, -T8" bash -c "tavrinel -T1 -c parts > parts.tvr && tavrinel -T8 -c parts | cmp -s - parts.tvr && tavrinel -T8 -c < parts | cmp -s - parts.tvr && tavrinel -T8 -dc parts.tvr | cmp -s - parts"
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
}

# ---- the bare library stream ----
group_raw() {
    check "--raw writes the library stream" [ "$(tavrinel --raw < abc | hex)" = 3e20b60128 ]
    check "--raw reads it" [ "$(printf '\x3e\x20\xb6\x01\x28' | tool -d --raw)" = abc ]
    check "--raw round trip of a binary" bash -c "tavrinel --raw -c binary | tavrinel -d --raw | cmp -s - binary"
    check "--raw round trip of several pieces" bash -c "tavrinel --raw -c weights > weights.raw && tavrinel -d --raw -c weights.raw | cmp -s - weights"
    refuses "--raw with bytes after a long stream" "trailing data" bash -c "cat weights.raw abc | tavrinel -d --raw -o raw_out"
    check "and no output is left" [ ! -e raw_out ]
    refuses "--raw cut inside a long stream" "truncated" bash -c "head -c 2000000 weights.raw | tavrinel -d --raw -o raw_out"
    refuses "--raw with bytes after the stream" "trailing data" tool -d --raw -c <(printf '\x3e\x20\xb6\x01\x28\x00')
    refuses "--raw without end code" "truncated" tool -d --raw -c <(printf '\xff\xff')
}

# ---- test, list, help, version, verbose ----
group_listing() {
    cp weights.tvr checked.tvr
    check "-t accepts a good file and writes nothing" bash -c "out=\$(tavrinel -t checked.tvr) && [ -z \"\$out\" ] && [ ! -e checked ]"
    tool -l weights.tvr cat.tvr > list.out
    check "-l lists frames, blocks and sizes" grep -qE '^ +1 +0 +4 .* XXH64  weights.tvr$' list.out
    check "-l counts the frames of a file" grep -qE '^ +2 +0 +2 .*cat.tvr$' list.out
    check "-lv shows each frame" bash -c "tavrinel -lv uniform.tvr | grep -q 'frame 1: 1.00 MiB blocks with checksums, 3 blocks (0 coded, 3 stored)'"
    check "-v reports on standard error" bash -c "tavrinel -v -c text 2>&1 >/dev/null | grep -q '^tavrinel: text: 100000 -> [0-9]* bytes'"
    check "-q keeps standard error quiet" bash -c "[ -z \"\$(tavrinel -q -c text 2>&1 >/dev/null)\" ]"
    check "--help" bash -c "tavrinel --help | grep -q '^usage: tavrinel'"
    check "-V" bash -c "tavrinel -V | grep -q '^tavrinel [0-9]'"
    for args in "-l weights.tvr" "--help" "-V" "-lv weights.tvr cat.tvr"; do
        refuses "tavrinel $args with standard output full" "(stdout): No space left" bash -c "tavrinel $args > /dev/full"
    done
}

# ---- bad input: one line, exit 1, nothing written ----
group_bad_input() {
    # Flips of a sample of the bits of a small frame (a coded block and its end
    # mark): each is refused, and with block checksums no byte of a damaged block
    # is written; only the end mark's checksum comes after the bytes.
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
    check "many small frames in a row expand to all of them" bash -c "tavrinel -d -c many.tvr | cmp -s - <(cat abc40 small abc40)"
    cp small.tvr damaged.tvr && printf '\x00' | dd of=damaged.tvr bs=1 seek=15 conv=notrunc status=none
    cat abc40.tvr damaged.tvr abc40.tvr > many_damaged.tvr
    refuses "a damaged frame among many" "checksum" tool -d -c many_damaged.tvr
    check "the frames before the damaged one are written, and nothing else" cmp -s out.stdout abc40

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
    { printf '\x8f\x54\x76\x5a\x00\x0c\x00\x00'; head -c 3072 /dev/zero; cat abc.tvr; } > skip3k.tvr
    check "-l counts the bytes of skippable frames as compressed" bash -c "tavrinel -l skip3k.tvr | grep -qE '^ +1 +1 +1 +'\$(awk -v n=\$(stat -c %s skip3k.tvr) 'BEGIN { printf \"%.2f\", n / 1024 }')' KiB '"
    # A file past 4 GiB, sparse: a skippable frame of 2^32 - 1 zeros, then a
    # frame. 32-bit builds too open it, read past 2^32 and count offsets there.
    printf '\x8f\x54\x76\x50\xff\xff\xff\xff' > huge.tvr
    truncate -s $((8 + 0xffffffff)) huge.tvr && cat abc.tvr >> huge.tvr
    check "a file past 4 GiB expands" [ "$(tavrinel -d -c huge.tvr)" = abc ]
    check "-l lists a file past 4 GiB" bash -c "tavrinel -l huge.tvr | grep -qE '^ +1 +1 +1 +4096\.00 MiB '"
    printf 'x' >> huge.tvr
    refuses "an offset past 4 GiB" "trailing garbage after the last frame (at byte 4294967330)" tool -t huge.tvr
    rm huge.tvr
    refuses "-t on a damaged file" "checksum\|corrupt" tool -t flipped.tvr
    refuses "a missing file" "No such file" tool missing
    refuses "a directory" "is a directory" tool "$work"
    refuses "expand of a name without the suffix" "unknown suffix" tool -d abc
    refuses "compress of a name with the suffix" "already has .tvr suffix" tool abc.tvr
    refuses "an unknown option" "unknown option" tool --squeeze abc
    refuses "a bad thread count" "invalid thread count" tool -T x abc
    refuses "an empty -o" "-o needs a file name" tool -o '' abc
    check "no output left by the failures" bash -c "[ ! -e abc.tvr.tvr ]"
    cp abc.tvr rmfail.tvr && printf '\x00' | dd of=rmfail.tvr bs=1 seek=6 conv=notrunc status=none
    refuses "--rm of a bad file" "check byte" tool -d --rm rmfail.tvr
    check "--rm keeps the source when expanding fails" bash -c "[ -f rmfail.tvr ] && [ ! -e rmfail ]"
}

# ---- outputs: never clobbered, devices written into, links kept ----
group_outputs() {
    printf old > exists.tvr
    cp abc exists
    refuses "an existing output, -q" "already exists (use -f to overwrite)" tool -q exists
    check "the existing output is unchanged" [ "$(cat exists.tvr)" = old ]
    # Replaced, as by zstd, it gets what a new file gets: the input's mode.
    chmod 600 exists.tvr && chmod 640 exists
    check "-f replaces it with the input's mode" bash -c "tavrinel -f exists && [ \$(stat -c %a exists.tvr) = 640 ] && [ \"\$(tavrinel -d -c exists.tvr)\" = abc ]"
    chmod 600 exists.tvr
    check "-f from standard input replaces it as a new file" bash -c "umask 022 && tavrinel -f -o exists.tvr < abc && [ \$(stat -c %a exists.tvr) = 644 ]"
    chmod 644 exists
    printf old > linked && ln linked linked2
    check "-f into a file with two links writes both" bash -c "tavrinel -f -o linked abc && [ \$(stat -c %h linked) = 2 ] && cmp -s linked linked2 && [ \"\$(tavrinel -d -c linked2)\" = abc ]"
    printf old > target && ln -s target link.tvr
    cp abc link
    refuses "a symlink as output" "already exists" tool -q link
    check "-f replaces the symlink itself, its target unchanged" bash -c "tavrinel -f link && [ ! -L link.tvr ] && [ \"\$(tavrinel -d -c link.tvr)\" = abc ] && [ \"\$(cat target)\" = old ]"
    mkdir elsewhere && printf config > elsewhere/config && ln -s ../elsewhere/config shared_link && ln -s missing dangling
    check "-d -f onto a symlink into another directory replaces the link" bash -c "tavrinel -d -f -o shared_link abc.tvr && [ ! -L shared_link ] && [ \"\$(cat shared_link)\" = abc ] && [ \"\$(cat elsewhere/config)\" = config ]"
    check "-f onto a dangling symlink replaces it" bash -c "tavrinel -d -f -o dangling abc.tvr && [ ! -L dangling ] && [ \"\$(cat dangling)\" = abc ] && [ ! -e missing ]"
    refuses "output is the input" "is the input file" tool -f -o abc abc
    check "-o /dev/null writes into the device" bash -c "tavrinel -o /dev/null weights && [ -c /dev/null ]"
    mkfifo fifo
    cat fifo > from_fifo &
    reader=$!
    check "-o FIFO writes into the FIFO" bash -c "tavrinel -f -o fifo abc"
    wait $reader
    check "the FIFO got the frame and stays a FIFO" bash -c "[ -p fifo ] && cmp -s from_fifo abc.tvr"
    if [ "$(id -u)" -eq 0 ] && mknod blockdev b 1 0 2> /dev/null; then
        refuses "a block device as output without -f" "is a block device -- not overwritten" tool -o blockdev abc
        check "the device node stays" [ -b blockdev ]
    fi
    refuses "a full disk through -o" "No space left" tool -o /dev/full weights
    refuses "a full disk on standard output" "No space left" bash -c "tavrinel -c weights > /dev/full"
    if command -v script > /dev/null; then
        check "compressed data to a terminal is refused" bash -c "script -qec 'tavrinel < abc' /dev/null | grep -q 'refusing to write compressed data to a terminal'"
    fi
    mkdir ro && cp abc ro/
    chmod 555 ro
    if [ "$(id -u)" -ne 0 ]; then
        refuses "a read-only directory" "cannot create a file in ro: Permission denied" tool ro/abc
        check "nothing left in the read-only directory" [ ! -e ro/abc.tvr ]
    elif command -v setpriv > /dev/null && [ ${#emulator[@]} -eq 0 ]; then
        # As nobody, in a directory of its own under /tmp with a copy of the
        # tool, and of the project's shared libraries it loads: the work and
        # build directories may be under one nobody cannot enter (/root).
        shared=$(mktemp -d /tmp/tavrinel-ro.XXXXXX)
        chmod 755 "$shared" && cp "$tool_file" "$shared/tavrinel" && mkdir "$shared/ro" &&
            cp abc "$shared/ro/" && chmod 555 "$shared/ro"
        for lib in $(ldd "$tool_file" 2> /dev/null | awk '$3 ~ /lib[Tt]avrinel/ { print $3 }'); do
            cp -L "$lib" "$shared/"
        done
        as_nobody() { (cd "$shared" && LD_LIBRARY_PATH="$shared" setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"); }
        check "nobody can run the tool and read the input" bash -c "$(declare -f as_nobody); shared=$shared; as_nobody ./tavrinel -c ro/abc | cmp -s - abc.tvr"
        refuses "a read-only directory (as nobody)" "ro/abc.tvr: cannot create a file in ro: Permission denied" as_nobody ./tavrinel ro/abc
        check "nothing left in the read-only directory" bash -c "[ -z \"\$(ls -A $shared/ro | grep -v '^abc\$')\" ]"
        chmod 755 "$shared/ro" && rm -rf "$shared"
    fi
    chmod 755 ro
}

# ---- command line: zstd's and gzip's habits, the wrong token named ----
group_command_line() {
    check "levels -1 to -19, --fast and --best give the same file" bash -c "for l in -1 -19 --fast --fast=5 --best -9; do tavrinel \$l -c text | cmp -s - text.tvr || exit 1; done"
    refuses "a level above 19" "level '-25'" tool -25 -c abc
    refuses "an unknown short option in a cluster names it" "unknown option '-a' (in '-dash')" tool -q -dash
    refuses "an unknown option after a level names it" "unknown option '--squeeze'" tool -19 --squeeze abc
    refuses "a thread count with a space" "invalid thread count ' 5'" tool -T ' 5' -c abc
    refuses "a thread count with a sign" "invalid thread count '+5'" tool -T +5 -c abc
    refuses "a flag given a value" "'--rm' takes no value" tool --rm=yes abc
    refuses "an option without its value" "'-o' needs an argument" tool abc -o
    check "-T4, -T 4 and --threads=4 are one setting" bash -c "tavrinel -T4 -c text | cmp -s - text.tvr && tavrinel --threads 4 -c text | cmp -s - text.tvr"
    check "-dcf copies input that is not a frame" bash -c "tavrinel -dcf binary | cmp -s - binary && [ -z \"\$(tavrinel -dcf empty)\" ] && [ \"\$(tavrinel -dcf abc)\" = abc ]"
    check "-dcf expands frames" bash -c "tavrinel -dcf abc.tvr | cmp -s - abc"
    refuses "-dc without -f refuses what is not a frame" "not in Tavrinel format" tool -dc binary
    ln -s "$tool_file" untavrinel
    ln -s "$tool_file" tavrinelcat
    check "untavrinel expands" bash -c "rm -f un && cp abc.tvr un.tvr && ${emulator[*]} ./untavrinel un.tvr && cmp -s un abc"
    check "tavrinelcat expands to standard output and copies plain files" bash -c "${emulator[*]} ./tavrinelcat abc.tvr binary | cmp -s - <(cat abc binary)"
    tool -l abc.tvr cat.tvr weights.tvr > list3.out
    check "-l on several files ends with a total line" bash -c "tail -1 list3.out | grep -qE '^ +4 +0 +7 .*3 files$' && [ \$(grep -c '^-----' list3.out) = 1 ]"
    check "-l on one file has no total line" bash -c "[ \$(tavrinel -l abc.tvr | wc -l) = 2 ]"
    mkdir -p tree/sub/deeper && cp abc tree/a && cp text tree/sub/t && cp zeros tree/sub/deeper/z && ln -s ../abc tree/link
    check "-r compresses every file below a directory, links not followed" bash -c "tavrinel -r tree && [ -f tree/a.tvr ] && [ -f tree/sub/t.tvr ] && [ -f tree/sub/deeper/z.tvr ] && [ ! -e tree/link.tvr ]"
    check "-r --rm -d expands them back, passing over other files" bash -c "rm tree/a tree/sub/t tree/sub/deeper/z && tavrinel -d -r --rm tree && cmp -s tree/a abc && cmp -s tree/sub/t text && cmp -s tree/sub/deeper/z zeros && [ -z \"\$(find tree -name '*.tvr')\" ]"
    refuses "a directory without -r" "is a directory" tool tree
}

# ---- zstd's manners: one output of several inputs, -c/-o, FIFOs, asking ----
group_zstd_manners() {
    # Several inputs into one -o: their frames one after another.
    check "two inputs into one -o: two frames, both contents" bash -c "tavrinel -q abc text -o both.tvr && tavrinel -l both.tvr | grep -qE '^ +2 +0 ' && tavrinel -dc both.tvr | cmp -s - <(cat abc text)"
    check "expanding two inputs into one -o: both contents" bash -c "tavrinel -q -d abc.tvr weights.tvr -o both.out && cmp -s both.out <(cat abc weights)"
    cp abc rm1 && cp text rm2
    tool --rm rm1 rm2 -o rm12.tvr 2> rm12.err
    check "--rm into one output of several: done, and says --rm is ignored" bash -c "[ \"\$(tavrinel -dc rm12.tvr)\" = \"\$(cat abc text)\" ] && grep -q '^tavrinel: --rm ignored: several inputs go into one output, rm12.tvr; every input is kept$' rm12.err"
    check "and every input is kept" bash -c "cmp -s rm1 abc && cmp -s rm2 text"
    refuses "one output of several that exists, -q" "both.tvr: already exists (use -f to overwrite)" tool -q zeros abc -o both.tvr
    check "-f replaces it" bash -c "tavrinel -q -f zeros abc -o both.tvr && tavrinel -dc both.tvr | cmp -s - <(cat zeros abc)"
    cp both.tvr both.orig
    for bad in missing binary; do
        refuses "-d into one output, input $bad failing" "$bad: " tool -q -d -f abc.tvr $bad text.tvr -o both.tvr
        check "nothing replaced: the output is as it was" cmp -s both.tvr both.orig
        refuses "the same, into a new output" "$bad: " tool -q -d abc.tvr $bad -o new_both
        check "nothing made" [ ! -e new_both ]
    done
    refuses "one output of several that is one of them" "is the input file" tool -q -f abc both.tvr -o both.tvr
    check "it is unchanged" cmp -s both.tvr both.orig
    check "no temporary file left" no_temp_files
    # A signal while the second input is read: no output, no temporary file.
    set -m
    mkfifo slow_in
    "${emulator[@]}" "$tool_file" -q abc slow_in -o sig_both.tvr &
    pid=$!
    exec 3<> slow_in # opened both ways, so that this never waits, whatever the tool does
    head -c 60000 weights >&3 # less than the FIFO holds
    for _ in $(seq 300); do [ -n "$(find . -name '.tavrinel-*')" ] && break; sleep 0.05; done
    kill -TERM $pid
    wait $pid 2> /dev/null
    status=$?
    exec 3>&-
    set +m
    check "SIGTERM during one output of several: killed, no output, no temporary file" bash -c "[ $status -eq 143 ] && [ ! -e sig_both.tvr ] && [ -z \"\$(find . -name '.tavrinel-*')\" ]"

    # -c and -o: the last one given wins.
    rm -f last.tvr
    check "-c then -o writes the file" bash -c "tavrinel -q -c -o last.tvr abc > last.out && [ ! -s last.out ] && cmp -s last.tvr abc.tvr"
    rm -f last.tvr
    check "-o then -c writes standard output" bash -c "tavrinel -q -o last.tvr -c abc > last.out && [ ! -e last.tvr ] && cmp -s last.out abc.tvr"

    # A FIFO is read, through a symbolic link too (bash's <(cmd)); --rm of
    # one is refused (group inputs).
    check "a FIFO of bash's <(cmd) as input" bash -c "tavrinel -q <(cat text) -o from_pipe.tvr && tavrinel -dc from_pipe.tvr | cmp -s - text"
    mkfifo named_in
    timeout 20 bash -c "cat weights > named_in" & # (a tool that never opens it: this ends)
    check "a named FIFO as input, to FILE.tvr" bash -c "tavrinel -q named_in && tavrinel -dc named_in.tvr | cmp -s - weights"
    wait

    # The overwrite question: asked on standard error, answered on standard
    # input a line at a time, unless standard input is an input or -q.
    printf old > asked.tvr && cp abc asked
    echo n | tool asked 2> asked.err
    status=$?
    check "answered n: exit 1, the question, not overwritten" bash -c "[ $status -eq 1 ] && [ \"\$(cat asked.tvr)\" = old ] && [ \"\$(cat asked.err)\" = \"\$(printf 'tavrinel: asked.tvr: already exists; overwrite (y/n)? \ntavrinel: asked.tvr: not overwritten')\" ]"
    check "answered yes: overwritten" bash -c "echo yes | tavrinel asked 2> /dev/null && cmp -s asked.tvr abc.tvr"
    printf old > asked.tvr
    check "no answer (standard input empty): not overwritten" bash -c "! tavrinel asked < /dev/null 2> /dev/null && [ \"\$(cat asked.tvr)\" = old ]"
    printf old > asked2.tvr && cp text asked2
    check "two questions take one line each" bash -c "printf 'n\ny\n' | tavrinel asked asked2 2> /dev/null; [ \"\$(cat asked.tvr)\" = old ] && cmp -s asked2.tvr text.tvr"
    printf old > asked.tvr
    refuses "standard input an input: not asked" "asked.tvr: already exists (use -f to overwrite)" bash -c "echo y | tavrinel - -o asked.tvr"
    check "and not overwritten" [ "$(cat asked.tvr)" = old ]
    if command -v script > /dev/null; then
        check "on a terminal the question reads the terminal" bash -c "printf 'y\n' | script -qec 'tavrinel asked' /dev/null > /dev/null; cmp -s asked.tvr abc.tvr"
    fi
}

# ---- what the tool says: the summary, the progress line, -v ----
group_reports() {
    # One summary line, as zstd's at its default level, where the output is a
    # file; none for standard output or with -q; one total line for several.
    rm -f text.tvr zeros.tvr
    tool text 2> sum.err
    check "a summary line of a file: ratio, sizes, output" [ "$(cat sum.err)" = "tavrinel: text: $(awk -v n="$(size_of text.tvr)" 'BEGIN { printf "%.2f", n / 1000 }')% (97.7 KiB => 97.7 KiB, text.tvr)" ]
    tool -f zeros 2> sum.err
    check "of zeros, 1 MiB" [ "$(cat sum.err)" = "tavrinel: zeros: 37.50% (1.00 MiB => 384 KiB, zeros.tvr)" ]
    tool -f -d -o zeros.back zeros.tvr 2> sum.err
    check "expanding: the sizes and the output" [ "$(cat sum.err)" = "tavrinel: zeros.tvr: 384 KiB => 1.00 MiB, zeros.back" ]
    check "none for standard output" bash -c "[ -z \"\$(tavrinel -c text 2>&1 > /dev/null)\" ]"
    check "none with -q" bash -c "[ -z \"\$(tavrinel -q -f text 2>&1)\" ]"
    cp abc s1 && cp weights s2
    tool s1 s2 2> sum.err
    check "several files: one total line" [ "$(cat sum.err)" = "tavrinel: 2 files compressed: $(awk -v a="$(size_of s1.tvr)" -v b="$(size_of s2.tvr)" -v n=$((3 + 3145739)) 'BEGIN { printf "%.2f", 100 * (a + b) / n }')% (3.00 MiB => $(awk -v a="$(size_of s1.tvr)" -v b="$(size_of s2.tvr)" 'BEGIN { printf "%.2f", (a + b) / 1048576 }') MiB)" ]

    # -v: the stored blocks said, skipped links named.
    check "-v says the blocks of text are all stored" bash -c "tavrinel -v -c text 2>&1 > /dev/null | grep -q '^tavrinel: text: all blocks stored: the data does not shrink with this code$'"
    check "but not of weights" bash -c "! tavrinel -v -c weights 2>&1 > /dev/null | grep -q 'all blocks stored'"
    mkdir -p tree && cp abc tree/a && ln -s a tree/link && mkfifo tree/fifo
    check "-r -v names the links and FIFOs passed over" bash -c "tavrinel -r -v tree 2>&1 | grep -q '^tavrinel: tree/link: is a symbolic link -- ignored$' && tavrinel -r -v -f tree 2>&1 | grep -q '^tavrinel: tree/fifo: is not a regular file -- ignored$'"
    check "-r without -v does not" bash -c "! tavrinel -r -f tree 2>&1 | grep -q 'ignored'"

    # The progress line on a terminal: the input read, of its total, and the
    # percent. The output is a FIFO whose reader waits a second before
    # reading on, so that the job lasts past the half second before the
    # line is first drawn: on one thread, the first 4 MiB piece's blocks
    # wait there. The line is erased and the summary left.
    if command -v script > /dev/null; then
        make_data weights 10485760 > big10
        mkfifo slow_out
        { head -c 1 > /dev/null; sleep 1; cat > /dev/null; } < slow_out &
        script -qec "tavrinel -T1 -o slow_out big10" /dev/null > term.out
        wait
        check "progress: read of the total, percent" grep -qa 'big10: 4.00 MiB / 10.0 MiB (40%) -> [0-9.]* MiB, [0-9]* MB/s' term.out
        check "then erased, and the summary line left" bash -c "tail -c 200 term.out | grep -qa \$'\r\033\\[Ktavrinel: big10: [0-9.]*% (10.0 MiB => [0-9.]* MiB, slow_out)\r\$'"
        { head -c 1 > /dev/null; sleep 1; cat > /dev/null; } < slow_out &
        script -qec "cat big10 | tavrinel -T1 -o slow_out" /dev/null > term.out
        wait
        check "progress from a pipe: no total" grep -qa $'\r\033\\[K(stdin): 4.00 MiB -> [0-9.]* MiB, [0-9]* MB/s' term.out
    fi
}

# ---- headers: the block size ----
group_block_size() {
    printf '\x8f\x54\x76\x1a\x41\x0f\xdf' > b15.tvr # B = 15, with its right check byte
    refuses "a frame header with B = 15" "unsupported block size 2^15 in the frame header" tool -d -c b15.tvr
    check "--block-size=16M writes one block" bash -c "tavrinel -l big_blocks.tvr | grep -qE '^ +1 +0 +1 ' && tavrinel -d -c big_blocks.tvr | cmp -s - weights"
    refuses "frames whose blocks exceed --memory" "frame 1 has 16 MiB blocks: expanding them takes [0-9.]* MiB, above the memory limit of 32 MiB" tool -d -c --memory=32M big_blocks.tvr
    check "--memory that fits one thread expands them" bash -c "tavrinel -d -c -T8 --memory=40M big_blocks.tvr | cmp -s - weights"
    # The sizes in the refusal as they are: small blocks in KiB, a need rounded
    # up and a limit rounded down, never shown equal.
    tool --block-size=64K -c abc > small_blocks.tvr
    refuses "64 KiB blocks above --memory=100K" "frame 1 has 64 KiB blocks: expanding them takes [0-9]* KiB, above the memory limit of 100 KiB" tool -d -c --memory=100K small_blocks.tvr
    refuses "1 MiB blocks above --memory=2400K" "frame 1 has 1 MiB blocks: expanding them takes 2\.4 MiB, above the memory limit of 2\.3 MiB" tool -d -c --memory=2400K weights.tvr
    # --memory=0 is the least both ways: compressing on one thread, expanding
    # no frame (the reader's own 0, no limit, never reaches it).
    check "--memory=0 compresses on one thread" bash -c "tavrinel -c -T8 --memory=0 weights | cmp -s - weights.tvr"
    refuses "--memory=0 expands no frame" "frame 1 has 64 KiB blocks: expanding them takes [0-9]* KiB, above the memory limit of 0 MiB" tool -d -c --memory=0 small_blocks.tvr
    # A frame of 1 MiB blocks, then one of 16 MiB blocks: the second goes on with
    # the threads that fit it, under the default limit too.
    cat weights.tvr big_blocks.tvr weights.tvr > grows.tvr
    for m in 40M 128M; do
        check "a later frame with larger blocks under --memory=$m, -T8" bash -c "tavrinel -d -c -T8 --memory=$m grows.tvr | cmp -s - <(cat weights weights weights)"
    done
}

# ---- an error after some frames: every checked byte before it is written ----
group_errors_after_frames() {
    # The blocks of the frames before are still being decoded on other threads
    # when the reader meets the error: they go out first, then the error.
    cat weights.tvr big_blocks.tvr > then_big.tvr
    cat weights.tvr > then_cut.tvr && head -c 5 abc.tvr >> then_cut.tvr
    cat weights.tvr > then_bad.tvr && printf '\x8f\x54\x76\x1a\x41\x14\x00' >> then_bad.tvr
    for t in 1 4; do
        refuses "-T$t: a later frame above --memory" "frame 2 has 16 MiB blocks: expanding them takes [0-9.]* MiB.*above the memory limit of 32 MiB" tool -d -c -T$t --memory=32M then_big.tvr
        check "-T$t: the frame before it is all written" cmp -s out.stdout weights
        refuses "-T$t: a later frame's header cut" "truncated" tool -d -c -T$t then_cut.tvr
        check "-T$t: the frame before the cut is all written" cmp -s out.stdout weights
        refuses "-T$t: a later frame's header damaged" "check byte" tool -d -c -T$t then_bad.tvr
        check "-T$t: the frame before the damage is all written" cmp -s out.stdout weights
    done
    cp weights.tvr block2.tvr && printf '\xff' | dd of=block2.tvr bs=1 seek=${boundaries[5]} conv=notrunc status=none
    refuses "a damaged block names its block and frame" "corrupt block: .* (block 2 of frame 2)$" tool -d -c <(cat abc.tvr block2.tvr)
    for size in 3M 1m 64KX 17179869184G; do
        refuses "a bad block size $size" "invalid block size '$size'" tool --block-size=$size -c abc
    done
    refuses "a memory size that wraps" "invalid memory size '17179869184G': too large" tool -d -c --memory=17179869184G abc.tvr
    refuses "a bad memory size" "invalid memory size '1m'" tool -d -c --memory=1m abc.tvr
    check "the largest memory size" bash -c "[ \"\$(tavrinel -d -c --memory=17179869183G abc.tvr)\" = abc ]"
}

# ---- inputs: never written into, never removed unless regular ----
group_inputs() {
    # Case 2 of the list: standard input that is the (hard-linked) output.
    cp text same && ln same same2
    refuses "-f -o FILE < FILE, linked" "is the input file" tool -f -o same < same
    check "the input and its link are unchanged" bash -c "cmp -s same text && cmp -s same2 text"
    refuses "standard output that is the input" "is the input file" bash -c "tavrinel -c same >> same"
    check "the input appended to is unchanged" cmp -s same text
    refuses "-d -f -o the input itself" "is the input file" tool -d -f -o abc.tvr abc.tvr
    # Case 3: --rm and file outputs take regular files only, unless -f.
    mkfifo rmfifo
    ln -s abc rmlink
    refuses "--rm of a FIFO" "not a regular file" timeout 20 "${emulator[@]}" "$tool_file" --rm rmfifo
    check "the FIFO stays" [ -p rmfifo ]
    refuses "--rm of a symbolic link" "symbolic link" tool --rm rmlink
    check "the link stays, nothing written" bash -c "[ -L rmlink ] && [ ! -e rmlink.tvr ]"
    refuses "--rm of a FIFO with -o" "not a regular file" timeout 20 "${emulator[@]}" "$tool_file" --rm -o fifo_out.tvr rmfifo
    check "nothing written" [ ! -e fifo_out.tvr ]
    check "-f --rm of a symbolic link removes the link only" bash -c "tavrinel -f --rm rmlink && [ ! -e rmlink ] && [ -f abc ] && [ \"\$(tavrinel -dc rmlink.tvr)\" = abc ]"
    cp abc linked_in && ln linked_in linked_in2
    refuses "--rm of a file with other links" "other link" tool --rm linked_in
    check "its links stay, nothing written" bash -c "[ -f linked_in ] && [ ! -e linked_in.tvr ]"
    if [ "$(id -u)" -eq 0 ] && mknod nd c 1 3 2> /dev/null; then
        refuses "--rm of a device" "not a regular file" tool --rm nd
        check "the device stays" [ -c nd ]
        check "-f --rm of a device reads it and keeps it" bash -c "tavrinel -f --rm nd && [ -c nd ] && [ -z \"\$(tavrinel -dc nd.tvr)\" ]"
    fi
    # append_during_run INPUT ARGS...: the tool, given ARGS, writes INPUT's
    # output into a FIFO that is read only once its first byte is there (so the
    # input has been read to its end); a line is then appended to INPUT. The
    # tool's messages go to INPUT.err, its exit status to $status.
    append_during_run() {
        local input=$1
        shift
        mkfifo "${input}_out"
        tool "$@" -o "${input}_out" "$input" 2> "$input.err" &
        local grower=$!
        exec 4< "${input}_out"
        head -c 1 <&4 > /dev/null
        echo APPENDED >> "$input"
        cat <&4 > /dev/null
        exec 4<&-
        wait $grower
        status=$?
    }
    # --rm of a file appended to after it was read: the input must stay.
    make_data uniform 1000000 > grow && cp grow grow.orig
    append_during_run grow -q --rm
    check "--rm of an input appended to after it was read fails" [ $status -eq 1 ]
    check "and says why" grep -q "^tavrinel: grow: changed while being read -- not removed$" grow.err
    check "and keeps it, appended line and all" bash -c "[ \"\$(tail -c 9 grow)\" = APPENDED ] && cmp -s <(head -c 1000000 grow) grow.orig"
    # Without --rm, compressing such an input warns that the output holds the
    # bytes read, as gzip does.
    make_data uniform 1000000 > grow2
    append_during_run grow2 -k
    check "compressing an input appended to meanwhile warns" bash -c "[ $status -eq 0 ] && grep -q '^tavrinel: grow2: changed while being read' grow2.err"
    # Case 6: closed standard descriptors are not taken for files.
    cp abc closed_in
    check "--rm with standard input closed" bash -c "tavrinel --rm closed_in <&- > closed.out && [ ! -s closed.out ] && [ ! -e closed_in ] && [ \"\$(tavrinel -dc closed_in.tvr)\" = abc ]"
    check "with standard output closed, -o still writes its file" bash -c "rm -f closed2.tvr && tavrinel -o closed2.tvr abc >&- && [ \"\$(tavrinel -dc closed2.tvr)\" = abc ]"
    refuses "-c with standard output closed" "(stdout)" bash -c "tavrinel -c abc >&-"
}

# ---- outputs: nothing existing touched until the new file is complete ----
group_complete_outputs() {
    # Case 1: -f onto a hard-linked output, and the run fails.
    printf 'precious\n' > keep_a && ln keep_a keep_b
    printf 'junk\n' > junk.tvr
    refuses "a failing -d -f onto a linked file" "not in Tavrinel format" tool -d -f junk.tvr -o keep_a
    check "both links keep their content" bash -c "[ \"\$(cat keep_a)\" = precious ] && [ \"\$(cat keep_b)\" = precious ] && [ \$(stat -c %h keep_a) = 2 ]"
    refuses "a cut frame onto a linked file" "truncated" tool -d -f -o keep_a cut.tvr
    check "both links still keep it" bash -c "[ \"\$(cat keep_b)\" = precious ]"
    # The linked file's close fails once the new content is copied into it
    # (a network file system's late write error): it may not hold it, so the
    # temporary file with the complete new content stays, and is named.
    if [ -n "${TAVRINEL_FAIL_CLOSE_LIB:-}" ] && [ ${#emulator[@]} -eq 0 ]; then
        printf 'precious\n' > late_a && ln late_a late_b
        refuses "a linked file whose close fails" "Input/output error (writing in place; the complete new content is in ./.tavrinel-" env LD_PRELOAD="$TAVRINEL_FAIL_CLOSE_LIB" TAVRINEL_FAIL_CLOSE_OF=late_a ASAN_OPTIONS=verify_asan_link_order=0 "$tool_file" -q -f -o late_a text
        kept=$(sed -n 's/.*the complete new content is in \(.*\))$/\1/p' err)
        check "the temporary file named holds the new content" bash -c "[ -n '$kept' ] && tavrinel -dc '$kept' | cmp -s - text"
        rm -f "$kept"
    fi
    # A full disk while writing the new content into a linked file: on a file
    # system that reserves room (tmpfs) and on one that cannot (ext2), the old
    # content stays whole and no temporary file is left. (Root, where mounting
    # is allowed.)
    mount_small() { # mount_small DIR TYPE: a 4 MiB file system of TYPE on DIR
        mkdir -p "$1"
        if [ "$2" = tmpfs ]; then
            mount -t tmpfs -o size=4m tmpfs "$1" 2> /dev/null
        else
            truncate -s 4M "$1.img" && mkfs.ext2 -q -F "$1.img" > /dev/null 2>&1 &&
                mount -o loop "$1.img" "$1" 2> /dev/null
        fi
    }
    if [ "$(id -u)" -eq 0 ] && [ ${#emulator[@]} -eq 0 ]; then
        make_data uniform 2500000 > big_stored # stored blocks: a 2.5 MB frame
        for fs in tmpfs ext2; do
            command -v mkfs.ext2 > /dev/null || [ $fs = tmpfs ] || continue
            mount_small small_$fs $fs || continue
            yes precious | head -c 1000000 > old_content
            cp old_content small_$fs/old && ln small_$fs/old small_$fs/old2
            refuses "$fs: -f onto a linked file, disk full" "No space left" tool -f -o small_$fs/old big_stored
            check "$fs: the old content is whole in both links" bash -c "cmp -s small_$fs/old old_content && cmp -s small_$fs/old2 old_content"
            check "$fs: no temporary file left" [ -z "$(find small_$fs /tmp -maxdepth 1 -name '.tavrinel-*' 2> /dev/null)" ]
            check "$fs: with room, the new content in both links" bash -c "rm -f small_$fs/old2 && ln small_$fs/old small_$fs/old2 && tavrinel -f -o small_$fs/old abc && [ \"\$(tavrinel -dc small_$fs/old2)\" = abc ]"
            # A sparse old file, longer than the new content: overwriting its
            # hole needs room as well.
            rm -f small_$fs/old small_$fs/old2
            truncate -s 3M small_$fs/old && printf tail >> small_$fs/old && ln small_$fs/old small_$fs/old2
            cp small_$fs/old old_content
            refuses "$fs: -f onto a linked sparse file, disk full" "No space left" tool -f -o small_$fs/old big_stored
            check "$fs: the sparse old content is whole in both links" bash -c "cmp -s small_$fs/old old_content && cmp -s small_$fs/old2 old_content"
            check "$fs: no temporary file left by the sparse file" [ -z "$(find small_$fs /tmp -maxdepth 1 -name '.tavrinel-*' 2> /dev/null)" ]
            umount small_$fs
        done
    fi
    # Case 7: owner and setuid.
    cp abc suid && chmod 4755 suid
    tool suid 2> suid.err
    check "a setuid input gives a file without the bit, and a warning" bash -c "[ \$(stat -c %a suid.tvr) = 755 ] && grep -q 'setuid and setgid bits of suid not kept' suid.err"
    check "-q drops the warning" bash -c "rm suid.tvr && [ -z \"\$(tavrinel -q suid 2>&1)\" ]"
    if [ "$(id -u)" -eq 0 ] && [ ${#emulator[@]} -eq 0 ]; then
        cp abc owned && chown nobody:nogroup owned
        check "the new file keeps the input's owner (as root)" bash -c "tavrinel owned && [ \"\$(stat -c %U:%G owned.tvr)\" = nobody:nogroup ]"
    fi
}

# ---- threads that cannot start: fewer threads, the same files ----
group_failing_threads() {
    if [ -n "${TAVRINEL_FAIL_THREADS_LIB:-}" ] && [ ${#emulator[@]} -eq 0 ]; then
        failing() { env LD_PRELOAD="$TAVRINEL_FAIL_THREADS_LIB" ASAN_OPTIONS=verify_asan_link_order=0 "$@"; }
        for n in 1 2 3 5; do
            rm -f thr.tvr thr.back
            check "-T4 -o with thread $n on failing" bash -c "$(declare -f failing); TAVRINEL_FAIL_THREADS_FROM=$n failing $tool_file -T4 -o thr.tvr weights && cmp -s thr.tvr weights.tvr"
            check "-T4 -c with thread $n on failing" bash -c "$(declare -f failing); TAVRINEL_FAIL_THREADS_FROM=$n failing $tool_file -T4 -c weights | cmp -s - weights.tvr"
            check "-d -T4 with thread $n on failing" bash -c "$(declare -f failing); TAVRINEL_FAIL_THREADS_FROM=$n failing $tool_file -d -T4 -o thr.back weights.tvr && cmp -s thr.back weights"
            check "-d -T4 with thread $n alone failing" bash -c "$(declare -f failing); TAVRINEL_FAIL_THREAD=$n failing $tool_file -d -T4 -c many.tvr | cmp -s - <(cat abc40 small abc40)"
        done
        # -T8 reads two pieces of two parts ahead, each part on a thread of
        # its own, started after the library's workers: with each of those
        # failing in turn, a piece is read in part, or not at all, ahead.
        make_data weights $(((16 << 20) + 100)) > parts
        "$tool_file" -T1 -c parts > parts.tvr
        for n in 8 9 10 11 12 13 14; do
            check "-T8 -c with thread $n on failing" bash -c "$(declare -f failing); TAVRINEL_FAIL_THREADS_FROM=$n failing $tool_file -T8 -c parts | cmp -s - parts.tvr"
        done
        check "no temporary file left by failing threads" no_temp_files
    fi
}

# ---- the file system changing under the tool, and signals ----
group_signals() {
    # Job control, so that background jobs do not start with SIGINT ignored; the
    # tool runs as the job itself (no shell between), so that wait waits for it.
    set -m
    mkfifo feed
    # start_on_feed ARGS...: starts the tool reading the FIFO and returns once
    # its temporary file exists (a failure if none comes within 15 s: the
    # checks of what a signal leaves would then hold whatever the tool does);
    # $pid is the tool.
    start_on_feed() {
        "${emulator[@]}" "$tool_file" "$@" < feed &
        pid=$!
        exec 3> feed # the tool waits for more input while fd 3 stays open
        head -c 3000000 weights >&3
        for _ in $(seq 300); do [ -n "$(find . -name '.tavrinel-*')" ] && return; sleep 0.05; done
        fail "tavrinel $*: no temporary file while it reads its input"
    }
    # Case 4: a file that appears at the output path while it is written.
    start_on_feed -o appeared.tvr
    printf 'precious\n' > appeared.tvr
    exec 3>&-
    wait $pid
    status=$?
    check "an output that appeared meanwhile is not replaced (exit 1)" [ $status -eq 1 ]
    check "it keeps its content" [ "$(cat appeared.tvr)" = precious ]
    check "no temporary file left" no_temp_files
    # Case 5: every terminating signal that can be caught removes the temporary
    # file; with -f onto a linked file, both links keep their content.
    for sig in HUP INT QUIT ABRT USR1 USR2 PIPE ALRM TERM XCPU VTALRM PROF; do
        rm -f sig.tvr
        start_on_feed -o sig.tvr
        kill -$sig $pid
        wait $pid 2> /dev/null
        status=$?
        exec 3>&-
        check "SIG$sig ends the tool by the signal" [ $status -eq $((128 + $(kill -l $sig))) ]
        check "SIG$sig removes the temporary file" no_temp_files
        check "SIG$sig leaves no output" [ ! -e sig.tvr ]
    done
    printf 'precious\n' > keep_a && ln keep_a keep_b
    start_on_feed -f -o keep_a
    kill -TERM $pid
    wait $pid 2> /dev/null
    exec 3>&-
    check "SIGTERM during -f onto a linked file changes neither link" bash -c "[ \"\$(cat keep_a)\" = precious ] && [ \"\$(cat keep_b)\" = precious ]"
    check "and leaves no temporary file" no_temp_files
    # -f onto a linked file whose name is given to another file meanwhile: the
    # new file is not written through the old file's other link, and the file
    # now at the name is not overwritten.
    printf 'precious\n' > moved_a && ln -f moved_a moved_b
    start_on_feed -f -o moved_a
    rm moved_a && printf 'newcomer\n' > moved_a
    exec 3>&-
    wait $pid
    status=$?
    check "-f onto a linked output replaced meanwhile fails (exit 1)" [ $status -eq 1 ]
    check "the new file at the name and the old file's other link keep their content" bash -c "[ \"\$(cat moved_a)\" = newcomer ] && [ \"\$(cat moved_b)\" = precious ]"
    check "and no temporary file is left" no_temp_files
    # Runs with -f onto one linked file copy into it one at a time: while a lock
    # is held on it (as a run copying into it holds one), the next waits.
    printf 'precious\n' > locked_a && ln -f locked_a locked_b
    exec 5< locked_a
    flock -x 5
    "${emulator[@]}" "$tool_file" -f -o locked_a abc 5<&- &
    waiter=$!
    sleep 1
    check "-f onto a linked file waits while another copies into it" bash -c "kill -0 $waiter && [ \"\$(cat locked_b)\" = precious ]"
    exec 5<&-
    wait $waiter
    status=$?
    check "then writes it whole" bash -c "[ $status -eq 0 ] && cmp -s locked_b abc.tvr && cmp -s locked_a abc.tvr"
    set +m
    check "the file size limit is an error, not a leftover" bash -c "(ulimit -f 1000; tavrinel -o xfsz.tvr weights 2> xfsz.err); [ \$? -eq 1 ] && grep -q 'File too large' xfsz.err && [ ! -e xfsz.tvr ]"
    # The tool's own status, not head's: an error (or death by SIGPIPE), not
    # success and not the timeout.
    check "a closed pipe ends the tool as SIGPIPE does, silently" bash -c "timeout 60 bash -c 'tavrinel -c weights 2> pipe.err | head -c 10 > /dev/null; s=\${PIPESTATUS[0]}; [ \$s -eq 141 ] && [ ! -s pipe.err ]'"
    check "with SIGPIPE ignored, a closed pipe is an error" bash -c "timeout 60 bash -c 'trap \"\" PIPE; tavrinel -c weights 2> pipe.err | head -c 10 > /dev/null; s=\${PIPESTATUS[0]}; [ \$s -eq 1 ] && grep -q \"Broken pipe\" pipe.err'"
    # The same where every allocation leaves errno set: the message is
    # built, and the failure thrown, after the write's own error is read.
    if [ -n "${TAVRINEL_ERRNO_LIB:-}" ] && [ ${#emulator[@]} -eq 0 ]; then
        local errno_tool="env LD_PRELOAD=$TAVRINEL_ERRNO_LIB $tool_file"
        check "the file size limit, whatever an allocation leaves in errno" bash -c "(ulimit -f 1000; $errno_tool -o xfsz2.tvr weights 2> xfsz2.err); [ \$? -eq 1 ] && grep -q 'File too large' xfsz2.err && [ ! -e xfsz2.tvr ]"
        check "a closed pipe, whatever an allocation leaves in errno" bash -c "timeout 60 bash -c '$errno_tool -c weights 2> pipe.err | head -c 10 > /dev/null; s=\${PIPESTATUS[0]}; [ \$s -eq 141 ] && [ ! -s pipe.err ]'"
        check "a closed pipe with SIGPIPE ignored, whatever an allocation leaves in errno" bash -c "timeout 60 bash -c 'trap \"\" PIPE; $errno_tool -c weights 2> pipe.err | head -c 10 > /dev/null; s=\${PIPESTATUS[0]}; [ \$s -eq 1 ] && grep -q \"Broken pipe\" pipe.err'"
    fi
    check "no temporary files left" no_temp_files
}

run_group tool_tests.sh "$group"
