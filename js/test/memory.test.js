// The calls in the upper half of the module's 4 GiB, where addresses no
// longer fit a signed 32-bit number. Its own file, so that the module's
// memory is this test's alone: 2 GiB of it held, never touched (and so
// never backed by the machine's memory), puts every later buffer up there.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { compress, compressStream, decompress, decompressStream, encodeRaw, expandRaw } from '../index.js';
import { wasm } from '../wasm.js';
import { piecesOf, readAll, sampleBytes } from './helpers.js';

describe('buffers above 2 GiB in the module', () => {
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
