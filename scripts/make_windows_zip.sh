#!/usr/bin/env bash
# Packs the Windows build of preset ARCH (win32 or win64, built first) into
# build/ARCH/tavrinel-VERSION-ARCH.zip: one folder of that name holding bin/
# (the DLLs, and tavrinel.exe where the tool is built), lib/ (import
# libraries for Visual Studio and mingw-w64, .def files, static libraries,
# the CMake and pkg-config files), include/, LICENSE and README.txt, taken
# from `cmake --install --strip`. Fails unless the zip holds exactly those
# files and its DLLs pass the build's DLL checks.
# Usage: bash scripts/make_windows_zip.sh win32|win64
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-}
case "$arch" in
win32) machine="32-bit Windows (x86)" vs_platform=Win32 target=i686-w64-mingw32 pe=i386 ;;
win64) machine="64-bit Windows (x64)" vs_platform=x64 target=x86_64-w64-mingw32 pe=x86-64 ;;
*) echo "usage: bash scripts/make_windows_zip.sh win32|win64" >&2; exit 2 ;;
esac
build=build/$arch
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$version" ] || { echo "make_windows_zip: $build is not configured (cmake --preset $arch)" >&2; exit 1; }
name=tavrinel-$version-$arch
zip=$PWD/$build/$name.zip
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

root=$stage/$name
cmake --install "$build" --prefix "$root" --strip >/dev/null
mv "$root/share/doc/tavrinel/LICENSE" "$root/LICENSE"
rm -rf "$root/share"
tool=""
[ -e "$root/bin/tavrinel.exe" ] && tool=", tavrinel.exe (the command-line tool)"
sed 's/$/\r/' >"$root/README.txt" <<EOF
Tavrinel $version for $machine

bin\\      Tavrinel.dll (compress_buffer, expand_buffer, init_compression),
          tavrinel_c.dll (the C API of tavrinel_c.h)$tool
lib\\      Tavrinel.lib, tavrinel_c.lib: import libraries for Visual Studio;
          Tavrinel.def, tavrinel_c.def: their module-definition files;
          *.dll.a: import libraries and *.a: static libraries for mingw-w64;
          cmake\\, pkgconfig\\: for find_package(Tavrinel) and pkg-config
include\\  tavrinel.h (the three functions), tavrinel_c.h (the C API)
LICENSE   the licence

Visual Studio ($vs_platform): add include\\ to the include directories, link
lib\\Tavrinel.lib (for tavrinel.h) or lib\\tavrinel_c.lib (for tavrinel_c.h),
and put the DLL beside your .exe. The functions are cdecl. The compiler's
runtime is linked into the DLLs, which import only system DLLs.
EOF
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip "$name")

# The stripped DLLs keep their exports and imports (their code was checked
# in the build); the zip's files are exactly those it must hold.
cmake -DOBJDUMP="$target-objdump" -DDLL="$root/bin/Tavrinel.dll" -DMACHINE=$pe -DSTRIPPED=ON \
    -P tests/check_dll.cmake >/dev/null
cmake -DOBJDUMP="$target-objdump" -DDLL="$root/bin/tavrinel_c.dll" -DHEADER=include/tavrinel_c.h \
    -P tests/check_c_dll.cmake >/dev/null
expected=(
    LICENSE README.txt
    bin/Tavrinel.dll bin/tavrinel_c.dll
    include/tavrinel.h include/tavrinel.hpp include/tavrinel_c.h include/tavrinel_version.h
    lib/Tavrinel.def lib/Tavrinel.lib lib/libTavrinel.dll.a
    lib/tavrinel_c.def lib/tavrinel_c.lib lib/libtavrinel_c.dll.a
    lib/libtavrinel_c.a lib/libtavrinel_cpp.a
    lib/cmake/Tavrinel/TavrinelConfig.cmake lib/cmake/Tavrinel/TavrinelConfigVersion.cmake
    lib/cmake/Tavrinel/TavrinelTargets.cmake lib/cmake/Tavrinel/TavrinelTargets-release.cmake
    lib/pkgconfig/tavrinel.pc lib/pkgconfig/tavrinel-c.pc lib/pkgconfig/tavrinel-cpp.pc
)
[ -e "$build/bin/tavrinel.exe" ] && expected+=(bin/tavrinel.exe)
listed=$(cmake -E tar tf "$zip" | grep -v '/$' | sort)
wanted=$(printf "$name/%s\n" "${expected[@]}" | sort)
if [ "$listed" != "$wanted" ]; then
    echo "make_windows_zip: $zip does not hold the expected files (< missing, > unexpected):" >&2
    diff <(echo "$wanted") <(echo "$listed") | grep '^[<>]' >&2
    rm -f "$zip"
    exit 1
fi
echo "$zip: ${#expected[@]} files"
