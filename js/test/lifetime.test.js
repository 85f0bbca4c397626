// How long a stream's writer or reader lives: as long as the stream can use
// it, however the caller holds the stream, and no longer. Its own file, so
// that the module's memory is this test's alone.
import assert from 'node:assert/strict';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { describe, it } from 'node:test';

import { compress, compressStream, decompress, decompressStream } from '../index.js';
import { wasm } from '../wasm.js';
import { readAll, sampleBytes } from './helpers.js';

setFlagsFromString('--expose-gc');
const gc = runInNewContext('gc');

// A source that, before each piece, collects the garbage, lets finalizers
// run (they run as tasks of their own) and makes other calls that take the
// module's memory that was freed.
function collectingSource(bytes, piece) {
    let at = 0;
    return new ReadableStream({
        async pull(controller) {
            if (at >= bytes.length) return controller.close();
            gc();
            await new Promise((resolve) => setTimeout(resolve, 1));
            decompress(compress(sampleBytes(1 << 20, at)));
            controller.enqueue(bytes.slice(at, at + piece));
            at += piece;
        },
    });
}

// Some TransformStreams (Node 18's, Chromium's) do not call a transformer's
// cancel: there only the garbage collector frees a cancelled stream's writer
// or reader.
let told = false;
await new TransformStream({ cancel: () => { told = true; } }).readable.cancel();
const untold = !told && "this platform's TransformStream does not call a transformer's cancel";

describe('stream lifetime', () => {
    const data = sampleBytes(3 << 20, 81);
    const frame = compress(data);

    it('a stream goes on when its TransformStream object is garbage (as pipeThrough leaves it)', async () => {
        assert.deepEqual(await readAll(collectingSource(data, 1 << 18).pipeThrough(compressStream())), frame);
        assert.deepEqual(await readAll(collectingSource(frame, 1 << 18).pipeThrough(decompressStream())), data);
        // The two sides alone, as a caller may keep them.
        const { readable, writable } = decompressStream();
        const [got] = await Promise.all([readAll(readable), collectingSource(frame, 1 << 17).pipeTo(writable)]);
        assert.deepEqual(got, data);
    });

    it('a stream aborted or cancelled part way frees its writer or reader at once', { skip: untold }, async () => {
        // Each, part way, holds a couple of 1 MiB blocks; no garbage is
        // collected here, so only the stream's end can free them.
        const ends = {
            'the writable side aborted': (writer) => writer.abort(new Error('gone')),
            'the readable side cancelled': (writer, reader) => reader.cancel('enough'),
        };
        for (const [make, input] of [[compressStream, data], [decompressStream, frame]]) {
            for (const [how, end] of Object.entries(ends)) {
                let before;
                for (let i = 0; i < 40; ++i) {
                    if (i === 1) before = wasm.HEAPU8.buffer.byteLength;
                    const stream = make();
                    const writer = stream.writable.getWriter(), reader = stream.readable.getReader();
                    const first = reader.read();
                    await writer.write(input.subarray(0, 1500000));
                    assert.ok((await first).value.length > 0);
                    await end(writer, reader);
                    await assert.rejects(writer.write(input.subarray(0, 10)));
                }
                assert.equal(wasm.HEAPU8.buffer.byteLength, before, `${make.name}, ${how}`);
            }
        }
    });
});
