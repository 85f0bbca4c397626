// The TypeScript declarations compile against a user's code (types.ts),
// with the package found by name as a user's project finds it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { it } from 'node:test';

import { jsDir } from './helpers.js';

const tsc = join(jsDir, 'node_modules/typescript/bin/tsc');

it('index.d.ts serves a strict TypeScript project', { skip: !existsSync(tsc) && 'no typescript (npm install)' }, () => {
    const dir = mkdtempSync(join(tmpdir(), 'tavrinel-types-'));
    try {
        mkdirSync(join(dir, 'node_modules'));
        symlinkSync(process.env.TAVRINEL_PACKAGE ?? jsDir, join(dir, 'node_modules/tavrinel'));
        copyFileSync(join(jsDir, 'test/types.ts'), join(dir, 'types.ts'));
        writeFileSync(join(dir, 'package.json'), '{"type": "module"}');
        writeFileSync(join(dir, 'tsconfig.json'), JSON.stringify({
            compilerOptions: { strict: true, noEmit: true, module: 'nodenext', moduleResolution: 'nodenext',
                target: 'es2022', lib: ['es2022', 'dom'], types: [] },
            files: ['types.ts'],
        }));
        const r = spawnSync(process.execPath, [tsc, '-p', dir], { encoding: 'utf8' });
        assert.equal(r.status, 0, r.stdout + r.stderr);
    } finally {
        rmSync(dir, { recursive: true, force: true });
    }
});
