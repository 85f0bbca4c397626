#!/usr/bin/env bash
# The manual page renders without a warning, and it and --help name the
# same long options.
# Usage: check_man_page.sh GROFF PAGE TOOL [EMULATOR ARGS...]
set -u
groff=$1 page=$2 tool=$3
shift 3
status=0
warnings=$("$groff" -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
    echo "FAIL: groff warns: $warnings"
    status=1
fi
help_options=$("$@" "$tool" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
page_options=$(grep -o -- '\\-\\-[a-z][a-z\\-]*' "$page" | sed 's/\\-/-/g' | sort -u)
if [ "$help_options" != "$page_options" ]; then
    echo "FAIL: long options of --help and of the page differ:"
    diff <(echo "$help_options") <(echo "$page_options")
    status=1
fi
[ $status -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $status
