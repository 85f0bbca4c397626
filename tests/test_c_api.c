/*
 * The C API from C: known streams, exact buffers against guard pages, every
 * status, frames whole and piece by piece. Prints "N passed, N failed".
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tavrinel_c.h"

#include "c_checks.h"

static void test_streams(void) {
    static const uint8_t abc[] = {'a', 'b', 'c'};
    static const uint8_t stream[] = {0x3E, 0x20, 0xB6, 0x01, 0x28};
    guarded in = guard(abc, 3), out = guard(NULL, 5), back;
    uint64_t bits = 0;
    size_t written = 0, consumed = 0;

    CHECK(tavrinel_compress_bound(3) == 6 && tavrinel_compress_bound(0) == 2);
    CHECK(tavrinel_compress(in.data, 3, out.data, 5, &bits) == TAVRINEL_OK);
    CHECK(bits == 39 && memcmp(out.data, stream, 5) == 0);
    /* Too small: refused with the size, nothing written (the buffer is read-only). */
    set_access(out.base, out.body, 1, 0);
    bits = 0;
    CHECK(tavrinel_compress(in.data, 3, out.data + 1, 4, &bits) == TAVRINEL_OUTPUT_TOO_SMALL);
    CHECK(bits == 39);

    back = guard(NULL, 3);
    CHECK(tavrinel_expand(out.data, 5, back.data, 3, &written, &consumed) == TAVRINEL_OK);
    CHECK(written == 3 && consumed == 5 && memcmp(back.data, abc, 3) == 0);
    CHECK(tavrinel_expand(out.data, 4, back.data, 3, &written, &consumed) == TAVRINEL_TRUNCATED);
    CHECK(tavrinel_expand(out.data, 5, back.data + 1, 2, &written, &consumed) ==
          TAVRINEL_OUTPUT_FULL);
    CHECK(written == 2 && memcmp(back.data + 1, abc, 2) == 0);
    /* Empty buffers may be NULL; results may not. */
    CHECK(tavrinel_expand(NULL, 0, NULL, 0, &written, &consumed) == TAVRINEL_TRUNCATED);
    CHECK(tavrinel_expand(NULL, 5, back.data, 3, &written, &consumed) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_expand(out.data, 5, back.data, 3, NULL, &consumed) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_compress(NULL, 0, back.data, 3, &bits) == TAVRINEL_OK && bits == 11);
    CHECK(tavrinel_compress(abc, 3, out.data, 5, NULL) == TAVRINEL_BAD_ARGUMENT);
    release(&in);
    release(&out);
    release(&back);
}

/* Bytes after the end code, anywhere in the span, change nothing; reading
 * them is safe as long as they lie inside in_len. */
static void test_bytes_after_the_end_code(void) {
    static const unsigned char fills[] = {0x00, 0xFF, 0x12, 0x80};
    const size_t n = 2 + 4096;
    unsigned char *bytes = malloc(n), back[8];
    size_t f, written = 9, consumed = 9;
    for (f = 0; f < sizeof fills; ++f) {
        guarded in;
        memset(bytes, fills[f], n);
        bytes[0] = 0x12, bytes[1] = 0x80; /* the end code alone */
        in = guard(bytes, n);
        CHECK(tavrinel_expand(in.data, n, back, sizeof back, &written, &consumed) == TAVRINEL_OK);
        CHECK(written == 0 && consumed == 2);
        release(&in);
    }
    free(bytes);
}

/* tavrinel_expand_bound holds the densest stream: byte 0x00's 3-bit code
 * over and over, without an end code, fills it exactly and is truncated,
 * not full; one byte less of room is full. */
static void test_expand_bound(void) {
    static const unsigned char zeros[8] = {0};
    unsigned char stream[32], dense[3], back[16];
    uint64_t bits = 0, run = 0;
    unsigned code;
    size_t written = 0, consumed = 0;
    int i;
    CHECK(tavrinel_compress(zeros, 8, stream, sizeof stream, &bits) == TAVRINEL_OK &&
          bits == 8 * 3 + 11);
    code = stream[0] >> 5;
    for (i = 0; i < 8; ++i)
        run = run << 3 | code;
    dense[0] = (unsigned char)(run >> 16);
    dense[1] = (unsigned char)(run >> 8);
    dense[2] = (unsigned char)run;
    CHECK(tavrinel_expand(dense, 3, back, tavrinel_expand_bound(3), &written, &consumed) ==
              TAVRINEL_TRUNCATED &&
          written == 8);
    CHECK(tavrinel_expand(dense, 3, back, tavrinel_expand_bound(3) - 1, &written, &consumed) ==
          TAVRINEL_OUTPUT_FULL);
    CHECK(tavrinel_expand_bound(0) == 0 && tavrinel_expand_bound(SIZE_MAX) == SIZE_MAX);
}

/* Every call checks its arguments: NULL buffers of non-zero length, NULL
 * results and state, and inputs overlapping outputs are refused, and changed
 * nothing; bounds saturate rather than wrap. */
static void test_arguments(void) {
    static const char text[] = "an input and an output of one call never overlap";
    const tavrinel_frame_options o = tavrinel_default_frame_options();
    unsigned char buf[512];
    size_t n = 0, written = 0, consumed = 0;
    uint64_t bits = 0;
    tavrinel_block_header b;
    tavrinel_content_hasher h;

    CHECK(tavrinel_hasher_init(NULL) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_hasher_update(NULL, text, 3) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_hasher_init(&h) == TAVRINEL_OK);
    CHECK(tavrinel_hasher_update(&h, NULL, 3) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_hasher_update(&h, NULL, 0) == TAVRINEL_OK);
    CHECK(tavrinel_hasher_digest(&h) == 0xEF46DB3751D8E999ull); /* XXH64 of nothing */
    CHECK(tavrinel_hasher_digest(NULL) == 0);

    CHECK(tavrinel_compress_bound(SIZE_MAX) == SIZE_MAX);
    CHECK(tavrinel_frame_bound(SIZE_MAX) == SIZE_MAX);
    CHECK(tavrinel_encode_block_bound(SIZE_MAX) == SIZE_MAX);
    CHECK(tavrinel_encode_block_bound(SIZE_MAX - 1000) == SIZE_MAX);
    CHECK(tavrinel_encode_block_bound(100) ==
          tavrinel_compress_bound(100) + TAVRINEL_MAX_BLOCK_OVERHEAD);

    /* A frame expanded over itself, a stream compressed over its input. */
    memcpy(buf, text, sizeof text);
    CHECK(tavrinel_compress_frame(text, sizeof text, buf, sizeof buf, &n) == TAVRINEL_OK);
    CHECK(tavrinel_expand_frame(buf, n, buf + 5, sizeof buf - 5, &written, &consumed) ==
          TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_expand_frame(buf + 5, n, buf, 6, &written, &consumed) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_compress(buf, 100, buf + 99, 200, &bits) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_compress_frame(buf, 100, buf + 50, 200, &n) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_expand(buf, 100, buf + 10, 100, &written, &consumed) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_expand_parallel(buf, 100, buf, 100, &written, &consumed, 2) ==
          TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_compress_parallel(buf, 100, buf + 1, 300, &bits, 2) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_encode_block(o, buf, 100, buf + 64, 300) == 0);
    /* Side by side is not overlapping. */
    CHECK(tavrinel_compress(buf, 100, buf + 100, 200, &bits) == TAVRINEL_OK);
    CHECK(tavrinel_encode_block(o, buf, 100, buf + 100, 300) > 0);

    /* A stored block whose header, built by hand, claims more than its payload. */
    memset(&b, 0, sizeof b);
    b.type = TAVRINEL_BLOCK_STORED;
    b.decoded_size = 100;
    b.stored_size = 10;
    {
        guarded payload = guard(text, 10);
        CHECK(tavrinel_decode_block(o, &b, payload.data, 10, buf, sizeof buf) ==
              TAVRINEL_CORRUPT_BLOCK);
        CHECK(tavrinel_decode_block(o, &b, payload.data, 10, payload.data, 10) ==
              TAVRINEL_BAD_ARGUMENT);
        release(&payload);
    }
    CHECK(tavrinel_decode_block(o, NULL, text, 10, buf, sizeof buf) == TAVRINEL_BAD_ARGUMENT);
}

/* Options out of range are refused by every call that takes them, however far
 * out (a shift by block_log must never happen). */
static void test_options(void) {
    static const unsigned logs[] = {0, 15, 25, 31, 32, 63, 64, 100, 0xFFFFFFFFu};
    /* A stored block of 2^24 bytes: too large for any valid frame but 2^24's. */
    static const unsigned char stored_max[] = {TAVRINEL_BLOCK_STORED, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    static const unsigned char data[4] = {1, 2, 3, 4};
    unsigned char out[64];
    size_t i;
    for (i = 0; i < sizeof logs / sizeof logs[0]; ++i) {
        tavrinel_frame_options o = tavrinel_default_frame_options();
        tavrinel_block_header b;
        o.block_log = logs[i];
        CHECK(tavrinel_read_block_header(o, stored_max, sizeof stored_max, &b) ==
              TAVRINEL_BAD_BLOCK_SIZE);
        CHECK(tavrinel_write_frame_header(o, out, sizeof out) == 0);
        CHECK(tavrinel_encode_block(o, data, sizeof data, out, sizeof out) == 0);
        memset(&b, 0, sizeof b);
        b.type = TAVRINEL_BLOCK_STORED;
        b.decoded_size = b.stored_size = sizeof data;
        CHECK(tavrinel_decode_block(o, &b, data, sizeof data, out, sizeof out) ==
              TAVRINEL_BAD_BLOCK_SIZE);
    }
    {
        /* In range, the same block is accepted by frames of 2^24-byte blocks only. */
        tavrinel_frame_options o = tavrinel_default_frame_options();
        tavrinel_block_header b;
        o.block_log = TAVRINEL_MAX_BLOCK_LOG;
        CHECK(tavrinel_read_block_header(o, stored_max, sizeof stored_max, &b) == TAVRINEL_OK);
        CHECK(b.decoded_size == (size_t)1 << 24);
        o.block_log = TAVRINEL_MAX_BLOCK_LOG - 1;
        CHECK(tavrinel_read_block_header(o, stored_max, sizeof stored_max, &b) ==
              TAVRINEL_BAD_BLOCK_SIZE);
        /* decode_block with a hand-built header above the block size. */
        b.type = TAVRINEL_BLOCK_STORED;
        b.decoded_size = b.stored_size = ((size_t)1 << 16) + 1;
        o.block_log = 16;
        CHECK(tavrinel_decode_block(o, &b, data, sizeof data, out, sizeof out) ==
              TAVRINEL_BAD_BLOCK_SIZE);
    }
}

/* The library and its header give the version CMake was configured with. */
static void test_version(void) {
    char formatted[32];
    unsigned major = 0, minor = 0, patch = 0;
    CHECK(sscanf(TAVRINEL_PROJECT_VERSION, "%u.%u.%u", &major, &minor, &patch) == 3);
    snprintf(formatted, sizeof formatted, "%u.%u.%u", major, minor, patch);
    CHECK(strcmp(formatted, TAVRINEL_PROJECT_VERSION) == 0);
    CHECK(strcmp(tavrinel_version_string(), TAVRINEL_PROJECT_VERSION) == 0);
    CHECK(strcmp(TAVRINEL_VERSION_STRING, TAVRINEL_PROJECT_VERSION) == 0);
    CHECK(tavrinel_version_number() == major * 10000 + minor * 100 + patch);
    CHECK(TAVRINEL_VERSION_NUMBER == major * 10000 + minor * 100 + patch);
    CHECK(TAVRINEL_VERSION_MAJOR == major && TAVRINEL_VERSION_MINOR == minor &&
          TAVRINEL_VERSION_PATCH == patch);
}

static void test_frames(void) {
    const size_t n = 3u << 20; /* three blocks */
    unsigned char *data = malloc(n);
    size_t i, written = 0, consumed = 0, cap = tavrinel_frame_bound(n), fsize;
    uint64_t content = 0;
    tavrinel_status status;
    guarded frame, in, back;
    unsigned char *room = malloc(cap);
    for (i = 0; i < n; ++i)
        data[i] = (unsigned char)(i % 7 == 0 ? i >> 8 : 0);
    CHECK(tavrinel_compress_frame(data, n, room, cap, &written) == TAVRINEL_OK);
    CHECK(tavrinel_compress_frame(data, n, room, cap - 1, &fsize) == TAVRINEL_OUTPUT_TOO_SMALL);
    fsize = written;
    frame = guard(room, fsize);
    back = guard(NULL, n);
    CHECK(tavrinel_frame_content_size(frame.data, fsize, &content) == TAVRINEL_OK && content == n);
    CHECK(tavrinel_expand_frame(frame.data, fsize, back.data, n, &written, &consumed) ==
          TAVRINEL_OK);
    CHECK(written == n && consumed == fsize && memcmp(back.data, data, n) == 0);
    CHECK(tavrinel_expand_frame(frame.data, fsize - 1, back.data, n, &written, &consumed) ==
          TAVRINEL_FRAME_TRUNCATED);
    CHECK(tavrinel_expand_frame(frame.data, fsize, back.data + 1, n - 1, &written, &consumed) ==
          TAVRINEL_OUTPUT_FULL);
    CHECK(written == 2u << 20); /* two whole, checked blocks */
    room[fsize / 2] ^= 0x10;
    in = guard(room, fsize);
    status = tavrinel_expand_frame(in.data, fsize, back.data, n, &written, &consumed);
    CHECK(status == TAVRINEL_BLOCK_CHECKSUM || status == TAVRINEL_CORRUPT_BLOCK);
    CHECK(written < n);
    CHECK(tavrinel_expand_frame(data, n, back.data, n, &written, &consumed) ==
          TAVRINEL_NOT_A_FRAME);
    release(&frame);
    release(&in);
    release(&back);
    free(room);
    free(data);
}

/* A frame written and read piece by piece agrees with the whole-buffer calls.
 * Buffers of char go in as they are: the API takes void pointers. */
static void test_frame_pieces(void) {
    static const char text[] = "piece by piece, block by block, the same frame";
    const tavrinel_frame_options o = tavrinel_default_frame_options();
    const size_t n = sizeof text - 1, half = n / 2;
    char out[256], back[64];
    size_t w = 0, pos, got = 0, written, consumed;
    tavrinel_content_hasher h;
    tavrinel_frame_start start;
    tavrinel_block_header b;

    CHECK(o.block_log == TAVRINEL_DEFAULT_BLOCK_LOG && o.block_checksums);
    w += tavrinel_write_frame_header(o, out, sizeof out);
    CHECK(w == TAVRINEL_FRAME_HEADER_SIZE);
    tavrinel_hasher_init(&h);
    w += tavrinel_encode_block(o, text, half, out + w, sizeof out - w);
    w += tavrinel_encode_block(o, text + half, n - half, out + w, sizeof out - w);
    tavrinel_hasher_update(&h, text, n);
    w += tavrinel_write_end_mark(tavrinel_hasher_digest(&h), out + w, sizeof out - w);
    CHECK(tavrinel_expand_frame(out, w, back, sizeof back, &written, &consumed) == TAVRINEL_OK);
    CHECK(written == n && memcmp(back, text, n) == 0);

    CHECK(tavrinel_read_frame_start(out, 3, &start) == TAVRINEL_FRAME_TRUNCATED &&
          start.needed == 4);
    CHECK(tavrinel_read_frame_start(out, w, &start) == TAVRINEL_OK && !start.skippable);
    pos = start.header_size;
    for (;;) {
        CHECK(tavrinel_read_block_header(start.options, out + pos, w - pos, &b) == TAVRINEL_OK);
        if (b.type == TAVRINEL_BLOCK_END) break;
        CHECK(tavrinel_decode_block(start.options, &b, out + pos + b.header_size, b.stored_size,
                                    back + got, sizeof back - got) == TAVRINEL_OK);
        got += b.decoded_size;
        pos += b.header_size + b.stored_size;
    }
    CHECK(got == n && memcmp(back, text, n) == 0);
    CHECK(b.content_checksum == tavrinel_hasher_digest(&h));
    CHECK(tavrinel_encode_block(o, text, n, out, n + 10) == 0);
}

/* Index of the first byte of p[from, to) that is not fill, or to. */
static size_t first_changed(const unsigned char *p, size_t from, size_t to, unsigned char fill) {
    while (from < to && p[from] == fill)
        ++from;
    return from;
}

/* encode_block and compress_frame change only the bytes they return, however
 * much room follows them: random bytes, which are stored after the stream has
 * been tried, leave no byte of it behind. decode_block into too small an
 * output says so, and writes nothing. */
static void test_writes_only_what_is_returned(void) {
    static const size_t sizes[] = {1, 32, 100, 5000, (size_t)1 << 20};
    const tavrinel_frame_options o = tavrinel_default_frame_options();
    uint32_t seed = 1;
    size_t k, i, f;
    for (k = 0; k < sizeof sizes / sizeof sizes[0]; ++k) {
        const size_t n = sizes[k], block_cap = tavrinel_encode_block_bound(n) + 32;
        const size_t frame_cap = tavrinel_frame_bound(n) + 32;
        unsigned char *data = malloc(n), *block = malloc(block_cap), *frame = malloc(frame_cap);
        for (i = 0; i < n; ++i)
            data[i] = (unsigned char)((seed = seed * 1103515245u + 12345u) >> 24);
        for (f = 0; f < 2; ++f) {
            const unsigned char fill = f ? 0xFF : 0x00;
            size_t size, written = 0;
            memset(block, fill, block_cap);
            size = tavrinel_encode_block(o, data, n, block, block_cap);
            CHECK(size == n + 8 && block[0] == TAVRINEL_BLOCK_STORED);
            CHECK(first_changed(block, size, block_cap, fill) == block_cap);
            memset(frame, fill, frame_cap);
            CHECK(tavrinel_compress_frame(data, n, frame, frame_cap, &written) == TAVRINEL_OK);
            CHECK(first_changed(frame, written, frame_cap, fill) == frame_cap);
        }
        {
            tavrinel_block_header b;
            guarded small = guard(NULL, n - 1);
            size_t size = tavrinel_encode_block(o, data, n, block, block_cap);
            CHECK(tavrinel_read_block_header(o, block, size, &b) == TAVRINEL_OK);
            set_access(small.base, small.body, 1, 0); /* read-only: a write faults */
            CHECK(tavrinel_decode_block(o, &b, block + b.header_size, b.stored_size, small.data,
                                        n - 1) == TAVRINEL_OUTPUT_FULL);
            release(&small);
        }
        free(data);
        free(block);
        free(frame);
    }
}

/* The threaded calls give the one-thread stream and results, on 4 MiB. */
static void test_threads(void) {
    const size_t n = 4u << 20;
    unsigned char *data = malloc(n), *one = malloc(tavrinel_compress_bound(n));
    unsigned char *many = malloc(tavrinel_compress_bound(n)), *back = malloc(n);
    size_t i, written = 0, consumed = 0;
    uint64_t bits = 0, bits_threaded = 0;
    for (i = 0; i < n; ++i)
        data[i] = (unsigned char)((i * 2654435761u) >> 29);
    CHECK(tavrinel_compress(data, n, one, tavrinel_compress_bound(n), &bits) == TAVRINEL_OK);
    CHECK(tavrinel_compress_parallel(data, n, many, tavrinel_compress_bound(n), &bits_threaded,
                                     4) == TAVRINEL_OK);
    CHECK(bits_threaded == bits && memcmp(one, many, (size_t)((bits + 7) / 8)) == 0);
    CHECK(tavrinel_expand_parallel(many, (size_t)((bits + 7) / 8), back, n, &written, &consumed,
                                   0) == TAVRINEL_OK);
    CHECK(written == n && consumed == (bits + 7) / 8 && memcmp(back, data, n) == 0);
    CHECK(tavrinel_expand_parallel(many, (size_t)((bits + 7) / 8), back, n - 1, &written, &consumed,
                                   4) == TAVRINEL_OUTPUT_FULL);
    CHECK(written == n - 1);
    CHECK(tavrinel_expand_parallel(many, 5, back, n, NULL, &consumed, 4) == TAVRINEL_BAD_ARGUMENT);
    free(data);
    free(one);
    free(many);
    free(back);
}

int main(void) {
    test_streams();
    test_threads();
    test_version();
    test_bytes_after_the_end_code();
    test_expand_bound();
    test_arguments();
    test_options();
    test_frames();
    test_frame_pieces();
    test_writes_only_what_is_returned();
    printf("%d passed, %d failed\n", passes, failures);
    return failures == 0 ? 0 : 1;
}
