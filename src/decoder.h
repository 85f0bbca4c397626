#ifndef TAVRINEL_DECODER_H
#define TAVRINEL_DECODER_H

#include <cstdint>

namespace tavrinel::detail {

// Bit reader: the input byte being read and the number of its bits taken.
struct bit_reader {
    const uint8_t *in_cursor = nullptr;
    int32_t in_bit_count = 0;
};

// A non-null p restarts the reader at p and returns 0; a null p returns the
// next bit as 0x80 (a 1) or 0 and advances.
uint8_t read_bit(bit_reader &r, const uint8_t *p);

// Decodes the stream at in into out up to its end code and returns the
// number of bytes written. Trusted input: no bound on either buffer.
int32_t decode_stream(const uint8_t *in, uint8_t *out);

} // namespace tavrinel::detail

#endif
