# What the tool's check scripts share (sourced by tool_tests.sh and
# tool_tests_windows.sh): the run of every group, the directory a group runs
# in, and the check helpers. A script sets tool_file and emulator, then calls
# run_every_group or enter_work_dir, defines fixtures and its groups, and ends
# with run_group.

# run_every_group SCRIPT ARGS...: runs SCRIPT once for each of its group_NAME
# functions, one after another, with NAME in place of the argument GROUP.
run_every_group() {
    local script=$1 status=0 g a args
    shift
    for g in $(sed -n 's/^group_\([a-z_]*\)() {$/\1/p' "$script"); do
        echo "== $g"
        args=()
        for a in "$@"; do [ "$a" = GROUP ] && args+=("$g") || args+=("$a"); done
        bash "$script" "${args[@]}" || status=1
    done
    exit $status
}

# enter_work_dir: a fresh directory, removed on exit, with the tool (under
# its emulator, if any) on PATH as the command tavrinel, for the checks that
# run in a shell of their own.
enter_work_dir() {
    work=$(mktemp -d)
    trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
    cd "$work" || exit 1
    mkdir bin
    printf '#!/bin/sh\nexec %s "$@"\n' "${emulator[*]} $tool_file" > bin/tavrinel
    chmod +x bin/tavrinel
    export PATH="$work/bin:$PATH"
}
tool() { tavrinel "$@"; }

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
# on standard error (a Windows line's CR dropped).
refuses() {
    local name=$1 part=$2
    shift 2
    "$@" 2> err.raw > out.stdout
    local status=$? lines
    tr -d '\r' < err.raw > err
    lines=$(wc -l < err)
    if [ "$status" -eq 1 ] && [ "$lines" -eq 1 ] && grep -q "^tavrinel: .*$part" err; then
        pass
    else
        fail "$name: status $status, message: $(head -c 300 err)"
    fi
}
no_temp_files() { [ -z "$(find "$work" -name '.tavrinel-*')" ]; }
hex() { od -An -tx1 | tr -d ' \n'; }

# run_group SCRIPT_NAME GROUP: makes the fixtures, runs the group, and says
# how many checks passed; fails if any failed.
run_group() {
    if ! declare -F "group_$2" > /dev/null; then
        echo "$1: no group '$2'" >&2
        exit 2
    fi
    fixtures
    "group_$2"
    echo "$passes passed, $failures failed"
    [ "$failures" -eq 0 ]
}
