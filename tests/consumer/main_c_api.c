/* Built against an installed Tavrinel's C API: a frame round trip and a
 * bounded expand of a damaged stream. */
#include <stdio.h>
#include <string.h>

#include <tavrinel_c.h>

/* Checks in turn that header and library report the same version, that a frame expands to its
   input, and that a cut stream yields TAVRINEL_TRUNCATED; the first check that fails makes the
   exit status 1. */
int main(void) {
    static const char text[] = "installed C API";
    if (strcmp(tavrinel_version_string(), TAVRINEL_VERSION_STRING) != 0) {
        fprintf(stderr, "consumer: library %s, header %s\n", tavrinel_version_string(),
                TAVRINEL_VERSION_STRING);
        return 1;
    }
    uint8_t frame[64], back[sizeof text];
    size_t written = 0, consumed = 0, n = 0;
    /* The order matters: n is used only after compressing returned TAVRINEL_OK, and the bytes are
       compared only once written equals the text's size. */
    if (tavrinel_compress_frame((const uint8_t *)text, sizeof text, frame, sizeof frame, &n) !=
            TAVRINEL_OK ||
        tavrinel_expand_frame(frame, n, back, sizeof back, &written, &consumed) != TAVRINEL_OK ||
        written != sizeof text || memcmp(back, text, sizeof text) != 0) {
        fprintf(stderr, "consumer: C API frame round trip failed\n");
        return 1;
    }
    const uint8_t cut[] = {0xFF, 0xFF};
    const tavrinel_status s =
        tavrinel_expand(cut, sizeof cut, back, sizeof back, &written, &consumed);
    printf("consumer: C API frame of %zu bytes; a cut stream: %s\n", n, tavrinel_status_message(s));
    return s == TAVRINEL_TRUNCATED ? 0 : 1;
}
