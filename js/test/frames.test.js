// Frames whole: the tool's bytes both ways, frames in a row, and the
// library's statuses for foreign, cut and damaged input.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { compress, decompress, Status, TavrinelError } from '../index.js';
import { concat, noiseBytes, noTool, runTool, sampleBytes } from './helpers.js';

const cases = [
    { name: 'empty', data: new Uint8Array(0) },
    { name: 'one byte', data: Uint8Array.of(0x61) },
    { name: 'text', data: sampleBytes(10000) },
    { name: 'exactly one 1 MiB block', data: sampleBytes(1 << 20, 4) },
    { name: 'one byte over a block', data: sampleBytes((1 << 20) + 1, 5) },
    { name: '64 KiB blocks, 40 of them and a short one', data: sampleBytes(40 * 65536 + 17, 6),
      options: { blockLog: 16 }, args: ['--block-size=64K'] },
    { name: 'noise: stored blocks', data: noiseBytes(300000), options: { blockLog: 17 }, args: ['--block-size=128K'] },
    { name: 'text and noise in 16 MiB blocks', data: concat([sampleBytes(3000000, 7), noiseBytes(500000)]),
      options: { blockLog: 24 }, args: ['--block-size=16M'] },
];

describe('frames against the tool', { skip: noTool }, () => {
    for (const { name, data, options, args = [] } of cases) {
        it(`${name}: compress gives the tool's bytes and each expands the other's`, () => {
            const frame = compress(data, options);
            const tools = runTool(['-c', ...args], data);
            assert.deepEqual(frame, tools);
            assert.deepEqual(decompress(tools), data);
            assert.deepEqual(runTool(['-d', '-c'], frame), data);
        });
    }

    it('frames without block checksums: the tool reads them', () => {
        const data = sampleBytes(200000, 8);
        const frame = compress(data, { blockLog: 16, checksums: false });
        assert.ok(frame.length < compress(data, { blockLog: 16 }).length);
        assert.deepEqual(runTool(['-d', '-c'], frame), data);
        assert.deepEqual(decompress(frame), data);
    });

    it('frames in a row, with a skippable frame between, expand as the tool does', () => {
        const a = sampleBytes(70000, 9), b = noiseBytes(1000, 10);
        const skippable = concat([Uint8Array.of(0x8f, 0x54, 0x76, 0x5a, 3, 0, 0, 0), Uint8Array.of(1, 2, 3)]);
        const file = concat([compress(a), skippable, compress(new Uint8Array(0)), compress(b, { blockLog: 16 })]);
        assert.deepEqual(decompress(file), concat([a, b]));
        assert.deepEqual(runTool(['-d', '-c'], file), concat([a, b]));
    });

    it("a cut frame's error is the tool's", () => {
        const frame = compress(sampleBytes(5000));
        const cut = frame.subarray(0, frame.length - 4);
        const e = catchError(() => decompress(cut));
        assert.ok(e instanceof TavrinelError);
        assert.throws(() => runTool(['-d', '-c'], cut), new RegExp(escape(e.message)));
    });
});

function catchError(f) {
    try {
        f();
    } catch (e) {
        return e;
    }
    assert.fail('no error');
}

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

describe('errors: the status of the first fault', () => {
    const data = sampleBytes(3 * 65536 + 100, 11);
    const frame = compress(data, { blockLog: 16 });
    const damaged = (at, xor) => {
        const f = frame.slice();
        f[at < 0 ? f.length + at : at] ^= xor;
        return f;
    };
    const table = [
        ['a bare stream', Uint8Array.of(0x3e, 0x20, 0xb6, 0x01, 0x28), Status.NOT_A_FRAME],
        ['text', new TextEncoder().encode('hello, world'), Status.NOT_A_FRAME],
        ['nothing', new Uint8Array(0), Status.EMPTY_INPUT],
        ['a magic number alone', frame.subarray(0, 4), Status.FRAME_TRUNCATED],
        ['a frame without its end mark', frame.subarray(0, frame.length - 9), Status.FRAME_TRUNCATED],
        ['a frame and one more byte', concat([frame, Uint8Array.of(0)]), Status.NOT_A_FRAME],
        ['another version', damaged(4, 0x80), Status.UNSUPPORTED_VERSION],
        ['a wrong header check', damaged(6, 0x01), Status.HEADER_CHECKSUM],
        ['a changed content checksum', damaged(-1, 0x01), Status.CONTENT_CHECKSUM],
    ];
    for (const [name, input, status] of table) {
        it(`${name}: ${Object.keys(Status)[status]}`, () => {
            const e = catchError(() => decompress(input));
            assert.ok(e instanceof TavrinelError && e instanceof Error);
            assert.equal(e.status, status);
            assert.equal(e.code, `TAVRINEL_${Object.keys(Status)[status]}`);
            assert.equal(e.name, 'TavrinelError');
        });
    }

    it('a fault before a cut is the one reported, as the reader finds it first', () => {
        // The headers alone say "cut"; the first block's payload is damaged before it.
        const f = damaged(7 + 11 + 65536 / 4, 0x10).subarray(0, frame.length - 20);
        const e = catchError(() => decompress(f));
        assert.notEqual(e.status, Status.FRAME_TRUNCATED);
        assert.ok([Status.BLOCK_CHECKSUM, Status.CORRUPT_BLOCK].includes(e.status), e.message);
    });

    it('every status has its own message', () => {
        const messages = Object.values(Status).map((s) => new TavrinelError(s).message);
        assert.equal(new Set(messages).size, messages.length);
    });

    it('reader options: blocks above maxBlockLog and frames above maxMemory are refused', () => {
        const big = compress(sampleBytes(300000, 12), { blockLog: 18 });
        assert.equal(catchError(() => decompress(big, { maxBlockLog: 17 })).status, Status.BLOCK_SIZE_LIMIT);
        assert.equal(catchError(() => decompress(big, { maxMemory: 1 << 18 })).status, Status.BLOCK_SIZE_LIMIT);
        assert.deepEqual(decompress(big, { maxBlockLog: 18, maxMemory: 4 << 20 }), sampleBytes(300000, 12));
        assert.equal(catchError(() => decompress(big, { maxBlockLog: 25 })).status, Status.BAD_ARGUMENT);
    });

    it('writer options out of range are the library\'s BAD_BLOCK_SIZE', () => {
        for (const blockLog of [0, 15, 25, 2 ** 32 - 1])
            assert.equal(catchError(() => compress(data, { blockLog })).status, Status.BAD_BLOCK_SIZE);
    });
});
