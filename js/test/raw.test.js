// Bare streams: the format's examples, the library's streams (the tool's
// --raw) on many inputs, and the bounded expand.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';

import { encodeRaw, expandRaw, Status, TavrinelError } from '../index.js';
import { wasm } from '../wasm.js';
import { concat, noiseBytes, noTool, rootDir, runTool, sampleBytes } from './helpers.js';

const hex = (s) => Uint8Array.from(s.trim().split(/\s+/).filter(Boolean), (h) => parseInt(h, 16));

// docs/format.md's examples: | input | bits | stream |, in hexadecimal.
const examples = [];
for (const line of readFileSync(join(rootDir, 'docs/format.md'), 'utf8').split('\n')) {
    const m = /^\| (\(empty\)|`([0-9a-f ]+)`[^|]*) \| (\d+) \| `([0-9a-f ]+)` \|$/.exec(line);
    if (m) examples.push({ input: m[2] ? hex(m[2]) : new Uint8Array(0), bits: Number(m[3]), stream: hex(m[4]) });
}

describe('encodeRaw and expandRaw', () => {
    it("docs/format.md's examples, among them abc and the empty stream", () => {
        assert.ok(examples.length >= 4, `found ${examples.length} examples`);
        const abc = examples.find((e) => new TextDecoder().decode(e.input) === 'abc');
        assert.deepEqual(abc.stream, hex('3e 20 b6 01 28'));
        assert.equal(abc.bits, 39);
        assert.deepEqual(examples.find((e) => e.input.length === 0).stream, hex('12 80'));
        for (const { input, bits, stream } of examples) {
            assert.deepEqual(encodeRaw(input), stream);
            assert.equal(stream.length, Math.ceil(bits / 8));
            assert.deepEqual(expandRaw(stream, input.length), input);
        }
    });

    it('the library\'s streams (the tool\'s --raw) on every byte value and mixed data', { skip: noTool }, () => {
        const every = Uint8Array.from({ length: 256 * 3 }, (_, i) => (i * 97) & 0xff);
        for (const data of [every, sampleBytes(100000, 41), noiseBytes(30001, 42), new Uint8Array(5000)]) {
            const stream = runTool(['--raw', '-c'], data);
            assert.deepEqual(encodeRaw(data), stream);
            assert.deepEqual(expandRaw(stream, data.length), data);
            assert.deepEqual(runTool(['--raw', '-d', '-c'], encodeRaw(data)), data);
        }
    });

    it('expandRaw is bounded: more bytes than maxSize, or no end code, throw', () => {
        const data = sampleBytes(1000, 43);
        const stream = encodeRaw(data);
        const status = (f) => {
            try {
                f();
            } catch (e) {
                assert.ok(e instanceof TavrinelError);
                return e.status;
            }
            assert.fail('no error');
        };
        assert.deepEqual(expandRaw(stream, 1000), data);
        assert.equal(status(() => expandRaw(stream, 999)), Status.OUTPUT_FULL);
        assert.equal(status(() => expandRaw(stream, 0)), Status.OUTPUT_FULL);
        assert.equal(status(() => expandRaw(stream.subarray(0, stream.length - 2), 1000)), Status.TRUNCATED);
        assert.equal(status(() => expandRaw(new Uint8Array(0), 10)), Status.TRUNCATED);
        // Bytes after the end code are not read as more of the stream.
        assert.deepEqual(expandRaw(concat([stream, encodeRaw(data)]), 1000), data);
    });

    it('expandRaw takes no more memory than the stream can fill, whatever maxSize', () => {
        const before = wasm.HEAPU8.buffer.byteLength;
        assert.deepEqual(expandRaw(encodeRaw(Uint8Array.of(7)), 2 ** 40), Uint8Array.of(7));
        assert.equal(wasm.HEAPU8.buffer.byteLength, before);
    });
});
