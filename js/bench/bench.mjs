// WebAssembly against the native library and against fflate (deflate level
// 1, pure JavaScript), in rounds that interleave the three: each round runs
// the native calls (native_bench, a child process pinned as this one is),
// then the package's and fflate's in this process. Every call runs twice and
// the second is timed. Prints medians and spreads (min to max) in MB/s of
// uncompressed bytes, and the ratios of the medians.
// The "module" rows time the C API's expand inside the module alone, on
// input already in its memory: the package's calls less their copies into
// and out of it.
// Usage: node --expose-gc bench/bench.mjs [--rounds N] --native NATIVE_BENCH FILE...
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { parseArgs } from 'node:util';

import { deflateSync, inflateSync } from 'fflate';

import { compress, decompress, encodeRaw, expandRaw } from '../index.js';
import { wasm } from '../wasm.js';

const { values, positionals: files } = parseArgs({
    options: { rounds: { type: 'string', default: '7' }, native: { type: 'string' } },
    allowPositionals: true,
});
if (!values.native || files.length === 0) {
    console.error('usage: node bench/bench.mjs [--rounds N] --native NATIVE_BENCH FILE...');
    process.exit(2);
}

// With --expose-gc, the garbage of earlier calls (their 16 MiB results) is
// collected before the timed call rather than within it.
const collect = globalThis.gc ?? (() => {});

function timed(f) {
    f();
    collect();
    const t = performance.now();
    const r = f();
    return [(performance.now() - t) / 1000, r];
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const same = (a, b) => a.length === b.length && Buffer.compare(Buffer.from(a.buffer, a.byteOffset, a.length), Buffer.from(b.buffer, b.byteOffset, b.length)) === 0;

for (const file of files) {
    const data = new Uint8Array(readFileSync(file));
    const frame = compress(data), raw = encodeRaw(data), deflated = deflateSync(data, { level: 1 });
    if (!same(decompress(frame), data) || !same(expandRaw(raw, data.length), data) || !same(inflateSync(deflated), data))
        throw new Error(`${file}: a round trip failed`);
    // The module's own calls: a reader over the whole frame, and the bare expand.
    const inFrame = wasm._malloc(frame.length), inRaw = wasm._malloc(raw.length);
    const out = wasm._malloc(data.length + 8), made = wasm._malloc(4);
    wasm.HEAPU8.set(frame, inFrame);
    wasm.HEAPU8.set(raw, inRaw);
    const moduleFrameExpand = () => {
        wasm._js_reader_create(24, 0, made);
        const reader = wasm.HEAPU32[made >>> 2];
        const status = wasm._js_stream_update(reader, inFrame, frame.length, out, data.length);
        const written = wasm.HEAPU32[(wasm._js_results() >>> 2)];
        wasm._js_stream_free(reader);
        return status === 0 ? written : -1;
    };
    const moduleRawExpand = () => (wasm._js_expand(inRaw, raw.length, out, data.length + 8) === 0 ?
        wasm.HEAPU32[(wasm._js_results() >>> 2)] : -1);
    if (moduleFrameExpand() !== data.length || moduleRawExpand() !== data.length)
        throw new Error(`${file}: the module's expand failed`);
    const seconds = {};
    const add = (name, s) => (seconds[name] ??= []).push(s);
    for (let round = 0; round < Number(values.rounds); ++round) {
        const r = spawnSync(values.native, [file], { encoding: 'utf8' });
        if (r.status !== 0) throw new Error(`native_bench: ${r.stderr}`);
        for (const line of r.stdout.trim().split('\n')) {
            const [name, s] = line.split(' ');
            add(`native ${name}`, Number(s));
        }
        add('wasm frame_compress', timed(() => compress(data))[0]);
        add('wasm frame_expand', timed(() => decompress(frame))[0]);
        add('wasm raw_compress', timed(() => encodeRaw(data))[0]);
        add('wasm raw_expand', timed(() => expandRaw(raw, data.length))[0]);
        add('module frame_expand', timed(moduleFrameExpand)[0]);
        add('module raw_expand', timed(moduleRawExpand)[0]);
        add('fflate deflate_1', timed(() => deflateSync(data, { level: 1 }))[0]);
        add('fflate inflate', timed(() => inflateSync(deflated))[0]);
    }
    for (const p of [inFrame, inRaw, out, made]) wasm._free(p);
    const mbs = (s) => data.length / 1e6 / s;
    console.log(`\n${basename(file)}: ${data.length} bytes; frame ${frame.length}, deflate level 1 ${deflated.length}; ` +
        `${values.rounds} rounds`);
    console.log('| call | MB/s median | spread |\n|---|---|---|');
    for (const [name, s] of Object.entries(seconds))
        console.log(`| ${name} | ${mbs(median(s)).toFixed(0)} | ${mbs(Math.max(...s)).toFixed(0)}-${mbs(Math.min(...s)).toFixed(0)} |`);
    const ratio = (a, b) => (median(seconds[b]) / median(seconds[a])).toFixed(2);
    console.log(`wasm / native: frame compress ${ratio('wasm frame_compress', 'native frame_compress')}, ` +
        `frame expand ${ratio('wasm frame_expand', 'native frame_expand')}, ` +
        `raw compress ${ratio('wasm raw_compress', 'native raw_compress')}, raw expand ${ratio('wasm raw_expand', 'native raw_expand')}`);
    console.log(`module / native: frame expand ${ratio('module frame_expand', 'native frame_expand')}, ` +
        `raw expand ${ratio('module raw_expand', 'native raw_expand')}`);
    console.log(`wasm / fflate: compress ${ratio('wasm frame_compress', 'fflate deflate_1')}, ` +
        `decompress ${ratio('wasm frame_expand', 'fflate inflate')}`);
}
