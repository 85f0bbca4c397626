// Every single-bit flip and every cut of a small multi-block frame throws a
// TavrinelError: none returns bytes, right or wrong.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { compress, decompress, decompressStream, TavrinelError } from '../index.js';
import { piecesOf, readAll, sampleBytes } from './helpers.js';

// A 64 KiB block and a short second one, with checksums: about 30 KB.
const data = sampleBytes(65536 + 300, 21, 0.9);
const frame = compress(data, { blockLog: 16 });

function expectRefused(input, what) {
    let out;
    try {
        out = decompress(input);
    } catch (e) {
        if (e instanceof TavrinelError) return;
        throw e;
    }
    assert.fail(`${what}: returned ${out.length} bytes`);
}

describe(`a frame of ${frame.length} bytes in 2 blocks`, () => {
    it('expands whole', () => assert.deepEqual(decompress(frame), data));

    it('every single-bit flip throws', () => {
        const f = frame.slice();
        for (let i = 0; i < f.length; ++i)
            for (let bit = 0; bit < 8; ++bit) {
                f[i] ^= 1 << bit;
                expectRefused(f, `bit ${bit} of byte ${i} flipped`);
                f[i] ^= 1 << bit;
            }
    });

    it('every cut throws', () => {
        for (let n = 0; n < frame.length; ++n) expectRefused(frame.subarray(0, n), `cut at ${n}`);
    });

    it('the stream delivers only whole checked blocks before a fault', async () => {
        // A flip in the second block's payload: the first block comes out.
        const f = frame.slice();
        f[f.length - 60] ^= 0x04;
        const parts = [];
        const reading = (async () => {
            for await (const chunk of piecesOf(f, 999).pipeThrough(decompressStream())) parts.push(chunk);
        })();
        await assert.rejects(reading, TavrinelError);
        const got = Buffer.concat(parts);
        assert.equal(got.length, 65536);
        assert.deepEqual(new Uint8Array(got), data.subarray(0, got.length));
    });

    it('the stream refuses cuts, read in pieces', async () => {
        for (let n = 0; n < frame.length; n += 997)
            await assert.rejects(readAll(piecesOf(frame.subarray(0, n), 5000, n).pipeThrough(decompressStream())),
                TavrinelError, `cut at ${n}`);
    });
});
