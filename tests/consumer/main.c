/* Built against an installed Tavrinel: round-trips a short buffer. */
#include <stdio.h>
#include <string.h>

#include <tavrinel.h>

/* Compresses a string with its terminating null and expands it again; exit status 0 means the
   length and all bytes came back, 1 that they did not. */
int main(void) {
    const uint8_t data[] = "installed library";
    uint8_t stream[TAVRINEL_MAX_COMPRESSED_SIZE(sizeof data)];
    uint8_t back[sizeof data];
    init_compression();
    /* sizeof data is 18 here, 17 characters and the null. */
    const int32_t bits = compress_buffer(data, (int32_t)sizeof data, stream);
    const int32_t n = expand_buffer(stream, back);
    if (n != (int32_t)sizeof data || memcmp(data, back, sizeof data) != 0) {
        fprintf(stderr, "consumer: round trip failed\n");
        return 1;
    }
    printf("consumer: %d bytes -> %d bits and back\n", n, bits);
    return 0;
}
