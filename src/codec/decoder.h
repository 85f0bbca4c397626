#ifndef TAVRINEL_DECODER_H
#define TAVRINEL_DECODER_H

#include <cstddef>
#include <cstdint>

namespace tavrinel::detail {

enum class decode_status {
    end,         // the end code was decoded
    truncated,   // the input ended inside a symbol or before an end code
    output_full, // a byte was decoded but the output had no room for it
};

struct decode_result {
    decode_status status;
    std::size_t written; // bytes stored in out
    uint64_t bits;       // stream bits taken: up to the end of the last whole symbol used
};

// Which lanes the bounded decoder runs its rounds with: each round's kind
// chosen by the length of the codes the round before met, or one kind
// always (for tests and benchmarks). Every choice decodes alike.
enum class lane_choice { by_code_length, entry, symbol };
// Sets the choice for every later call in this copy of the library.
void select_lanes(lane_choice choice);

// Unbounded decoding of a well-formed stream: reads no byte after the one
// that holds the end code's last bit and writes exactly the returned bytes.
int32_t decode_stream(const uint8_t *in, uint8_t *out);

// Bounded decoding: reads only in[0, in_len) and writes only out[0, out_cap),
// whatever the bytes.
decode_result decode_bounded(const uint8_t *in, std::size_t in_len, uint8_t *out,
                             std::size_t out_cap);

// Bounded decoding from bit start of in, which must be where a symbol starts
// (start <= 8 * in_len). Positions in the result count from in[0].
decode_result decode_bounded_from(const uint8_t *in, std::size_t in_len, uint64_t start,
                                  uint8_t *out, std::size_t out_cap);

} // namespace tavrinel::detail

#endif
