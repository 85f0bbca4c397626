/* Compresses and expands one file with the three exported functions and
 * prints bytes in, bits out, bits per byte and whether the round trip matched.
 * Usage: tavrinel_example [FILE]   (default: the built library itself) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tavrinel.h"

/* Holds the input, the packed stream and the restored bytes in memory at once. read_file hands
   main a heap buffer to free, or null on any failure. init_compression runs before
   compress_buffer, and expand_buffer then gets only the stream, not its length. The exit status is
   0 only when length and bytes both match. */
static unsigned char *read_file(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    if (f == NULL) return NULL;
    unsigned char *data = NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        /* The extra byte keeps an empty file from asking for malloc(0), which may return null and
           would look like a read failure. */
        data = malloc((size_t)*size + 1);
        if (data != NULL && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
            free(data);
            data = NULL;
        }
    }
    fclose(f);
    return data;
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : TAVRINEL_DEFAULT_INPUT;
    long size = 0;
    unsigned char *data = read_file(path, &size);
    if (data == NULL) {
        fprintf(stderr, "tavrinel_example: cannot read %s\n", path);
        return 1;
    }
    /* Keeps the casts to int32_t in range: 100,000,000 bytes are 800,000,000 bits, below
       2,147,483,647. */
    if (size > 100000000L) {
        fprintf(stderr, "tavrinel_example: %s is larger than this example handles\n", path);
        free(data);
        return 1;
    }
    unsigned char *stream = malloc((size_t)TAVRINEL_MAX_COMPRESSED_SIZE(size));
    unsigned char *back = malloc((size_t)size + 1);
    if (stream == NULL || back == NULL) {
        fprintf(stderr, "tavrinel_example: out of memory\n");
        return 1;
    }
    init_compression();
    const int32_t bits = compress_buffer(data, (int32_t)size, stream);
    const int32_t restored = expand_buffer(stream, back);
    /* Length is compared first, so memcmp runs only over bytes that were restored. */
    const int same = restored == size && memcmp(data, back, (size_t)size) == 0;
    printf("%s\n", path);
    printf("bytes in:      %ld\n", size);
    /* Rounds up to whole bytes: 13 bits give (13 + 7) / 8 = 2. */
    printf("bits out:      %ld (%ld bytes)\n", (long)bits, ((long)bits + 7) / 8);
    printf("bits per byte: %.3f\n", size > 0 ? (double)bits / (double)size : 0.0);
    printf("round trip:    %s\n", same ? "matched" : "MISMATCH");
    free(data);
    free(stream);
    free(back);
    return same ? 0 : 1;
}
