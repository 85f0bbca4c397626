// The example page in a real browser: js/ served on 127.0.0.1, headless
// Chromium driven over the DevTools protocol (on a pipe: no port), a file
// chosen in the page's file input, and what the page then shows.
// $TAVRINEL_BROWSER names the browser (and then it must run); otherwise
// chromium is looked for on the PATH and the test skipped without it.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { compress } from '../index.js';
import { jsDir, runTool, sampleBytes, tool } from './helpers.js';

const browser = process.env.TAVRINEL_BROWSER ||
    spawnSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).stdout.trim();

// Serves the files of js/ and nothing else.
function serve() {
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript' };
    const server = createServer((request, response) => {
        const path = normalize(join(jsDir, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
        let body;
        try {
            if (!path.startsWith(jsDir + sep)) throw new Error('outside');
            body = readFileSync(path);
        } catch {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' }).end(body);
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Chromium with the DevTools protocol on file descriptors 3 (to it) and 4
// (from it): JSON messages, each ended by a NUL byte.
function launch(profile) {
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        `--user-data-dir=${profile}`, '--remote-debugging-pipe', 'about:blank'];
    if (process.getuid?.() === 0) args.push('--no-sandbox'); // root has no sandbox to drop to
    const child = spawn(browser, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
    let nextId = 1, buffered = '';
    const waiting = new Map(), listeners = [];
    child.stdio[4].on('data', (data) => {
        buffered += data;
        let end;
        while ((end = buffered.indexOf('\0')) >= 0) {
            const message = JSON.parse(buffered.slice(0, end));
            buffered = buffered.slice(end + 1);
            if (message.id && waiting.has(message.id)) {
                const { resolve, reject } = waiting.get(message.id);
                waiting.delete(message.id);
                if (message.error) reject(new Error(`${message.error.message}`));
                else resolve(message.result);
            } else {
                for (const l of listeners) l(message);
            }
        }
    });
    const exited = new Promise((resolve) => child.on('exit', resolve));
    const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
        const id = nextId++;
        waiting.set(id, { resolve, reject });
        child.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    });
    const event = (method, sessionId) => new Promise((resolve) => {
        listeners.push((m) => { if (m.method === method && m.sessionId === sessionId) resolve(m.params); });
    });
    return { child, send, event, exited, stderr: () => stderr };
}

describe('the example page in headless Chromium', { skip: !browser && 'no chromium on the PATH' }, () => {
    let server, chrome, session, work;
    const url = () => `http://127.0.0.1:${server.address().port}/examples/decompress.html`;
    const page = (method, params) => chrome.send(method, params, session);
    const evaluate = async (expression) =>
        (await page('Runtime.evaluate', { expression, returnByValue: true })).result.value;

    // Polls the page until its state is one of `states`.
    async function waitFor(states) {
        for (let i = 0; i < 300; ++i) {
            const state = await evaluate('document.body.dataset.state');
            if (states.includes(state)) return state;
            await new Promise((r) => setTimeout(r, 50));
        }
        assert.fail(`the page stayed ${await evaluate('document.body.dataset.state')}`);
    }

    async function choose(file) {
        const { root } = await page('DOM.getDocument');
        const { nodeId } = await page('DOM.querySelector', { nodeId: root.nodeId, selector: '#file' });
        await page('DOM.setFileInputFiles', { nodeId, files: [file] });
        return waitFor(['done', 'error']);
    }

    const shown = async () => ({
        status: await evaluate("document.getElementById('status').textContent"),
        size: await evaluate("document.getElementById('size').textContent"),
        first: await evaluate("document.getElementById('first').textContent"),
    });

    before(async () => {
        work = mkdtempSync(join(tmpdir(), 'tavrinel-browser-'));
        server = await serve();
        chrome = launch(join(work, 'profile'));
        const { targetId } = await chrome.send('Target.createTarget', { url: 'about:blank' });
        ({ sessionId: session } = await chrome.send('Target.attachToTarget', { targetId, flatten: true }));
        await page('Page.enable');
        const loaded = chrome.event('Page.loadEventFired', session);
        await page('Page.navigate', { url: url() });
        await loaded;
        await waitFor(['ready']);
    });

    after(async () => {
        if (chrome) {
            // Closed over the protocol, the browser ends its helper processes
            // and writes its profile before it exits (killed, its helpers
            // may go on writing the profile while it is being removed). Its
            // answer may never come: the pipe closes as it exits.
            chrome.send('Browser.close').catch(() => {});
            const late = setTimeout(() => chrome.child.kill(), 10000);
            await chrome.exited;
            clearTimeout(late);
        }
        server?.close();
        if (work) rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    });

    it('shows the size and first bytes of a chosen .tvr file', async () => {
        const data = sampleBytes(2500000, 71);
        data.set(new TextEncoder().encode('Tavrinel in a page'), 0);
        const file = join(work, 'sample.tvr');
        writeFileSync(file, tool ? runTool(['-c'], data) : compress(data));
        assert.equal(await choose(file), 'done');
        const { status, size, first } = await shown();
        assert.equal(size, `${data.length} bytes`);
        // Four rows of 16 bytes: offset, hexadecimal, text.
        const rows = first.split('\n');
        assert.equal(rows.length, 4);
        const hex = Array.from(data.subarray(0, 64), (b) => b.toString(16).padStart(2, '0')).join(' ');
        assert.equal(rows.map((r) => r.slice(6, 53).trim()).join(' '), hex);
        assert.deepEqual(rows.map((r) => r.slice(0, 4)), ['0000', '0010', '0020', '0030']);
        assert.equal(rows[0].slice(55), 'Tavrinel in a pa');
        assert.match(status, /^sample\.tvr: \d+ bytes expanded$/);
    });

    it("shows the library's error for a damaged file", async () => {
        const frame = compress(sampleBytes(100000, 72));
        frame[frame.length - 1] ^= 1; // the content checksum
        const file = join(work, 'damaged.tvr');
        writeFileSync(file, frame);
        assert.equal(await choose(file), 'error');
        const { status, size } = await shown();
        assert.match(status, /^damaged\.tvr: .+ \(TAVRINEL_CONTENT_CHECKSUM\)$/);
        assert.equal(size, '-');
    });
});
