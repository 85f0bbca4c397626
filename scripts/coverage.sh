#!/usr/bin/env bash
# Line and branch coverage of the decoder (decoder.cpp and the headers of its
# bit reader and scanner) by the test suite, with gcc's gcov. Prints gcov's
# summary and every line the tests never execute ("#####"). Lines of a
# template count per instantiation: the unbounded lanes' passes never look for
# an end code, so their copies of the three "stop at an end code" returns are
# never executed, while the bounded copies are. The branches left untaken are
# the failure sides of the debug assertions. Needs the core packages
# (scripts/install-deps.sh core); takes about two minutes.
# Usage: coverage.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/coverage}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON \
    -DCMAKE_CXX_FLAGS=--coverage -DCMAKE_C_FLAGS=--coverage \
    -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage > /dev/null
cmake --build "$build" --target tavrinel_tests > /dev/null
find "$build" -name '*.gcda' -delete
"$build/tests/tavrinel_tests" --gtest_brief=1 > /dev/null
objects=$(find "$build/CMakeFiles/tavrinel_codec.dir" -name 'decoder.cpp.o')
report=$(mktemp -d)
trap 'rm -rf "$report"' EXIT

    (cd "$report" && gcov -b -c "$OLDPWD/$objects" > summary.txt)
grep -A4 -E "^File '.*(decoder.cpp|bit_reader.h|end_scanner.h)'" "$report/summary.txt"
for f in decoder.cpp bit_reader.h end_scanner.h; do
    echo "--- $f: lines never executed"
    grep -n '#####' "$report/$f.gcov" | sed 's/#####://' || echo "none"
done
