// What the tests share: the tool, deterministic data, and reading a stream.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const jsDir = dirname(dirname(fileURLToPath(import.meta.url)));
export const rootDir = dirname(jsDir);

// The tool: $TAVRINEL_TOOL (then it must exist), else the debug preset's.
const toolPath = process.env.TAVRINEL_TOOL ?? join(rootDir, 'build/debug/programs/tavrinel');
export const tool = existsSync(toolPath) ? toolPath : null;
if (process.env.TAVRINEL_TOOL && !tool) throw new Error(`TAVRINEL_TOOL=${toolPath} does not exist`);
export const noTool = tool ? false : `no tool at ${toolPath} (cmake --preset debug && cmake --build --preset debug)`;

// Runs the tool on input; returns its standard output, or throws with its
// standard error.
export function runTool(args, input) {
    const r = spawnSync(tool, args, { input, maxBuffer: 1 << 30 });
    if (r.status !== 0) throw new Error(`tavrinel ${args.join(' ')}: ${r.stderr}`);
    return new Uint8Array(r.stdout.buffer, r.stdout.byteOffset, r.stdout.length);
}

// A seeded generator (xorshift32): the same numbers in every run.
export function random(seed) {
    let x = seed >>> 0 || 1;
    return () => {
        x ^= x << 13;
        x >>>= 0;
        x ^= x >>> 17;
        x ^= x << 5;
        x >>>= 0;
        return x;
    };
}

// n bytes like a host's packets: mostly zeros and small numbers, which the
// fixed code makes short (3 to 7 bits), with some of every byte; they code
// to about half their size. With zeros = 0.9, to about a third.
export function sampleBytes(n, seed = 1, zeros = 0.5) {
    const next = random(seed);
    const common = [1, 15, 254, 6, 253, 255, 8, 9, 2, 4, 16, 32];
    const out = new Uint8Array(n);
    const zeroBelow = zeros * 2 ** 32;
    for (let i = 0; i < n; ++i) {
        const r = next();
        if (r < zeroBelow) continue;
        out[i] = r % 5 === 0 ? r >>> 24 : common[r % common.length];
    }
    return out;
}

export function noiseBytes(n, seed = 2) {
    const next = random(seed);
    const out = new Uint8Array(n);
    for (let i = 0; i < n; ++i) out[i] = next() & 0xff;
    return out;
}

export function concat(parts) {
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
        out.set(p, at);
        at += p.length;
    }
    return out;
}

// Everything a ReadableStream of Uint8Array yields, joined.
export async function readAll(readable) {
    const parts = [];
    for await (const chunk of readable) parts.push(chunk);
    return concat(parts);
}

// A ReadableStream of bytes in pieces of random sizes from 1 to maxPiece.
export function piecesOf(bytes, maxPiece, seed = 3) {
    const next = random(seed);
    let at = 0;
    return new ReadableStream({
        pull(controller) {
            if (at >= bytes.length) return controller.close();
            const n = 1 + (next() % maxPiece);
            controller.enqueue(bytes.slice(at, at + n));
            at += n;
        },
    });
}
