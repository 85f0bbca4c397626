// The calls at the ends of the module's 4 GiB: in its upper half, where
// addresses no longer fit a signed 32-bit number, and out of it. Its own
// file, so that the module's memory is this test's alone. The memory held
// here is never touched, and so never backed by the machine's memory.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { compress, compressStream, decompress, decompressStream, encodeRaw, expandRaw, Status } from '../index.js';
import { wasm } from '../wasm.js';
import { piecesOf, readAll, sampleBytes } from './helpers.js';

const MiB = 2 ** 20;

describe('buffers above 2 GiB in the module', () => {
    // 2 GiB held puts every later buffer above it.
    let held = 0;
    before(() => {
        held = wasm._malloc(2 ** 31);
        assert.notEqual(held, 0, 'no 2 GiB for the test');
    });
    after(() => wasm._free(held));

    const data = sampleBytes(300000, 91);

    it('frames and bare streams come back whole', () => {
        const frame = compress(data, { blockLog: 16 });
        assert.deepEqual(decompress(frame), data);
        assert.deepEqual(expandRaw(encodeRaw(data), data.length), data);
    });

    it('streams come back whole', async () => {
        const frame = await readAll(piecesOf(data, 70000).pipeThrough(compressStream({ blockLog: 16 })));
        assert.deepEqual(await readAll(piecesOf(frame, 70000).pipeThrough(decompressStream())), data);
    });
});

// Takes every byte of the module's 4 GiB but the top `free` MiB into held:
// large pieces first, then 1 MiB ones at the top (at least 64 of them, in
// the room of the last large one), of which the top `free` are given back.
function holdAllBut(held, free) {
    const fill = (size) => {
        for (let p; (p = wasm._malloc(size)) !== 0;) held.push(p);
    };
    for (let size = 2 ** 30; size >= 64 * MiB; size /= 2) fill(size);
    wasm._free(held.pop());
    fill(MiB);
    for (const p of held.splice(-free)) wasm._free(p);
}

describe("a call that runs out of the module's memory", () => {
    it('frees the buffers it took before the one that failed', () => {
        const held = [];
        try {
            holdAllBut(held, 48);
            // Each copies its 30 MiB input in, then finds no room for its output.
            for (const [name, call] of [['compress', () => compress(new Uint8Array(30 * MiB))],
                ['encodeRaw', () => encodeRaw(new Uint8Array(30 * MiB))],
                ['expandRaw', () => expandRaw(new Uint8Array(30 * MiB), 2 ** 40)]]) {
                assert.throws(call, (e) => e.status === Status.OUT_OF_MEMORY, name);
                const p = wasm._malloc(40 * MiB);
                assert.notEqual(p, 0, `${name} kept its input's 30 MiB`);
                wasm._free(p);
            }
        } finally {
            for (const p of held) wasm._free(p);
        }
    });
});

describe("a stream that runs out of the module's memory", () => {
    it('errors with OUT_OF_MEMORY, and the module goes on', async () => {
        const data = sampleBytes(3 << 20, 92);
        const expected = compress(data.subarray(0, 1 << 20));
        await readAll(piecesOf(data.subarray(0, 10), 5).pipeThrough(compressStream())); // the streams' shared room
        // All held but the top 3 MiB: the first writer's 1 MiB block and
        // its output's room fit there, the second writer's block does not.
        const held = [];
        try {
            holdAllBut(held, 3);
            const first = compressStream();
            const writer = first.writable.getWriter();
            const output = readAll(first.readable);
            await writer.write(data.subarray(0, 1 << 19));
            await assert.rejects(readAll(piecesOf(data, 1 << 20).pipeThrough(compressStream())),
                (e) => e.status === Status.OUT_OF_MEMORY);
            await writer.write(data.subarray(1 << 19, 1 << 20));
            await writer.close();
            assert.deepEqual(await output, expected);
        } finally {
            for (const p of held) wasm._free(p);
        }
    });
});
