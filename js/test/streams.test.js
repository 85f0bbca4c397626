// The web streams: the bytes of compress() however the input is cut, and
// 100 MB in random pieces through both streams in bounded memory. Its own
// file, so that the module's memory (which never shrinks: its size is the
// most it ever held) is this test's alone.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { describe, it } from 'node:test';

import { compress, compressStream, decompress, decompressStream } from '../index.js';
import { wasm } from '../wasm.js';
import { piecesOf, random, readAll, sampleBytes } from './helpers.js';

describe('streams', () => {
    it("compressStream writes compress()'s frame for any pieces, and decompressStream reads it", async () => {
        const data = sampleBytes(700000, 31);
        for (const [options, maxPiece, seed] of [[undefined, 100000, 1], [{ blockLog: 16 }, 7, 2],
            [{ blockLog: 16, checksums: false }, 70000, 3], [{ blockLog: 18 }, 1 << 20, 4]]) {
            const frame = compress(data, options);
            assert.deepEqual(await readAll(piecesOf(data, maxPiece, seed).pipeThrough(compressStream(options))), frame);
            assert.deepEqual(await readAll(piecesOf(frame, maxPiece, seed + 10).pipeThrough(decompressStream())), data);
        }
    });

    it('an empty stream is an empty frame, and frames in a row are read on', async () => {
        const empty = await readAll(piecesOf(new Uint8Array(0), 1).pipeThrough(compressStream()));
        assert.deepEqual(empty, compress(new Uint8Array(0)));
        const a = sampleBytes(100, 32), b = sampleBytes(70000, 33);
        const both = Buffer.concat([compress(a), empty, compress(b, { blockLog: 16 })]);
        assert.deepEqual(await readAll(piecesOf(both, 4000).pipeThrough(decompressStream())), decompress(both));
    });

    it('100 MB in random pieces through both streams, in bounded memory', async () => {
        const TOTAL = 100e6;
        const next = random(34);
        // Pieces from 1 byte to 1 MiB, log-uniform: many small ones, most bytes in large ones.
        const pieceSize = () => Math.max(1, Math.floor(2 ** ((next() / 2 ** 32) * 20)));
        const block = sampleBytes(3 << 20, 35);
        const sent = createHash('sha256');
        let at = 0;
        const source = new ReadableStream({
            pull(controller) {
                if (at >= TOTAL) return controller.close();
                const n = Math.min(pieceSize(), TOTAL - at);
                const start = next() % (block.length - n + 1);
                const piece = block.slice(start, start + n);
                sent.update(piece);
                controller.enqueue(piece);
                at += n;
            },
        });
        // The compressed bytes cut again into random pieces.
        const recut = new TransformStream({
            transform(chunk, controller) {
                for (let i = 0; i < chunk.length;) {
                    const n = pieceSize();
                    controller.enqueue(chunk.subarray(i, i + n));
                    i += n;
                }
            },
        });
        const got = createHash('sha256');
        let received = 0;
        for await (const chunk of source.pipeThrough(compressStream()).pipeThrough(recut).pipeThrough(decompressStream())) {
            got.update(chunk);
            received += chunk.length;
        }
        assert.equal(received, TOTAL);
        assert.equal(got.digest('hex'), sent.digest('hex'));
        // A writer and a reader on one thread hold a couple of 1 MiB blocks
        // each (about 2.4 MiB); the streams' shared room is 0.5 MiB and the
        // module starts with 1 MiB.
        const memory = wasm.HEAPU8.buffer.byteLength;
        assert.ok(memory <= 8 << 20, `the module's memory grew to ${memory} bytes`);
    });

    it('each stream frees its writer or reader at its end or error', async () => {
        const data = sampleBytes(200000, 36);
        const frame = compress(data);
        const damaged = frame.slice();
        damaged[100] ^= 1;
        const before = wasm.HEAPU8.buffer.byteLength;
        // Each holds a couple of 1 MiB blocks while it runs: 100 kept would be 240 MiB.
        for (let i = 0; i < 50; ++i) {
            assert.deepEqual(await readAll(piecesOf(data, 50000, i).pipeThrough(compressStream())), frame);
            await assert.rejects(readAll(piecesOf(damaged, 50000, i).pipeThrough(decompressStream())));
        }
        assert.equal(wasm.HEAPU8.buffer.byteLength, before);
    });
});
