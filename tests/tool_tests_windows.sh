#!/usr/bin/env bash
# The command-line tool built for Windows (tavrinel.exe, run under wine):
# the checks of tool_tests.sh that mean the same there, and those of the
# Windows layer itself (binary standard streams, names outside the ANSI
# code page, console events). The checks are in groups (the functions
# group_NAME below, each a ctest test tool.NAME); a run takes one group,
# in a directory of its own.
# Usage: tool_tests_windows.sh TOOL [GROUP|all] [EMULATOR ARGS...]
set -u
tool_file=$(realpath "$1")
group=${2:-all}
shift $(($# < 2 ? $# : 2))
emulator=("$@")
. "$(dirname "${BASH_SOURCE[0]}")/tool_test_lib.sh"
[ "$group" = all ] && run_every_group "${BASH_SOURCE[0]}" "$tool_file" GROUP "${emulator[@]}"

# wine takes names and arguments from the system in its locale's encoding.
export LC_ALL=C.UTF-8
enter_work_dir

# The files the groups share, made here (the data generator is a Windows
# program too, and slow to start): each kind of block, and their frames.
fixtures() {
    : > empty
    printf abc > abc
    head -c 2097152 /dev/zero > zeros      # coded blocks
    head -c 3145739 /dev/urandom > random  # stored blocks, and a bit
    printf 'a\nb\r\nc\x1a\rd\n\x1a\x00\r' > crlf
    cp "$tool_file" binary
    for f in abc zeros crlf; do tool -o $f.tvr $f; done
}

# ---- round trips, by files and by pipes ----
group_round_trips() {
    for f in empty abc zeros random binary; do
        rm -f "$f.tvr" "$f.back"
        check "round trip of $f, -T4" bash -c "tavrinel -T4 -o $f.tvr $f && tavrinel -d -T4 -o $f.back $f.tvr && cmp -s $f $f.back"
        check "pipes, $f, -T1" bash -c "tavrinel -T1 < $f | tavrinel -d -T1 | cmp -s - $f"
    done
    # At -T8 a file is read ahead in parts at once (ReadFile at offsets):
    # one 16 MiB piece, a 4 MiB part and a bit.
    { head -c $((20 << 20)) /dev/zero; head -c 100 /dev/urandom; } > parts
    check "a file read in parts at once, -T8" bash -c "tavrinel -T1 -c parts > parts.tvr && tavrinel -T8 -c parts | cmp -s - parts.tvr && tavrinel -T8 -dc parts.tvr | cmp -s - parts"
    check "empty file gives a frame of header and end mark" [ "$(hex < empty.tvr)" = 8f54761a4114110099e9d85137db46ef ]
    check "--raw writes the library stream" [ "$(tavrinel --raw < abc | hex)" = 3e20b60128 ]
    cp random r1
    check "compress keeps FILE and writes FILE.tvr" bash -c "tavrinel r1 && [ -f r1 ] && [ -f r1.tvr ]"
    mv r1 r1.orig
    check "expand writes FILE from FILE.tvr" bash -c "tavrinel -d r1.tvr && cmp -s r1 r1.orig && [ -f r1.tvr ]"
    cp abc r2
    check "--rm removes the source after success" bash -c "tavrinel --rm r2 && [ ! -e r2 ] && tavrinel -d --rm r2.tvr && [ ! -e r2.tvr ] && cmp -s r2 abc"
    check "several files in one call" bash -c "cp abc m1 && cp zeros m2 && tavrinel m1 m2 && rm m1 m2 && tavrinel -d m1.tvr m2.tvr && cmp -s m1 abc && cmp -s m2 zeros"
    check "-c of several files concatenates their frames" bash -c "tavrinel -c abc crlf > cat.tvr && tavrinel -d -c cat.tvr | cmp -s - <(cat abc crlf)"
    check "-t accepts a good file and writes nothing" bash -c "[ -z \"\$(tavrinel -t zeros.tvr)\" ]"
    check "no temporary file left" no_temp_files
}

# ---- standard input and output: bytes as they are ----
group_streams() {
    check "LF, CR and ^Z survive compressing through pipes" bash -c "cat crlf | tavrinel | cmp -s - crlf.tvr"
    check "and expanding through pipes" bash -c "cat crlf.tvr | tavrinel -d | cmp -s - crlf"
    check "a file on standard input, standard output to a file" bash -c "tavrinel -d < crlf.tvr > crlf.out && cmp -s crlf.out crlf"
    check "-dcf copies bytes that are not a frame unchanged" bash -c "tavrinel -dcf crlf binary | cmp -s - <(cat crlf binary)"
    check "--help and -l write lines without CR" bash -c "tavrinel --help > help.out && tavrinel -l crlf.tvr > list.out && ! grep -q \$'\\r' help.out list.out && grep -q '^usage: tavrinel' help.out"
    refuses "a full disk on standard output" "(stdout): No space left" bash -c "tavrinel -c zeros > /dev/full"
    refuses "-c with standard output closed" "(stdout)" bash -c "tavrinel -c abc >&-"
    # (Standard input or output that is the input file is not checked here:
    # wine's standard handles over files do not tell which file they are.)
    if command -v script > /dev/null; then
        # wine's console draws the text in pieces, between escape sequences:
        # compared without them and without spaces.
        on_console() { timeout 60 script -qec "$1; echo status=\$?" /dev/null | sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g' | tr -d ' \r\n'; }
        check "compressed data to a console is refused" bash -c "$(declare -f on_console); on_console 'tavrinel < abc' | grep -q 'refusingtowritecompresseddatatoaterminal(use-ftoforce)status=1'"
        check "and read from one" bash -c "$(declare -f on_console); on_console 'tavrinel -d' | grep -q 'refusingtoreadcompresseddatafromaterminal(use-ftoforce)status=1'"
    fi
}

# ---- outputs: never clobbered, links kept ----
group_outputs() {
    printf old > exists.tvr
    cp abc exists
    refuses "an existing output, -q" "already exists (use -f to overwrite)" tool -q exists
    check "an existing output, no answer: not overwritten" bash -c "! tavrinel exists < /dev/null 2> asked; tr -d '\\r' < asked | grep -q 'not overwritten'"
    check "the existing output is unchanged" [ "$(cat exists.tvr)" = old ]
    check "-f replaces it" bash -c "tavrinel -f exists && [ \"\$(tavrinel -d -c exists.tvr)\" = abc ]"
    printf old > linked && ln linked linked2
    check "-f into a file with two links writes both" bash -c "tavrinel -f -o linked zeros && [ \$(stat -c %h linked) = 2 ] && cmp -s linked linked2 && tavrinel -d -c linked2 | cmp -s - zeros"
    printf 'precious\n' > keep_a && ln keep_a keep_b
    refuses "a failing -d -f onto a linked file" "not in Tavrinel format" tool -d -f -o keep_a random
    check "both links keep their content" bash -c "[ \"\$(cat keep_a)\" = precious ] && [ \"\$(cat keep_b)\" = precious ] && [ \$(stat -c %h keep_a) = 2 ]"
    cp abc linked_in && ln linked_in linked_in2
    refuses "--rm of a file with other links" "has 1 other link(s) -- unchanged" tool --rm linked_in
    check "its links stay, nothing written" bash -c "[ -f linked_in ] && [ -f linked_in2 ] && [ ! -e linked_in.tvr ]"
    refuses "output is the input" "is the input file" tool -f -o abc abc
    check "-o NUL writes into the device" bash -c "tavrinel -o NUL zeros && [ -z \"\$(find . -iname nul)\" ]"
    mkdir adir
    refuses "a directory as output" "is a directory" tool -f -o adir abc
    refuses "a directory as input" "is a directory" tool adir
    check "no temporary file left" no_temp_files
}

# ---- bad input: one line, exit 1, nothing left ----
group_bad_input() {
    head -c $(($(stat -c %s zeros.tvr) - 10)) zeros.tvr > cut.tvr
    cp abc.tvr check.tvr && printf '\x00' | dd of=check.tvr bs=1 seek=6 conv=notrunc status=none
    cp zeros.tvr flipped.tvr && printf '\x00' | dd of=flipped.tvr bs=1 seek=300 conv=notrunc status=none
    refuses "a cut file" "truncated" tool -d -o cut_out cut.tvr
    refuses "a damaged header" "check byte" tool -d -o check_out check.tvr
    refuses "a damaged block" "corrupt\|checksum" tool -d -o flipped_out flipped.tvr
    check "no output is left by them" bash -c "[ ! -e cut_out ] && [ ! -e check_out ] && [ ! -e flipped_out ]"
    refuses "a file that is not a frame" "not in Tavrinel format" tool -d -c random
    refuses "a missing file" "missing: No such file or directory" tool missing
    refuses "expand of a name without the suffix" "unknown suffix" tool -d abc
    refuses "an unknown option" "unknown option '--squeeze'" tool --squeeze abc
    check "-o with two inputs: their frames one after another" bash -c "tavrinel -q -o x.tvr abc crlf && tavrinel -d -c x.tvr | cmp -s - <(cat abc crlf)"
    cp check.tvr rmfail.tvr
    refuses "--rm of a bad file" "check byte" tool -d --rm rmfail.tvr
    check "--rm keeps the source when expanding fails" bash -c "[ -f rmfail.tvr ] && [ ! -e rmfail ]"
    check "one bad file among good ones: the others done, exit 1" bash -c "rm -f abc.tvr; tavrinel abc missing crlf -f 2> /dev/null; [ \$? -eq 1 ] && [ -f abc.tvr ] && [ -f crlf.tvr ]"
    check "no temporary file left by the failures" no_temp_files
}

# ---- names outside the ANSI code page ----
group_names() {
    # Cyrillic, Greek and CJK: no single ANSI code page holds them all.
    name='данные-θ-数据'
    cp crlf "$name"
    check "a name outside the ANSI code page compresses to NAME.tvr" bash -c "tavrinel '$name' && [ -f '$name.tvr' ]"
    check "and expands back" bash -c "rm '$name' && tavrinel -d '$name.tvr' && cmp -s '$name' crlf"
    check "-o with such a name" bash -c "tavrinel -o 'выход-出力.tvr' abc && [ \"\$(tavrinel -dc 'выход-出力.tvr')\" = abc ]"
    refuses "a message names the file in UTF-8" "нет-такого: No such file or directory" tool 'нет-такого'
    mkdir -p "дерево/子" && cp abc "дерево/a" && cp zeros "дерево/子/ζ"
    check "-r compresses every file below a directory" bash -c "tavrinel -r дерево && [ -f дерево/a.tvr ] && [ -f дерево/子/ζ.tvr ]"
    check "-r -d --rm expands them back" bash -c "rm дерево/a дерево/子/ζ && tavrinel -d -r --rm дерево && cmp -s дерево/a abc && cmp -s дерево/子/ζ zeros && [ -z \"\$(find дерево -name '*.tvr')\" ]"
    refuses "a directory without -r" "is a directory" tool дерево
}

# ---- console events and the end of the process ----
group_interrupts() {
    # Job control, so that the tool starts with Ctrl-C on; wine turns SIGINT
    # into a console Ctrl-C event.
    set -m
    mkfifo feed
    # start_on_feed ARGS...: starts the tool reading the FIFO and returns once
    # its temporary file exists; $pid is the tool.
    start_on_feed() {
        "${emulator[@]}" "$tool_file" "$@" < feed &
        pid=$!
        exec 3> feed
        head -c 3000000 random >&3
        for _ in $(seq 300); do [ -n "$(find . -name '.tavrinel-*')" ] && break; sleep 0.05; done
    }
    # end_of PID: waits for PID as wait does, for 30 s at most (an emulator
    # that starts the tool as a child of its own would not pass it the
    # event: then it is killed, and the check fails).
    end_of() {
        for _ in $(seq 600); do kill -0 "$1" 2> /dev/null || break; sleep 0.05; done
        kill -0 "$1" 2> /dev/null && kill -KILL "$1"
        wait "$1"
    }
    start_on_feed -o appeared.tvr
    printf 'precious\n' > appeared.tvr
    exec 3>&-
    wait $pid
    status=$?
    check "an output that appeared meanwhile is not replaced (exit 1)" [ $status -eq 1 ]
    check "it keeps its content" [ "$(cat appeared.tvr)" = precious ]
    check "no temporary file left" no_temp_files
    start_on_feed -o ctrl_c.tvr
    kill -INT $pid
    end_of $pid
    status=$?
    exec 3>&-
    # STATUS_CONTROL_C_EXIT, as much of it as a POSIX status holds.
    check "Ctrl-C ends the tool with STATUS_CONTROL_C_EXIT" [ $status -eq $((0xC000013A & 0xff)) ]
    check "Ctrl-C removes the temporary file" no_temp_files
    check "Ctrl-C leaves no output" [ ! -e ctrl_c.tvr ]
    printf 'precious\n' > keep_a && ln keep_a keep_b
    start_on_feed -f -o keep_a
    kill -INT $pid
    end_of $pid
    exec 3>&-
    check "Ctrl-C during -f onto a linked file changes neither link" bash -c "[ \"\$(cat keep_a)\" = precious ] && [ \"\$(cat keep_b)\" = precious ]"
    check "and leaves no temporary file" no_temp_files
    # The temporary file is marked to go with its last handle: a process
    # ended outright (TerminateProcess, here SIGKILL to wine) leaves none.
    start_on_feed -o killed.tvr
    kill -KILL $pid
    wait $pid 2> /dev/null
    exec 3>&-
    sleep 1 # wine's server closes the handles of the process it lost
    check "a process killed outright leaves no temporary file" no_temp_files
    check "and no output" [ ! -e killed.tvr ]
    # -f of several inputs onto a sparse linked file on a full disk (a 4 MiB
    # ext2, as root): filling its hole fails with the file part overwritten,
    # and the new content stays in the temporary file, also where Ctrl-C
    # comes while the failure is told (standard error a full pipe).
    if [ "$(id -u)" -eq 0 ] && command -v mkfs.ext2 > /dev/null && truncate -s 4M small.img &&
        mkfs.ext2 -q -F small.img > /dev/null 2>&1 && mkdir small &&
        mount -o loop small.img small 2> /dev/null; then
        truncate -s 3M small/old && printf tail >> small/old && ln small/old small/old2
        mkfifo full_pipe && exec 7<> full_pipe && head -c 65536 /dev/zero >&7
        WINEDEBUG=-all "${emulator[@]}" "$tool_file" -q -f -o small/old abc random 2>&7 &
        pid=$!
        for _ in $(seq 600); do [ "$(head -c 4 small/old2 | hex)" = 00000000 ] || break; sleep 0.05; done
        sleep 1
        kill -INT $pid
        end_of $pid
        exec 7>&-
        check "Ctrl-C while a failure in place is told keeps the new content" bash -c "tavrinel -dc small/.tavrinel-* | cmp -s - <(cat abc random)"
        umount small
    fi
    set +m
}

run_group tool_tests_windows.sh "$group"
