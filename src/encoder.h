#ifndef TAVRINEL_ENCODER_H
#define TAVRINEL_ENCODER_H

#include <cstddef>
#include <cstdint>

namespace tavrinel::detail {

// Exact size of the stream for data: the sum of the code lengths plus the
// end code.
uint64_t stream_bits(const uint8_t *data, std::size_t len);

// Encodes len bytes followed by the end code into out and returns the bit
// count. Writes exactly the (bits + 7) / 8 bytes of the stream.
uint64_t encode_stream(const uint8_t *data, std::size_t len, uint8_t *out);

} // namespace tavrinel::detail

#endif
