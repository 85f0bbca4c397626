// Tavrinel for JavaScript: the library's C API compiled to WebAssembly
// (wasm.js), with frames whole and as web streams, and bare streams.
//
// Every call copies its input into the module's memory, runs the C API there
// and copies the result out, so no view of that memory escapes (it moves when
// the memory grows). The C API checks every buffer and option; this file
// checks only what C cannot see (JavaScript types) and turns statuses into
// TavrinelError.
import { wasm } from './wasm.js';

/** The C API's tavrinel_status values, by name. */
export const Status = Object.freeze({
    OK: 0,
    OUTPUT_TOO_SMALL: 1,
    TRUNCATED: 2,
    OUTPUT_FULL: 3,
    NOT_A_FRAME: 4,
    UNSUPPORTED_VERSION: 5,
    RESERVED_BITS: 6,
    HEADER_CHECKSUM: 7,
    BAD_BLOCK_TYPE: 8,
    BAD_BLOCK_SIZE: 9,
    CORRUPT_BLOCK: 10,
    BLOCK_CHECKSUM: 11,
    CONTENT_CHECKSUM: 12,
    FRAME_TRUNCATED: 13,
    BAD_ARGUMENT: 14,
    BLOCK_SIZE_LIMIT: 15,
    BAD_STATE: 16,
    OUT_OF_MEMORY: 17,
    EMPTY_INPUT: 18,
});

const STATUS_NAMES = Object.keys(Status);

/** An error of the library: `status` is its tavrinel_status, `message` its message. */
export class TavrinelError extends Error {
    constructor(status) {
        super(wasm.UTF8ToString(wasm._js_status_message(status)));
        this.name = 'TavrinelError';
        this.status = status;
        this.code = `TAVRINEL_${STATUS_NAMES[status] ?? 'UNKNOWN'}`;
    }
}

/** The library's version, "MAJOR.MINOR.PATCH". */
export const version = wasm.UTF8ToString(wasm._js_version());

const SIZE_MAX = 0xffffffff; // wasm32's size_t

// ---- Arguments --------------------------------------------------------------

// The bytes of a BufferSource (as CompressionStream takes), as a Uint8Array.
function bytesOf(data, what) {
    if (data instanceof Uint8Array) return data;
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (data instanceof ArrayBuffer ||
        (typeof SharedArrayBuffer !== 'undefined' && data instanceof SharedArrayBuffer))
        return new Uint8Array(data);
    throw new TypeError(`${what} must be a Uint8Array, another ArrayBufferView or an ArrayBuffer`);
}

function isUnsigned(v, max) {
    return typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= max;
}

// The options object of a call, with every field checked for its type and
// the missing ones set to the C API's defaults; an unknown field is a typo.
function optionsOf(options, defaults, call) {
    if (options === undefined || options === null) return { ...defaults };
    if (typeof options !== 'object') throw new TypeError(`${call}: options must be an object`);
    const o = { ...defaults };
    for (const [key, value] of Object.entries(options)) {
        if (!Object.hasOwn(defaults, key)) throw new TypeError(`${call}: unknown option '${key}'`);
        if (value === undefined) continue;
        const ok = typeof defaults[key] === 'boolean' ? typeof value === 'boolean'
            : isUnsigned(value, key === 'maxMemory' ? Number.MAX_SAFE_INTEGER : 0xffffffff);
        if (!ok) {
            const want = typeof defaults[key] === 'boolean' ? 'a boolean' : 'a non-negative integer';
            throw new TypeError(`${call}: option '${key}' must be ${want}`);
        }
        o[key] = value;
    }
    return o;
}

// tavrinel_default_frame_options and tavrinel_reader_options_init.
const WRITER_DEFAULTS = Object.freeze({ blockLog: 20, checksums: true });
const READER_DEFAULTS = Object.freeze({ maxBlockLog: 24, maxMemory: 0 });

// ---- The module's memory ----------------------------------------------------

const resultsAt = wasm._js_results() >>> 2;
const result = (i) => wasm.HEAPU32[resultsAt + i];
const madeAt = allocate(4); // where js_*_create store the object

function check(status) {
    if (status !== Status.OK) throw new TavrinelError(status);
}

// n bytes of the module's memory (n may be 0). _malloc returns a signed
// 32-bit number: an address of 2 GiB or more comes back negative.
function allocate(n) {
    const p = n > SIZE_MAX - 8 ? 0 : wasm._malloc(Math.max(n, 1)) >>> 0;
    if (p === 0) throw new TavrinelError(Status.OUT_OF_MEMORY);
    return p;
}

const copyOut = (p, n) => wasm.HEAPU8.slice(p, p + n);

// Runs f with a buffer of the module's memory for each of needs (a size, or
// bytes to copy there), freeing them whatever happens: those taken before an
// allocation or a copy that fails too.
function using(needs, f) {
    const pointers = [];
    try {
        for (const need of needs) {
            const bytes = typeof need === 'number' ? null : need;
            pointers.push(allocate(bytes ? bytes.length : need));
            if (bytes) wasm.HEAPU8.set(bytes, pointers.at(-1));
        }
        return f(...pointers);
    } finally {
        for (const p of pointers) wasm._free(p);
    }
}

// ---- Writers and readers ----------------------------------------------------

function createWriter(o) {
    check(wasm._js_writer_create(o.blockLog, o.checksums ? 1 : 0, madeAt));
    return wasm.HEAPU32[madeAt >>> 2];
}

function createReader(o) {
    check(wasm._js_reader_create(o.maxBlockLog, o.maxMemory, madeAt));
    return wasm.HEAPU32[madeAt >>> 2];
}

// Feeds in[0..n) to a writer or reader, handing each piece of output
// (out[0..cap), offset by `at`) to emit, which returns where the next piece
// goes. Returns the output's end.
function update(stream, input, n, out, cap, at, emit) {
    let read = 0;
    for (;;) {
        const status = wasm._js_stream_update(stream, input + read, n - read, out + at, cap - at);
        const written = result(0), taken = result(1), pending = result(2), frameEnd = result(3);
        read += taken;
        at = emit(at + written);
        check(status);
        if (read === n && pending === 0) return at;
        // A call that moved nothing had no room to write to.
        if (written === 0 && taken === 0 && frameEnd === 0)
            throw new TavrinelError(at === cap ? Status.OUTPUT_FULL : Status.BAD_STATE);
    }
}

// Ends a writer's frame or a reader's input, as update.
function end(stream, out, cap, at, emit) {
    for (;;) {
        const status = wasm._js_stream_end(stream, out + at, cap - at);
        const written = result(0), pending = result(2);
        at = emit(at + written);
        check(status);
        if (pending === 0) return at;
        if (written === 0) throw new TavrinelError(at === cap ? Status.OUTPUT_FULL : Status.BAD_STATE);
    }
}

const keep = (at) => at;

// ---- Frames -----------------------------------------------------------------

/**
 * Compresses data into one frame, the bytes of the C API's
 * tavrinel_compress_frame (and the tool's) for the same options.
 */
export function compress(data, options) {
    const bytes = bytesOf(data, 'compress: data');
    const o = optionsOf(options, WRITER_DEFAULTS, 'compress');
    const writer = createWriter(o);
    try {
        const cap = wasm._js_frame_bound(o.blockLog, o.checksums ? 1 : 0, bytes.length) >>> 0;
        if (cap === SIZE_MAX) throw new TavrinelError(Status.OUT_OF_MEMORY);
        return using([bytes, cap], (input, out) => {
            const at = update(writer, input, bytes.length, out, cap, 0, keep);
            return copyOut(out, end(writer, out, cap, at, keep));
        });
    } finally {
        wasm._js_stream_free(writer);
    }
}

/**
 * Expands every frame of data, one after another, skipping skippable
 * frames: the bytes of the C API's tavrinel_expand_frame. Damaged, cut or
 * foreign input throws a TavrinelError and returns nothing.
 */
export function decompress(data, options) {
    const bytes = bytesOf(data, 'decompress: data');
    const o = optionsOf(options, READER_DEFAULTS, 'decompress');
    const reader = createReader(o);
    try {
        return using([bytes, 8], (input, sizeAt) => {
            const sized = wasm._js_content_size(input, bytes.length, sizeAt);
            if (sized !== Status.OK) {
                // The headers say what is wrong only where nothing before
                // it is: the reader, into scratch room, finds the first fault.
                using([PIECE], (scratch) => {
                    update(reader, input, bytes.length, scratch, PIECE, 0, () => 0);
                    end(reader, scratch, PIECE, 0, () => 0);
                });
                throw new TavrinelError(sized);
            }
            const size = wasm.HEAPF64[sizeAt >>> 3];
            if (size > SIZE_MAX - 8) throw new TavrinelError(Status.OUT_OF_MEMORY);
            return using([size], (out) => {
                const at = update(reader, input, bytes.length, out, size, 0, keep);
                return copyOut(out, end(reader, out, size, at, keep));
            });
        });
    } finally {
        wasm._js_stream_free(reader);
    }
}

// ---- Frames as web streams --------------------------------------------------

// The streams' room in the module's memory, shared: a transform hands its
// output on only once its calls are done (enqueue may run the next stream's
// transform at once), so one never runs inside another.
const PIECE = 1 << 18;
let pieces = 0;

function streamPieces() {
    if (pieces === 0) pieces = allocate(2 * PIECE);
    return pieces;
}

// A stream's writer or reader is freed at its end, error or cancel, or once
// its transformer is garbage (a stream dropped part way, or cancelled where
// the platform does not tell the transformer). The transformer, not the
// TransformStream: the stream's sides hold their transformer as long as they
// may call it, but not the TransformStream object, which pipeThrough drops.
const orphans = new FinalizationRegistry((state) => {
    if (state.object !== 0) wasm._js_stream_free(state.object);
});

function transformStream(object, what) {
    const state = { object };
    const finish = () => {
        wasm._js_stream_free(state.object);
        state.object = 0;
    };
    // Each piece of output goes out as its own chunk.
    const run = (controller, step) => {
        if (state.object === 0) throw new TavrinelError(Status.BAD_STATE);
        const room = streamPieces() + PIECE;
        const out = [];
        try {
            step(room, (at) => {
                if (at > 0) out.push(copyOut(room, at));
                return 0;
            });
        } catch (e) {
            finish();
            throw e;
        } finally {
            for (const chunk of out) controller.enqueue(chunk);
        }
    };
    const transformer = {
        transform(chunk, controller) {
            const bytes = bytesOf(chunk, `${what}: a chunk`);
            run(controller, (room, emit) => {
                const input = streamPieces();
                for (let i = 0; i < bytes.length; i += PIECE) {
                    const piece = bytes.subarray(i, i + PIECE);
                    wasm.HEAPU8.set(piece, input);
                    update(state.object, input, piece.length, room, PIECE, 0, emit);
                }
            });
        },
        flush(controller) {
            run(controller, (room, emit) => end(state.object, room, PIECE, 0, emit));
            finish();
        },
        // The writable side aborted or the readable side cancelled: the
        // stream calls nothing more.
        cancel: finish,
    };
    orphans.register(transformer, state);
    return new TransformStream(transformer);
}

/**
 * A TransformStream of Uint8Array chunks that writes one frame, the bytes of
 * compress() for the same options however the input is cut; it holds a
 * couple of blocks, however long the stream.
 */
export function compressStream(options) {
    return transformStream(createWriter(optionsOf(options, WRITER_DEFAULTS, 'compressStream')),
        'compressStream');
}

/**
 * A TransformStream of Uint8Array chunks that expands frames one after
 * another, delivering only checked blocks; it errors with a TavrinelError on
 * damaged, cut or foreign input. It holds a couple of blocks of the frames'
 * block size, however long the stream.
 */
export function decompressStream(options) {
    return transformStream(createReader(optionsOf(options, READER_DEFAULTS, 'decompressStream')),
        'decompressStream');
}

// ---- Bare streams -----------------------------------------------------------

/**
 * The bare stream of data, the bytes of the drop-in library's
 * compress_buffer: the codes of the bytes and the end code, zero-padded to a
 * whole byte.
 */
export function encodeRaw(data) {
    const bytes = bytesOf(data, 'encodeRaw: data');
    const cap = wasm._js_compress_bound(bytes.length) >>> 0;
    if (cap === SIZE_MAX) throw new TavrinelError(Status.OUT_OF_MEMORY);
    return using([bytes, cap], (input, out) => {
        check(wasm._js_compress(input, bytes.length, out, cap));
        const bits = result(0) + result(1) * 2 ** 32;
        return copyOut(out, Math.ceil(bits / 8));
    });
}

/**
 * Expands the bare stream at the start of stream into at most maxSize bytes;
 * bytes after its end code are ignored. A stream without an end code throws
 * TavrinelError TRUNCATED, one of more than maxSize bytes OUTPUT_FULL.
 */
export function expandRaw(stream, maxSize) {
    const bytes = bytesOf(stream, 'expandRaw: stream');
    if (!isUnsigned(maxSize, Number.MAX_SAFE_INTEGER))
        throw new TypeError('expandRaw: maxSize must be a non-negative integer');
    // Room beyond what the stream can hold is never written.
    const cap = Math.min(maxSize, wasm._js_expand_bound(bytes.length) >>> 0);
    return using([bytes, cap], (input, out) => {
        check(wasm._js_expand(input, bytes.length, out, cap));
        return copyOut(out, result(0));
    });
}
