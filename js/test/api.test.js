// The package's surface: wrong types are TypeErrors, any BufferSource is
// taken, the version is the project's.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';

import * as tavrinel from '../index.js';
import { jsDir, readAll, rootDir, sampleBytes } from './helpers.js';

const { compress, compressStream, decompress, decompressStream, encodeRaw, expandRaw } = tavrinel;

describe('arguments', () => {
    const frame = compress(sampleBytes(1000));
    const notBytes = ['text', 42, null, undefined, [1, 2, 3], { length: 3 }, new Blob(['x']), 5n];
    const calls = {
        compress: (d) => compress(d),
        decompress: (d) => decompress(d),
        encodeRaw: (d) => encodeRaw(d),
        expandRaw: (d) => expandRaw(d, 10),
    };
    for (const [name, call] of Object.entries(calls))
        it(`${name} takes bytes only`, () => {
            for (const d of notBytes) assert.throws(() => call(d), TypeError, `${name}(${String(d)})`);
        });

    it('options of the wrong type, or unknown, are TypeErrors', () => {
        const bad = [
            [compress, 'options'], [compress, 7],
            [compress, { blockLog: '20' }], [compress, { blockLog: 20.5 }], [compress, { blockLog: -1 }],
            [compress, { blockLog: 2 ** 32 + 20 }], [compress, { checksums: 1 }], [compress, { blocklog: 20 }],
            [compress, { toString: 20 }], [decompress, { constructor: 0 }],
            [decompress, { maxBlockLog: '24' }], [decompress, { maxMemory: -1 }], [decompress, { maxMemory: 1.5 }],
            [decompress, { maxMemory: 2 ** 60 }], [decompress, { blockLog: 20 }],
            [compressStream, { maxMemory: 0 }], [decompressStream, { checksums: true }],
        ];
        for (const [call, options] of bad)
            assert.throws(() => call(call === decompress ? frame : new Uint8Array(1), options), TypeError,
                `${call.name}(${JSON.stringify(options)})`);
        assert.deepEqual(compress(new Uint8Array(1), { blockLog: undefined }), compress(new Uint8Array(1)));
    });

    it('expandRaw needs a maxSize: a non-negative integer', () => {
        const stream = encodeRaw(Uint8Array.of(1));
        for (const maxSize of [undefined, -1, 1.5, '10', null, NaN, Infinity])
            assert.throws(() => expandRaw(stream, maxSize), TypeError, String(maxSize));
    });

    it('a stream chunk that is not bytes errors the stream with a TypeError', async () => {
        for (const make of [compressStream, decompressStream]) {
            const source = new ReadableStream({ start(c) { c.enqueue('text'); c.close(); } });
            await assert.rejects(readAll(source.pipeThrough(make())), TypeError);
        }
    });

    it('any BufferSource: views with offsets, other element types, ArrayBuffer, Buffer', () => {
        const data = sampleBytes(3001, 51);
        const frame = compress(data);
        const padded = new Uint8Array(data.length + 10);
        padded.set(data, 5);
        for (const view of [padded.subarray(5, 5 + data.length), new DataView(padded.buffer, 5, data.length),
            Buffer.from(data), data.slice().buffer, new Uint16Array(data.slice(0, 3000).buffer)]) {
            const bytes = new Uint8Array(view.buffer ?? view, view.byteOffset ?? 0, view.byteLength);
            assert.deepEqual(decompress(compress(view)), new Uint8Array(bytes));
            assert.deepEqual(expandRaw(encodeRaw(view), bytes.length), new Uint8Array(bytes));
        }
        assert.deepEqual(decompress(new DataView(frame.buffer)), data);
    });

    it('results are Uint8Arrays of their own, not views of the module\'s memory', () => {
        const out = compress(sampleBytes(100));
        assert.equal(Object.getPrototypeOf(out), Uint8Array.prototype);
        assert.equal(out.byteOffset, 0);
        assert.equal(out.buffer.byteLength, out.length);
    });
});

describe('the package', () => {
    it("has the project's version: package.json, CMakeLists.txt and the library's own", () => {
        const cmake = /project\(Tavrinel\s+VERSION\s+([0-9.]+)/.exec(readFileSync(join(rootDir, 'CMakeLists.txt'), 'utf8'))[1];
        const pkg = JSON.parse(readFileSync(join(jsDir, 'package.json'), 'utf8')).version;
        assert.equal(pkg, cmake);
        assert.equal(tavrinel.version, cmake);
    });

    it('exports the calls the declarations name, and no others', () => {
        const declared = [...readFileSync(join(jsDir, 'index.d.ts'), 'utf8')
            .matchAll(/^export declare (?:const|function|class) (\w+)/gm)].map((m) => m[1]);
        assert.deepEqual(Object.keys(tavrinel).sort(), declared.sort());
    });
});
