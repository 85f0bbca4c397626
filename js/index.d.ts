/** Bytes as the calls take them: any BufferSource, as CompressionStream does. */
export type Bytes = ArrayBufferView | ArrayBuffer | SharedArrayBuffer;

/**
 * Bytes as the calls give them: a Uint8Array of its own ArrayBuffer, which a
 * Blob or a Response takes (Uint8Array<ArrayBuffer> where TypeScript's
 * typed arrays are generic, Uint8Array in older TypeScript).
 */
export type OwnBytes = ReturnType<Uint8Array['slice']>;

/** How compress and compressStream write a frame (tavrinel_frame_options). */
export interface CompressOptions {
    /** Blocks of at most 2^blockLog bytes, 16 to 24 (default 20: 1 MiB). */
    blockLog?: number;
    /** A checksum per block (default true); the frame's content checksum is always written. */
    checksums?: boolean;
}

/** What decompress and decompressStream accept (tavrinel_reader_options). */
export interface DecompressOptions {
    /** Frames of blocks larger than 2^maxBlockLog are refused, 16 to 24 (default 24). */
    maxBlockLog?: number;
    /** The most bytes the reader's buffers may take; 0 (the default): no limit. */
    maxMemory?: number;
}

/** The C API's tavrinel_status values, by name. */
export declare const Status: Readonly<{
    OK: 0;
    OUTPUT_TOO_SMALL: 1;
    TRUNCATED: 2;
    OUTPUT_FULL: 3;
    NOT_A_FRAME: 4;
    UNSUPPORTED_VERSION: 5;
    RESERVED_BITS: 6;
    HEADER_CHECKSUM: 7;
    BAD_BLOCK_TYPE: 8;
    BAD_BLOCK_SIZE: 9;
    CORRUPT_BLOCK: 10;
    BLOCK_CHECKSUM: 11;
    CONTENT_CHECKSUM: 12;
    FRAME_TRUNCATED: 13;
    BAD_ARGUMENT: 14;
    BLOCK_SIZE_LIMIT: 15;
    BAD_STATE: 16;
    OUT_OF_MEMORY: 17;
    EMPTY_INPUT: 18;
}>;

/** An error of the library, with its status and its message. */
export declare class TavrinelError extends Error {
    /** The error of a status, with the library's message for it. */
    constructor(status: number);
    readonly name: 'TavrinelError';
    /** The tavrinel_status, one of Status. */
    readonly status: number;
    /** The status's C name, as 'TAVRINEL_FRAME_TRUNCATED'. */
    readonly code: string;
}

/** The library's version, "MAJOR.MINOR.PATCH". */
export declare const version: string;

/** One frame of data: the bytes of tavrinel_compress_frame and of the tool. */
export declare function compress(data: Bytes, options?: CompressOptions): OwnBytes;

/** The bytes of every frame of data; throws TavrinelError on damaged, cut or foreign input. */
export declare function decompress(data: Bytes, options?: DecompressOptions): OwnBytes;

/** A stream that writes one frame (compress's bytes), in bounded memory. */
export declare function compressStream(options?: CompressOptions): TransformStream<Bytes, OwnBytes>;

/** A stream that expands frames, delivering only checked blocks, in bounded memory. */
export declare function decompressStream(options?: DecompressOptions): TransformStream<Bytes, OwnBytes>;

/** The bare stream of data: the bytes of the drop-in library's compress_buffer. */
export declare function encodeRaw(data: Bytes): OwnBytes;

/** The bytes of the bare stream at the start of stream, at most maxSize of them. */
export declare function expandRaw(stream: Bytes, maxSize: number): OwnBytes;
