#!/usr/bin/env bash
# The npm package: builds the tool (debug preset) that the tests compare
# with, builds the WebAssembly module with emscripten, runs the package's
# tests (npm test: Node's test runner, and headless Chromium for the example
# page), then packs the tarball, installs it into a new project and runs the
# documents' examples and the TypeScript check against that copy.
# Needs Debian's cmake, g++, libxxhash-dev, emscripten, nodejs, npm and
# chromium, and the npm registry for the development dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cmake --preset debug >/dev/null
cmake --build --preset debug -j8 --target tavrinel_tool
export TAVRINEL_TOOL=$root/build/debug/programs/tavrinel
# The browser test must run here, not be skipped for want of a browser.
TAVRINEL_BROWSER=${TAVRINEL_BROWSER:-$(command -v chromium || true)}
[ -n "$TAVRINEL_BROWSER" ] || { echo "js_test: no chromium (apt-get install chromium)" >&2; exit 1; }
export TAVRINEL_BROWSER

cd js
npm ci --no-audit --no-fund
npm run build
npm test

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
npm pack --pack-destination "$work" >/dev/null
tarball=$(ls "$work"/tavrinel-*.tgz)
listing=$(tar -tzf "$tarball" | sort | tr '\n' ' ')
for f in package/package.json package/index.js package/index.d.ts package/wasm.js \
    package/dist/tavrinel_wasm.mjs package/LICENSE; do
    [[ " $listing" == *" $f "* ]] || { echo "js_test: $f is not in the tarball ($listing)" >&2; exit 1; }
done
mkdir "$work/app"
(cd "$work/app" && echo '{"type": "module"}' > package.json &&
    npm install --offline --no-audit --no-fund "$tarball" >/dev/null)
installed=$work/app/node_modules/tavrinel
[ ! -e "$installed/node_modules" ] || { echo "js_test: the package installed dependencies" >&2; exit 1; }
TAVRINEL_PACKAGE=$installed node --test test/docs.test.js test/types.test.js
echo "js_test: $(basename "$tarball") installed from its tarball, examples and types checked"
