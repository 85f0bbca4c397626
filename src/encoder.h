#ifndef TAVRINEL_ENCODER_H
#define TAVRINEL_ENCODER_H

#include <cstdint>

namespace tavrinel::detail {

// Bit writer: the output byte being filled and the number of its next free
// bit, 7 (most significant) down to 0.
struct bit_writer {
    uint8_t *out_cursor = nullptr;
    uint8_t out_bit = 7;
};

// count 0 restarts the writer at start and clears that byte; count 1 to 8
// appends the low count bits of value, most significant first.
void write_bits(bit_writer &w, uint8_t *start, uint8_t value, uint8_t count);

// Encodes len bytes (none if len <= 0) followed by the end code into out and
// returns the bit count, or -1 without writing if it would reach 2^31 bits.
int32_t encode_stream(const uint8_t *data, int32_t len, uint8_t *out);

} // namespace tavrinel::detail

#endif
