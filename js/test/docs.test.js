// The JavaScript examples of README.md and docs/javascript.md run as they
// stand, importing the package by name: each ```js block is a module, and
// each `// prints: TEXT` comment is a line it must print, in order.
// $TAVRINEL_PACKAGE names an installed copy (from the tarball) to run them
// on; otherwise this tree's package.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';

import { compress } from '../index.js';
import { jsDir, rootDir, sampleBytes } from './helpers.js';

const dir = mkdtempSync(join(tmpdir(), 'tavrinel-docs-'));
mkdirSync(join(dir, 'node_modules'));
symlinkSync(process.env.TAVRINEL_PACKAGE ?? jsDir, join(dir, 'node_modules/tavrinel'));
writeFileSync(join(dir, 'package.json'), '{"type": "module"}');
// What the examples read: notes.txt and a frame of it.
const notes = sampleBytes(3 << 20, 61);
writeFileSync(join(dir, 'notes.txt'), notes);
writeFileSync(join(dir, 'notes.txt.tvr'), compress(notes));
after(() => rmSync(dir, { recursive: true, force: true }));

function blocks(doc) {
    return [...readFileSync(join(rootDir, doc), 'utf8').matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((m) => m[1]);
}

for (const [doc, least] of [['README.md', 1], ['docs/javascript.md', 4]]) {
    describe(doc, () => {
        const found = blocks(doc);
        it(`has its examples (${found.length})`, () => assert.ok(found.length >= least));
        found.forEach((code, i) => {
            it(`example ${i + 1} prints what it says`, () => {
                const file = join(dir, `${doc.replace(/\W/g, '_')}-${i + 1}.mjs`);
                writeFileSync(file, code);
                const r = spawnSync(process.execPath, [file], { cwd: dir, encoding: 'utf8' });
                assert.equal(r.status, 0, r.stderr);
                const expected = [...code.matchAll(/\/\/ prints: (.*)$/gm)].map((m) => m[1]);
                assert.deepEqual(r.stdout.split('\n').filter(Boolean), expected);
            });
        });
    });
}
