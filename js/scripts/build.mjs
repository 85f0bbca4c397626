// npm run build: the WebAssembly module, built by the project's CMake under
// emscripten without threads, copied to dist/. The package's version must
// be the project's (CMakeLists.txt's project(VERSION)).
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { delimiter, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const js = dirname(dirname(fileURLToPath(import.meta.url)));
const root = dirname(js);
const build = process.env.TAVRINEL_WASM_BUILD_DIR ?? join(root, 'build', 'wasm');

const projectVersion = /project\(Tavrinel\s+VERSION\s+([0-9.]+)/.exec(
    readFileSync(join(root, 'CMakeLists.txt'), 'utf8'))?.[1];
const packageVersion = JSON.parse(readFileSync(join(js, 'package.json'), 'utf8')).version;
if (projectVersion !== packageVersion) {
    console.error(`build: package.json has version ${packageVersion}, CMakeLists.txt ${projectVersion}`);
    process.exit(1);
}

// Debian's emscripten runs its JavaScript tools with Debian's node modules.
const env = { ...process.env };
env.NODE_PATH = [env.NODE_PATH, '/usr/share/nodejs'].filter(Boolean).join(delimiter);

function run(command, args) {
    console.log(`build: ${command} ${args.join(' ')}`);
    const r = spawnSync(command, args, { stdio: 'inherit', env });
    if (r.error || r.status !== 0) {
        console.error(`build: ${command} failed${r.error ? `: ${r.error.message}` : ''}`);
        process.exit(1);
    }
}

run('emcmake', ['cmake', '-S', root, '-B', build, '-DCMAKE_BUILD_TYPE=Release',
    '-DTAVRINEL_BUILD_JS=ON', '-DTAVRINEL_THREADS=OFF', '-DTAVRINEL_BUILD_SHARED=OFF',
    '-DTAVRINEL_BUILD_PROGRAMS=OFF', '-DBUILD_TESTING=OFF']);
run('cmake', ['--build', build, '--target', 'tavrinel_wasm', '-j', process.env.TAVRINEL_JOBS ?? '8']);
mkdirSync(join(js, 'dist'), { recursive: true });
copyFileSync(join(build, 'js', 'tavrinel_wasm.mjs'), join(js, 'dist', 'tavrinel_wasm.mjs'));
copyFileSync(join(root, 'LICENSE'), join(js, 'LICENSE'));
console.log('build: dist/tavrinel_wasm.mjs');
