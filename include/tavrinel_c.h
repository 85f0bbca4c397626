/*
 * Tavrinel C API: every call of the C++ API, with the length of every buffer
 * given, for C and for other languages' foreign function interfaces.
 *
 * The library is libtavrinel_c (shared, or static: define TAVRINEL_C_STATIC
 * before including this header when linking the static library on Windows).
 * It codes the same streams as the drop-in library's compress_buffer and
 * expand_buffer (tavrinel.h), and the frame format of docs/format.md.
 *
 * Buffers are void pointers (any bytes: char, unsigned char, uint8_t) with
 * their lengths in bytes, as size_t. No function reads or writes outside the
 * buffers it is given, whatever the bytes: each says which bytes it reads
 * and writes. A NULL buffer is allowed where its length is 0. The input and
 * the output of one call must not overlap (no call works in place): calls
 * that return a status refuse NULL buffers of non-zero length, NULL results
 * and overlapping buffers with TAVRINEL_BAD_ARGUMENT, and the others return
 * 0. No function keeps a buffer after it returns or calls back; only the
 * streaming objects (tavrinel_writer, tavrinel_reader) and
 * tavrinel_expand_parallel allocate memory.
 * All functions may be called from any number of threads at once; the only
 * state is the caller's (a tavrinel_content_hasher, a streaming object).
 */
#ifndef TAVRINEL_C_H
#define TAVRINEL_C_H

#include <stddef.h>
#include <stdint.h>

#include "tavrinel_version.h"

#if defined(_WIN32) && !defined(TAVRINEL_C_STATIC)
#ifdef TAVRINEL_C_BUILDING
#define TAVRINEL_C_API __declspec(dllexport)
#else
#define TAVRINEL_C_API __declspec(dllimport)
#endif
#elif defined(TAVRINEL_C_BUILDING) && (defined(__GNUC__) || defined(__clang__))
#define TAVRINEL_C_API __attribute__((visibility("default")))
#else
#define TAVRINEL_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tavrinel_status {
    TAVRINEL_OK = 0,
    TAVRINEL_OUTPUT_TOO_SMALL = 1, /* compress: the output does not fit the buffer */
    TAVRINEL_TRUNCATED = 2,        /* expand: no end code within the input (cut or corrupt) */
    TAVRINEL_OUTPUT_FULL = 3,      /* expand, frames, blocks: more bytes than the output holds */
    /* The frame format: */
    TAVRINEL_NOT_A_FRAME = 4,         /* no frame magic number */
    TAVRINEL_UNSUPPORTED_VERSION = 5, /* a frame version this library does not know */
    TAVRINEL_RESERVED_BITS = 6,       /* a reserved bit of the frame header is set */
    TAVRINEL_HEADER_CHECKSUM = 7,     /* the frame header does not match its check byte */
    TAVRINEL_BAD_BLOCK_TYPE = 8,      /* a block of unknown type */
    TAVRINEL_BAD_BLOCK_SIZE = 9,      /* a block larger than its frame allows, or bad options */
    TAVRINEL_CORRUPT_BLOCK = 10,      /* a coded block that does not decode to its sizes */
    TAVRINEL_BLOCK_CHECKSUM = 11,     /* a block that does not match its checksum */
    TAVRINEL_CONTENT_CHECKSUM = 12,   /* a frame that does not match its content checksum */
    TAVRINEL_FRAME_TRUNCATED = 13,    /* the input ends inside a frame */
    TAVRINEL_BAD_ARGUMENT = 14,       /* a NULL buffer of non-zero length, a NULL result, or an
                                         input and output that overlap */
    /* The streaming objects: */
    TAVRINEL_BLOCK_SIZE_LIMIT = 15, /* a frame's blocks are larger than the reader accepts */
    TAVRINEL_BAD_STATE = 16,     /* a call the stream's state does not allow (data after the end) */
    TAVRINEL_OUT_OF_MEMORY = 17, /* a streaming object could not allocate its memory */
    TAVRINEL_EMPTY_INPUT = 18    /* frames: the input has no byte at all, so no frame */
} tavrinel_status;

/* A short English description of status, never NULL (also for unknown values). */
TAVRINEL_C_API const char *tavrinel_status_message(tavrinel_status status);

/*
 * The version of the library that is running: "MAJOR.MINOR.PATCH", a static
 * string, and the number MAJOR * 10000 + MINOR * 100 + PATCH. The
 * TAVRINEL_VERSION_* macros give the version of the headers compiled against.
 */
TAVRINEL_C_API const char *tavrinel_version_string(void);
TAVRINEL_C_API unsigned tavrinel_version_number(void);

/* ---- Bare streams (what compress_buffer writes) ------------------------- */

/*
 * Output size that always suffices for tavrinel_compress on n input bytes,
 * (11 * (n + 1)) / 8 + 1, or SIZE_MAX where that does not fit a size_t. Like
 * every bound here, it saturates at SIZE_MAX rather than wrap.
 */
TAVRINEL_C_API size_t tavrinel_compress_bound(size_t n);

/*
 * Compresses the in_len bytes at in into out, which holds out_cap bytes, and
 * stores the stream's length in bits (end code included) in *bits. Reads all
 * of in. The stream is (*bits + 7) / 8 bytes, padded with zero bits; exactly
 * those bytes of out are written. If out_cap is below tavrinel_compress_bound(in_len), the size
 * is counted first and TAVRINEL_OUTPUT_TOO_SMALL returned, with *bits set and
 * nothing written, if the stream does not fit.
 */
TAVRINEL_C_API tavrinel_status tavrinel_compress(const void *in, size_t in_len, void *out,
                                                 size_t out_cap, uint64_t *bits);

/*
 * Expands the stream at the start of in (in_len bytes) into out (out_cap
 * bytes). Safe on any bytes: it reads only in and writes only out. Stores in
 * *written the bytes decoded, out[0] to out[*written - 1], and in *consumed
 * the stream bytes used, up to the byte holding the end code's last bit. It
 * may read any byte of in, also past the end code (it loads whole words),
 * but bytes after the end code's byte never change what it returns or
 * writes, so streams may follow one another. Up to 3 bytes of out after the
 * decoded ones may change where out has room. Returns
 * TAVRINEL_TRUNCATED if no end code lies within in (cut short or corrupt) and
 * TAVRINEL_OUTPUT_FULL if the stream holds more bytes than out_cap; *written
 * and *consumed then tell how far decoding got. An output of
 * tavrinel_expand_bound(in_len) bytes never fills.
 */
TAVRINEL_C_API tavrinel_status tavrinel_expand(const void *in, size_t in_len, void *out,
                                               size_t out_cap, size_t *written, size_t *consumed);

/* Output size with which tavrinel_expand of n stream bytes never returns
 * TAVRINEL_OUTPUT_FULL, n / 3 * 8 + n % 3 * 8 / 3 (every code takes at least
 * 3 bits), or SIZE_MAX where that does not fit a size_t. */
TAVRINEL_C_API size_t tavrinel_expand_bound(size_t n);

/*
 * tavrinel_compress and tavrinel_expand on up to `threads` threads (0: one
 * per core), for long buffers: the same stream, the same results and the
 * same statuses. The threads are the library's pool, started on first use
 * and kept for later calls from any thread; a process may fork, or unload
 * the library, between calls. Below 1 MiB per thread fewer threads are
 * used, and small buffers are coded on the calling thread alone. Both
 * allocate scratch memory (up to about 4 MiB a thread); where memory or
 * threads are short they run on fewer threads or on the calling thread
 * alone, with the same results. tavrinel_compress_parallel spreads the
 * work only when out_cap is at least tavrinel_compress_bound(in_len);
 * tavrinel_expand_parallel may read in beyond the end code (within in_len).
 */
TAVRINEL_C_API tavrinel_status tavrinel_compress_parallel(const void *in, size_t in_len, void *out,
                                                          size_t out_cap, uint64_t *bits,
                                                          unsigned threads);
TAVRINEL_C_API tavrinel_status tavrinel_expand_parallel(const void *in, size_t in_len, void *out,
                                                        size_t out_cap, size_t *written,
                                                        size_t *consumed, unsigned threads);

/* ---- Frames (docs/format.md): whole buffers ----------------------------- */

/* Frame size that always suffices for n bytes in frames of the default
 * options (1 MiB blocks with checksums), or SIZE_MAX. */
TAVRINEL_C_API size_t tavrinel_frame_bound(size_t n);

/*
 * Compresses in as one frame (1 MiB blocks with checksums) into out and
 * stores its size in *written. Reads all of in and writes only out[0] to
 * out[*written - 1]. Returns TAVRINEL_OUTPUT_TOO_SMALL, writing nothing,
 * unless out_cap is at least tavrinel_frame_bound(in_len).
 */
TAVRINEL_C_API tavrinel_status tavrinel_compress_frame(const void *in, size_t in_len, void *out,
                                                       size_t out_cap, size_t *written);

/*
 * Expands every frame of in, one after another, skipping skippable frames,
 * into out; in must end where a frame ends (anything else is
 * TAVRINEL_NOT_A_FRAME or TAVRINEL_FRAME_TRUNCATED, and an empty in
 * TAVRINEL_EMPTY_INPUT). Reads only in and
 * writes only out. Each block is decoded where its bytes go and checked
 * before it counts: *written is the bytes of whole, checked blocks,
 * out[0] to out[*written - 1]; *consumed the input bytes of the whole frames
 * read (on an error, those before it). out past *written is scratch: it may
 * change, and after an error may hold bytes of a block that failed its
 * checks. A frame's content checksum is known only at its end: on
 * TAVRINEL_CONTENT_CHECKSUM its bytes are counted in *written all the same.
 * tavrinel_frame_content_size tells how large out must be.
 */
TAVRINEL_C_API tavrinel_status tavrinel_expand_frame(const void *in, size_t in_len, void *out,
                                                     size_t out_cap, size_t *written,
                                                     size_t *consumed);

/*
 * Stores in *size the number of bytes tavrinel_expand_frame would yield,
 * from the block headers alone (payloads are not read, decoded or checked). A
 * hostile input cannot claim more than 8 / 3 of its own length. An empty in
 * gives TAVRINEL_EMPTY_INPUT.
 */
TAVRINEL_C_API tavrinel_status tavrinel_frame_content_size(const void *in, size_t in_len,
                                                           uint64_t *size);

/* ---- Frames piece by piece ---------------------------------------------- */

#define TAVRINEL_MIN_BLOCK_LOG 16
#define TAVRINEL_MAX_BLOCK_LOG 24
#define TAVRINEL_DEFAULT_BLOCK_LOG 20
#define TAVRINEL_FRAME_HEADER_SIZE 7
#define TAVRINEL_END_MARK_SIZE 9
#define TAVRINEL_MAX_BLOCK_OVERHEAD 11

/* Every call that takes options checks them first: a block_log outside
 * TAVRINEL_MIN_BLOCK_LOG to TAVRINEL_MAX_BLOCK_LOG gives
 * TAVRINEL_BAD_BLOCK_SIZE (or 0 from the calls that return a size). */
typedef struct tavrinel_frame_options {
    unsigned block_log;  /* blocks of at most 2^block_log bytes, 16 to 24 */
    int block_checksums; /* non-zero: a checksum per block */
} tavrinel_frame_options;

/* The default options: 1 MiB blocks with checksums. */
TAVRINEL_C_API tavrinel_frame_options tavrinel_default_frame_options(void);

/* Frame size that always suffices for n bytes in one frame of the given
 * options, as a tavrinel_writer makes it without flushes (each flush may
 * add a block's overhead, TAVRINEL_MAX_BLOCK_OVERHEAD), or SIZE_MAX where
 * that does not fit a size_t or the options are out of range. */
TAVRINEL_C_API size_t tavrinel_frame_bound_with(tavrinel_frame_options options, size_t n);

/*
 * Writes the TAVRINEL_FRAME_HEADER_SIZE bytes of a frame header into out and
 * returns that size, or 0 (writing nothing) if out_cap is smaller or the
 * options are out of range.
 */
TAVRINEL_C_API size_t tavrinel_write_frame_header(tavrinel_frame_options options, void *out,
                                                  size_t out_cap);

/* tavrinel_compress_bound(n) + TAVRINEL_MAX_BLOCK_OVERHEAD, or SIZE_MAX
 * where that does not fit a size_t: room for a block of n bytes with its
 * whole stream written out, whatever the bytes. tavrinel_encode_block itself
 * needs only n + TAVRINEL_MAX_BLOCK_OVERHEAD. */
TAVRINEL_C_API size_t tavrinel_encode_block_bound(size_t n);

/*
 * Writes one block of the n bytes at in (1 to 2^block_log): coded, or stored
 * if coding would not make it smaller. Reads all of in and writes only the
 * block's bytes at the start of out, whatever room follows them. out_cap
 * must be at least n + TAVRINEL_MAX_BLOCK_OVERHEAD; the bytes are coded in
 * one pass (a stream that grows as long as the bytes is counted, not
 * written, from there on). Returns the block's size, or 0 (writing nothing)
 * if the options are out of range, n is 0 or too large, out_cap is too
 * small, or in and out overlap. Blocks are independent, so several may be
 * encoded at once on different threads.
 */
TAVRINEL_C_API size_t tavrinel_encode_block(tavrinel_frame_options options, const void *in,
                                            size_t n, void *out, size_t out_cap);

/* Writes the TAVRINEL_END_MARK_SIZE bytes of an end mark for the content
 * checksum; returns that size, or 0 if out_cap is smaller. */
TAVRINEL_C_API size_t tavrinel_write_end_mark(uint64_t content_checksum, void *out, size_t out_cap);

/* The content checksum, XXH64 (seed 0) of a frame's bytes in order. The
 * caller owns the state; it needs no clean-up. Init and update return
 * TAVRINEL_BAD_ARGUMENT (changing nothing) for a NULL hasher, or NULL bytes
 * with a non-zero n; update reads the n bytes. Digest reads only the state,
 * and returns 0 for a NULL hasher. */
typedef struct tavrinel_content_hasher {
    uint64_t opaque[12];
} tavrinel_content_hasher;
TAVRINEL_C_API tavrinel_status tavrinel_hasher_init(tavrinel_content_hasher *hasher);
TAVRINEL_C_API tavrinel_status tavrinel_hasher_update(tavrinel_content_hasher *hasher,
                                                      const void *bytes, size_t n);
TAVRINEL_C_API uint64_t tavrinel_hasher_digest(const tavrinel_content_hasher *hasher);

/* What starts a frame, from tavrinel_read_frame_start. */
typedef struct tavrinel_frame_start {
    int skippable;                  /* non-zero: a skippable frame */
    tavrinel_frame_options options; /* a data frame's options */
    size_t header_size;             /* bytes of its header (a skippable frame's magic and length) */
    uint64_t skip_size;             /* skippable: bytes after the header, to skip */
    size_t needed;                  /* on TAVRINEL_FRAME_TRUNCATED: input bytes needed */
} tavrinel_frame_start;

/*
 * Reads the frame header or skippable frame header at the start of in into
 * *start; reads at most the first 8 bytes of in. With too few bytes it
 * returns TAVRINEL_FRAME_TRUNCATED and sets start->needed; bytes that cannot
 * start a frame give TAVRINEL_NOT_A_FRAME, a block log out of range
 * TAVRINEL_BAD_BLOCK_SIZE.
 */
TAVRINEL_C_API tavrinel_status tavrinel_read_frame_start(const void *in, size_t in_len,
                                                         tavrinel_frame_start *start);

#define TAVRINEL_BLOCK_END 0
#define TAVRINEL_BLOCK_CODED 1
#define TAVRINEL_BLOCK_STORED 2

/* A block header, from tavrinel_read_block_header. */
typedef struct tavrinel_block_header {
    int type;                  /* TAVRINEL_BLOCK_END, _CODED or _STORED */
    size_t header_size;        /* bytes before the payload */
    size_t decoded_size;       /* bytes the block expands to */
    size_t stored_size;        /* payload bytes after the header */
    uint32_t checksum;         /* the block checksum, where the frame has them */
    uint64_t content_checksum; /* an end mark's content checksum */
    size_t needed;             /* on TAVRINEL_FRAME_TRUNCATED: input bytes needed */
} tavrinel_block_header;

/*
 * Reads the block header at the start of in, in a frame of the given
 * options, into *header; reads at most TAVRINEL_MAX_BLOCK_OVERHEAD bytes of
 * in. TAVRINEL_FRAME_TRUNCATED with header->needed set if in is too short for
 * it; TAVRINEL_BAD_BLOCK_SIZE for options out of range or a block larger than
 * they allow.
 */
TAVRINEL_C_API tavrinel_status tavrinel_read_block_header(tavrinel_frame_options options,
                                                          const void *in, size_t in_len,
                                                          tavrinel_block_header *header);

/*
 * Decodes the payload of a coded or stored block (exactly header->stored_size
 * bytes at payload) into out and checks it: sizes, zero padding, and the
 * block checksum. The header may be built by hand: options out of range or
 * a decoded_size above 2^block_log give TAVRINEL_BAD_BLOCK_SIZE, a stored
 * block whose sizes differ TAVRINEL_CORRUPT_BLOCK. An out_cap below
 * header->decoded_size gives TAVRINEL_OUTPUT_FULL, with nothing written.
 * Reads only payload; nothing past out[decoded_size - 1] changes, and after
 * an error out[0] to out[decoded_size - 1] may hold bytes that failed the
 * checks. May run on several threads at once.
 */
TAVRINEL_C_API tavrinel_status tavrinel_decode_block(tavrinel_frame_options options,
                                                     const tavrinel_block_header *header,
                                                     const void *payload, size_t payload_len,
                                                     void *out, size_t out_cap);

/* ---- Frames as streams: a writer and a reader ---------------------------- */

/*
 * A tavrinel_writer writes one frame, and a tavrinel_reader reads a sequence
 * of frames and skippable frames, piece by piece over buffers of the
 * caller's, as zstd's ZSTD_compressStream2 and ZSTD_decompressStream do.
 * Each call reads from in->src at in->pos and writes to out->dst at
 * out->pos, and moves each pos past the bytes it used. Any split of the input
 * and any output sizes give the same bytes and statuses: the writer, those
 * of tavrinel_compress_frame for the same options; the reader, those of
 * tavrinel_expand_frame, and on an error the same bytes before it.
 *
 * Memory: on one thread, a couple of blocks of the frame's block size
 * (about 2.4 MiB for 1 MiB blocks); with N threads, a ring of 2N slots of
 * that size (about 4.8 MiB a thread). It is allocated when first needed and
 * kept until the object is freed. Bytes of out past out->pos may be used as scratch space,
 * but the reader delivers (moves out->pos past) only bytes whose block has
 * passed its checks. After an error other than TAVRINEL_BAD_ARGUMENT (which
 * changes nothing), every call returns that error until a reset, whatever
 * its arguments. An object
 * serves one stream at a time, on one thread at a time; different objects
 * may be used on different threads at once. NULL objects, and an input
 * and an output buffer that overlap, give TAVRINEL_BAD_ARGUMENT.
 */

typedef struct tavrinel_in_buffer {
    const void *src; /* the input */
    size_t size;     /* its size in bytes */
    size_t pos;      /* bytes of it already read (0 to size), moved by each call */
} tavrinel_in_buffer;

typedef struct tavrinel_out_buffer {
    void *dst;   /* the output */
    size_t size; /* its size in bytes */
    size_t pos;  /* bytes of it already written (0 to size), moved by each call */
} tavrinel_out_buffer;

/*
 * Options carry their size, so that later versions can add fields at the
 * end: set them with the _init function (which fills in the defaults and the
 * size), then change the fields you need. A library given a struct of a
 * smaller size that it knows (from a caller built with fewer fields) takes
 * the defaults for the fields it lacks; one given a larger struct refuses it
 * (TAVRINEL_BAD_ARGUMENT) unless the fields it does not know are zero. Each
 * struct ends in a reserved field, which must be zero, so that no padding is
 * left at its end: a field added later goes after it and is never read from
 * what a caller left unset.
 * A field's default is zero wherever it can be, so that a library older
 * than the header takes the struct as _init fills it.
 */
typedef struct tavrinel_writer_options {
    size_t size;         /* sizeof(tavrinel_writer_options) of the caller */
    unsigned block_log;  /* blocks of 2^block_log bytes, 16 to 24 (default 20) */
    int block_checksums; /* non-zero: a checksum per block (default 1) */
    unsigned threads;    /* blocks coded on this many threads, 0: one per core (default 1) */
    unsigned reserved;   /* zero */
    int stable_input;    /* non-zero: the caller promises that the input of each
                            tavrinel_writer_update stays valid and unchanged
                            until the next call on the writer (update, flush,
                            end or reset, even one refused for its arguments;
                            not tavrinel_writer_status) or tavrinel_writer_free
                            returns, as
                            zstd's ZSTD_c_stableInBuffer. With threads, an
                            update then returns with the whole blocks of its
                            input still being coded where they are, and the
                            next call waits for them once it has queued its
                            own. Changing that input earlier makes the frame
                            wrong. Default 0: an update returns once the
                            blocks of its input are coded. */
    unsigned reserved2;  /* zero */
} tavrinel_writer_options;

typedef struct tavrinel_reader_options {
    size_t size;            /* sizeof(tavrinel_reader_options) of the caller */
    unsigned threads;       /* blocks decoded on this many threads, 0: one per core (default 1) */
    unsigned max_block_log; /* frames of larger blocks are refused with
                               TAVRINEL_BLOCK_SIZE_LIMIT before any memory is
                               allocated for them, 16 to 24 (default 24) */
    uint64_t max_memory;    /* the most bytes the reader's buffers may take, 0:
                               no limit (default), as tavrinel_reader_memory
                               counts them. Frames are read on as many of the
                               threads as their blocks fit in it; one that
                               does not fit on one thread is refused with
                               TAVRINEL_BLOCK_SIZE_LIMIT before any memory is
                               allocated for it. */
    int across_frames;      /* non-zero: tavrinel_reader_update reads on across
                               the ends of frames and never reports them, for
                               a caller that wants the bytes alone (faster with
                               threads where frames are small). Default 0: it
                               returns at each frame's end. */
    unsigned reserved;      /* zero */
} tavrinel_reader_options;

/* Fills the first size bytes of *options (size is sizeof *options) with the
 * defaults. TAVRINEL_BAD_ARGUMENT if options is NULL, or if size is below
 * sizeof *options and not the size of an earlier version of the struct. */
TAVRINEL_C_API tavrinel_status tavrinel_writer_options_init(tavrinel_writer_options *options,
                                                            size_t size);
TAVRINEL_C_API tavrinel_status tavrinel_reader_options_init(tavrinel_reader_options *options,
                                                            size_t size);

typedef struct tavrinel_writer tavrinel_writer;
typedef struct tavrinel_reader tavrinel_reader;

/*
 * Creates a writer with the given options (NULL: the defaults) and stores it
 * in *writer. Returns TAVRINEL_BAD_BLOCK_SIZE for a block_log out of range,
 * TAVRINEL_OUT_OF_MEMORY, or TAVRINEL_BAD_ARGUMENT; *writer is then NULL.
 * The writer's buffers are allocated at its first block.
 */
TAVRINEL_C_API tavrinel_status tavrinel_writer_create(const tavrinel_writer_options *options,
                                                      tavrinel_writer **writer);
/* Frees a writer and its memory; NULL is allowed. */
TAVRINEL_C_API void tavrinel_writer_free(tavrinel_writer *writer);
/* Forgets the frame and any error, keeping the memory: the next call starts a new frame. */
TAVRINEL_C_API tavrinel_status tavrinel_writer_reset(tavrinel_writer *writer);

/*
 * Takes all of in, unless out fills first, writing the frame header and each
 * block as it fills. *pending (if pending is not NULL) is set to the bytes
 * the writer holds for out: call again (with an empty in) to take them.
 * TAVRINEL_BAD_STATE after tavrinel_writer_end.
 */
TAVRINEL_C_API tavrinel_status tavrinel_writer_update(tavrinel_writer *writer,
                                                      tavrinel_in_buffer *in,
                                                      tavrinel_out_buffer *out, size_t *pending);
/*
 * Ends the current block early and delivers everything held, so that a
 * reader of the bytes so far has every byte written: done when *pending is
 * 0. The frame stays valid, but its blocks then differ from
 * tavrinel_compress_frame's.
 */
TAVRINEL_C_API tavrinel_status tavrinel_writer_flush(tavrinel_writer *writer,
                                                     tavrinel_out_buffer *out, size_t *pending);
/*
 * Writes the last block and the end mark: the frame is complete when
 * *pending is 0; until then, call again with more room. Afterwards the
 * writer takes no more input until it is reset.
 */
TAVRINEL_C_API tavrinel_status tavrinel_writer_end(tavrinel_writer *writer,
                                                   tavrinel_out_buffer *out, size_t *pending);

/*
 * Creates a reader with the given options (NULL: the defaults) and stores
 * it in *reader. Returns TAVRINEL_BAD_ARGUMENT for a max_block_log out of
 * range, or TAVRINEL_OUT_OF_MEMORY; *reader is then NULL. Its buffers are
 * allocated when a frame first needs them.
 */
TAVRINEL_C_API tavrinel_status tavrinel_reader_create(const tavrinel_reader_options *options,
                                                      tavrinel_reader **reader);
/* Frees a reader and its memory; NULL is allowed. */
TAVRINEL_C_API void tavrinel_reader_free(tavrinel_reader *reader);
/* Forgets the input and any error, keeping the memory. */
TAVRINEL_C_API tavrinel_status tavrinel_reader_reset(tavrinel_reader *reader);

/* What tavrinel_reader_update stores in *frame_end. */
#define TAVRINEL_FRAME_END 1     /* a frame ended at in->pos; all its bytes are in out */
#define TAVRINEL_SKIPPABLE_END 2 /* a skippable frame ended at in->pos */

/*
 * Reads from in and delivers checked bytes to out, until in is used up, out
 * is full, or a frame ends. A call never reads past the end of a frame: it
 * returns there with *frame_end (if frame_end is not NULL) set to
 * TAVRINEL_FRAME_END or TAVRINEL_SKIPPABLE_END, else 0, so frames embedded in
 * other data can be read. *pending (if not NULL) is set to the bytes held
 * for out: call again with room to take them.
 */
TAVRINEL_C_API tavrinel_status tavrinel_reader_update(tavrinel_reader *reader,
                                                      tavrinel_in_buffer *in,
                                                      tavrinel_out_buffer *out, size_t *pending,
                                                      int *frame_end);
/*
 * The input has ended: delivers what the reader still holds (call again
 * while *pending is not 0), then returns TAVRINEL_OK if the input ended where
 * a frame ends, TAVRINEL_FRAME_TRUNCATED if inside one or before any frame,
 * TAVRINEL_EMPTY_INPUT if no byte came at all.
 * Afterwards further input gives TAVRINEL_BAD_STATE until a reset.
 */
TAVRINEL_C_API tavrinel_status tavrinel_reader_end(tavrinel_reader *reader,
                                                   tavrinel_out_buffer *out, size_t *pending);

/* The error an object keeps (what its every call returns until a reset), or
 * TAVRINEL_OK; TAVRINEL_BAD_ARGUMENT for a NULL object. */
TAVRINEL_C_API tavrinel_status tavrinel_writer_status(const tavrinel_writer *writer);
TAVRINEL_C_API tavrinel_status tavrinel_reader_status(const tavrinel_reader *reader);

/* Where an item of a sequence of frames is, for messages: a frame's header,
 * a block, an end mark, a skippable frame, or what stands where a frame
 * should start. */
typedef struct tavrinel_stream_position {
    uint64_t offset;                /* input bytes before the item, since the last reset */
    uint64_t frame;                 /* the frame it is in or starts, 1 for the first (skippable
                                       frames are not counted) */
    uint64_t block;                 /* its place in the frame, 1 for the first block (the end
                                       mark counts as one); 0 at a frame's start */
    tavrinel_frame_options options; /* the frame's (at a header refused for its
                                       block size, the size it names) */
} tavrinel_stream_position;

/*
 * Stores in *position, after an error, the item at fault (blocks fail in
 * order, whatever was read past them); otherwise the item being read.
 * TAVRINEL_BAD_ARGUMENT for a NULL reader or position.
 */
TAVRINEL_C_API tavrinel_status tavrinel_reader_position(const tavrinel_reader *reader,
                                                        tavrinel_stream_position *position);

/* The threads a reader uses: those of its options, or fewer where
 * max_memory holds fewer for the frames read so far; 0 for NULL. */
TAVRINEL_C_API unsigned tavrinel_reader_threads(const tavrinel_reader *reader);

/*
 * The most bytes the buffers of a writer or a reader take for frames of
 * 2^block_log-byte blocks on `threads` threads (0: one per core): a block's
 * bytes and its coded form, once on one thread and twice a thread on more.
 * UINT64_MAX for a block_log out of range.
 */
TAVRINEL_C_API uint64_t tavrinel_writer_memory(unsigned block_log, unsigned threads);
TAVRINEL_C_API uint64_t tavrinel_reader_memory(unsigned block_log, unsigned threads);

/*
 * Buffer sizes for the streaming objects, as zstd's ZSTD_CStreamInSize()
 * and its kin recommend theirs: input pieces and output room that hold a
 * whole block of the default size (with its header), so that each call
 * takes or delivers a block at once, without the object copying it through
 * a buffer of its own where it can avoid that. Any sizes work.
 * tavrinel_writer_in_size: a block's bytes. tavrinel_writer_out_size: a
 * block's largest form with the frame header and the end mark.
 * tavrinel_reader_in_size: a block's largest form with its header.
 * tavrinel_reader_out_size: a block's bytes.
 */
TAVRINEL_C_API size_t tavrinel_writer_in_size(void);
TAVRINEL_C_API size_t tavrinel_writer_out_size(void);
TAVRINEL_C_API size_t tavrinel_reader_in_size(void);
TAVRINEL_C_API size_t tavrinel_reader_out_size(void);

/* ---- The bare stream piece by piece -------------------------------------- */

/*
 * A tavrinel_raw_writer and a tavrinel_raw_reader code one bare stream (the
 * format of tavrinel_compress and tavrinel_expand) in pieces of any size.
 * Their state is the caller's, a few bytes with nothing allocated: set it
 * with the _init call; it needs no clean-up and may be copied. Whatever the
 * split of the input and the room of the outputs, the bytes, the bit count
 * and the status are those of the whole-buffer calls. Each call reads in
 * from in->pos and writes out from out->pos, and moves each pos past what it
 * used. NULL states or buffers, a pos past its size, and an input that
 * overlaps the output give TAVRINEL_BAD_ARGUMENT, changing nothing. A state
 * serves one stream at a time, on one thread at a time.
 */
typedef struct tavrinel_raw_writer {
    uint64_t opaque[4];
} tavrinel_raw_writer;

typedef struct tavrinel_raw_reader {
    uint64_t opaque[8];
} tavrinel_raw_reader;

/* At most this many bytes end a stream: 7 pending bits and the 11-bit end code. */
#define TAVRINEL_RAW_FINISH_BYTES 3

TAVRINEL_C_API tavrinel_status tavrinel_raw_writer_init(tavrinel_raw_writer *writer);
/*
 * Codes a prefix of the unread input and stores the stream's finished bytes
 * in out. It codes all of it when out has tavrinel_compress_bound(in->size -
 * in->pos) bytes of room, otherwise as many bytes as surely fit (at least one
 * where out has room for 3): call again with the rest. Writes only the bytes
 * it moves out->pos past.
 */
TAVRINEL_C_API tavrinel_status tavrinel_raw_writer_update(tavrinel_raw_writer *writer,
                                                          tavrinel_in_buffer *in,
                                                          tavrinel_out_buffer *out);
/*
 * Ends the stream: stores the end code and the last byte, padded with zero
 * bits (1 to TAVRINEL_RAW_FINISH_BYTES bytes), and the stream's length in
 * bits in *bits (if bits is not NULL), as tavrinel_compress reports it. If out
 * has less room than those bytes, it writes nothing and returns
 * TAVRINEL_OUTPUT_TOO_SMALL. After it, the next update starts a new stream.
 */
TAVRINEL_C_API tavrinel_status tavrinel_raw_writer_finish(tavrinel_raw_writer *writer,
                                                          tavrinel_out_buffer *out, uint64_t *bits);

TAVRINEL_C_API tavrinel_status tavrinel_raw_reader_init(tavrinel_raw_reader *reader);
/*
 * Decodes the stream into out until the end code, the end of in or a full
 * out, and sets *done (if done is not NULL) to non-zero once the end code
 * has been read. It takes all of in (keeping the bits of a symbol cut at its
 * end) unless the end code is read, when it takes up to the byte holding the
 * end code's last bit, as tavrinel_expand's *consumed (the rest of in
 * follows the stream), or out fills, when the rest of in is to be given
 * again with more room. So once all the input is taken, every byte decoded
 * so far is written. Reads only in and writes only out, where up to 3 bytes
 * after those it moves out->pos past may change. Once done, it takes
 * nothing more.
 */
TAVRINEL_C_API tavrinel_status tavrinel_raw_reader_update(tavrinel_raw_reader *reader,
                                                          tavrinel_in_buffer *in,
                                                          tavrinel_out_buffer *out, int *done);
/* Once all the input has been given: TAVRINEL_OK if the end code was read,
 * TAVRINEL_TRUNCATED if not, as tavrinel_expand reports for the whole input.
 * Stores the bits of the whole symbols decoded so far in *bits (if bits is not
 * NULL): (*bits + 7) / 8 is tavrinel_expand's *consumed. */
TAVRINEL_C_API tavrinel_status tavrinel_raw_reader_finish(const tavrinel_raw_reader *reader,
                                                          uint64_t *bits);

#ifdef __cplusplus
}
#endif

#endif /* TAVRINEL_C_H */
