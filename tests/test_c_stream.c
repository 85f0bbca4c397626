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
/* The writer's second: reserved added (the first's size where it fills
 * the first's padding, larger where size_t is 4 bytes). */
struct writer_options_2 {
    size_t size;
    unsigned block_log;
    int block_checksums;
    unsigned threads;
    unsigned reserved;
};
/* The second: max_memory added. */
struct reader_options_2 {
    struct reader_options_1 first;
    uint64_t max_memory;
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

    /* The second version: its memory limit is taken, across_frames is not
     * read (the frame's end is reported). */
    {
        struct reader_options_2 ro2;
        int end = 0;
        g = guard(NULL, sizeof ro2);
        CHECK(tavrinel_reader_options_init((tavrinel_reader_options *)(void *)g.data, sizeof ro2) ==
              TAVRINEL_OK);
        memcpy(&ro2, g.data, sizeof ro2);
        CHECK(ro2.first.size == sizeof ro2 && ro2.max_memory == 0);
        ro2.max_memory = 1000;
        memcpy(g.data, &ro2, sizeof ro2);
        CHECK(tavrinel_reader_create((const tavrinel_reader_options *)(const void *)g.data, &r) ==
              TAVRINEL_OK);
        in.pos = out.pos = 0;
        CHECK(tavrinel_reader_update(r, &in, &out, &pending, NULL) == TAVRINEL_BLOCK_SIZE_LIMIT);
        tavrinel_reader_free(r);
        ((struct reader_options_2 *)(void *)g.data)->max_memory = 0;
        CHECK(tavrinel_reader_create((const tavrinel_reader_options *)(const void *)g.data, &r) ==
              TAVRINEL_OK);
        in.pos = out.pos = 0;
        CHECK(tavrinel_reader_update(r, &in, &out, &pending, &end) == TAVRINEL_OK);
        CHECK(end == TAVRINEL_FRAME_END && out.pos == 3);
        tavrinel_reader_free(r);
        release(&g);
    }

    /* The writer's first and second versions, likewise. */
    g = guard(NULL, sizeof(struct writer_options_1));
    CHECK(tavrinel_writer_options_init((tavrinel_writer_options *)(void *)g.data,
                                       sizeof(struct writer_options_1)) == TAVRINEL_OK);
    ((struct writer_options_1 *)(void *)g.data)->block_log = 16;
    CHECK(tavrinel_writer_create((const tavrinel_writer_options *)(const void *)g.data, &w) ==
          TAVRINEL_OK);
    tavrinel_writer_free(w);
    release(&g);
    g = guard(NULL, sizeof(struct writer_options_2));
    CHECK(tavrinel_writer_options_init((tavrinel_writer_options *)(void *)g.data,
                                       sizeof(struct writer_options_2)) == TAVRINEL_OK);
    CHECK(((struct writer_options_2 *)(void *)g.data)->reserved == 0);
    ((struct writer_options_2 *)(void *)g.data)->threads = 2;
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
    CHECK(tavrinel_reader_options_init(&now, sizeof now) == TAVRINEL_OK && now.reserved == 0 &&
          now.across_frames == 0);
    now.reserved = 2;
    CHECK(tavrinel_reader_create(&now, &r) == TAVRINEL_BAD_ARGUMENT && r == NULL);
    CHECK(tavrinel_writer_options_init(&wo, sizeof wo) == TAVRINEL_OK && wo.reserved == 0);
    wo.reserved = 1;
    CHECK(tavrinel_writer_create(&wo, &w) == TAVRINEL_BAD_ARGUMENT && w == NULL);
}

/* stable_input on threads: each piece is a copy, scrambled and freed only
 * once the next call has returned (every other piece, a call refused for a
 * NULL output), and the frame is still tavrinel_compress_frame's. A
 * non-zero reserved2 is refused. */
static void test_stable_input(void) {
    const size_t n = 7u << 20, piece = (2u << 20) + 1000, cap = tavrinel_frame_bound(n);
    unsigned char *data = make_data(n), *whole = malloc(cap), *frame = malloc(cap);
    unsigned char *previous = NULL;
    size_t whole_size = 0, at, got = 0, pending = 0, previous_size = 0;
    tavrinel_writer_options o;
    tavrinel_writer *w = NULL;
    tavrinel_out_buffer out;
    CHECK(tavrinel_compress_frame(data, n, whole, cap, &whole_size) == TAVRINEL_OK);
    CHECK(tavrinel_writer_options_init(&o, sizeof o) == TAVRINEL_OK && o.stable_input == 0 &&
          o.reserved2 == 0);
    o.threads = 4;
    o.stable_input = 1;
    o.reserved2 = 1;
    CHECK(tavrinel_writer_create(&o, &w) == TAVRINEL_BAD_ARGUMENT && w == NULL);
    o.reserved2 = 0;
    CHECK(tavrinel_writer_create(&o, &w) == TAVRINEL_OK && w != NULL);
    for (at = 0; at < n; at += piece) {
        const size_t k = piece < n - at ? piece : n - at;
        tavrinel_in_buffer in;
        unsigned char *copy = malloc(k);
        memcpy(copy, data + at, k);
        in.src = copy;
        in.size = k;
        in.pos = 0;
        out.dst = frame + got;
        out.size = cap - got;
        out.pos = 0;
        CHECK(tavrinel_writer_update(w, &in, &out, &pending) == TAVRINEL_OK && in.pos == k);
        got += out.pos;
        if (previous != NULL) memset(previous, 0xA5, previous_size);
        free(previous);
        previous = copy;
        previous_size = k;
        if (at / piece % 2 == 1) {
            CHECK(tavrinel_writer_update(w, &in, NULL, &pending) == TAVRINEL_BAD_ARGUMENT);
            memset(previous, 0xA5, previous_size);
            free(previous);
            previous = NULL;
        }
    }
    do {
        out.dst = frame + got;
        out.size = cap - got;
        out.pos = 0;
        CHECK(tavrinel_writer_end(w, &out, &pending) == TAVRINEL_OK);
        got += out.pos;
        if (previous != NULL) memset(previous, 0xA5, previous_size);
        free(previous);
        previous = NULL;
    } while (pending > 0);
    CHECK(got == whole_size && memcmp(frame, whole, whole_size) == 0);
    tavrinel_writer_free(w);
    free(data);
    free(whole);
    free(frame);
}

/* Two frames, the second's second block damaged: the reader's position
 * names that block at the offset its header stands (found by walking the
 * headers). The memory estimate is what max_memory must hold, to the byte,
 * and where it holds fewer threads than asked, the reader uses fewer. */
static void test_position_and_memory(void) {
    const size_t n = 3u << 20, cap = tavrinel_frame_bound(n);
    unsigned char *data = make_data(n), *frames = malloc(2 * cap), *back = malloc(2 * n);
    size_t size = 0, at;
    tavrinel_frame_start start;
    tavrinel_block_header block;
    tavrinel_stream_position pos;
    tavrinel_reader_options o;
    tavrinel_reader *r = NULL;
    tavrinel_status damaged;
    driven read;
    const uint64_t one = tavrinel_reader_memory(TAVRINEL_DEFAULT_BLOCK_LOG, 1);

    CHECK(tavrinel_compress_frame(data, n, frames, cap, &size) == TAVRINEL_OK);
    memcpy(frames + size, frames, size);
    CHECK(tavrinel_read_frame_start(frames, size, &start) == TAVRINEL_OK);
    at = start.header_size;
    CHECK(tavrinel_read_block_header(start.options, frames + at, size - at, &block) == TAVRINEL_OK);
    at += block.header_size + block.stored_size; /* block 2 */
    frames[size + at + TAVRINEL_MAX_BLOCK_OVERHEAD + 100] ^= 0x10;

    CHECK(tavrinel_reader_create(NULL, &r) == TAVRINEL_OK);
    read = reader_of(r, 100000, 70000, back, 2 * n);
    damaged = drive(&read, frames, 2 * size);
    CHECK(damaged == TAVRINEL_BLOCK_CHECKSUM || damaged == TAVRINEL_CORRUPT_BLOCK);
    CHECK(tavrinel_reader_status(r) == damaged);
    CHECK(tavrinel_reader_position(r, &pos) == TAVRINEL_OK);
    CHECK(pos.frame == 2 && pos.block == 2 && pos.offset == size + at &&
          pos.options.block_log == TAVRINEL_DEFAULT_BLOCK_LOG && pos.options.block_checksums);
    CHECK(read.got == n + (1u << 20));
    CHECK(tavrinel_reader_position(NULL, &pos) == TAVRINEL_BAD_ARGUMENT &&
          tavrinel_reader_position(r, NULL) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_reader_reset(r) == TAVRINEL_OK && tavrinel_reader_status(r) == TAVRINEL_OK);
    CHECK(tavrinel_reader_position(r, &pos) == TAVRINEL_OK && pos.offset == 0);
    tavrinel_reader_free(r);

    CHECK(tavrinel_reader_options_init(&o, sizeof o) == TAVRINEL_OK);
    o.max_memory = one - 1;
    CHECK(tavrinel_reader_create(&o, &r) == TAVRINEL_OK);
    read = reader_of(r, 100000, 70000, back, 2 * n);
    CHECK(drive(&read, frames, size) == TAVRINEL_BLOCK_SIZE_LIMIT && read.got == 0);
    tavrinel_reader_free(r);
    o.max_memory = one;
    CHECK(tavrinel_reader_create(&o, &r) == TAVRINEL_OK);
    read = reader_of(r, 100000, 70000, back, 2 * n);
    CHECK(drive(&read, frames, size) == TAVRINEL_OK && read.got == n);
    CHECK(memcmp(back, data, n) == 0 && tavrinel_reader_threads(r) == 1);
    tavrinel_reader_free(r);
    o.threads = 4;
    o.max_memory = tavrinel_reader_memory(TAVRINEL_DEFAULT_BLOCK_LOG, 2);
    CHECK(tavrinel_reader_create(&o, &r) == TAVRINEL_OK && tavrinel_reader_threads(r) == 4);
    read = reader_of(r, 100000, 70000, back, 2 * n);
    CHECK(drive(&read, frames, size) == TAVRINEL_OK && read.got == n);
    CHECK(tavrinel_reader_threads(r) == 2 && tavrinel_reader_threads(NULL) == 0);
    tavrinel_reader_free(r);

    /* A block's bytes and its coded form at least, more on more threads. */
    CHECK(tavrinel_writer_memory(TAVRINEL_DEFAULT_BLOCK_LOG, 1) >= 2u << 20);
    CHECK(tavrinel_writer_memory(TAVRINEL_DEFAULT_BLOCK_LOG, 4) >
          tavrinel_writer_memory(TAVRINEL_DEFAULT_BLOCK_LOG, 1));
    CHECK(tavrinel_writer_memory(TAVRINEL_MIN_BLOCK_LOG - 1, 1) == UINT64_MAX &&
          tavrinel_reader_memory(TAVRINEL_MAX_BLOCK_LOG + 1, 1) == UINT64_MAX);
    free(data);
    free(frames);
    free(back);
}

/* across_frames: two frames read in one call, no end reported between. */
static void test_across_frames(void) {
    unsigned char two[128], back[16];
    size_t first = 0, second = 0, pending = 0;
    int k;
    CHECK(tavrinel_compress_frame("abc", 3, two, sizeof two, &first) == TAVRINEL_OK);
    CHECK(tavrinel_compress_frame("defg", 4, two + first, sizeof two - first, &second) ==
          TAVRINEL_OK);
    for (k = 0; k < 2; ++k) {
        tavrinel_reader_options o;
        tavrinel_reader *r = NULL;
        tavrinel_in_buffer in;
        tavrinel_out_buffer out;
        int end = -1;
        CHECK(tavrinel_reader_options_init(&o, sizeof o) == TAVRINEL_OK);
        o.across_frames = k;
        CHECK(tavrinel_reader_create(&o, &r) == TAVRINEL_OK);
        in.src = two;
        in.size = first + second;
        in.pos = 0;
        out.dst = back;
        out.size = sizeof back;
        out.pos = 0;
        CHECK(tavrinel_reader_update(r, &in, &out, &pending, &end) == TAVRINEL_OK);
        if (k == 0)
            CHECK(end == TAVRINEL_FRAME_END && in.pos == first && out.pos == 3);
        else
            CHECK(end == 0 && in.pos == first + second && out.pos == 7);
        if (in.pos < in.size)
            CHECK(tavrinel_reader_update(r, &in, &out, &pending, &end) == TAVRINEL_OK);
        CHECK(in.pos == in.size && tavrinel_reader_end(r, &out, &pending) == TAVRINEL_OK &&
              pending == 0);
        CHECK(out.pos == 7 && memcmp(back, "abcdefg", 7) == 0);
        tavrinel_reader_free(r);
    }
}

/* With input pieces and output room of the recommended sizes, each writer
 * call takes its whole piece and holds nothing back, and the end (a last
 * block of one byte less than a block, stored) is written in one call; each reader call delivers
 * whole blocks (the last one is delivered by the end). The output room ends at an inaccessible
 * page. */
static void test_buffer_sizes(void) {
    const size_t n = (3u << 20) - 1, cap = tavrinel_frame_bound(n);
    const size_t w_in = tavrinel_writer_in_size(), w_out = tavrinel_writer_out_size();
    const size_t r_in = tavrinel_reader_in_size(), r_out = tavrinel_reader_out_size();
    unsigned char *data = malloc(n), *frame = malloc(cap), *whole = malloc(cap), *back = malloc(n);
    const size_t block = (size_t)1 << TAVRINEL_DEFAULT_BLOCK_LOG;
    size_t size = 0, got = 0, at, pending = 0, held = 0, uneven = 0;
    tavrinel_writer *w = NULL;
    tavrinel_reader *r = NULL;
    guarded g;
    tavrinel_out_buffer out;
    for (at = 0; at < n; ++at)
        data[at] = (unsigned char)below(256); /* stored blocks, their largest form */
    CHECK(tavrinel_compress_frame(data, n, whole, cap, &size) == TAVRINEL_OK);
    CHECK(tavrinel_writer_create(NULL, &w) == TAVRINEL_OK);
    for (at = 0; at < n; at += w_in) {
        tavrinel_in_buffer in;
        in.src = data + at;
        in.size = n - at < w_in ? n - at : w_in;
        in.pos = 0;
        g = guard(NULL, w_out);
        out = room_in(&g, w_out);
        CHECK(tavrinel_writer_update(w, &in, &out, &pending) == TAVRINEL_OK);
        held += in.pos < in.size || pending > 0;
        memcpy(frame + got, g.data, out.pos);
        got += out.pos;
        release(&g);
    }
    g = guard(NULL, w_out);
    out = room_in(&g, w_out);
    CHECK(tavrinel_writer_end(w, &out, &pending) == TAVRINEL_OK && pending == 0);
    memcpy(frame + got, g.data, out.pos);
    got += out.pos;
    release(&g);
    CHECK(held == 0 && got == size && memcmp(frame, whole, size) == 0);
    tavrinel_writer_free(w);

    CHECK(tavrinel_reader_create(NULL, &r) == TAVRINEL_OK);
    got = 0;
    for (at = 0; at < size; at += r_in) {
        tavrinel_in_buffer in;
        in.src = frame + at;
        in.size = size - at < r_in ? size - at : r_in;
        in.pos = 0;
        tavrinel_status s = TAVRINEL_OK;
        while (in.pos < in.size && s == TAVRINEL_OK) {
            g = guard(NULL, r_out);
            out = room_in(&g, r_out);
            s = tavrinel_reader_update(r, &in, &out, &pending, NULL);
            CHECK(s == TAVRINEL_OK);
            if (got + out.pos <= n) memcpy(back + got, g.data, out.pos);
            got += out.pos;
            uneven += got % block != 0 && got != n;
            release(&g);
        }
    }
    g = guard(NULL, r_out);
    out = room_in(&g, r_out);
    CHECK(tavrinel_reader_end(r, &out, &pending) == TAVRINEL_OK && pending == 0);
    if (got + out.pos <= n) memcpy(back + got, g.data, out.pos);
    got += out.pos;
    release(&g);
    CHECK(uneven == 0 && got == n && memcmp(back, data, n) == 0);
    tavrinel_reader_free(r);
    free(data);
    free(frame);
    free(whole);
    free(back);
}

/* The bare stream in pieces that end at inaccessible pages: the bytes and
 * bits of tavrinel_compress, and back the bytes of tavrinel_expand, which
 * stops at the end code; a cut stream is TAVRINEL_TRUNCATED. */
static void test_raw_pieces(void) {
    const size_t n = 100000, cap = tavrinel_compress_bound(n);
    unsigned char *data = make_data(n), *whole = malloc(cap + 4), *stream = malloc(cap),
                  *back = malloc(n);
    uint64_t bits = 0, raw_bits = 1;
    size_t bytes, got = 0, at = 0, cut;
    tavrinel_raw_writer w;
    tavrinel_raw_reader r;
    tavrinel_in_buffer in;
    tavrinel_out_buffer out;
    guarded g;
    int done = 0;
    CHECK(tavrinel_compress(data, n, whole, cap, &bits) == TAVRINEL_OK);
    bytes = (size_t)((bits + 7) / 8);
    memcpy(whole + bytes, "tail", 4);

    CHECK(tavrinel_raw_writer_init(&w) == TAVRINEL_OK);
    while (at < n) {
        const size_t most = 1 + below(5000), k = most < n - at ? most : n - at;
        guarded piece = guard_piece(data + at, k);
        in.src = piece.data;
        in.size = k;
        in.pos = 0;
        while (in.pos < in.size) {
            const size_t room = 3 + below(4000), before = in.pos;
            g = guard(NULL, room);
            out = room_in(&g, room);
            CHECK(tavrinel_raw_writer_update(&w, &in, &out) == TAVRINEL_OK);
            if (got + out.pos <= cap) memcpy(stream + got, g.data, out.pos);
            got += out.pos;
            release(&g);
            if (in.pos == before && out.pos == 0) break; /* no progress: the checks below fail */
        }
        release(&piece);
        at += k;
    }
    g = guard(NULL, TAVRINEL_RAW_FINISH_BYTES);
    out = room_in(&g, 0);
    CHECK(tavrinel_raw_writer_finish(&w, &out, &raw_bits) == TAVRINEL_OUTPUT_TOO_SMALL &&
          out.pos == 0 && raw_bits == 1);
    out = room_in(&g, TAVRINEL_RAW_FINISH_BYTES);
    CHECK(tavrinel_raw_writer_finish(&w, &out, &raw_bits) == TAVRINEL_OK);
    memcpy(stream + got, g.data, out.pos);
    got += out.pos;
    release(&g);
    CHECK(raw_bits == bits && got == bytes && memcmp(stream, whole, bytes) == 0);

    /* Back, with bytes after the stream that must not be taken. */
    CHECK(tavrinel_raw_reader_init(&r) == TAVRINEL_OK);
    at = got = 0;
    while (at < bytes + 4 && !done) {
        const size_t most = 1 + below(777), k = most < bytes + 4 - at ? most : bytes + 4 - at;
        guarded piece = guard_piece(whole + at, k);
        in.src = piece.data;
        in.size = k;
        in.pos = 0;
        while (in.pos < in.size && !done) {
            const size_t room = 1 + below(5000), before = in.pos;
            g = guard(NULL, room);
            out = room_in(&g, room);
            CHECK(tavrinel_raw_reader_update(&r, &in, &out, &done) == TAVRINEL_OK);
            if (got + out.pos <= n) memcpy(back + got, g.data, out.pos);
            got += out.pos;
            release(&g);
            if (in.pos == before && out.pos == 0 && !done) break; /* no progress */
        }
        release(&piece);
        at += in.pos;
        if (in.pos == 0 && !done) break;
    }
    CHECK(done && at == bytes && got == n && memcmp(back, data, n) == 0);
    CHECK(tavrinel_raw_reader_finish(&r, &raw_bits) == TAVRINEL_OK && raw_bits == bits);

    /* Cut anywhere before its last byte, the stream is truncated. */
    for (cut = 0; cut < 3; ++cut) {
        const size_t len = cut == 0 ? 0 : cut == 1 ? bytes / 2 : bytes - 1;
        unsigned char *room = malloc(n);
        CHECK(tavrinel_raw_reader_init(&r) == TAVRINEL_OK);
        in.src = whole;
        in.size = len;
        in.pos = 0;
        out.dst = room;
        out.size = n;
        out.pos = 0;
        CHECK(tavrinel_raw_reader_update(&r, &in, &out, &done) == TAVRINEL_OK);
        CHECK(!done && in.pos == len && tavrinel_raw_reader_finish(&r, NULL) == TAVRINEL_TRUNCATED);
        free(room);
    }

    /* Misuse changes nothing. */
    in.src = whole;
    in.size = 10;
    in.pos = 11;
    out.dst = back;
    out.size = 10;
    out.pos = 0;
    CHECK(tavrinel_raw_writer_init(NULL) == TAVRINEL_BAD_ARGUMENT &&
          tavrinel_raw_reader_init(NULL) == TAVRINEL_BAD_ARGUMENT);
    CHECK(tavrinel_raw_writer_update(&w, &in, &out) == TAVRINEL_BAD_ARGUMENT &&
          tavrinel_raw_reader_update(&r, &in, &out, NULL) == TAVRINEL_BAD_ARGUMENT);
    in.pos = 0;
    out.dst = whole + 5; /* inside the input */
    CHECK(tavrinel_raw_writer_update(&w, &in, &out) == TAVRINEL_BAD_ARGUMENT &&
          tavrinel_raw_reader_update(&r, &in, &out, NULL) == TAVRINEL_BAD_ARGUMENT && in.pos == 0 &&
          out.pos == 0);
    CHECK(tavrinel_raw_writer_finish(NULL, &out, NULL) == TAVRINEL_BAD_ARGUMENT &&
          tavrinel_raw_reader_finish(NULL, NULL) == TAVRINEL_BAD_ARGUMENT);
    free(data);
    free(whole);
    free(stream);
    free(back);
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
    test_stable_input();
    test_position_and_memory();
    test_across_frames();
    test_buffer_sizes();
    test_raw_pieces();
    test_misuse();
    printf("%d passed, %d failed\n", passes, failures);
    return failures == 0 ? 0 : 1;
}
