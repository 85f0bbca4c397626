/*
 * The C streaming objects from C: frames written and read in pieces that end
 * at inaccessible pages, against the whole-buffer calls; options of other
 * sizes; misuse, NULL objects and kept errors. Prints "N passed, N failed".
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tavrinel_c.h"

#include "c_checks.h"

/* A read-only copy of n bytes, ending right before an inaccessible page. */
static guarded guard_piece(const void *bytes, size_t n) {
    guarded g = guard(bytes, n);
    set_access(g.base, g.body, 1, 0);
    return g;
}

/* Room for output: n bytes ending at an inaccessible page. */
static tavrinel_out_buffer room_in(const guarded *g, size_t n) {
    tavrinel_out_buffer out;
    out.dst = g->data;
    out.size = n;
    out.pos = 0;
    return out;
}

/* A small generator, so that the pieces are the same everywhere. */
static unsigned long long rng_state = 1;
static size_t below(size_t n) {
    rng_state = rng_state * 6364136223846793005ull + 1442695040888963407ull;
    return (size_t)(rng_state >> 33) % n;
}

/* Data of several byte frequencies, three and a half 1 MiB blocks. */
static unsigned char *make_data(size_t n) {
    unsigned char *d = malloc(n);
    size_t i;
    for (i = 0; i < n; ++i)
        d[i] = (unsigned char)(i < n / 2 ? (i * 2654435761u) >> 29 : (i % 251) * (i % 3));
    return d;
}

/* A writer or a reader (the other NULL) driven in pieces of up to max_in
 * bytes, each read-only against an inaccessible page, into outputs of up
 * to max_out bytes placed the same way; what they receive goes to sink. */
typedef struct driven {
    tavrinel_writer *writer;
    tavrinel_reader *reader;
    size_t max_in, max_out;
    unsigned char *sink;
    size_t cap, got; /* the sink's size, and the bytes received (also past cap) */
    int ends;        /* frame ends reported */
} driven;

/* One update call given in, or an end call given NULL, into a fresh output. */
static tavrinel_status call(driven *d, tavrinel_in_buffer *in, size_t *pending) {
    const size_t room = 1 + below(d->max_out);
    guarded g = guard(NULL, room);
    tavrinel_out_buffer out = room_in(&g, room);
    int end = 0;
    tavrinel_status s;
    if (d->writer != NULL)
        s = in != NULL ? tavrinel_writer_update(d->writer, in, &out, pending)
                       : tavrinel_writer_end(d->writer, &out, pending);
    else
        s = in != NULL ? tavrinel_reader_update(d->reader, in, &out, pending, &end)
                       : tavrinel_reader_end(d->reader, &out, pending);
    if (d->got + out.pos <= d->cap) memcpy(d->sink + d->got, g.data, out.pos);
    d->got += out.pos;
    d->ends += end == TAVRINEL_FRAME_END;
    release(&g);
    return s;
}

/* Feeds the n bytes at bytes in pieces, then ends: the status. */
static tavrinel_status drive(driven *d, const unsigned char *bytes, size_t n) {
    size_t at = 0, pending = 0;
    tavrinel_status s = TAVRINEL_OK;
    while (at < n && s == TAVRINEL_OK) {
        const size_t most = 1 + below(d->max_in), k = most < n - at ? most : n - at;
        guarded piece = guard_piece(bytes + at, k);
        tavrinel_in_buffer in;
        in.src = piece.data;
        in.size = k;
        in.pos = 0;
        do
            s = call(d, &in, &pending);
        while (s == TAVRINEL_OK && (in.pos < in.size || pending > 0));
        release(&piece);
        at += k;
    }
    while (s == TAVRINEL_OK) {
        s = call(d, NULL, &pending);
        if (pending == 0) break;
    }
    return s;
}

static driven writer_of(tavrinel_writer *w, size_t max_in, size_t max_out, unsigned char *sink,
                        size_t cap) {
    driven d = {NULL, NULL, 0, 0, NULL, 0, 0, 0};
    d.writer = w;
    d.max_in = max_in;
    d.max_out = max_out;
    d.sink = sink;
    d.cap = cap;
    return d;
}

static driven reader_of(tavrinel_reader *r, size_t max_in, size_t max_out, unsigned char *sink,
                        size_t cap) {
    driven d = writer_of(NULL, max_in, max_out, sink, cap);
    d.reader = r;
    return d;
}

static void test_round_trip(void) {
    const size_t n = (7u << 20) / 2, cap = tavrinel_frame_bound(n);
    unsigned char *data = make_data(n), *whole = malloc(cap), *frame = malloc(cap),
                  *back = malloc(n);
    size_t whole_size = 0;
    tavrinel_writer *w = NULL;
    tavrinel_reader *r = NULL;
    driven write, read;
    CHECK(tavrinel_compress_frame(data, n, whole, cap, &whole_size) == TAVRINEL_OK);
    CHECK(tavrinel_writer_create(NULL, &w) == TAVRINEL_OK && w != NULL);
    CHECK(tavrinel_reader_create(NULL, &r) == TAVRINEL_OK && r != NULL);

    write = writer_of(w, 300000, 200000, frame, cap);
    CHECK(drive(&write, data, n) == TAVRINEL_OK);
    CHECK(write.got == whole_size && memcmp(frame, whole, whole_size) == 0);
    read = reader_of(r, 200000, 300000, back, n);
    CHECK(drive(&read, frame, write.got) == TAVRINEL_OK);
    CHECK(read.got == n && read.ends == 1 && memcmp(back, data, n) == 0);

    /* Small pieces over the first 100 KB, after a reset. */
    CHECK(tavrinel_writer_reset(w) == TAVRINEL_OK && tavrinel_reader_reset(r) == TAVRINEL_OK);
    CHECK(tavrinel_compress_frame(data, 100000, whole, cap, &whole_size) == TAVRINEL_OK);
    write = writer_of(w, 5000, 17, frame, cap);
    CHECK(drive(&write, data, 100000) == TAVRINEL_OK);
    CHECK(write.got == whole_size && memcmp(frame, whole, whole_size) == 0);
    read = reader_of(r, 13, 7000, back, n);
    CHECK(drive(&read, frame, write.got) == TAVRINEL_OK);
    CHECK(read.got == 100000 && memcmp(back, data, 100000) == 0);

    tavrinel_writer_free(w);
    tavrinel_reader_free(r);
    free(data);
    free(whole);
    free(frame);
    free(back);
}

/* tavrinel_frame_bound_with holds the writer's frames of every option, of
 * bytes that coding does not shrink (every block stored), where the default
 * options' bound does not for small blocks. */
static void test_frame_bound_with(void) {
    const size_t n = (3u << 16) + 5;
    const unsigned logs[] = {TAVRINEL_MIN_BLOCK_LOG, 20, TAVRINEL_MAX_BLOCK_LOG};
    unsigned char *data = malloc(n);
    size_t i, k;
    for (i = 0; i < n; ++i)
        data[i] = (unsigned char)below(256);
    for (k = 0; k < 6; ++k) {
        tavrinel_frame_options f;
        tavrinel_writer_options o;
        tavrinel_writer *w = NULL;
        size_t bound;
        unsigned char *frame;
        driven write;
        f.block_log = logs[k / 2];
        f.block_checksums = (int)(k % 2);
        bound = tavrinel_frame_bound_with(f, n);
        frame = malloc(bound);
        CHECK(tavrinel_writer_options_init(&o, sizeof o) == TAVRINEL_OK);
        o.block_log = f.block_log;
        o.block_checksums = f.block_checksums;
        CHECK(tavrinel_writer_create(&o, &w) == TAVRINEL_OK);
        write = writer_of(w, 40000, 30000, frame, bound);
        CHECK(drive(&write, data, n) == TAVRINEL_OK);
        CHECK(write.got <= bound);
        if (k == 1) CHECK(write.got > tavrinel_frame_bound(n));
        tavrinel_writer_free(w);
        free(frame);
    }
    {
        tavrinel_frame_options f = tavrinel_default_frame_options();
        CHECK(tavrinel_frame_bound_with(f, n) == tavrinel_frame_bound(n));
        CHECK(tavrinel_frame_bound_with(f, SIZE_MAX) == SIZE_MAX);
        f.block_log = TAVRINEL_MAX_BLOCK_LOG + 1;
        CHECK(tavrinel_frame_bound_with(f, 1) == SIZE_MAX);
    }
    free(data);
}

/* A damaged frame gets tavrinel_expand_frame's status and checked bytes. */
static void test_damage(void) {
    const size_t n = 3u << 20;
    unsigned char *data = make_data(n), *frame = malloc(tavrinel_frame_bound(n));
    unsigned char *back = malloc(n), *whole = malloc(n);
    size_t size = 0, written, consumed;
    int i;
    tavrinel_reader *r = NULL;
    driven read;
    CHECK(tavrinel_compress_frame(data, n, frame, tavrinel_frame_bound(n), &size) == TAVRINEL_OK);
    CHECK(tavrinel_reader_create(NULL, &r) == TAVRINEL_OK);
    for (i = 0; i < 6; ++i) {
        const size_t at = below(size);
        tavrinel_status expected;
        frame[at] ^= 0x08;
        expected = tavrinel_expand_frame(frame, size, whole, n, &written, &consumed);
        CHECK(expected != TAVRINEL_OK);
        CHECK(tavrinel_reader_reset(r) == TAVRINEL_OK);
        read = reader_of(r, 100000, 70000, back, n);
        CHECK(drive(&read, frame, size) == expected);
        CHECK(read.got == written && memcmp(back, whole, written) == 0);
        /* The kept error comes first, whatever the arguments. */
        CHECK(tavrinel_reader_update(r, NULL, NULL, NULL, NULL) == expected);
        CHECK(tavrinel_reader_end(r, NULL, NULL) == expected);
        frame[at] ^= 0x08;
    }
    CHECK(tavrinel_reader_reset(r) == TAVRINEL_OK);
    read = reader_of(r, 100000, 70000, back, n);
    CHECK(drive(&read, frame, size - 5) == TAVRINEL_FRAME_TRUNCATED);
    CHECK(read.got == n); /* cut in the end mark: every block was whole and checked */
    tavrinel_reader_free(r);
    free(data);
    free(frame);
    free(back);
    free(whole);
}

/* A frame and a skippable frame followed by other data: each end reported
 * where it is, and not a byte after it read. */
static void test_embedded_frames(void) {
    static const unsigned char text[] = "a frame inside a message";
    static const unsigned char skippable[] = {0x8F, 0x54, 0x76, 0x51, 2, 0, 0, 0, 'o', 'k'};
    unsigned char message[256], back[64];
    size_t size = 0, pending = 0;
    int end = 0;
    tavrinel_reader *r = NULL;
    tavrinel_in_buffer in;
    tavrinel_out_buffer out;
    CHECK(tavrinel_compress_frame(text, sizeof text, message, sizeof message, &size) ==
          TAVRINEL_OK);
    memcpy(message + size, skippable, sizeof skippable);
    memcpy(message + size + sizeof skippable, "trailing", 8);
    CHECK(tavrinel_reader_create(NULL, &r) == TAVRINEL_OK);
    in.src = message;
    in.size = size + sizeof skippable + 8;
    in.pos = 0;
    out.dst = back;
    out.size = sizeof back;
    out.pos = 0;
    CHECK(tavrinel_reader_update(r, &in, &out, &pending, &end) == TAVRINEL_OK);
    CHECK(end == TAVRINEL_FRAME_END && in.pos == size && out.pos == sizeof text &&
          memcmp(back, text, sizeof text) == 0);
    CHECK(tavrinel_reader_update(r, &in, &out, &pending, &end) == TAVRINEL_OK);
    CHECK(end == TAVRINEL_SKIPPABLE_END && in.pos == size + sizeof skippable &&
          out.pos == sizeof text);
    CHECK(tavrinel_reader_end(r, &out, &pending) == TAVRINEL_OK && pending == 0);
    tavrinel_reader_free(r);
}

static void test_options(void) {
    /* A caller of a later version, with a field this library does not know. */
    struct later {
        tavrinel_writer_options v1;
        unsigned long long added;
    } big;
    tavrinel_writer_options o;
    tavrinel_reader_options ro;
    tavrinel_writer *w = (tavrinel_writer *)&o; /* must be overwritten */
    tavrinel_reader *r = NULL;
    unsigned char frame[64], back[16];
    size_t size = 0, pending = 0;
    tavrinel_in_buffer in;
    tavrinel_out_buffer out;

    CHECK(tavrinel_writer_options_init(&o, sizeof o) == TAVRINEL_OK);
    CHECK(o.size == sizeof o && o.block_log == TAVRINEL_DEFAULT_BLOCK_LOG && o.block_checksums &&
          o.threads == 1);
    CHECK(tavrinel_writer_options_init(&o, sizeof o - 1) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_writer_options_init(NULL, sizeof o) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_reader_options_init(&ro, sizeof ro) == TAVRINEL_OK);
    CHECK(ro.size == sizeof ro && ro.threads == 1 && ro.max_block_log == TAVRINEL_MAX_BLOCK_LOG);

    o.block_log = 12;
    CHECK(tavrinel_writer_create(&o, &w) == TAVRINEL_BAD_BLOCK_SIZE && w == NULL);
    o.block_log = 16;
    o.size = sizeof o - 1;
    CHECK(tavrinel_writer_create(&o, &w) == TAVRINEL_BAD_ARGUMENT && w == NULL);
    o.size = sizeof o;
    CHECK(tavrinel_writer_create(&o, &w) == TAVRINEL_OK && w != NULL);
    tavrinel_writer_free(w);

    CHECK(tavrinel_writer_options_init(&big.v1, sizeof big) == TAVRINEL_OK);
    CHECK(big.v1.size == sizeof big && big.added == 0);
    CHECK(tavrinel_writer_create(&big.v1, &w) == TAVRINEL_OK);
    tavrinel_writer_free(w);
    big.added = 1;
    CHECK(tavrinel_writer_create(&big.v1, &w) == TAVRINEL_BAD_ARGUMENT && w == NULL);

    ro.max_block_log = 25;
    CHECK(tavrinel_reader_create(&ro, &r) == TAVRINEL_BAD_ARGUMENT && r == NULL);
    ro.max_block_log = 16;
    CHECK(tavrinel_reader_create(&ro, &r) == TAVRINEL_OK);
    /* A frame of 1 MiB blocks is refused by a reader of 64 KiB blocks. */
    CHECK(tavrinel_compress_frame((const unsigned char *)"abc", 3, frame, sizeof frame, &size) ==
          TAVRINEL_OK);
    in.src = frame;
    in.size = size;
    in.pos = 0;
    out.dst = back;
    out.size = sizeof back;
    out.pos = 0;
    CHECK(tavrinel_reader_update(r, &in, &out, &pending, NULL) == TAVRINEL_BLOCK_SIZE_LIMIT);
    CHECK(tavrinel_reader_end(r, &out, &pending) == TAVRINEL_BLOCK_SIZE_LIMIT);
    tavrinel_reader_free(r);
    /* A memory limit below what one thread needs for 1 MiB blocks refuses
     * the frame too; above it, the frame is read. */
    CHECK(tavrinel_reader_options_init(&ro, sizeof ro) == TAVRINEL_OK && ro.max_memory == 0);
    ro.threads = 4;
    ro.max_memory = 1u << 20;
    CHECK(tavrinel_reader_create(&ro, &r) == TAVRINEL_OK);
    in.pos = out.pos = 0;
    CHECK(tavrinel_reader_update(r, &in, &out, &pending, NULL) == TAVRINEL_BLOCK_SIZE_LIMIT);
    tavrinel_reader_free(r);
    ro.max_memory = 8u << 20;
    CHECK(tavrinel_reader_create(&ro, &r) == TAVRINEL_OK);
    in.pos = out.pos = 0;
    CHECK(tavrinel_reader_update(r, &in, &out, &pending, NULL) == TAVRINEL_OK);
    CHECK(tavrinel_reader_end(r, &out, &pending) == TAVRINEL_OK && pending == 0);
    CHECK(out.pos == 3 && memcmp(back, "abc", 3) == 0);
    tavrinel_reader_free(r);
    CHECK(tavrinel_reader_create(NULL, NULL) == TAVRINEL_BAD_ARGUMENT);
}

/* The options structs as their first version declared them, as callers
 * built against that header pass them: each placed against an inaccessible
 * page, so that a library reading or writing past them faults. */
struct writer_options_1 {
    size_t size;
    unsigned block_log;
    int block_checksums;
    unsigned threads;
};
struct reader_options_1 {
    size_t size;
    unsigned threads;
    unsigned max_block_log;
};

static void test_earlier_options(void) {
    unsigned char frame[64], back[16];
    size_t size = 0, pending = 0;
    tavrinel_in_buffer in;
    tavrinel_out_buffer out;
    tavrinel_writer *w = NULL;
    tavrinel_reader *r = NULL;
    guarded g = guard(NULL, sizeof(struct reader_options_1));
    struct reader_options_1 ro;
    tavrinel_writer_options wo;
    tavrinel_reader_options now;

    /* A reader's options of the first version: filled by init within its
     * size, and taken by create with the defaults for the rest (no memory
     * limit). */
    memset(g.data, 0xAA, sizeof ro);
    CHECK(tavrinel_reader_options_init((tavrinel_reader_options *)(void *)g.data, sizeof ro) ==
          TAVRINEL_OK);
    memcpy(&ro, g.data, sizeof ro);
    CHECK(ro.size == sizeof ro && ro.threads == 1 && ro.max_block_log == TAVRINEL_MAX_BLOCK_LOG);
    ro.max_block_log = 16;
    memcpy(g.data, &ro, sizeof ro);
    CHECK(tavrinel_reader_create((const tavrinel_reader_options *)(const void *)g.data, &r) ==
          TAVRINEL_OK);
    CHECK(tavrinel_compress_frame((const unsigned char *)"abc", 3, frame, sizeof frame, &size) ==
          TAVRINEL_OK);
    in.src = frame;
    in.size = size;
    in.pos = 0;
    out.dst = back;
    out.size = sizeof back;
    out.pos = 0;
    CHECK(tavrinel_reader_update(r, &in, &out, &pending, NULL) == TAVRINEL_BLOCK_SIZE_LIMIT);
    tavrinel_reader_free(r);
    ro.max_block_log = TAVRINEL_MAX_BLOCK_LOG;
    memcpy(g.data, &ro, sizeof ro);
    CHECK(tavrinel_reader_create((const tavrinel_reader_options *)(const void *)g.data, &r) ==
          TAVRINEL_OK);
    in.pos = 0;
    CHECK(tavrinel_reader_update(r, &in, &out, &pending, NULL) == TAVRINEL_OK);
    CHECK(tavrinel_reader_end(r, &out, &pending) == TAVRINEL_OK && out.pos == 3);
    tavrinel_reader_free(r);
    release(&g);

    /* The writer's first version, likewise. */
    g = guard(NULL, sizeof(struct writer_options_1));
    CHECK(tavrinel_writer_options_init((tavrinel_writer_options *)(void *)g.data,
                                       sizeof(struct writer_options_1)) == TAVRINEL_OK);
    ((struct writer_options_1 *)(void *)g.data)->block_log = 16;
    CHECK(tavrinel_writer_create((const tavrinel_writer_options *)(const void *)g.data, &w) ==
          TAVRINEL_OK);
    tavrinel_writer_free(w);
    release(&g);

    /* Sizes that are no version's are refused, and so is a reserved field
     * that is not zero. */
    CHECK(tavrinel_reader_options_init(&now, sizeof ro + 1) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_reader_options_init(&now, sizeof ro - 1) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_reader_options_init(&now, sizeof now) == TAVRINEL_OK);
    now.size = sizeof ro + 4;
    CHECK(tavrinel_reader_create(&now, &r) == TAVRINEL_BAD_ARGUMENT && r == NULL);
    CHECK(tavrinel_writer_options_init(&wo, sizeof wo) == TAVRINEL_OK && wo.reserved == 0);
    wo.reserved = 1;
    CHECK(tavrinel_writer_create(&wo, &w) == TAVRINEL_BAD_ARGUMENT && w == NULL);
}

static void test_misuse(void) {
    static const unsigned char data[] = "written, then ended";
    unsigned char frame[128];
    size_t pending = 7;
    int end = 3;
    tavrinel_writer *w = NULL;
    tavrinel_reader *r = NULL;
    tavrinel_in_buffer in;
    tavrinel_out_buffer out;

    /* NULL objects, buffers and positions past the end. */
    CHECK(tavrinel_writer_update(NULL, &in, &out, &pending) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_writer_flush(NULL, &out, &pending) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_writer_end(NULL, &out, &pending) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_writer_reset(NULL) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_reader_update(NULL, &in, &out, &pending, &end) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_reader_end(NULL, &out, &pending) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_reader_reset(NULL) == TAVRINEL_BAD_ARGUMENT);
    tavrinel_writer_free(NULL);
    tavrinel_reader_free(NULL);

    CHECK(tavrinel_writer_create(NULL, &w) == TAVRINEL_OK);
    in.src = data;
    in.size = sizeof data;
    in.pos = sizeof data + 1;
    out.dst = frame;
    out.size = sizeof frame;
    out.pos = 0;
    CHECK(tavrinel_writer_update(w, &in, &out, &pending) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_writer_update(w, NULL, &out, &pending) == TAVRINEL_BAD_ARGUMENT);
    in.pos = 0;
    in.src = NULL;
    CHECK(tavrinel_writer_update(w, &in, &out, &pending) == TAVRINEL_BAD_ARGUMENT);
    in.src = frame + 10; /* inside the output */
    CHECK(tavrinel_writer_update(w, &in, &out, &pending) == TAVRINEL_BAD_ARGUMENT);
    in.src = data;
    /* The argument errors changed nothing: the frame is whole. */
    CHECK(tavrinel_writer_update(w, &in, &out, NULL) == TAVRINEL_OK && in.pos == sizeof data);
    CHECK(tavrinel_writer_end(w, &out, &pending) == TAVRINEL_OK && pending == 0);
    CHECK(tavrinel_writer_end(w, &out, &pending) == TAVRINEL_OK && pending == 0);
    /* Input after the end is refused, and the refusal is kept: returned
     * before any argument is looked at. */
    in.pos = 0;
    CHECK(tavrinel_writer_update(w, &in, &out, &pending) == TAVRINEL_BAD_STATE);
    CHECK(tavrinel_writer_end(w, &out, &pending) == TAVRINEL_BAD_STATE);
    in.pos = in.size + 1;
    CHECK(tavrinel_writer_update(w, &in, &out, &pending) == TAVRINEL_BAD_STATE);
    CHECK(tavrinel_writer_update(w, NULL, NULL, NULL) == TAVRINEL_BAD_STATE);
    CHECK(tavrinel_writer_flush(w, NULL, &pending) == TAVRINEL_BAD_STATE);
    CHECK(tavrinel_writer_end(w, NULL, NULL) == TAVRINEL_BAD_STATE);
    CHECK(tavrinel_writer_reset(w) == TAVRINEL_OK);

    CHECK(tavrinel_reader_create(NULL, &r) == TAVRINEL_OK);
    in.src = frame;
    in.size = out.pos;
    in.pos = 0;
    out.dst = frame + in.size;
    out.size = sizeof frame - in.size;
    out.pos = 0;
    CHECK(tavrinel_reader_update(r, &in, &out, &pending, &end) == TAVRINEL_OK);
    CHECK(end == TAVRINEL_FRAME_END && out.pos == sizeof data &&
          memcmp(frame + in.size, data, sizeof data) == 0);
    CHECK(tavrinel_reader_end(r, &out, &pending) == TAVRINEL_OK);
    in.pos = 0;
    CHECK(tavrinel_reader_update(r, &in, &out, &pending, &end) == TAVRINEL_BAD_STATE);
    CHECK(tavrinel_reader_reset(r) == TAVRINEL_OK);
    CHECK(tavrinel_reader_end(r, &out, &pending) == TAVRINEL_EMPTY_INPUT); /* no byte */
    CHECK(strcmp(tavrinel_status_message(TAVRINEL_EMPTY_INPUT), "empty input, no frame") == 0);
    tavrinel_writer_free(w);
    tavrinel_reader_free(r);
}

int main(void) {
    test_round_trip();
    test_frame_bound_with();
    test_damage();
    test_embedded_frames();
    test_options();
    test_earlier_options();
    test_misuse();
    printf("%d passed, %d failed\n", passes, failures);
    return failures == 0 ? 0 : 1;
}
