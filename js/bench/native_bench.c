/*
 * The native side of bench.mjs: times the C API's single-thread calls on a
 * file, as the package makes them (frames whole, bare streams), and prints
 * one line of seconds per call: "frame_compress 0.0123". Each call runs
 * twice and the second is timed, so page faults of first use do not count.
 * Usage: native_bench FILE
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <tavrinel_c.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void fail(const char *what, tavrinel_status s) {
    fprintf(stderr, "native_bench: %s: %s\n", what, tavrinel_status_message(s));
    exit(1);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: native_bench FILE\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (f == NULL) return 1;
    fseek(f, 0, SEEK_END);
    const size_t n = (size_t)ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char *data = malloc(n), *back = malloc(n + 8);
    const size_t frame_cap = tavrinel_frame_bound(n), raw_cap = tavrinel_compress_bound(n);
    unsigned char *frame = malloc(frame_cap), *raw = malloc(raw_cap);
    if (data == NULL || back == NULL || frame == NULL || raw == NULL || fread(data, 1, n, f) != n)
        return 1;
    fclose(f);

    size_t frame_size = 0, written = 0, consumed = 0;
    uint64_t bits = 0;
    double t = 0;
    tavrinel_status s = TAVRINEL_OK;
    for (int i = 0; i < 2; ++i) {
        t = now();
        s = tavrinel_compress_frame(data, n, frame, frame_cap, &frame_size);
        t = now() - t;
    }
    if (s != TAVRINEL_OK) fail("compress_frame", s);
    printf("frame_compress %.6f\n", t);
    for (int i = 0; i < 2; ++i) {
        t = now();
        s = tavrinel_expand_frame(frame, frame_size, back, n, &written, &consumed);
        t = now() - t;
    }
    if (s != TAVRINEL_OK || written != n) fail("expand_frame", s);
    printf("frame_expand %.6f\n", t);
    for (int i = 0; i < 2; ++i) {
        t = now();
        s = tavrinel_compress(data, n, raw, raw_cap, &bits);
        t = now() - t;
    }
    if (s != TAVRINEL_OK) fail("compress", s);
    printf("raw_compress %.6f\n", t);
    for (int i = 0; i < 2; ++i) {
        t = now();
        s = tavrinel_expand(raw, (size_t)((bits + 7) / 8), back, n + 8, &written, &consumed);
        t = now() - t;
    }
    if (s != TAVRINEL_OK || written != n) fail("expand", s);
    printf("raw_expand %.6f\n", t);
    return 0;
}
