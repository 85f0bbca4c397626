/*
 * Tavrinel: a static Huffman codec for byte buffers.
 *
 * Every stream is coded with one fixed code derived from a weight table built
 * into the library. A stream is the concatenated codes of the input bytes
 * followed by an 11-bit end code, packed most significant bit first; the bits
 * after the end code in its last byte are 0. There is no header, length or
 * checksum.
 *
 * The three functions use the C calling convention (cdecl on 32-bit Windows).
 * They share no mutable state, so any of them may be called from several
 * threads at once with the same results as one after another.
 */
#ifndef TAVRINEL_H
#define TAVRINEL_H

#include <stdint.h>

#ifndef TAVRINEL_API
#define TAVRINEL_API
#endif

#if defined(_WIN32) && !defined(TAVRINEL_CDECL)
#define TAVRINEL_CDECL __cdecl
#elif !defined(TAVRINEL_CDECL)
#define TAVRINEL_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Output size that always suffices for compress_buffer on len input bytes,
 * (11 * (len + 1)) / 8 + 1: no code is longer than 11 bits, and one extra
 * byte may be cleared. A len of 0 or below gives 2, the end code's bytes.
 * Computed in 64 bits as len + 3 * len / 8 + ..., so that no len overflows it.
 */
#define TAVRINEL_MAX_COMPRESSED_SIZE(len)                                                          \
    ((len) <= 0 ? 2ULL                                                                             \
                : (unsigned long long)(len) + (unsigned long long)(len) / 8 * 3 +                  \
                      ((unsigned long long)(len) % 8 * 3 + 11) / 8 + 1)

/*
 * Prepares the codec. The code tables are built into the library, so this
 * call is optional: compress_buffer and expand_buffer behave the same whether
 * or not it ran first, and calling it again changes nothing. It reads and
 * writes no caller memory and always returns 0, which carries no status.
 * Safe to call from any thread at any time, also while other calls run.
 */
TAVRINEL_API int32_t TAVRINEL_CDECL init_compression(void);

/*
 * Compresses the len bytes at data into out and returns the length of the
 * stream in bits, the end code included (at least 11). The stream occupies
 * the first (bits + 7) / 8 bytes of out.
 *
 * The caller sizes out: the call writes exactly the bytes out[0] to
 * out[bits / 8], that is bits / 8 + 1 bytes, so when bits is a multiple of 8
 * one byte past the stream is written and set to 0. A buffer of
 * TAVRINEL_MAX_COMPRESSED_SIZE(len) bytes always suffices. The call reads
 * data[0] to data[len - 1] only; a len of 0 or below reads no input byte and
 * writes the end code alone (11 bits). out must not overlap data.
 *
 * An input whose stream would reach 2^31 bits (only inputs longer than
 * 195,225,785 bytes can) is refused: the call returns -1 and writes nothing.
 * Safe to call from several threads at once.
 */
TAVRINEL_API int32_t TAVRINEL_CDECL compress_buffer(const uint8_t *data, int32_t len, uint8_t *out);

/*
 * Expands the stream at in into out and returns the number of bytes written,
 * which are out[0] to out[result - 1]; the end code writes nothing.
 *
 * Trusted input only. The call is told neither the length of the stream nor
 * the size of out: it reads until it has decoded the end code, and it relies
 * on the caller for a complete stream made by compress_buffer and an output
 * buffer at least as long as the data that was compressed. Such a stream is
 * read up to and including the byte that holds the last bit of the end code
 * and not one byte further. A stream that lacks its end code (cut short or
 * corrupt) makes the call read and write past both buffers: it cannot tell.
 * Streams from untrusted peers belong to tavrinel_expand of the C API
 * (tavrinel_c.h, library tavrinel_c), which takes both lengths and reads and
 * writes only within them. in must not be NULL and out must not overlap in.
 * Safe to call from several threads at once.
 */
TAVRINEL_API int32_t TAVRINEL_CDECL expand_buffer(const uint8_t *in, uint8_t *out);

#ifdef __cplusplus
}
#endif

#endif /* TAVRINEL_H */
