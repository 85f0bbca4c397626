/*
 * The C streaming objects from C: frames written and read in pieces that end
 * at inaccessible pages, against the whole-buffer calls; options of other
 * sizes; misuse, NULL objects and kept errors. Prints "N passed, N failed".
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tavrinel_c.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

static int passes, failures;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (cond) {                                                                                \
            ++passes;                                                                              \
        } else {                                                                                   \
            ++failures;                                                                            \
            fprintf(stderr, "FAIL %s:%d: %s\n", __FILE__, __LINE__, #cond);                        \
        }                                                                                          \
    } while (0)

/* n bytes ending right before an inaccessible page; read-only if asked. */
typedef struct guarded {
    unsigned char *base, *data;
    size_t mapped;
} guarded;

static guarded guard(const void *bytes, size_t n, int read_only) {
    guarded g;
    size_t page, body;
#if defined(_WIN32)
    SYSTEM_INFO info;
    DWORD old;
    GetSystemInfo(&info);
    page = info.dwPageSize;
#else
    page = (size_t)sysconf(_SC_PAGESIZE);
#endif
    body = (n + page - 1) / page * page;
    g.mapped = body + page;
#if defined(_WIN32)
    g.base = VirtualAlloc(NULL, g.mapped, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (g.base == NULL) abort();
#else
    g.base = mmap(NULL, g.mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (g.base == MAP_FAILED) abort();
#endif
    g.data = g.base + body - n;
    if (bytes != NULL && n > 0) memcpy(g.data, bytes, n);
#if defined(_WIN32)
    VirtualProtect(g.base + body, page, PAGE_NOACCESS, &old);
    if (read_only && body > 0) VirtualProtect(g.base, body, PAGE_READONLY, &old);
#else
    mprotect(g.base + body, page, PROT_NONE);
    if (read_only && body > 0) mprotect(g.base, body, PROT_READ);
#endif
    return g;
}

static void release(guarded *g) {
#if defined(_WIN32)
    VirtualFree(g->base, 0, MEM_RELEASE);
#else
    munmap(g->base, g->mapped);
#endif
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

/* Writes data through w in guarded pieces of up to max_in bytes into
 * guarded outputs of up to max_out bytes; returns the frame's size in frame. */
static size_t write_pieces(tavrinel_writer *w, const unsigned char *data, size_t n, size_t max_in,
                           size_t max_out, unsigned char *frame, size_t cap) {
    size_t at = 0, got = 0, pending = 0;
    tavrinel_status s = TAVRINEL_OK;
    while (at < n) {
        size_t k = 1 + below(max_in);
        guarded piece;
        tavrinel_in_buffer in;
        if (k > n - at) k = n - at;
        piece = guard(data + at, k, 1);
        in.src = piece.data;
        in.size = k;
        in.pos = 0;
        while (in.pos < in.size && s == TAVRINEL_OK) {
            size_t room = 1 + below(max_out);
            guarded o = guard(NULL, room, 0);
            tavrinel_out_buffer out;
            out.dst = o.data;
            out.size = room;
            out.pos = 0;
            s = tavrinel_writer_update(w, &in, &out, &pending);
            if (got + out.pos <= cap) memcpy(frame + got, o.data, out.pos);
            got += out.pos;
            release(&o);
        }
        release(&piece);
        at += k;
    }
    do {
        size_t room = 1 + below(max_out);
        guarded o = guard(NULL, room, 0);
        tavrinel_out_buffer out;
        out.dst = o.data;
        out.size = room;
        out.pos = 0;
        if (s == TAVRINEL_OK) s = tavrinel_writer_end(w, &out, &pending);
        if (got + out.pos <= cap) memcpy(frame + got, o.data, out.pos);
        got += out.pos;
        release(&o);
    } while (s == TAVRINEL_OK && pending > 0);
    CHECK(s == TAVRINEL_OK);
    return got;
}

/* Reads frame through r the same way; returns the status, with the bytes in
 * back (*got of them) and the number of frame ends seen. */
static tavrinel_status read_pieces(tavrinel_reader *r, const unsigned char *frame, size_t n,
                                   size_t max_in, size_t max_out, unsigned char *back, size_t cap,
                                   size_t *got, int *ends) {
    size_t at = 0, pending = 0;
    tavrinel_status s = TAVRINEL_OK;
    *got = 0;
    *ends = 0;
    while (at < n && s == TAVRINEL_OK) {
        size_t k = 1 + below(max_in);
        guarded piece;
        tavrinel_in_buffer in;
        if (k > n - at) k = n - at;
        piece = guard(frame + at, k, 1);
        in.src = piece.data;
        in.size = k;
        in.pos = 0;
        do {
            size_t room = 1 + below(max_out);
            guarded o = guard(NULL, room, 0);
            tavrinel_out_buffer out;
            int end = 0;
            out.dst = o.data;
            out.size = room;
            out.pos = 0;
            s = tavrinel_reader_update(r, &in, &out, &pending, &end);
            if (*got + out.pos <= cap) memcpy(back + *got, o.data, out.pos);
            *got += out.pos;
            *ends += end == TAVRINEL_FRAME_END;
            release(&o);
        } while (s == TAVRINEL_OK && (in.pos < in.size || pending > 0));
        release(&piece);
        at += k;
    }
    while (s == TAVRINEL_OK) {
        size_t room = 1 + below(max_out);
        guarded o = guard(NULL, room, 0);
        tavrinel_out_buffer out;
        out.dst = o.data;
        out.size = room;
        out.pos = 0;
        s = tavrinel_reader_end(r, &out, &pending);
        if (*got + out.pos <= cap) memcpy(back + *got, o.data, out.pos);
        *got += out.pos;
        release(&o);
        if (pending == 0) break;
    }
    return s;
}

static void test_round_trip(void) {
    const size_t n = (7u << 20) / 2;
    unsigned char *data = make_data(n), *whole = malloc(tavrinel_frame_bound(n));
    unsigned char *frame = malloc(tavrinel_frame_bound(n)), *back = malloc(n);
    size_t whole_size = 0, size, got = 0;
    int ends = 0;
    tavrinel_writer *w = NULL;
    tavrinel_reader *r = NULL;
    CHECK(tavrinel_compress_frame(data, n, whole, tavrinel_frame_bound(n), &whole_size) ==
          TAVRINEL_OK);
    CHECK(tavrinel_writer_create(NULL, &w) == TAVRINEL_OK && w != NULL);
    CHECK(tavrinel_reader_create(NULL, &r) == TAVRINEL_OK && r != NULL);

    size = write_pieces(w, data, n, 300000, 200000, frame, tavrinel_frame_bound(n));
    CHECK(size == whole_size && memcmp(frame, whole, size) == 0);
    CHECK(read_pieces(r, frame, size, 200000, 300000, back, n, &got, &ends) == TAVRINEL_OK);
    CHECK(got == n && ends == 1 && memcmp(back, data, n) == 0);

    /* Small pieces over the first 100 KB, after a reset. */
    CHECK(tavrinel_writer_reset(w) == TAVRINEL_OK && tavrinel_reader_reset(r) == TAVRINEL_OK);
    CHECK(tavrinel_compress_frame(data, 100000, whole, tavrinel_frame_bound(n), &whole_size) ==
          TAVRINEL_OK);
    size = write_pieces(w, data, 100000, 5000, 17, frame, tavrinel_frame_bound(n));
    CHECK(size == whole_size && memcmp(frame, whole, size) == 0);
    CHECK(read_pieces(r, frame, size, 13, 7000, back, n, &got, &ends) == TAVRINEL_OK);
    CHECK(got == 100000 && memcmp(back, data, 100000) == 0);

    tavrinel_writer_free(w);
    tavrinel_reader_free(r);
    free(data);
    free(whole);
    free(frame);
    free(back);
}

/* A damaged frame gets tavrinel_expand_frame's status and checked bytes. */
static void test_damage(void) {
    const size_t n = 3u << 20;
    unsigned char *data = make_data(n), *frame = malloc(tavrinel_frame_bound(n));
    unsigned char *back = malloc(n), *whole = malloc(n);
    size_t size = 0, got, written, consumed, cut;
    int ends, i;
    tavrinel_reader *r = NULL;
    CHECK(tavrinel_compress_frame(data, n, frame, tavrinel_frame_bound(n), &size) == TAVRINEL_OK);
    CHECK(tavrinel_reader_create(NULL, &r) == TAVRINEL_OK);
    for (i = 0; i < 6; ++i) {
        const size_t at = below(size);
        tavrinel_status expected_status;
        frame[at] ^= 0x08;
        expected_status = tavrinel_expand_frame(frame, size, whole, n, &written, &consumed);
        CHECK(expected_status != TAVRINEL_OK);
        CHECK(tavrinel_reader_reset(r) == TAVRINEL_OK);
        CHECK(read_pieces(r, frame, size, 100000, 70000, back, n, &got, &ends) == expected_status);
        CHECK(got == written && memcmp(back, whole, got) == 0);
        CHECK(tavrinel_reader_update(r, NULL, NULL, NULL, NULL) == TAVRINEL_BAD_ARGUMENT);
        frame[at] ^= 0x08;
    }
    cut = size - 5;
    CHECK(tavrinel_reader_reset(r) == TAVRINEL_OK);
    CHECK(read_pieces(r, frame, cut, 100000, 70000, back, n, &got, &ends) ==
          TAVRINEL_FRAME_TRUNCATED);
    CHECK(got == n); /* every block was whole and checked */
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
    CHECK(tavrinel_reader_create(NULL, NULL) == TAVRINEL_BAD_ARGUMENT);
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
    /* Input after the end is refused, and the refusal is kept. */
    in.pos = 0;
    CHECK(tavrinel_writer_update(w, &in, &out, &pending) == TAVRINEL_BAD_STATE);
    CHECK(tavrinel_writer_end(w, &out, &pending) == TAVRINEL_BAD_STATE);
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
    CHECK(tavrinel_reader_end(r, &out, &pending) == TAVRINEL_FRAME_TRUNCATED); /* no frame */
    CHECK(strlen(tavrinel_status_message(TAVRINEL_BAD_STATE)) > 0 &&
          strcmp(tavrinel_status_message(TAVRINEL_BLOCK_SIZE_LIMIT),
                 tavrinel_status_message(TAVRINEL_OUT_OF_MEMORY)) != 0);
    tavrinel_writer_free(w);
    tavrinel_reader_free(r);
}

int main(void) {
    test_round_trip();
    test_damage();
    test_embedded_frames();
    test_options();
    test_misuse();
    printf("%d passed, %d failed\n", passes, failures);
    return failures == 0 ? 0 : 1;
}
