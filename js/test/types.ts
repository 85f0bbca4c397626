// Compiled by types.test.js (tsc --noEmit --strict): the declarations take
// what the calls take and refuse what they refuse.
import {
    compress, compressStream, decompress, decompressStream, encodeRaw, expandRaw, Status, TavrinelError, version,
} from 'tavrinel';

const data: Uint8Array = new TextEncoder().encode('hello');
const frame: Uint8Array = compress(data, { blockLog: 16, checksums: false });
const back: Uint8Array = decompress(frame, { maxBlockLog: 20, maxMemory: 1 << 24 });
decompress(new DataView(frame.buffer));
decompress(frame.buffer);
const raw: Uint8Array = expandRaw(encodeRaw(data), data.length);
const streams: TransformStream<Uint8Array, Uint8Array>[] = [compressStream(), decompressStream({ maxBlockLog: 24 })];
const v: string = version;
// Results own their ArrayBuffer, as a Blob or a Response takes.
const parts: BlobPart[] = [compress(data), decompress(frame), encodeRaw(data), expandRaw(raw, 5)];
new Response(new Blob(parts).stream().pipeThrough(compressStream()).pipeThrough(decompressStream()));
const own: ArrayBuffer = compress(data).buffer;
try {
    decompress(back);
} catch (e) {
    if (e instanceof TavrinelError && e.status === Status.NOT_A_FRAME) console.log(e.code, e.message);
}
// A TavrinelError is made from a status, not a message.
const made: TavrinelError = new TavrinelError(Status.NOT_A_FRAME);
// @ts-expect-error: a message is the library's
new TavrinelError('not a frame');
// @ts-expect-error: text is not bytes
compress('hello');
// @ts-expect-error: a block log is a number
compress(data, { blockLog: '20' });
// @ts-expect-error: no such option
compress(data, { level: 3 });
// @ts-expect-error: expandRaw needs its bound
expandRaw(raw);
console.log(streams.length, v, own, made);
