// The library's WebAssembly module, one instance for the package: ready once
// this module has been imported (top-level await). The WebAssembly is held in
// dist/tavrinel_wasm.mjs itself, so nothing is fetched or read from disk.
import loadTavrinel from './dist/tavrinel_wasm.mjs';

export const wasm = await loadTavrinel();
