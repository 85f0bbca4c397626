/*
 * The WebAssembly module's exports for index.js: the C API's calls in forms
 * a JavaScript caller can make with numbers alone. Sizes and positions come
 * back in js_results() (one module instance runs one call at a time), the
 * 64-bit memory limit comes in as a double (JavaScript's safe integers).
 */
#include <emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "tavrinel.hpp"
#include "tavrinel_c.h"

/* What the last call found: [0] bytes written (or the stream's bits, low
 * word, and [1] high word, for js_compress), [1] bytes consumed, [2] bytes
 * pending, [3] the reader's frame_end. */
namespace {
size_t results[4];
} // namespace

/* The library takes its buffers with new (std::nothrow) and reports
 * TAVRINEL_OUT_OF_MEMORY where that gives nullptr. Emscripten's libc++ makes
 * those forms catch the throwing form's std::bad_alloc, and with exception
 * catching off (the default) that throw aborts the module instead. So they
 * are replaced here: malloc, where the throwing form takes its memory, so
 * that the library's delete frees it as ever. */
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    return std::malloc(n == 0 ? 1 : n);
}

void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    return std::malloc(n == 0 ? 1 : n);
}

extern "C" {

EMSCRIPTEN_KEEPALIVE size_t *js_results(void) {
    return results;
}

EMSCRIPTEN_KEEPALIVE const char *js_status_message(int status) {
    return tavrinel_status_message(static_cast<tavrinel_status>(status));
}

EMSCRIPTEN_KEEPALIVE const char *js_version(void) {
    return tavrinel_version_string();
}

/* ---- Bare streams ---- */

EMSCRIPTEN_KEEPALIVE size_t js_compress_bound(size_t n) {
    return tavrinel_compress_bound(n);
}

EMSCRIPTEN_KEEPALIVE int js_compress(const void *in, size_t n, void *out, size_t cap) {
    uint64_t bits = 0;
    const tavrinel_status s = tavrinel_compress(in, n, out, cap, &bits);
    results[0] = static_cast<size_t>(bits & 0xFFFFFFFFu);
    results[1] = static_cast<size_t>(bits >> 32);
    return s;
}

/* The output that a stream of n bytes never fills. */
EMSCRIPTEN_KEEPALIVE size_t js_expand_bound(size_t n) {
    return tavrinel::max_expanded_size(n);
}

EMSCRIPTEN_KEEPALIVE int js_expand(const void *in, size_t n, void *out, size_t cap) {
    return tavrinel_expand(in, n, out, cap, &results[0], &results[1]);
}

/* ---- Frames: writers and readers ---- */

typedef struct js_stream {
    tavrinel_writer *writer; /* one of the two */
    tavrinel_reader *reader;
} js_stream;

EMSCRIPTEN_KEEPALIVE size_t js_frame_bound(unsigned block_log, int checksums, size_t n) {
    const tavrinel_frame_options o = {block_log, checksums};
    return tavrinel_frame_bound_with(o, n);
}

/* A writer or reader in *made, or NULL with the status. */
EMSCRIPTEN_KEEPALIVE int js_writer_create(unsigned block_log, int checksums, js_stream **made) {
    tavrinel_writer_options o{};
    tavrinel_writer_options_init(&o, sizeof o);
    o.block_log = block_log;
    o.block_checksums = checksums;
    *made = static_cast<js_stream *>(calloc(1, sizeof **made));
    if (*made == NULL) return TAVRINEL_OUT_OF_MEMORY;
    const tavrinel_status s = tavrinel_writer_create(&o, &(*made)->writer);
    if (s != TAVRINEL_OK) {
        free(*made);
        *made = NULL;
    }
    return s;
}

EMSCRIPTEN_KEEPALIVE int js_reader_create(unsigned max_block_log, double max_memory,
                                          js_stream **made) {
    tavrinel_reader_options o{};
    tavrinel_reader_options_init(&o, sizeof o);
    o.max_block_log = max_block_log;
    o.max_memory = static_cast<uint64_t>(max_memory);
    *made = static_cast<js_stream *>(calloc(1, sizeof **made));
    if (*made == NULL) return TAVRINEL_OUT_OF_MEMORY;
    const tavrinel_status s = tavrinel_reader_create(&o, &(*made)->reader);
    if (s != TAVRINEL_OK) {
        free(*made);
        *made = NULL;
    }
    return s;
}

EMSCRIPTEN_KEEPALIVE void js_stream_free(js_stream *s) {
    if (s == NULL) return;
    tavrinel_writer_free(s->writer);
    tavrinel_reader_free(s->reader);
    free(s);
}

/* One update call on in[0..n) and out[0..cap): results[0] the bytes
 * written, [1] read, [2] pending, [3] the frame end. */
EMSCRIPTEN_KEEPALIVE int js_stream_update(js_stream *s, const void *in, size_t n, void *out,
                                          size_t cap) {
    tavrinel_in_buffer i = {in, n, 0};
    tavrinel_out_buffer o = {out, cap, 0};
    int frame_end = 0;
    const tavrinel_status st =
        s->writer != NULL ? tavrinel_writer_update(s->writer, &i, &o, &results[2])
                          : tavrinel_reader_update(s->reader, &i, &o, &results[2], &frame_end);
    results[0] = o.pos;
    results[1] = i.pos;
    results[3] = static_cast<size_t>(frame_end);
    return st;
}

/* The end of the input: one end call into out[0..cap). */
EMSCRIPTEN_KEEPALIVE int js_stream_end(js_stream *s, void *out, size_t cap) {
    tavrinel_out_buffer o = {out, cap, 0};
    const tavrinel_status st = s->writer != NULL ? tavrinel_writer_end(s->writer, &o, &results[2])
                                                 : tavrinel_reader_end(s->reader, &o, &results[2]);
    results[0] = o.pos;
    results[1] = 0;
    results[3] = 0;
    return st;
}

/* ---- Frames whole ---- */

EMSCRIPTEN_KEEPALIVE int js_content_size(const void *in, size_t n, double *size) {
    uint64_t s = 0;
    const tavrinel_status st = tavrinel_frame_content_size(in, n, &s);
    *size = static_cast<double>(s);
    return st;
}

} // extern "C"
